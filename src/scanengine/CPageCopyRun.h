#pragma once

#include <QString>
#include <atomic>
#include <thread>

// One copy of a page file that goes on beside the scan, on a thread of its own: the page is copied
// as it was read (the same copy a page saved at once gets) into a file the session commits later.
// The thread touches only the two files; it is made, polled, waited for and destroyed on one
// thread.
class CPageCopyRun {
public:
    CPageCopyRun() = default;
    // A copy still running is waited for.
    ~CPageCopyRun();
    CPageCopyRun(const CPageCopyRun&) = delete;
    CPageCopyRun& operator=(const CPageCopyRun&) = delete;

    void Start(const QString& source, const QString& target);
    // True once the copy has ended (never blocks).
    bool Ended() const;
    // Waits for the copy: true when the target is whole.
    bool Finish();

private:
    std::thread m_thread;
    std::atomic<bool> m_ended{true};
    std::atomic<bool> m_copied{false};
};
