#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The working copies of modified documents (and the content of modified settings documents) kept when the
// program is ended from outside (SIGTERM, SIGHUP, the end of a login session that leaves no room for
// questions), to be offered again at the next start, as editors keep their recovery files.
//
// Each kept document is a folder of its own below Folder(): a copy of the working file under its
// own name, a file "kept" with what identifies the copy and the source at that moment (the copy's
// page count and size, the source's size and modification time) and a record "document" (the
// source path, a line feed, the working file's name). The record is written last and whole, so a
// folder without one is an end cut short and is removed. Records kept by earlier versions have no
// "kept" file; they restore as they always did.
class CWorkRecovery {
public:
    struct Entry {
        QString folder;   // the entry's folder
        QString source;   // the document's file
        QString workFile; // the kept working copy
        // What was recorded when the copy was kept; -1 where nothing was (an older record, a
        // source that was not there, a copy without pages).
        qint64 pageCount = -1;
        qint64 copySize = -1;
        qint64 sourceSize = -1;
        qint64 sourceModifiedNs = -1;
        // The document had no file of its own (it was itself restored as a new document).
        bool untitled = false;
        bool HasFacts() const { return copySize >= 0; }
    };

    // How the source stands now beside what was recorded when its copy was kept.
    enum class SourceState { Unchanged, Gone, Changed };

    // The user data folder's "recovery" folder (not created).
    static QString Folder();
    // Keeps a copy of a document's working file with its page count (-1 when it has none).
    // `untitled`: the document has no file of its own and `source` only names where it came from.
    // False when nothing could be kept (then nothing of the attempt is left).
    static bool Keep(const QString& source, const QString& workFile, int pageCount = -1,
                     bool untitled = false);
    // Keeps the content a document would save (a settings document's file) under the name, and
    // what it would save beside that file (its result log) under their names, in the same entry:
    // a document opened from the kept copy finds them where it finds them beside its own file.
    // Files with empty content are left out.
    static bool KeepContent(const QString& source, const QString& name, const QByteArray& content,
                            const QList<QPair<QString, QByteArray>>& beside = {});
    // The complete entries, oldest first; folders left without a complete record (older than a
    // minute, so not one another process is still writing) are removed.
    static QList<Entry> Entries();
    // The source now: gone, or changed since it was kept (another size or modification time).
    // A record without facts can only tell that its source is gone.
    static SourceState StateOfSource(const Entry& entry);
    // True when the kept copy has the size it was kept with (always true without facts).
    static bool CopyHasItsSize(const Entry& entry);
    // Removes an entry with its copy.
    static void Discard(const Entry& entry);
};
