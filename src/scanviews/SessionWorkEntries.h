#pragma once

#include <QSet>
#include <QString>

// The entries of the work folder that a form's scan sessions made. The folder is shared by every
// form of the program: what was in it when a session began belongs to others (a check-in form's
// scanned pages, which stay there until they are delivered; the page a colour copy form keeps for
// "copy again"), so the form's stop removes only what appeared during its own sessions.
class CSessionWorkEntries {
public:
    // A session begins: notes the names in `folder` now.
    void SessionStarts(const QString& folder);
    // The session has ended (its thread is done): the names that came since its start are the
    // form's, to be removed at its stop.
    void SessionEnded(const QString& folder);
    // Removes the form's entries from `folder` (a folder with everything below it) and forgets
    // them.
    void RemoveOwnEntries(const QString& folder);

    static QSet<QString> NamesIn(const QString& folder);

private:
    QSet<QString> m_before;
    bool m_started = false;
    QSet<QString> m_own;
};
