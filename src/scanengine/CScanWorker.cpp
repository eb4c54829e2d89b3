#include "scanengine/CScanWorker.h"

#include "platform/MessagePumpWait.h"

#include <QThread>
#include <QtDebug>

CScanWorker::CScanWorker() : m_finished(std::make_shared<std::atomic<bool>>(false)) {}

CScanWorker::~CScanWorker() {
    if (!m_thread)
        return;
    if (!Finished())
        WaitForEnd();
    if (Finished()) {
        m_thread->wait(); // the body has returned; only the thread's own exit is left
        return;
    }
    // Never block the UI thread on a thread that may still call it: the thread goes on alone.
    qWarning("scan worker: destroyed inside a wait for its own body; the thread is left to end");
    QThread* thread = m_thread.release();
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void CScanWorker::Start(std::function<void()> body) {
    if (m_thread)
        return;
    m_thread.reset(QThread::create([finished = m_finished, body = std::move(body)] {
        body();
        finished->store(true);
        WakeMessagePumpWaits();
    }));
    m_thread->start();
}

bool CScanWorker::WaitForEnd() {
    return Wait({}) == WaitEnd::Ended;
}

CScanWorker::WaitEnd CScanWorker::Wait(const std::function<bool()>& giveUp) {
    if (!m_thread)
        return WaitEnd::Ended;
    bool gaveUp = false;
    const PumpWaitResult r = WaitWithMessagePump(
        [&] {
            if (Finished())
                return true;
            gaveUp = giveUp && giveUp();
            return gaveUp;
        },
        m_waiting, -1, 200);
    if (r == PumpWaitResult::WaitReentered)
        return WaitEnd::Reentered;
    return Finished() ? WaitEnd::Ended : WaitEnd::GaveUp;
}
