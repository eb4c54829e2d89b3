#pragma once

#include "platform/FileLock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The marker a scan keeps in its print-sheet folder while it runs: the folder "dummy" with a file
// "dummy" of 1 MiB, held under an exclusive lock so that a second scan (or the print-sheet
// software) can tell the folder is in use.
class CPrintSheetMarker {
public:
    static constexpr qint64 kMarkerBytes = 0x100000;

    CPrintSheetMarker() = default;
    ~CPrintSheetMarker() { Remove(); }
    CPrintSheetMarker(const CPrintSheetMarker&) = delete;
    CPrintSheetMarker& operator=(const CPrintSheetMarker&) = delete;

    // Makes the marker in the folder (emptied first); false when the folder cannot be entered,
    // another holder has the marker, or the file cannot be made and filled.
    bool Create(const QString& folder);
    // Closes and deletes the marker file and removes its folder; failures are ignored.
    void Remove();
    bool IsHeld() const { return m_lock.IsHeld(); }
    QString FilePath() const { return m_path; }

    // How many tries the marker folder and file get, and the pause between them (tests shorten it).
    static void SetRetriesForTest(int tries, int pauseMs);

private:
    CFileLock m_lock;
    QString m_path;
};

// The name of a print-sheet job list written at that local time:
// "velmora3-YYYYMMDD-hhmmss-mmm.lst".
QString PjSheetJobListName(const QDateTime& time);
// The job list's text: "[JobDefine]", "job=<name>", "User=<user>", "[Files]" and one
// "File<n>=<file>,AUTO" per file, each line ended by CR LF, in UTF-8.
QByteArray PjSheetJobListText(const QString& listName, const QString& user, const QStringList& files);
// The login name of the user running the program.
QString LoginUserName();
// Writes the job list into the folder (whole or not at all); false when the folder cannot be
// entered or the file cannot be written.
bool WritePjSheetJobList(const QString& folder, const QStringList& files, const QDateTime& time);
