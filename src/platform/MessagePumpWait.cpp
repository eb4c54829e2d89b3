#include "platform/MessagePumpWait.h"

#include "platform/SyncEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QMetaObject>
#include <QTimer>

namespace {
// One slice of a wait: its nested loop, and whether a wake came while the events were pumped by
// hand instead.
struct PumpSlice {
    QEventLoop loop;
    bool woken = false;
};

// The slices of the waits in progress on the UI thread, innermost last. Only the UI thread
// touches the list; other threads reach it through a queued call.
QList<PumpSlice*>& Slices() {
    static QList<PumpSlice*> slices;
    return slices;
}

// What QEventLoop::exec answers when it refuses to run: once the application's exit has been
// asked for (QCoreApplication::exit or quit), no nested loop runs until the main loop returns.
constexpr int kLoopRefused = -1;

// Runs the slice's events without a nested loop: the dispatcher waits for the next event (the
// slice's timer, a wake, a worker's call) and handles it, until the timer ran out or a wake came.
// Nothing piles up: no loop or timer is made per round.
void PumpByHand(PumpSlice& slice, const QTimer& sliceTimer) {
    while (sliceTimer.isActive() && !slice.woken)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
} // namespace

void WakeMessagePumpWaits() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [] {
            if (Slices().isEmpty())
                return;
            Slices().last()->woken = true;
            Slices().last()->loop.quit();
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
        qint64 length = sliceMs > 0 ? sliceMs : 200;
        if (timeoutMs >= 0) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0) {
                result = PumpWaitResult::TimedOut;
                break;
            }
            length = std::min(length, left);
        }
        PumpSlice slice;
        QTimer sliceTimer;
        sliceTimer.setSingleShot(true);
        QObject::connect(&sliceTimer, &QTimer::timeout, &slice.loop, &QEventLoop::quit);
        sliceTimer.start(static_cast<int>(length));
        Slices().append(&slice);
        // The program's exit may have been asked for while this wait is on the stack (a signal's
        // end, the last window closed): the nested loop then refuses to run, and a wait that
        // went round again at once would spin without ever handling the call of the thread it
        // waits for. The events are then handled by hand until the wait is over, and the exit
        // follows once the stack has unwound to the main loop.
        if (slice.loop.exec() == kLoopRefused)
            PumpByHand(slice, sliceTimer);
        Slices().removeOne(&slice);
    }
    busyFlag = false;
    return result;
}

PumpWaitResult WaitWithMessagePump(CSyncEvent& event, bool& busyFlag, int timeoutMs, int sliceMs) {
    return WaitWithMessagePump([&event] { return event.Wait(0); }, busyFlag, timeoutMs, sliceMs);
}

void PumpEventsFor(int ms, QEventLoop::ProcessEventsFlags flags) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    if (loop.exec(flags) == kLoopRefused)
        while (timer.isActive())
            QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
}
