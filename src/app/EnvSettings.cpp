/*
 * Moves the environment settings between the application object, an editable copy and the settings
 * store, and checks the values typed for them. RunEnvSettingsCommand shows the path: copy from the
 * application, edit in the dialog, apply back, then write from the application. The OCR settings
 * live outside the application object and travel through their own get and set calls. Each check
 * returns 0 and fills its output, or returns a nonzero code and leaves the output as it was.
 */
#include "app/EnvSettings.h"

#include "app/CEnvSet.h"
#include "app/Velmora4App.h"
#include "base/FileNames.h"
#include "base/RecordTextFields.h"
#include "ocr/OcrSettings.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"

#include <cstring>

namespace {
const QString kSettings = QStringLiteral("Settings");
} // namespace

// The mirror of ApplyEnvSettings, field by field. A setting added here alone would be shown, but
// its change would be lost when the dialog is accepted.
EnvSettings EnvSettingsFromApp(const CVelmora4App& a) {
    EnvSettings s;
    s.enableRelease = a.m_ENABLE_RELEASE;
    s.releaseTime = a.m_RELEASE_TIME;
    s.enableLogfile = a.m_ENABLE_LOGFILE;
    s.canEditImage = a.m_canEditImage;
    s.saveDocType = a.m_SAVE_DOCTYPE;
    s.tiffByteOrderIntel = a.m_TIFF_BYTE_ORDER_INTEL;
    s.tiffCompression = a.m_TIFF_COMPRESSIONTYPE;
    s.tiffCompressionIndex = a.m_TIFF_COMPRESSIONTYPE_INDEX;
    s.tiffCompressionGray = a.m_TIFF_COMPRESSIONTYPE_GRAY;
    s.pdfCompression = a.m_PDF_COMPRESSIONTYPE;
    s.pdfCompressionIndex = a.m_PDF_COMPRESSIONTYPE_INDEX;
    s.pdfCompressionGray = a.m_PDF_COMPRESSIONTYPE_GRAY;
    s.kvdCompression = a.m_KVD_COMPRESSIONTYPE;
    s.kvdCompressionIndex = a.m_KVD_COMPRESSIONTYPE_INDEX;
    s.kvdCompressionGray = a.m_KVD_COMPRESSIONTYPE_GRAY;
    s.kd6Compatible = a.m_KD6_COMPATIBLE;
    s.jpegQuality = a.m_JPEG_COMPRESS_JPEGQ;
    s.displayMode = a.m_displayMode;
    s.externalViewer = a.m_EXTERNAL_VIEWER;
    s.scannerDevice = a.m_scannerDevice;
    s.scannerStallSeconds = a.m_scannerStallSeconds;
    s.previewAll = a.m_previewAll;
    s.previewScale = a.m_previewScale;
    s.previewPosition = a.m_previewPosition;
    s.autosavePreview = a.m_ENABLE_AUTOSAVE_PREVIEW;
    s.strpatOnScan = a.m_StrpatOnScan;
    s.strpatPreview = a.m_StrpatPreview;
    s.selectAllFnameInMultiPage = a.m_SelectALLFnameInMultiPagemode;
    s.csvMaxFilenameLength = a.m_CSV_MAX_FILENAME_LENGTH;
    s.csvCatString = a.m_CSV_CAT_STRING;
    s.csvResultExt = a.m_CSV_RESULT_EXTSTR;
    s.csvEnableCheckoutView = a.m_CSV_ENABLE_CHECKOUTVIEW;
    s.ownerNames = a.m_ownerNames;
    s.defaultOwnerIndex = a.m_DefaultOwnerIndex;
    s.enableRawTransfer = a.m_enableRawTrasnfer;
    s.actionModeSpeed = a.m_ActionModeSpeed;
    const COcrSettings ocr = GetOcrSettings();
    s.ocrEnabled = ocr.enabled ? 1 : 0;
    s.ocrLanguages = ocr.languages;
    return s;
}

