/*
 * Reads the machine settings and builds the paths of the data, log, job and installation folders.
 * ReadInstallSettings refreshes the shared g_install under g_installMutex and returns a copy,
 * while CurrentInstallSettings returns the last state without reading. Installation paths come
 * from InstallFolderSnapshot, which does not refresh, so GetInstallPath and GetToolsFolder read
 * the settings first. Data paths start from DataFolder, which creates the base folder as it names
 * it. The LPR port is also read in its stored form, so that a refused value can be shown.
 */
#include "base/AppPaths.h"

#include "base/InstanceWorkFolder.h"
#include "base/TextNumbers.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kDefaultLprPort = 515;
constexpr int kMaxLprClientPort = 32767;
constexpr qsizetype kMaxShownPortBytes = 64;
const QString kDataSubFolder = QStringLiteral("/Quillmere/Velmora2.0");

std::mutex g_installMutex;
// The values follow the field order of InstallSettings. Until the first read the path is empty,
// the next four numbers are 0 and the port is 515.
InstallSettings g_install{QString(), 0, 0, 0, 0, kDefaultLprPort};
// Read and written without g_installMutex, so it is atomic.
std::atomic<int> g_createTIFFMultipageOnScanEnd{0};

QString WithSlash(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString DataFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location) + kDataSubFolder;
    // The result is ignored: the path is returned even when the folder could not be created.
    MakeSureDirectoryPathExists(folder);
    return folder;
}

QString CreatedSubFolder(const QString& sub) {
    const QString folder = GetCommonDataFolder() + sub;
    MakeSureDirectoryPathExists(folder);
    return folder;
}

