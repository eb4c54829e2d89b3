// Loading the per-user settings and writing the standard scan settings.
#include "app/Velmora4App.h"

#include "app/CScannerChoiceRules.h"
#include "base/SettingsRules.h"
#include "formats/StoredFormatSettings.h"
#include "ocr/OcrSettings.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"

#include <QLibrary>
#include <algorithm>
#include <cstring>

namespace {
const QString kSettings = QStringLiteral("Settings");
constexpr int32_t kMinThumbnailSide = 64;
constexpr int32_t kMaxThumbnailSide = 192;

int ReadInt(const CSettingsStore& store, const char* key, int defaultValue) {
    return store.GetInt(kSettings, QString::fromLatin1(key), defaultValue);
}

QString ReadString(const CSettingsStore& store, const char* key, const QString& defaultValue = QString()) {
    return store.GetString(kSettings, QString::fromLatin1(key), defaultValue);
}

// Reads an integer and writes 0 at once when it is missing (or stored as -1). The value itself is
// read again where it is used.
void EnsurePresent(CSettingsStore& store, const char* key) {
    if (ReadInt(store, key, -1) == -1)
        store.PutInt(kSettings, QString::fromLatin1(key), 0);
}
} // namespace

// The helpers share this one store, so their reads see the values written earlier in the run. Most
// members take the default given at their read when the key is absent, so loading again resets
// them; the thumbnail size instead keeps its current value when its block does not fit.
void CVelmora4App::LoadSettings() {
    // Hundreds of values are read here (the destination lists alone have over a thousand keys):
    // one open store reads them all, and the few values written go to the file together at the end.
    CSettingsStore store(CSettingsStore::User, CSettingsStore::Batched);

    // Raw blocks are taken back only at their exact size.
    const QByteArray thumb = store.GetBinary(kSettings, QStringLiteral("thumbnailSize"));
    if (thumb.size() == 8) {
        // Two 32-bit ints in the machine's own byte order, width first. memcpy avoids relying on
        // the alignment of the byte array. A stored 32 x 500 ends up as 64 x 192.
        int32_t wh[2];
        std::memcpy(wh, thumb.constData(), sizeof(wh));
        // The thumbnail pane offers sides of 64 to 192 pixels; a stored size outside them (a
        // hand-edited 100000 x 100000) is held to them.
        m_thumbnailSize[0] = std::clamp(wh[0], kMinThumbnailSide, kMaxThumbnailSide);
        m_thumbnailSize[1] = std::clamp(wh[1], kMinThumbnailSide, kMaxThumbnailSide);
    }
    EnsurePresent(store, "openPrefWithCSVoption");
    EnsurePresent(store, "CreateTIFFMultipageOnScanEnd");

    m_RELEASE_TIME = ReadInt(store, "RELEASE_TIME", 5);
    m_ENABLE_RELEASE = ReadInt(store, "ENABLE_RELEASE", 0);
    m_ENABLE_LOGFILE = ReadInt(store, "ENABLE_LOGFILE", 0);
    m_ENABLE_AUTOSAVE_PREVIEW = ReadInt(store, "ENABLE_AUTOSAVE_PREVIEW", 0);
    // The cast limits the assignment to the base class part, so the format settings are replaced
    // as a group and the application's other members stay untouched.
    static_cast<CStoredFormatSettings&>(*this) = CStoredFormatSettings::Read(store);
    QString ocrReplaced;
    const COcrSettings ocr = COcrSettings::Read(store, &ocrReplaced);
    SetOcrSettings(ocr);
    // A non-empty text means that Read substituted the languages, and it is also the message
    // shown. The settings read further down are not loaded yet while this box is up.
    if (!ocrReplaced.isEmpty()) {
        // The default goes into the store with the other values, so the user is told once.
        store.PutString(kSettings, QStringLiteral("OCR_LANGUAGES"), ocr.languages);
        AppMessageBox(ocrReplaced, MB_OK | MB_ICONWARNING);
    }
    m_EXTERNAL_VIEWER.clear();
    m_EXTERNAL_VIEWER = ReadString(store, "EXTERNAL_VIEWER");
    m_scannerDevice = ReadString(store, "SCANNER_DEVICE");
    m_scannerStallSeconds = CScannerChoiceRules::StallSeconds(
        ReadInt(store, "SCANNER_STALL_SECONDS", CScannerChoiceRules::kDefaultStallSeconds));
    m_ENABLEFTPPRINT = ReadInt(store, "ENABLEFTPPRINT", 0);
    m_ENABLEPJSHEETPRINT = ReadInt(store, "ENABLEPJSHEETPRINT", 0);

    LoadDestinationLists(store);
    LoadSheetSizeTable(store);

    // Set before the size check so that a missing block, or one that is not exactly four bytes,
    // gives 400 even on a repeated load.
    m_baseResolution = 400;
    const QByteArray baseRes = store.GetBinary(kSettings, QStringLiteral("baseResolution"));
    if (baseRes.size() == 4) {
        int32_t v;
        std::memcpy(&v, baseRes.constData(), sizeof(v));
        m_baseResolution = v;
    }
    m_displayMode = ReadInt(store, "displayMode", 0);
    m_canEditImage = ReadInt(store, "canEditImage", 0);
    m_previewAll = ReadInt(store, "previewAll", 1);
    m_previewScale = ReadInt(store, "previewScale", 50);
    m_previewPosition = ReadInt(store, "previewPosition", 0);

    LoadDefaultPrefSets(store);

    m_TRIM_IMAGE_FRAME_WIDTH = ReadInt(store, "TRIM_IMAGE_FRAME_WIDTH", 25);
    m_CSV_ENABLE_CHECKOUTVIEW = ReadInt(store, "CSV_ENABLE_CHECKOUTVIEW", 1);
    m_CSV_MAX_FILENAME_LENGTH = ReadInt(store, "CSV_MAX_FILENAME_LENGTH", 128);
    m_CSV_CAT_STRING = ReadString(store, "CSV_CAT_STRING", QStringLiteral("-"));
    m_CSV_RESULT_EXTSTR = ReadString(store, "CSV_RESULT_EXTSTR", QStringLiteral(".att"));
    m_SAVE_DOCTYPE = ReadInt(store, "SAVE_DOCTYPE", 0);
    m_ENABLE_THUMBVIEW = ReadInt(store, "ENABLE_THUMBVIEW", 1);
    m_ENABLE_THUMBVIEW_FILENAMEDLG = ReadInt(store, "ENABLE_THUMBVIEW_FILENAMEDLG", 0);
    m_CSVOTHERSETTING = ReadInt(store, "CSVOTHERSETTING", 0);
    m_CSVRQPSETTING = ReadString(store, "CSVRQPSETTING");
    m_FILERENAME_FOLDERPATH = ReadString(store, "FILERENAME_FOLDERPATH");
    m_CONVERT_FOLDERPATH = ReadString(store, "CONVERT_FOLDERPATH");

    // Must run after SAVE_DOCTYPE is read and before the test below, which needs m_kvdAvailable.
    // Type 3 drops to 0 only in memory; the stored 3 is kept and takes effect again at a start
    // where the library is usable.
    ProbeKvdLibrary();
    if (m_kvdAvailable == 0 && m_SAVE_DOCTYPE == 3)
        m_SAVE_DOCTYPE = 0;

    m_CSVFROMFILEPATH = ReadString(store, "CSVFROMFILEPATH");
    m_DISPLAY_PREVIEW_TABVIEW = ReadInt(store, "DISPLAY_PREVIEW_TABVIEW", 1);
    m_DISPLAY_CHECKIN_TABVIEW = ReadInt(store, "DISPLAY_CHECKIN_TABVIEW", 0);
    // Only the low byte is kept, so the value wraps instead of being clamped: 300 becomes 44, 256
    // becomes 0 and -1 becomes 255.
    m_nCompressionLeve = static_cast<uint8_t>(ReadInt(store, "nCompressionLeve", 128) & 0xFF);
    m_EnableShrinkPrint = ReadInt(store, "EnableShrinkPrint", 1);
    // Written back even when unchanged, so the key exists in the store after the first load.
    store.PutInt(kSettings, QStringLiteral("EnableShrinkPrint"), m_EnableShrinkPrint);

    LoadStringPatternRecs(store);

    m_FillpatPreview = ReadInt(store, "FillpatPreview", 0);
    m_StrpatPreview = ReadInt(store, "StrpatPreview", 0);
    m_StrpatOnScan = ReadInt(store, "StrpatOnScan", 0);
    m_ActionModeSpeed = ReadInt(store, "ActionModeSpeed", 1);
    for (int& f : m_imgQualityFilterType)
        f = 0;
    // The stored keys count from 1 while the array counts from 0: imgQualityFilterType1 fills
    // element 0 and imgQualityFilterType8 fills element 7.
    for (int i = 0; i < 8; ++i)
        m_imgQualityFilterType[i] =
            store.GetInt(kSettings, QStringLiteral("imgQualityFilterType%1").arg(i + 1), 0);
    m_imgDotRemovalBR = ReadInt(store, "imgDotRemovalBR", 0);
    m_imgDotRemovalGC = ReadInt(store, "imgDotRemovalGC", 0);
    m_DisplayHighResCheckout = ReadInt(store, "DisplayHighResCheckout", 1);
    m_DisplayHighResCheckoutThumb = ReadInt(store, "DisplayHighResCheckoutThumb", 0);
    m_DisplayHighResFileRename = ReadInt(store, "DisplayHighResFileRename", 1);
    m_DisplayHighResFileRenameThumb = ReadInt(store, "DisplayHighResFileRenameThumb", 0);
    m_DisplayHighResPreview = ReadInt(store, "DisplayHighResPreview", 1);
    m_DisplayHighRes = ReadInt(store, "DisplayHighRes", 1);
    m_DisplayHighResThumb = ReadInt(store, "DisplayHighResThumb", 0);
    m_enableRawTrasnfer = ReadInt(store, "enableRawTrasnfer", 0);

    LoadOwnerNames(store);
    EnsureAdditionalIni();
    m_SelectALLFnameInMultiPagemode = ReadInt(store, "SelectALLFnameInMultiPagemode", 0);
    store.Flush();

    // Set last, so the flag is not raised while settings are still being read.
    m_settingsLoaded = true;
}