void ApplyEnvSettings(CVelmora4App& a, const EnvSettings& s) {
    a.m_ENABLE_RELEASE = s.enableRelease;
    a.m_RELEASE_TIME = s.releaseTime;
    a.m_ENABLE_LOGFILE = s.enableLogfile;
    a.m_canEditImage = s.canEditImage;
    a.m_SAVE_DOCTYPE = s.saveDocType;
    a.m_TIFF_BYTE_ORDER_INTEL = s.tiffByteOrderIntel;
    a.m_TIFF_COMPRESSIONTYPE = s.tiffCompression;
    a.m_TIFF_COMPRESSIONTYPE_INDEX = s.tiffCompressionIndex;
    a.m_TIFF_COMPRESSIONTYPE_GRAY = s.tiffCompressionGray;
    a.m_PDF_COMPRESSIONTYPE = s.pdfCompression;
    a.m_PDF_COMPRESSIONTYPE_INDEX = s.pdfCompressionIndex;
    a.m_PDF_COMPRESSIONTYPE_GRAY = s.pdfCompressionGray;
    a.m_KVD_COMPRESSIONTYPE = s.kvdCompression;
    a.m_KVD_COMPRESSIONTYPE_INDEX = s.kvdCompressionIndex;
    a.m_KVD_COMPRESSIONTYPE_GRAY = s.kvdCompressionGray;
    a.m_KD6_COMPATIBLE = s.kd6Compatible;
    a.m_JPEG_COMPRESS_JPEGQ = s.jpegQuality;
    a.m_displayMode = s.displayMode;
    a.m_EXTERNAL_VIEWER = s.externalViewer;
    a.m_scannerDevice = s.scannerDevice;
    a.m_scannerStallSeconds = s.scannerStallSeconds;
    a.m_previewAll = s.previewAll;
    a.m_previewScale = s.previewScale;
    a.m_previewPosition = s.previewPosition;
    a.m_ENABLE_AUTOSAVE_PREVIEW = s.autosavePreview;
    a.m_StrpatOnScan = s.strpatOnScan;
    a.m_StrpatPreview = s.strpatPreview;
    a.m_SelectALLFnameInMultiPagemode = s.selectAllFnameInMultiPage;
    a.m_CSV_MAX_FILENAME_LENGTH = s.csvMaxFilenameLength;
    a.m_CSV_CAT_STRING = s.csvCatString;
    a.m_CSV_RESULT_EXTSTR = s.csvResultExt;
    a.m_CSV_ENABLE_CHECKOUTVIEW = s.csvEnableCheckoutView;
    a.m_ownerNames = s.ownerNames;
    a.m_DefaultOwnerIndex = s.defaultOwnerIndex;
    a.m_enableRawTrasnfer = s.enableRawTransfer;
    a.m_ActionModeSpeed = s.actionModeSpeed;
    // Starts from the current OCR settings, so members other than these two keep their values when
    // the whole object is set again.
    COcrSettings ocr = GetOcrSettings();
    ocr.enabled = s.ocrEnabled != 0;
    ocr.languages = s.ocrLanguages;
    SetOcrSettings(ocr);
    // The save type is also the output type of both standard parameter sets.
    for (CScanParam* param : {a.m_pDefaultPrefSets, a.m_pDefaultPrefSetsCMS})
        if (param)
            param->m_outputType = s.saveDocType;
}

QByteArray KvdPrefRegistryImage(const CKVDPref& pref) {
    // Four bytes for the slot leave 24 for the values, so pref.values must not grow beyond that
    // without enlarging the image; the copy would run past its end.
    QByteArray image(28, '\0'); // offset 0: the table pointer slot, written as zeros
    std::memcpy(image.data() + 4, pref.values, sizeof pref.values);
    return image;
}

