/*
 * Keeps one settings value per dialog kind and tests folders when they are read, not when they are
 * stored. StartFolder sends the remembered folder and then the documents folder through Usable,
 * and falls back to the home folder untested. Remember only derives a folder and writes it under
 * the same section and kind.
 */
#include "platform/DialogFolders.h"

#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kSection = QStringLiteral("DialogFolders");

// canonicalFilePath resolves symbolic links and is empty for a missing path, so Usable's empty
// test also rejects deleted folders.
QString Canonical(const QString& folder) {
    return folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

// A folder a dialog may start in: it exists and is not where the program is installed.
bool Usable(const QString& folder) {
    const QString canonical = Canonical(folder);
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return false;
    const QString installed =
        CSettingsStore(CSettingsStore::Machine).GetString(QString(), QStringLiteral("installpath"));
    for (const QString& install : {QCoreApplication::applicationDirPath(), installed})
        if (!install.isEmpty() && Canonical(install) == canonical)
            return false;
    return true;
}

} // namespace

QString CDialogFolders::StartFolder(const QString& kind) {
    const QString remembered = CSettingsStore().GetString(kSection, kind);
    if (Usable(remembered))
        return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (Usable(documents))
        return documents;
    return QDir::homePath();
}

void CDialogFolders::Remember(const QString& kind, const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return;
    const QFileInfo info(chosenPath);
    // A file not yet written still works: "/home/a/new.dat" is no folder, so "/home/a" is stored.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    CSettingsStore().PutString(kSection, kind, folder);
}
