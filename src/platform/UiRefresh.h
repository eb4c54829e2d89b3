#pragma once

#include <QObject>
#include <atomic>
#include <initializer_list>

class QTimer;

// Tells the windows when what their controls show may have changed, so that they refresh their
// command states and status texts then instead of polling on a timer: after user input (a click,
// a key, the wheel, a drop), when a window is shown or hidden, when the focus, the active window
// or the clipboard changes, and when code announces a change of its own with Request (from any
// thread: a scan that starts or ends, an output job queued). Requests coalesce into one Refresh
// signal that comes once the events waiting now are handled; while nothing happens, nothing runs.
//
// One object for the process, made on the UI thread by the first Instance() and owned by the
// application object.
class CUiRefresh : public QObject {
    Q_OBJECT
public:
    // The one object; made on first use, which must be on the UI thread after the application
    // object exists.
    static CUiRefresh* Instance();
    // Asks for one refresh. Safe from any thread; does nothing before Instance() has made the
    // object or after the application object has gone.
    static void Request();

    // Connects `slot` of `receiver` to Refresh (once, however often this is called) and asks for a
    // refresh, so that the receiver shows the state of now without waiting for the next change.
    template <typename Receiver> static void Follow(Receiver* receiver, void (Receiver::*slot)()) {
        connect(Instance(), &CUiRefresh::Refresh, receiver, slot, Qt::UniqueConnection);
        Request();
    }
    // Runs each of `timers` at its interval while `activity` holds (started when it is not running)
    // and stops them when it does not: for what changes without input while it goes on.
    static void FollowActivity(bool activity, std::initializer_list<QTimer*> timers);

    // Whether a refresh has been asked for and not yet signalled.
    bool IsPending() const { return m_pending.load(); }

signals:
    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CUiRefresh(QObject* parent);
    ~CUiRefresh() override;
    void Schedule();
    void Deliver();

    std::atomic<bool> m_pending{false};
    bool m_delivering = false;
};
