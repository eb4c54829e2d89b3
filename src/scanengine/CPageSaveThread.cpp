/*
 * Runs one job at a time on its own thread, atomics carrying the give-up flag in and the answer
 * out.
 */
#include "scanengine/CPageSaveThread.h"

CPageSaveThread::~CPageSaveThread() {
    m_abandon = true;
    Finish();
}

void CPageSaveThread::Start(Work work) {
    // Earlier work is joined first: assigning over a joinable std::thread terminates the program.
    Finish();
    m_ended = false;
    m_abandon = false;
    m_thread = std::thread([this, work = std::move(work)] {
        m_result = work(m_abandon);
        m_ended = true;
    });
}

bool CPageSaveThread::Ended() const {
    return m_ended.load();
}

int CPageSaveThread::Finish() {
    if (m_thread.joinable())
        m_thread.join();
    return m_result.load();
}
