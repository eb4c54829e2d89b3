#include "scanengine/CScanBridge.h"

#include <QThread>
#include <QtDebug>

CScanBridge::CScanBridge(ScanOwner& owner, QObject* parent) : QObject(parent), m_owner(owner) {}

bool CScanBridge::Call(const std::function<void(ScanOwner&)>& fn) {
    if (QThread::currentThread() == thread()) {
        ++m_refused;
        qWarning("scan bridge: a blocking call on the UI thread was refused");
        return false;
    }
    QMetaObject::invokeMethod(
        this, [this, &fn] { fn(m_owner); }, Qt::BlockingQueuedConnection);
    return true;
}

void CScanBridge::Post(std::function<void(ScanOwner&)> fn) {
    QMetaObject::invokeMethod(
        this, [this, fn = std::move(fn)] { fn(m_owner); }, Qt::QueuedConnection);
}
