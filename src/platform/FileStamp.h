#pragma once

#include <QStringList>
#include <cstdint>
#include <vector>

// What a set of files looks like on disk at one moment: for each, whether it is there, and its
// device, inode, size and modification and status-change times. A stamp taken later differs when
// any of the files was made, removed, replaced (a file renamed over it has another inode) or
// written (its times move on), so a value read from the files is read again only when it can have
// changed. Taking a stamp costs a stat call a file.
class CFileStamp {
public:
    static CFileStamp Of(const QStringList& paths);
    bool operator==(const CFileStamp& other) const = default;

private:
    struct OneFile {
        bool exists = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modifiedNs = 0, changedNs = 0;
        bool operator==(const OneFile& other) const = default;
    };
    std::vector<OneFile> m_files;
};