// The application owns both blocks through raw pointers. Deleting null does nothing, so the first
// load and a reload take the same path, but a reload invalidates pointers to the old blocks held
// elsewhere.
void CVelmora4App::LoadDefaultPrefSets(const CSettingsStore& store) {
    // Cleared first: a new block reads the standard settings in force while it is built.
    delete m_pDefaultPrefSets;
    // The pointer must be null before the next line, or the constructor could reach the block just
    // deleted.
    m_pDefaultPrefSets = nullptr;
    m_pDefaultPrefSets = new CScanParam;
    m_pDefaultPrefSets->SetCurrentBlock(store.GetBinary(kSettings, QStringLiteral("defaultPrefSets")));

    delete m_pDefaultPrefSetsCMS;
    m_pDefaultPrefSetsCMS = nullptr;
    // The flag covers both the construction and the filling of the CMS block, and has to be back
    // at 0 before an ordinary CScanParam is built.
    m_creatingCMS = 1;
    m_pDefaultPrefSetsCMS = new CScanParam;
    m_pDefaultPrefSetsCMS->SetCurrentBlock(store.GetBinary(kSettings, QStringLiteral("defaultPrefSetsCMS")));
    m_creatingCMS = 0;
}

int CVelmora4App::SaveDefaultPrefSets(const CScanParam& param) {
    // An existing block is assigned to rather than replaced, so pointers to it stay valid. Memory
    // changes before the store does: a result of 0 means the new settings are in force for this
    // run but were not written.
    if (!m_pDefaultPrefSets)
        m_pDefaultPrefSets = new CScanParam;
    *m_pDefaultPrefSets = param;
    CSettingsStore store;
    return store.PutBinary(kSettings, QStringLiteral("defaultPrefSets"), m_pDefaultPrefSets->CurrentBlock())
               ? 1
               : 0;
}

