#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QWidget;

class CVelmora4App;
struct CKVDPref;

// The values the environment settings dialog edits, copied from the application object and
// given back to it only when every field of the dialog passed its checks.
struct EnvSettings {
    int enableRelease = 0;
    int releaseTime = 1;
    int enableLogfile = 0;
    int canEditImage = 0;
    int saveDocType = 0;
    int tiffByteOrderIntel = 1;
    int tiffCompression = 0, tiffCompressionIndex = 0, tiffCompressionGray = 0;
    int pdfCompression = 0, pdfCompressionIndex = 0, pdfCompressionGray = 0;
    int kvdCompression = 0, kvdCompressionIndex = 0, kvdCompressionGray = 0;
    int kd6Compatible = 0;
    int jpegQuality = 60;
    int displayMode = 0;
    QString externalViewer;
    int previewAll = 0, previewScale = 50, previewPosition = 0;
    int autosavePreview = 0;
    int strpatOnScan = 0, strpatPreview = 0;
    int selectAllFnameInMultiPage = 0;
    int csvMaxFilenameLength = 128;
    QString csvCatString;
    QString csvResultExt;
    int csvEnableCheckoutView = 1;
    QStringList ownerNames;
    int defaultOwnerIndex = 0;
    int enableRawTransfer = 0;
    int actionModeSpeed = 1;
    // Searchable PDF: OCR on or off and its languages (the process's OCR setting, not a member
    // of the application object).
    int ocrEnabled = 0;
    QString ocrLanguages;
    QString scannerDevice;        // SCANNER_DEVICE: the SANE device scanned from, "" the simulated scanner
    int scannerStallSeconds = 60; // SCANNER_STALL_SECONDS: a SANE device silent this long is named

    bool operator==(const EnvSettings&) const = default;
};

EnvSettings EnvSettingsFromApp(const CVelmora4App& app);
// Gives the values to the application object; the save type also becomes the output type of the
// two standard parameter sets.
void ApplyEnvSettings(CVelmora4App& app, const EnvSettings& settings);
// Writes the values of section "Settings" that the environment command stores, in its order.
void WriteEnvSettings(const CVelmora4App& app);

// "KVD_PREF": the 28-byte image of the KVD save options (a zero pointer slot, then six int32).
QByteArray KvdPrefRegistryImage(const CKVDPref& pref);

// ---- field checks of the dialog: 0 when accepted, else the message id ----

// CSV file-name length: 32..256 (2035 above, 2048 below; text that is no number counts as 0).
int CheckCsvMaxLength(const QString& text, int& value);
// Join string: "<space>" stands for one blank, "<NULL>" for nothing; 1001 for a forbidden
// file-name character.
int CheckJoinString(const QString& text, QString& value);
// How a join string is shown: one or two blanks as "<space>", nothing as "<NULL>".
QString JoinStringDisplay(const QString& value);
// Result-file extension: 3017 empty, 1001 forbidden character, 3018 too long or ending in ".",
// 3019 an image extension; a missing dot is put in front.
int CheckResultExtension(const QString& text, QString& extension);

// JPEG quality slider: positions 1..5 are 100, 80, 60, 40, 10 (60 outside); stored values other
// than those show position 3.
int JpegQualityForPosition(int position);
int PositionForJpegQuality(int quality);
// The release time edit: above 300 becomes 300, 0 or below becomes 1.
int ClampReleaseTime(int minutes);
// The release time as typed: a whole number of minutes from 1 to 300, else the range message
// (kMsgIntegerRange with the limits).
inline constexpr int kMinReleaseTime = 1;
inline constexpr int kMaxReleaseTime = 300;
inline constexpr int kMsgIntegerRange = 60017;
int CheckReleaseTime(const QString& text, int& value);
// The preview scale: 0 or below becomes 1, above 100 becomes 100.
int ClampPreviewScale(int percent);

// The owner names with exactly one checked row.
class COwnerList {
public:
    static constexpr int kMaxNames = 100;

    COwnerList(const QStringList& names, int checked);
    QStringList Names() const { return m_names; }
    int Checked() const { return m_checked; }
    int Count() const { return int(m_names.size()); }

    // A click on a row's check box: the row becomes the only checked one (a click on the
    // checked row leaves it checked).
    void ClickCheck(int row);
    // 0, or 167 when the list is full.
    int CanAdd() const { return m_names.size() >= kMaxNames ? 167 : 0; }
    void Add(const QString& name);
    void Rename(int row, const QString& name);
    // 0, or 166 when only one name is left.
    int CanDelete() const { return m_names.size() <= 1 ? 166 : 0; }
    // Deletes a row; when the checked row goes, row 0 becomes checked.
    void Delete(int row);

private:
    QStringList m_names;
    int m_checked = 0;
};

// The environment settings command (32001): refused while scanning or in print preview.
void RunEnvSettingsCommand(CVelmora4App& app, QWidget* parent);
