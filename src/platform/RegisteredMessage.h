#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <QtGlobal>

// Registered window messages: a name is registered once and gets a process-wide event type.
// Receivers handle CMessageEvent in event()/customEvent() and may set a result.
int RegisterWindowMessage(const QString& name);
// The number registered for a name, or 0 when the name was never registered.
int RegisteredMessageNumber(const QString& name);

class CMessageEvent : public QEvent {
public:
    CMessageEvent(int message, quintptr wParam, qintptr lParam)
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam) {}

    int message() const { return static_cast<int>(type()); }
    quintptr wParam() const { return m_wParam; }
    qintptr lParam() const { return m_lParam; }
    qintptr result() const { return m_result; }
    void setResult(qintptr r) { m_result = r; }

private:
    quintptr m_wParam;
    qintptr m_lParam;
    qintptr m_result = 0;
};

// Delivers a message synchronously and returns the receiver's result. From another thread the
// caller blocks until the receiver's thread has handled it.
qintptr SendRegisteredMessage(QObject* receiver, int message, quintptr wParam = 0, qintptr lParam = 0);
// Queues a message for the receiver's thread and returns at once.
bool PostRegisteredMessage(QObject* receiver, int message, quintptr wParam = 0, qintptr lParam = 0);