// Works as SaveDefaultPrefSets does, with its own block and key, so saving one set leaves the
// other alone.
int CVelmora4App::SaveDefaultPrefSetsCMS(const CScanParam& param) {
    if (!m_pDefaultPrefSetsCMS)
        m_pDefaultPrefSetsCMS = new CScanParam;
    *m_pDefaultPrefSetsCMS = param;
    CSettingsStore store;
    return store.PutBinary(kSettings, QStringLiteral("defaultPrefSetsCMS"),
                           m_pDefaultPrefSetsCMS->CurrentBlock())
               ? 1
               : 0;
}

// Needs no loaded library, only what was learned from it. An unreadable version or a major number
// of 5 or less makes the library unavailable; major 6 is the first accepted.
void CVelmora4App::ApplyKvdVersion(const QString& versionText, bool hasMultiImageEntry) {
    const KvdVersion v = ParseKvdVersion(versionText);
    m_kvdNewApi = 0;
    m_kvdAvailable = v.valid && v.major > 5 ? 1 : 0;
    // The new interface needs both a recent enough version and the exported entry; either one
    // alone leaves m_kvdNewApi at 0.
    if (m_kvdAvailable && KvdVersionHasNewApi(v))
        m_kvdNewApi = hasMultiImageEntry ? 1 : 0;
}

// Each failing exit leaves both flags at 0. On success the 1 set here is provisional, as
// ApplyKvdVersion decides the final value from the version text.
void CVelmora4App::ProbeKvdLibrary() {
    m_kvdAvailable = 1;
    m_kvdNewApi = 0;
    QLibrary lib;
    if (!LoadKvdLibrary(lib)) {
        m_kvdAvailable = 0;
        return;
    }
    // Information index, buffer, buffer size, reserved (0).
    using GetInformationFn = int32_t (*)(int32_t, char*, int32_t, int32_t);
    // resolve returns an untyped pointer, so nothing checks that the signature above matches the
    // library's; a wrong one would break the call at run time.
    auto getInformation = reinterpret_cast<GetInformationFn>(lib.resolve("KVD_GetInformation"));
    if (!getInformation) {
        m_kvdAvailable = 0;
        lib.unload();
        return;
    }
    char buffer[1024] = {};
    // The size passed is one less than the buffer, which keeps the last byte free for a
    // terminator.
    const int32_t hr = getInformation(1, buffer, 1023, 0);
    // Has to be looked up before the unload. Only the yes or no is kept, since addresses from the
    // library are invalid once it is gone.
    const bool hasMulti = lib.resolve("KVD_CreateKvdFromMultipleImageFiles") != nullptr;
    lib.unload();
    if (hr < 0) {
        m_kvdAvailable = 0;
        return;
    }
    // fromUtf8 reads up to the first zero byte, so this bounds the read even if the library filled
    // the whole buffer.
    buffer[sizeof(buffer) - 1] = 0;
    ApplyKvdVersion(QString::fromUtf8(buffer), hasMulti);
}
