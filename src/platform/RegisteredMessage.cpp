/*
 * Maps names to event types allotted by Qt and delivers such events by a direct call, by a
 * blocking hop to the receiver's thread, or through the event queue. The registry is shared by the
 * whole process behind one mutex. Both delivery functions refuse numbers of 0 or less, so a name
 * that was never registered sends nothing.
 */
#include "platform/RegisteredMessage.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <mutex>

namespace {
std::mutex g_mutex;
QHash<QString, int>& Registry() {
    static QHash<QString, int> registry;
    return registry;
}
} // namespace

int RegisterWindowMessage(const QString& name) {
    std::lock_guard lock(g_mutex);
    auto& reg = Registry();
    auto it = reg.find(name);
    if (it != reg.end())
        return it.value();
    const int number = QEvent::registerEventType();
    reg.insert(name, number);
    return number;
}

int RegisteredMessageNumber(const QString& name) {
    std::lock_guard lock(g_mutex);
    return Registry().value(name, 0);
}

qintptr SendRegisteredMessage(QObject* receiver, int message, quintptr wParam, qintptr lParam) {
    if (!receiver || message <= 0)
        return 0;
    CMessageEvent ev(message, wParam, lParam);
    if (receiver->thread() == QThread::currentThread()) {
        QCoreApplication::sendEvent(receiver, &ev);
        return ev.result();
    }
    QPointer<QObject> guard(receiver);
    // The lambda uses the event on this stack by reference, which holds only because the call
    // blocks until it has run. The receiver's thread must be processing events, or the wait does
    // not end.
    QMetaObject::invokeMethod(
        receiver,
        [&] {
            if (guard)
                QCoreApplication::sendEvent(guard.data(), &ev);
        },
        Qt::BlockingQueuedConnection);
    return ev.result();
}

bool PostRegisteredMessage(QObject* receiver, int message, quintptr wParam, qintptr lParam) {
    if (!receiver || message <= 0)
        return false;
    // The event queue takes ownership and deletes the event, so it must come from the heap.
    QCoreApplication::postEvent(receiver, new CMessageEvent(message, wParam, lParam));
    return true;
}