// Reads the application object, not an EnvSettings, so edits must be applied before this is
// called. It also writes values the editable copy does not carry, such as KVD_PREF and the image
// quality filters, as the application holds them.
void WriteEnvSettings(const CVelmora4App& a) {
    CSettingsStore store;
    // The key names are the stored format: after renaming one, the value saved under the old key
    // would no longer be found.
    auto put = [&](const char* key, int value) { store.PutInt(kSettings, QLatin1String(key), value); };
    put("RELEASE_TIME", a.m_RELEASE_TIME);
    put("ENABLE_RELEASE", a.m_ENABLE_RELEASE);
    put("ENABLE_LOGFILE", a.m_ENABLE_LOGFILE);
    put("TIFF_BYTE_ORDER_INTEL", a.m_TIFF_BYTE_ORDER_INTEL);
    store.PutString(kSettings, QStringLiteral("EXTERNAL_VIEWER"), a.m_EXTERNAL_VIEWER);
    store.PutString(kSettings, QStringLiteral("SCANNER_DEVICE"), a.m_scannerDevice);
    put("SCANNER_STALL_SECONDS", a.m_scannerStallSeconds);
    put("displayMode", a.m_displayMode);
    put("canEditImage", a.m_canEditImage);
    put("previewAll", a.m_previewAll);
    put("previewScale", a.m_previewScale);
    put("previewPosition", a.m_previewPosition);
    put("TIFF_COMPRESSIONTYPE", a.m_TIFF_COMPRESSIONTYPE);
    put("TIFF_COMPRESSIONTYPE_INDEX", a.m_TIFF_COMPRESSIONTYPE_INDEX);
    put("TIFF_COMPRESSIONTYPE_GRAY", a.m_TIFF_COMPRESSIONTYPE_GRAY);
    put("PDF_COMPRESSIONTYPE", a.m_PDF_COMPRESSIONTYPE);
    put("PDF_COMPRESSIONTYPE_INDEX", a.m_PDF_COMPRESSIONTYPE_INDEX);
    put("PDF_COMPRESSIONTYPE_GRAY", a.m_PDF_COMPRESSIONTYPE_GRAY);
    put("KVD_COMPRESSIONTYPE", a.m_KVD_COMPRESSIONTYPE);
    put("KVD_COMPRESSIONTYPE_INDEX", a.m_KVD_COMPRESSIONTYPE_INDEX);
    put("KVD_COMPRESSIONTYPE_GRAY", a.m_KVD_COMPRESSIONTYPE_GRAY);
    put("JPEG_COMPRESS_JPEGQ", a.m_JPEG_COMPRESS_JPEGQ);
    put("CSV_ENABLE_CHECKOUTVIEW", a.m_CSV_ENABLE_CHECKOUTVIEW);
    put("CSV_MAX_FILENAME_LENGTH", a.m_CSV_MAX_FILENAME_LENGTH);
    store.PutString(kSettings, QStringLiteral("CSV_CAT_STRING"), a.m_CSV_CAT_STRING);
    store.PutString(kSettings, QStringLiteral("CSV_RESULT_EXTSTR"), a.m_CSV_RESULT_EXTSTR);
    put("ENABLE_AUTOSAVE_PREVIEW", a.m_ENABLE_AUTOSAVE_PREVIEW);
    put("SAVE_DOCTYPE", a.m_SAVE_DOCTYPE);
    store.PutBinary(kSettings, QStringLiteral("KVD_PREF"), KvdPrefRegistryImage(a.m_kvdPref));
    put("KD6_COMPATIBLE", a.m_KD6_COMPATIBLE);
    put("StrpatOnScan", a.m_StrpatOnScan);
    put("ActionModeSpeed", a.m_ActionModeSpeed);
    // Keys count from 1 and the array from 0: element 0 goes to "imgQualityFilterType1", element 7
    // to "imgQualityFilterType8".
    for (int i = 0; i < 8; ++i)
        store.PutInt(kSettings, QStringLiteral("imgQualityFilterType%1").arg(i + 1),
                     a.m_imgQualityFilterType[i]);
    put("enableRawTrasnfer", a.m_enableRawTrasnfer);
    put("SelectALLFnameInMultiPagemode", a.m_SelectALLFnameInMultiPagemode);
    GetOcrSettings().Write(store);
}

// ---- field checks ----

int CheckCsvMaxLength(const QString& text, int& value) {
    // Text that is no number converts to 0 and so gets the answer for too small a value. 32 to 256
    // are accepted.
    const int n = text.trimmed().toInt();
    if (n >= 257)
        return 2035;
    if (n <= 31)
        return 2048;
    value = n;
    return 0;
}

// The words "<space>" and "<NULL>" stand for one space and for no string at all. They are
// translated before the character check, which must see the resulting value and not the angle
// brackets of the word.
int CheckJoinString(const QString& text, QString& value) {
    QString v = text;
    if (text == QLatin1String("<space>"))
        v = QStringLiteral(" ");
    else if (text == QLatin1String("<NULL>"))
        v.clear();
    for (QChar c : v)
        if (IsForbiddenFileNameChar(c))
            return 1001;
    value = v;
    return 0;
}

// The way back from CheckJoinString for display. Two spaces are also shown as "<space>", so a
// value of two spaces becomes one when the shown text is checked again.
QString JoinStringDisplay(const QString& value) {
    if (value == QLatin1String(" ") || value == QLatin1String("  "))
        return QStringLiteral("<space>");
    if (value.isEmpty())
        return QStringLiteral("<NULL>");
    return value;
}

