// The settings stores as files: a first byte "M" chooses the machine store, read by the
// installation settings, any other the per-user store, read by the start-up's settings load; the
// rest is the store's file. Whatever the file holds, the loaded values keep their ranges and fixed-size text
// fields stay terminated and whole UTF-8.
#include "platform/SettingsStore.h"
#include "FuzzEnvironment.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParam.h"

#include <QFileInfo>
#include <cstdint>
#include <cstring>

namespace {

// Larger stores only repeat what a small one exercises.
constexpr size_t kMaxInput = 64 * 1024;

// A fixed-size text field is terminated; one filled from a stored text also holds whole UTF-8
// (a cut never splits a character).
template <size_t N> void CheckFixed(const char (&field)[N], bool fromText = true) {
    const void* nul = std::memchr(field, 0, N);
    if (!nul)
        __builtin_trap();
    if (fromText && !IsValidUtf8(QByteArray(field, static_cast<const char*>(nul) - field)))
        __builtin_trap();
}

// Writes the store file; the settings library's file cache must never take a new file for the
// one it read before.
bool WriteStore(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return WriteFuzzFileNewTime(path, bytes);
}

void CheckUserSettings(const CVelmora4App& app) {
    if (app.m_TIFF_COMPRESSIONTYPE < 0 || app.m_TIFF_COMPRESSIONTYPE > 5 ||
        app.m_TIFF_COMPRESSIONTYPE_GRAY < 0 || app.m_TIFF_COMPRESSIONTYPE_GRAY > 3 ||
        app.m_TIFF_COMPRESSIONTYPE_INDEX < 0 || app.m_TIFF_COMPRESSIONTYPE_INDEX > 1 ||
        app.m_PDF_COMPRESSIONTYPE != 0)
        __builtin_trap();
    switch (app.m_JPEG_COMPRESS_JPEGQ) {
    case 10:
    case 40:
    case 60:
    case 80:
    case 100:
        break;
    default:
        __builtin_trap();
    }
    if (app.m_lprServers.size() != 100 || app.m_hotFolderServers.size() != 100 ||
        app.m_pjSheetFolders.size() != 100)
        __builtin_trap();
    for (const divFTPserverList& r : app.m_lprServers) {
        CheckFixed(r.serverName);
        CheckFixed(r.aliasName);
        CheckFixed(r.queueName);
    }
    for (const hotFolderServerList& r : app.m_hotFolderServers) {
        CheckFixed(r.serverPath);
        CheckFixed(r.iccfilename);
        CheckFixed(r.aliasname);
    }
    for (const pjSheetFolderList& r : app.m_pjSheetFolders)
        CheckFixed(r.folderPath);
    if (app.m_ownerNames.size() > 100)
        __builtin_trap();
    for (const CScanParam* p : {app.m_pDefaultPrefSets, app.m_pDefaultPrefSetsCMS})
        if (!p || p->m_nameCount < 1 || p->m_nameCount > SCANPARAM_MAX_NAMES || p->m_currentIndex < 0 ||
            p->m_currentIndex >= p->m_nameCount)
            __builtin_trap();
    // The text-stamp records are stored raw: their fields only have to be terminated.
    CheckFixed(app.m_StringPatternRecScan.fontName, false);
    CheckFixed(app.m_StringPatternRecScan.fixedText, false);
    CheckFixed(app.m_StringPatternRecViewer.fontName, false);
    CheckFixed(app.m_StringPatternRecViewer.fixedText, false);
}

void CheckInstallSettings(const InstallSettings& s) {
    if (s.sheetsizeMargin < 1 || s.sheetsizeMargin > 30 ||
        (s.onPreviewEnterKeyForSave != 0 && s.onPreviewEnterKeyForSave != 1) || s.lprPort < 1 ||
        s.lprPort > 65535 || s.installPath.contains(QChar(0)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    WriteFuzzSeedBytes(seeds, "user.ini",
                       QByteArray("U[Settings]\nTIFF_COMPRESSIONTYPE=3\nJPEG_COMPRESS_JPEGQ=80\n"
                                  "thumbnailSize=@ByteArray(\\x80\\0\\0\\0\\x80\\0\\0\\0)\n"
                                  "CSV_CAT_STRING=_\nownername000=\\x3042\\x3044\n\n"
                                  "[FTP_SERVERS]\nFTP_SERVER#0=lpd.example\nFTP_QUENAME#0=raw\n\n"
                                  "[HOTFOLDER_SERVERS]\nHOTFOLER_serverPath#0=/srv/hot\n"
                                  "HOTFOLER_paperType#0=2\n"));
    WriteFuzzSeedBytes(seeds, "machine.ini",
                       QByteArray("M[General]\ninstallpath=/opt/velmora\nusbiflog=1\nsheetsizeMargin=45\n"
                                  "lprport=515\nOnPreviewEnterKeyForSave=7\n"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_settingsstore", true, IDNO);
    const QByteArray file(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

    if ((data[0] | 0x20) != 'm') {
        static CVelmora4App* app = new CVelmora4App;
        if (!WriteStore(CSettingsStore(CSettingsStore::User).FileName(), file))
            return 0;
        app->LoadSettings();
        CheckUserSettings(*app);
        // The typed reads of any key the file holds.
        const CSettingsStore store;
        for (const QString& key : store.Keys(QStringLiteral("Settings"))) {
            store.GetInt(QStringLiteral("Settings"), key, 0);
            store.GetBinary(QStringLiteral("Settings"), key);
        }
    } else {
        if (!WriteStore(CSettingsStore(CSettingsStore::Machine).FileName(), file))
            return 0;
        CheckInstallSettings(ReadInstallSettings());
        GetInstallPath();
    }
    return 0;
}
