#include "scanengine/CScanWorker.h"

#include "platform/MessagePumpWait.h"

#include <QThread>

CScanWorker::CScanWorker() = default;

CScanWorker::~CScanWorker() {
    if (m_thread && !m_finished.load())
        WaitForEnd();
    if (m_thread)
        m_thread->wait(); // the body has returned; only the thread's own exit is left
}

void CScanWorker::Start(std::function<void()> body) {
    if (m_thread)
        return;
    m_thread.reset(QThread::create([this, body = std::move(body)] {
        body();
        m_finished.store(true);
        WakeMessagePumpWaits();
    }));
    m_thread->start();
}

bool CScanWorker::WaitForEnd() {
    if (!m_thread)
        return true;
    return WaitWithMessagePump([this] { return m_finished.load(); }, m_waiting, -1, 200) ==
           PumpWaitResult::Done;
}
