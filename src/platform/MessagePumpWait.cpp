#include "platform/MessagePumpWait.h"

#include "platform/SyncEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QMetaObject>
#include <QTimer>

namespace {
// The loops of the waits in progress on the UI thread, innermost last. Only the UI thread
// touches the list; other threads reach it through a queued call.
QList<QEventLoop*>& Loops() {
    static QList<QEventLoop*> loops;
    return loops;
}
} // namespace

void WakeMessagePumpWaits() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [] {
            if (!Loops().isEmpty())
                Loops().last()->quit();
        },
        Qt::QueuedConnection);
}

PumpWaitResult WaitWithMessagePump(const std::function<bool()>& done, bool& busyFlag, int timeoutMs,
                                   int sliceMs) {
    if (busyFlag)
        return PumpWaitResult::WaitReentered;
    busyFlag = true;
    QElapsedTimer timer;
    timer.start();
    PumpWaitResult result = PumpWaitResult::Done;
    while (!done()) {
        qint64 slice = sliceMs > 0 ? sliceMs : 200;
        if (timeoutMs >= 0) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0) {
                result = PumpWaitResult::TimedOut;
                break;
            }
            slice = std::min(slice, left);
        }
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(slice), &loop, &QEventLoop::quit);
        Loops().append(&loop);
        loop.exec();
        Loops().removeOne(&loop);
    }
    busyFlag = false;
    return result;
}

PumpWaitResult WaitWithMessagePump(CSyncEvent& event, bool& busyFlag, int timeoutMs, int sliceMs) {
    return WaitWithMessagePump([&event] { return event.Wait(0); }, busyFlag, timeoutMs, sliceMs);
}
