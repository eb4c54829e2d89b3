#pragma once

#include <QObject>
#include <memory>

class CTerminationSignals;
class CVelmora4App;
class QSessionManager;

// How the running instance ends when it is ended from outside, and what it offers at the next
// start.
//
// SIGTERM and SIGHUP (a `kill`, a shutdown, a closed terminal or login session) end the program
// the way a normal exit does, without questions: the working copies of modified image documents
// and the content of modified settings documents that have a file are kept (CWorkRecovery) and
// the event loop is left, so that the exit writes the settings back. The session manager's end
// asks the usual save questions where the desktop allows them (a cancel cancels the logout);
// where it does not, the work is kept as for a signal. The next start offers the kept documents:
// はい restores them (modified, to be saved by the user), いいえ discards them, キャンセル keeps
// them for a later start.
class CSessionEnd : public QObject {
    Q_OBJECT
public:
    explicit CSessionEnd(CVelmora4App& app, QObject* parent = nullptr);
    ~CSessionEnd() override;

    // Keeps the work of the modified documents (see above); each kept document counts as saved
    // afterwards. Returns how many were kept.
    int KeepModifiedDocuments();
    // The end from a signal: answers every box that is up with its safe answer (its cancel or
    // no), stops a running scan, keeps the work and leaves the event loop. A second signal while
    // this runs changes nothing.
    void EndFromSignal(int signalNumber);
    // The session manager's request to save the work before the session ends.
    void OnCommitDataRequest(QSessionManager& manager);
    // At the start: the documents kept by an earlier run, offered for recovery (nothing when there
    // are none). Returns how many were restored.
    int OfferRecovery();

private:
    // The rest of the end, once no box is up any more: the boxes closed by the end return only
    // after the call that closed them has, so it runs from the event loop.
    void FinishEnd();

    CVelmora4App& m_app;
    bool m_ending = false;
    std::unique_ptr<CTerminationSignals> m_signals;
};
