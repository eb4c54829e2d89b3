/*
 * Reads the XML media list below a hot folder into two parallel lists and checks that a wanted
 * media name is in it. LoadRipMediaList first tests the path and the file, then has
 * ReadRipMediaFile refill the lists and FindRipMedia search them. The lists are flat: a "media" or
 * "mode" key with the value " " marks the start of a group. The overload for a record unpacks its
 * fixed text fields and stores the flag back.
 */
#include "outputcore/RipMediaList.h"

#include "base/CIcmpPing.h"
#include "outputcore/OutputRecords.h"
#include "platform/MessageBox.h"
#include "platform/OpenRegularFile.h"
#include "platform/TextCodec.h"
#include "platform/WaitCursor.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

namespace {

void AppendFirst(const QDomElement& parent, const QString& tag, QStringList& keys, QStringList& values) {
    // elementsByTagName searches all levels below the parent in document order, so the first match
    // need not be a direct child.
    const QDomNodeList found = parent.elementsByTagName(tag);
    if (found.isEmpty())
        return;
    keys.append(tag);
    values.append(found.at(0).toElement().text());
}

} // namespace

QString RipMediaFilePath(const QString& serverPath) {
    QString folder = serverPath;
    // "/a/b//" thus becomes "/a/b/CALDERA/medias.xml".
    while (folder.endsWith(u'/') && folder.size() > 1)
        folder.chop(1);
    return folder + QStringLiteral("/CALDERA/medias.xml");
}

void ReadRipMediaFile(const QString& path, QStringList& keys, QStringList& values) {
    QFile file;
    if (!OpenRegularFile(file, path, QIODevice::ReadOnly))
        return;
    QDomDocument document;
    if (!document.setContent(&file))
        return;
    const QDomNodeList medias = document.elementsByTagName(QStringLiteral("media"));
    for (int i = 0; i < medias.size(); ++i) {
        const QDomElement media = medias.at(i).toElement();
        keys.append(QStringLiteral("media"));
        values.append(QStringLiteral(" "));
        AppendFirst(media, QStringLiteral("name"), keys, values);
        AppendFirst(media, QStringLiteral("mediatype"), keys, values);
        const QDomNodeList modes = media.elementsByTagName(QStringLiteral("mode"));
        for (int m = 0; m < modes.size(); ++m) {
            const QDomElement mode = modes.at(m).toElement();
            keys.append(QStringLiteral("mode"));
            values.append(QStringLiteral(" "));
            AppendFirst(mode, QStringLiteral("colormode"), keys, values);
            AppendFirst(mode, QStringLiteral("renderintent"), keys, values);
        }
    }
}

bool FindRipMedia(const QStringList& keys, const QStringList& values, const QString& name) {
    // The shorter list sets the bound, so lists of unequal length are not read past their end.
    const qsizetype count = std::min(keys.size(), values.size());
    // Stays true from the first "media" key on: later entries all belong to some media group, and
    // only names ahead of the first group are passed over.
    bool inMedia = false;
    for (qsizetype i = 0; i < count; ++i) {
        if (keys.at(i) == QLatin1String("media"))
            inMedia = true;
        else if (inMedia && keys.at(i) == QLatin1String("name") && values.at(i) == name)
            return true;
    }
    return false;
}

int LoadRipMediaList(const QString& serverPath, int iccUsage, const QString& wantedMedia, int& isExternalCMS,
                     QStringList& keys, QStringList& values) {
    CWaitCursor wait;
    // An empty path passes without a message and leaves the flag and the lists as they are.
    if (serverPath.isEmpty())
        return 1;
    const QString mediaFile = RipMediaFilePath(serverPath);
    {
        CIcmpPing ping;
        // The order matters: when the path is not reachable, isFile is not called, and a file
        // query on a dead network mount can block for long.
        if (!ping.IsPathReachable(serverPath) || !QFileInfo(mediaFile).isFile()) {
            // The message names the file looked for, and so the folder it is missing from.
            AppMessageBoxId(198, MB_OK, QDir::toNativeSeparators(mediaFile));
            return 0;
        }
    }
    // Tested only after the file was found, so the file must exist even when the media is not
    // looked up.
    if (isExternalCMS == 0)
        return 1;
    if (iccUsage == 0) {
        isExternalCMS = 0;
        return 1;
    }
    QFile probe;
    // ReadRipMediaFile reports no failure, so opening is tried here first, while the lists still
    // hold their old entries. A file that opens but does not parse leaves them empty and ends in
    // the last message 199.
    if (!OpenRegularFile(probe, mediaFile, QIODevice::ReadOnly)) {
        AppMessageBoxId(199, MB_OK);
        return 0;
    }
    probe.close();
    keys.clear();
    values.clear();
    ReadRipMediaFile(mediaFile, keys, values);
    if (FindRipMedia(keys, values, wantedMedia))
        return 1;
    AppMessageBoxId(199, MB_OK);
    return 0;
}

int LoadRipMediaList(hotFolderServerList& record, QStringList& keys, QStringList& values) {
    int external = record.isExternalCMS;
    const int result = LoadRipMediaList(FromFixed(record.serverPath), record.iccUsage,
                                        FromFixed(record.iccfilename), external, keys, values);
    // Differs from the old value only when iccUsage is 0, the flag was set and the media file was
    // found.
    record.isExternalCMS = external;
    return result;
}
