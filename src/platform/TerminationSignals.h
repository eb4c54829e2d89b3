#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals that end a process politely (SIGTERM from `kill` or a shutdown, SIGHUP when
// the terminal or the login session goes) into a Qt signal on the thread that made the object,
// so that the program can end the way a normal exit does. The handler itself only writes the
// signal's number into a socket pair (nothing else is safe inside a signal handler); a socket
// notifier reads it from the event loop. One object at a time; its destruction puts the default
// handling back.
class CTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit CTerminationSignals(QObject* parent = nullptr);
    ~CTerminationSignals() override;

    // False when the handlers could not be installed (the process then ends on these signals as
    // it would without them).
    bool IsInstalled() const { return m_notifier != nullptr; }

    // Whether the process has been asked to end from outside (a signal, or MarkRequested): work
    // that would keep it running for long (pages waiting for their text) is kept on disk instead.
    // Readable from any thread.
    static bool Requested();
    static void MarkRequested();
    // Test seam: the request is forgotten.
    static void ClearRequestedForTest();

signals:
    // SIGTERM or SIGHUP arrived.
    void terminationRequested(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* m_notifier = nullptr;
};
