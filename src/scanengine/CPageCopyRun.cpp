/*
 * Copies one file on a background thread that reports through two atomics.
 */
#include "scanengine/CPageCopyRun.h"

#include "base/FileUtils.h"

CPageCopyRun::~CPageCopyRun() {
    Finish();
}

void CPageCopyRun::Start(const QString& source, const QString& target) {
    // Assigning over a std::thread that is still joinable would terminate the program, so an
    // earlier copy is joined first.
    Finish();
    m_ended = false;
    m_copied = false;
    m_thread = std::thread([this, source, target] {
        m_copied = CopyFileWithProgress(source, nullptr, target);
        m_ended = true;
    });
}

bool CPageCopyRun::Ended() const {
    return m_ended.load();
}

bool CPageCopyRun::Finish() {
    if (m_thread.joinable())
        m_thread.join();
    return m_copied.load();
}
