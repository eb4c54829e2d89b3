#pragma once

struct hotFolderServerList;

#include <QString>
#include <QStringList>

// The media list of the colour printing server behind a hot folder
// ("<hot folder>/CALDERA/medias.xml").

// Reads every "media" element of the file into two parallel lists, in document order:
// ("media", " "), ("name", text), ("mediatype", text), then per "mode" element ("mode", " "),
// ("colormode", text), ("renderintent", text); an entry whose element is missing is left out.
// A file that cannot be read or parsed gives no entries.
void ReadRipMediaFile(const QString& path, QStringList& keys, QStringList& values);

// True when a media group of the lists has a "name" entry equal to the name (case-sensitive).
bool FindRipMedia(const QStringList& keys, const QStringList& values, const QString& name);

// The file path of the media list of a hot folder.
QString RipMediaFilePath(const QString& serverPath);

// The checks of a hot folder that leaves colour management to the printing server:
// 1 to go on, 0 after message 198 (server or media file not reachable) or 199 (media file
// unreadable or the media not listed). May clear isExternalCMS (when iccUsage is 0). The lists
// are refilled only when the media is looked up.
int LoadRipMediaList(const QString& serverPath, int iccUsage, const QString& wantedMedia, int& isExternalCMS,
                     QStringList& keys, QStringList& values);

// The same for a hot-folder record, filling the given media lists (the application's
// m_ripMediaKeys and m_ripMediaValues); the record's isExternalCMS may be cleared.
int LoadRipMediaList(hotFolderServerList& record, QStringList& keys, QStringList& values);
