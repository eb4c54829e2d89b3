#pragma once

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <tiffio.h>
#include <vector>

// The Group 4 checks (CGroup4StripCheck) of the pages a writer is about to copy from one file, made
// ahead of it on helper threads: walking a page's codes takes longer than copying its bytes, so
// the helpers (each with a handle of its own on the file) take the pages in their order, one
// each at a time, while the writer copies the pages already checked. The writer asks for a page's
// verdict when it comes to it.
class CGroup4AheadChecks {
public:
    // directories: the file's directories the writer takes, in its order.
    CGroup4AheadChecks(const QString& path, std::vector<tdir_t> directories, size_t helpers);
    ~CGroup4AheadChecks(); // stops the helpers
    CGroup4AheadChecks(const CGroup4AheadChecks&) = delete;
    CGroup4AheadChecks& operator=(const CGroup4AheadChecks&) = delete;

    enum class Verdict { Unknown, Sound, Unsound };
    // Waits for the verdict on directory `directory` (Unknown: it is none of the pages given, or
    // not a page of one Group 4 strip, which the writer then checks itself); *why is libtiff's
    // reason for an unsound one.
    Verdict Wait(tdir_t directory, std::string* why);

private:
    void Help();

    QString m_path;
    std::vector<tdir_t> m_directories;
    std::vector<Verdict> m_verdicts;
    std::vector<std::string> m_why;
    std::vector<bool> m_done;
    size_t m_next = 0;
    bool m_stop = false;
    std::mutex m_lock;
    std::condition_variable m_checked;
    std::vector<std::thread> m_helpers;
};