QString InstallFolderSnapshot() {
    QString path = CurrentInstallSettings().installPath;
    if (path.isEmpty())
        path = QCoreApplication::applicationDirPath();
    // Trailing slashes go because callers append parts such as "/tools": "/opt/app//" becomes
    // "/opt/app". The size test keeps a lone "/" from becoming empty.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

InstallSettings ReadInstallSettings() {
    // One reading of the file for all its values (the driver call log asks at every call).
    const CSettingsStore store(CSettingsStore::Machine, CSettingsStore::Batched);
    // Decides whether the shared values are replaced at all. With no settings file, the defaults
    // below are not copied into g_install.
    const bool open = QFileInfo::exists(store.FileName());
    // Read outside the lock; only the update of the shared values is serialised.
    QString path;
    bool hasPath = false;
    // The defaults stand in the same order as keys below; the last one is the margin of 5.
    int values[4] = {0, 0, 0, 5};
    int lprPort = kDefaultLprPort;
    if (open) {
        const QString section;
        if (store.Contains(section, QStringLiteral("installpath"))) {
            path = store.GetString(section, QStringLiteral("installpath"));
            // The path ends at the first null character, if it holds one.
            const qsizetype nul = path.indexOf(QChar(0));
            if (nul >= 0)
                path.truncate(nul);
            // Tells a missing value from an empty one: a missing value keeps the earlier path, an
            // empty one replaces it.
            hasPath = true;
        }
        const char* keys[4] = {"OnPreviewEnterKeyForSave", "usbiflog", "EnableMEMThroughTransfer",
                               "sheetsizeMargin"};
        for (int i = 0; i < 4; ++i) {
            const QString key = QString::fromLatin1(keys[i]);
            if (store.Contains(section, key))
                values[i] = LeadingNumber(store.GetString(section, key));
        }
        // Any number other than 0 counts as 1.
        values[0] = values[0] != 0 ? 1 : 0;
        // A margin of 0 becomes 1, and 45 becomes 30.
        values[3] = qBound(1, values[3], 30);
        const QString portKey = QStringLiteral("lprport");
        if (store.Contains(section, portKey))
            lprPort = LeadingNumber(store.GetString(section, portKey));
        // Out of range means the default, not the nearest limit: 70000 gives 515.
        if (lprPort < 1 || lprPort > 65535)
            lprPort = kDefaultLprPort;
    }
    std::lock_guard lock(g_installMutex);
    if (open) {
        if (hasPath)
            g_install.installPath = path;
        g_install.onPreviewEnterKeyForSave = values[0];
        g_install.usbiflog = values[1];
        g_install.enableMEMThroughTransfer = values[2];
        g_install.sheetsizeMargin = values[3];
        g_install.lprPort = lprPort;
    }
    // The copy is made before the lock is released, so it cannot mix values of two refreshes.
    return g_install;
}

InstallSettings CurrentInstallSettings() {
    std::lock_guard lock(g_installMutex);
    return g_install;
}

int GetSheetsizeMargin() {
    return ReadInstallSettings().sheetsizeMargin;
}
int GetUsbIfLogLevel() {
    return ReadInstallSettings().usbiflog;
}
int GetOnPreviewEnterKeyForSave() {
    return ReadInstallSettings().onPreviewEnterKeyForSave;
}
int GetEnableMEMThroughTransfer() {
    return ReadInstallSettings().enableMEMThroughTransfer;
}
namespace {

// The machine setting "lprport" as stored, and as a port when it is one the client can use.
struct StoredLprPort {
    QString text; // as messages name it: a long value cut short
    int port = 0; // 0: no usable port
};

StoredLprPort ReadStoredLprPort() {
    const int port = ReadInstallSettings().lprPort;
    // The snapshot holds 515 for a stored value that is no port at all: the print asks for the
    // value as it was stored, so that a word, 0, a negative number or one above 65535 is refused
    // by name instead of sending the jobs to the default port.
    const QString stored =
        CSettingsStore(CSettingsStore::Machine).GetString(QString(), QStringLiteral("lprport")).trimmed();
    // An empty or missing value counts as a number and takes the port of the snapshot. Otherwise
    // the whole text must be a number: "9100" gives port 9100, "40000" gives port 0 with the text
    // "40000", and "abc" gives port 0 with the text "abc".
    bool number = stored.isEmpty();
    const int storedPort = number ? port : stored.toInt(&number, 10);
    StoredLprPort r;
    if (number && storedPort >= 1 && storedPort <= kMaxLprClientPort)
        r.port = storedPort;
    r.text = number ? QString::number(storedPort) : CutToBytes(stored, kMaxShownPortBytes);
    // The ellipsis is added only when the text was really shortened.
    if (!number && r.text.size() < stored.size())
        r.text += QStringLiteral("…");
    return r;
}

} // namespace

int GetLprPort(QString* refusal) {
    const StoredLprPort stored = ReadStoredLprPort();
    // The message is set only on refusal; otherwise the caller's string is left untouched.
    if (stored.port == 0 && refusal)
        *refusal = LoadResString(222, stored.text, QString::number(kMaxLprClientPort));
    return stored.port;
}

QString LprPortText() {
    return ReadStoredLprPort().text;
}

int LoadCreateTIFFMultipageOnScanEnd() {
    const int v = CSettingsStore(CSettingsStore::User)
                      .GetInt(QStringLiteral("Settings"), QStringLiteral("CreateTIFFMultipageOnScanEnd"), 0);
    // Remembered so that CreateTIFFMultipageOnScanEnd can answer without opening the store.
    g_createTIFFMultipageOnScanEnd = v;
    return v;
}

int CreateTIFFMultipageOnScanEnd() {
    return g_createTIFFMultipageOnScanEnd;
}

bool MakeSureDirectoryPathExists(const QString& folder) {
    if (folder.isEmpty())
        return false;
    return QDir().mkpath(folder);
}

QString GetCommonDataFolder() {
    return DataFolder(QStandardPaths::GenericDataLocation);
}
QString GetUserDataFolder() {
    return DataFolder(QStandardPaths::GenericConfigLocation);
}
QString GetUserProfilesFolder() {
    return GetCommonDataFolder() + QStringLiteral("/profiles");
}

QString GetHotFolderTempMultipagePath() {
    return CreatedSubFolder(QStringLiteral("/hotfoldertemp/")) + QStringLiteral("tempmultipage.tif");
}

QString GetDriverLogPath() {
    return CreatedSubFolder(QStringLiteral("/log/")) + QStringLiteral("zscErrorLog.log");
}

QString GetLogFolder() {
    // Called for its effect on g_install; the folder itself does not depend on these settings.
    ReadInstallSettings();
    return CreatedSubFolder(QStringLiteral("/log/"));
}

QString GetLogWorkRoot() {
    ReadInstallSettings();
    return CreatedSubFolder(QStringLiteral("/log/work/"));
}

QString GetLogWorkPath() {
    // Each running instance keeps its scan's page files in a private folder of its own, held for
    // as long as it runs: another instance's start never takes them.
    const QString root = GetLogWorkRoot();
    const QString own = CInstanceWorkFolder::Path(root);
    // Without a private folder the shared root is used. It already ends with a slash, which the
    // private path still needs.
    return own.isEmpty() ? root : own + u'/';
}

QString GetJobTemplateFolder() {
    ReadInstallSettings();
    return CreatedSubFolder(QStringLiteral("/job/template/"));
}

QString GetJobLabelFolder() {
    ReadInstallSettings();
    return CreatedSubFolder(QStringLiteral("/job/label/"));
}

QString GetJobInProgressFolder() {
    ReadInstallSettings();
    return CreatedSubFolder(QStringLiteral("/job/inprogress/"));
}

QString NextTemplateFileName(const QString& folder) {
    const QString base = WithSlash(folder);
    int largest = 0;
    // The whole range is searched without stopping at a gap: with 0001 and 0003 present, the next
    // name is 0004.
    for (int i = 1; i <= 9999; ++i) {
        if (QFileInfo::exists(base + QString::asprintf("%.4d.tpl", i)))
            largest = i;
    }
    // Past 9999 the numbers go on, but never to a file that exists: a new template never
    // replaces another.
    int next = largest + 1;
    // The format sets a minimum of four digits, so after 9999 comes "10000.tpl".
    while (QFileInfo::exists(base + QString::asprintf("%.4d.tpl", next)))
        ++next;
    return QString::asprintf("%.4d.tpl", next);
}

QString GetNextJobTemplatePath() {
    return NextTemplateFileName(GetJobTemplateFolder());
}

QString GetInstallPath() {
    ReadInstallSettings();
    return InstallFolderSnapshot();
}

QString GetToolsFolder() {
    ReadInstallSettings();
    return InstallFolderSnapshot() + QStringLiteral("/tools");
}

QString GetTestChartImagePath() {
    // Uses the installation path as last read, so a changed setting shows only after some call has
    // refreshed it.
    return InstallFolderSnapshot() + QStringLiteral("/testchart/testchart.tif");
}
QString GetTestChartProfilePath() {
    return InstallFolderSnapshot() + QStringLiteral("/testchart/scanner.icc");
}
QString GetTestChartDataPath() {
    return InstallFolderSnapshot() + QStringLiteral("/testchart/testchart.txt");
}
QString GetTestChartMarkerPath() {
    return InstallFolderSnapshot() + QStringLiteral("/testchart/marker.tif");
}

QString GetColprofPath() {
    const QString installed = InstallFolderSnapshot() + QStringLiteral("/argyll/colprof");
    // Tests for execute permission and not just existence, so a file that cannot be run gives way
    // to one on the system path.
    if (QFileInfo(installed).isExecutable())
        return installed;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("colprof"));
    return onPath.isEmpty() ? installed : onPath;
}
