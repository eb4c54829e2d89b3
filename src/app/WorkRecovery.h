#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The working copies of modified documents (and the content of modified settings documents) kept when the
// program is ended from outside (SIGTERM, SIGHUP, the end of a login session that leaves no room for
// questions), to be offered again at the next start, as editors keep their recovery files.
//
// Each kept document is a folder of its own below Folder(): a copy of the working file under its
// own name and a record "document" (the source path, a line feed, the working file's name). The
// record is written last and whole, so a folder without one is an end cut short and is removed.
class CWorkRecovery {
public:
    struct Entry {
        QString folder;   // the entry's folder
        QString source;   // the document's file
        QString workFile; // the kept working copy
    };

    // The user data folder's "recovery" folder (not created).
    static QString Folder();
    // Keeps a copy of a document's working file. False when nothing could be kept (then nothing
    // of the attempt is left).
    static bool Keep(const QString& source, const QString& workFile);
    // Keeps the content a document would save (a settings document's file) under the name.
    static bool KeepContent(const QString& source, const QString& name, const QByteArray& content);
    // The complete entries, oldest first; folders left without a complete record (older than a
    // minute, so not one another process is still writing) are removed.
    static QList<Entry> Entries();
    // Removes an entry with its copy.
    static void Discard(const Entry& entry);
};
