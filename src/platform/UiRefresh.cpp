/*
 * Gathers signs of change from an application-wide event filter, from focus, window and clipboard
 * signals and from Request, and turns them into one queued Refresh signal. All of them end in
 * Schedule, where m_pending lets only the first queue a Deliver. The object is reached through an
 * atomic pointer, which lets other threads call Request while the UI thread creates or destroys
 * it.
 */
#include "platform/UiRefresh.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

std::atomic<CUiRefresh*> g_instance{nullptr};

// Events after which what a window shows may have changed: the user's input, and windows that
// come or go (a dialog closed, a preview shown).
bool ChangesState(QObject* watched, const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Drop:
        return true;
    case QEvent::Show:
    case QEvent::Hide:
        // Child widgets are left out; only top-level windows count when shown or hidden.
        return watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow();
    default:
        return false;
    }
}

} // namespace

CUiRefresh::CUiRefresh(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("uiRefresh"));
    qApp->installEventFilter(this);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, &CUiRefresh::Schedule);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, &CUiRefresh::Schedule);
        connect(app, &QGuiApplication::applicationStateChanged, this, &CUiRefresh::Schedule);
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            connect(clipboard, &QClipboard::dataChanged, this, &CUiRefresh::Schedule);
    }
}

CUiRefresh::~CUiRefresh() {
    // compare_exchange_strong needs a variable it can write to, and it clears the pointer only if
    // this object is the one registered.
    CUiRefresh* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

CUiRefresh* CUiRefresh::Instance() {
    if (CUiRefresh* existing = g_instance.load())
        return existing;
    auto* made = new CUiRefresh(QCoreApplication::instance());
    g_instance.store(made);
    return made;
}

void CUiRefresh::Request() {
    if (CUiRefresh* refresh = g_instance.load())
        refresh->Schedule();
}

// A running timer is left alone, because start() would begin its interval anew and frequent calls
// could keep it from ever firing.
void CUiRefresh::FollowActivity(bool activity, std::initializer_list<QTimer*> timers) {
    for (QTimer* timer : timers) {
        if (!activity)
            timer->stop();
        else if (!timer->isActive())
            timer->start();
    }
}

void CUiRefresh::Schedule() {
    // One queued delivery at a time; later requests ride on it.
    if (m_pending.exchange(true))
        return;
    // Queued, so Deliver runs on this object's thread whoever asked, and after the event that the
    // filter saw has reached its target.
    QMetaObject::invokeMethod(this, &CUiRefresh::Deliver, Qt::QueuedConnection);
}

void CUiRefresh::Deliver() {
    // Cleared before the signal, so that a request made by a slot during Refresh queues another
    // delivery instead of being lost.
    m_pending.store(false);
    m_delivering = true;
    emit Refresh();
    m_delivering = false;
}

bool CUiRefresh::eventFilter(QObject* watched, QEvent* event) {
    // What the refresh itself shows or hides asks for no further refresh.
    if (!m_delivering && ChangesState(watched, event))
        Schedule();
    return QObject::eventFilter(watched, event);
}
