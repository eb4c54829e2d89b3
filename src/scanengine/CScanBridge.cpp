/*
 * Carries calls to the thread the bridge lives on through Qt's event queue, testing the detach
 * flag before queueing and again just before the owner is touched.
 */
#include "scanengine/CScanBridge.h"

#include <QThread>
#include <QtDebug>

CScanBridge::CScanBridge(ScanOwner& owner, QObject* parent) : QObject(parent), m_owner(owner) {}

bool CScanBridge::Call(const std::function<void(ScanOwner&)>& fn) {
    // Counted before the tests, so refused and dropped calls also show as activity.
    ++m_activity;
    if (m_detached.load())
        return false;
    if (QThread::currentThread() == thread()) {
        ++m_refused;
        qWarning("scan bridge: a blocking call on the UI thread was refused");
        return false;
    }
    bool ran = false;
    // Capturing fn and ran by reference works only because this thread blocks until the lambda is
    // done.
    QMetaObject::invokeMethod(
        this,
        [this, &fn, &ran] {
            if (m_detached.load())
                return; // detached while the call waited: the owner may be gone
            fn(m_owner);
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

void CScanBridge::Post(std::function<void(ScanOwner&)> fn) {
    ++m_activity;
    if (m_detached.load())
        return;
    // The lambda owns fn, as Post may return before it runs.
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            if (!m_detached.load())
                fn(m_owner);
        },
        Qt::QueuedConnection);
}