// The dot is optional in the text but always present in the result, and it counts toward the
// length: "txt" becomes ".txt" and passes, while "text" becomes ".text", five characters, and gets
// 3018.
int CheckResultExtension(const QString& text, QString& extension) {
    QString e = text;
    if (e.isEmpty() || e == QLatin1String("."))
        return 3017;
    for (QChar c : e)
        if (IsForbiddenFileNameChar(c))
            return 1001;
    if (!e.startsWith(u'.'))
        e.prepend(u'.');
    // The template record holds the extension in a few bytes: kanji fill them three at a time.
    if (e.size() >= 5 || !FitsTextField(TextField::TemplateExtension, e))
        return 3018;
    // Compared in lower case and after the dot is added, so "PDF", ".pdf" and "Pdf" are all
    // refused with 3019.
    const QString lower = e.toLower();
    for (const char* image : {".tif", ".pdf", ".kvd", ".jpg"})
        if (lower == QLatin1String(image))
            return 3019;
    // Catches a trailing dot the first test lets through: "a." has become ".a." here, and ".."
    // stays as it is.
    if (e.endsWith(u'.'))
        return 3018;
    extension = e;
    return 0;
}

int JpegQualityForPosition(int position) {
    static constexpr int kQuality[5] = {100, 80, 60, 40, 10};
    // The range test guards the array index; a position outside 1 to 5 gets 60, the same quality
    // as position 3.
    return position >= 1 && position <= 5 ? kQuality[position - 1] : 60;
}

// The inverse of JpegQualityForPosition for its five values. Any other quality lands on position
// 3, so a stored 75 would come back as 60 once converted both ways.
int PositionForJpegQuality(int quality) {
    switch (quality) {
    case 100:
        return 1;
    case 80:
        return 2;
    case 40:
        return 4;
    case 10:
        return 5;
    default:
        return 3;
    }
}

int ClampReleaseTime(int minutes) {
    // Pulls a number into 1 to 300: 0 and negatives become 1, 500 becomes 300.
    return minutes > 300 ? 300 : minutes <= 0 ? 1 : minutes;
}
// Unlike ClampReleaseTime, this refuses a number outside the range instead of adjusting it. The ok
// flag tells text that is no number from a typed 0.
int CheckReleaseTime(const QString& text, int& value) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < kMinReleaseTime || n > kMaxReleaseTime)
        return kMsgIntegerRange;
    value = n;
    return 0;
}

int ClampPreviewScale(int percent) {
    // Keeps the scale within 1 to 100, so it is never 0: 0 gives 1 and 250 gives 100.
    return percent <= 0 ? 1 : percent > 100 ? 100 : percent;
}

// ---- owner list ----

COwnerList::COwnerList(const QStringList& names, int checked) : m_names(names) {
    // An index outside the list falls back to the first row. For an empty list it is 0 too,
    // although no such row exists yet.
    m_checked = checked >= 0 && checked < m_names.size() ? checked : 0;
}

void COwnerList::ClickCheck(int row) {
    // Clicking the checked row leaves it checked: the check moves between rows but cannot be taken
    // away.
    if (row >= 0 && row < m_names.size())
        m_checked = row;
}

void COwnerList::Add(const QString& name) {
    // A name beyond kMaxNames is dropped without notice to the caller; duplicate and empty names
    // are accepted.
    if (m_names.size() < kMaxNames)
        m_names.append(name);
}

void COwnerList::Rename(int row, const QString& name) {
    if (row >= 0 && row < m_names.size())
        m_names[row] = name;
}

void COwnerList::Delete(int row) {
    // The last remaining name cannot be deleted, so deleting never empties the list and the
    // checked row stays valid.
    if (row < 0 || row >= m_names.size() || m_names.size() <= 1)
        return;
    m_names.removeAt(row);
    // Keeps the check on the same name as rows move up: with row 3 checked, deleting row 1 makes
    // it 2, and deleting row 4 changes nothing. Deleting row 3 itself moves the check to the first
    // row.
    if (row == m_checked)
        m_checked = 0;
    else if (row < m_checked)
        --m_checked;
}

void RunEnvSettingsCommand(CVelmora4App& app, QWidget* parent) {
    // The command does nothing during a scan or while the print preview is active, so the settings
    // do not change under either.
    if (app.m_scanning || app.m_printPreviewActive)
        return;
    EnvSettings settings = EnvSettingsFromApp(app);
    CEnvSet dialog(app, settings, parent);
    // Leaving here drops the local copy: without acceptance, nothing is applied or written by this
    // command.
    if (dialog.exec() != QDialog::Accepted)
        return;
    ApplyEnvSettings(app, settings);
    WriteEnvSettings(app);
}
