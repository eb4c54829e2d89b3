/*
 * Builds the scanner information dialog, reads one information record through the driver and turns
 * it into label texts. DoModal runs OnInitDialog before the event loop, so the scanner is opened
 * and read before the dialog shows. The free formatting functions use no dialog state. An
 * unreachable scanner still leads to a shown dialog; a cancel or a version conflict does not.
 */
#include "scanengine/CScsiTest.h"

#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/ScanEngineHost.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Field i answers to control id 1126 + i, so 1133 is index 7; kLabels must keep the same order.
constexpr int kFirstField = 1126;
const char* const kLabels[8] = {"ベンダーID：",   "プロダクトID：", "リビジョン：",   "カラーモード：",
                                "ページメモリ：", "HDDサイズ：",    "スキャナ構成：", "SANEデバイス名："};

QString NotConnected() {
    return QStringLiteral("接続されていません");
}

QString Wide(const wchar_t* text) {
    return text ? QString::fromWCharArray(text) : QString();
}

} // namespace

// A short text keeps both dots: "01" gives "0.1.".
QString FormatScannerRevision(const QString& revision) {
    return QStringLiteral("%1.%2.%3").arg(revision.left(1), revision.mid(1, 1), revision.mid(2));
}

// Bits without a table entry, such as bit 4, add nothing: 0x2B (bits 0, 1, 3 and 5) gives "Color
// Gray BW RedBlack ".
QString ScannerCapabilityWords(int capability) {
    static const struct {
        int bit;
        const char* word;
    } kWords[] = {{0, "Color "}, {1, "Gray "}, {2, "Halftone "}, {3, "BW "}, {5, "RedBlack "}};
    QString out;
    for (const auto& w : kWords)
        if (capability & (1 << w.bit))
            out += QLatin1String(w.word);
    return out;
}

// Only the low two bits count: 5 & 3 is 1 and gives "MF", while 2 and 3 give an empty text.
QString ScannerConfigurationText(int configuration) {
    switch (configuration & 3) {
    case 0:
        return QStringLiteral("Scanner Only");
    case 1:
        return QStringLiteral("MF");
    default:
        return QString();
    }
}

ScannerInfoTexts FormatScannerInfo(const ZscInformationRec& info) {
    ScannerInfoTexts t;
    t.vendor = Wide(info.VendorId);
    t.product = Wide(info.ProductId);
    t.revision = FormatScannerRevision(Wide(info.Revision));
    t.colourModes = ScannerCapabilityWords(info.Capability);
    t.pageMemory = QStringLiteral("%1 MB").arg(info.PageMemoryMB);
    t.hddSize = QStringLiteral("%1 MB").arg(info.HddSizeMB);
    t.configuration = ScannerConfigurationText(info.Configuration);
    return t;
}

CScsiTest::CScsiTest(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("スキャナ情報"));
    auto* grid = new QGridLayout;
    for (int i = 0; i < int(m_fields.size()); ++i) {
        grid->addWidget(new QLabel(QString::fromUtf8(kLabels[i]), this), i, 0);
        // This initial text is what the fields go on showing when the scanner cannot be opened or
        // read.
        m_fields[i] = new QLabel(NotConnected(), this);
        m_fields[i]->setObjectName(QStringLiteral("field%1").arg(kFirstField + i));
        grid->addWidget(m_fields[i], i, 1);
    }
    m_selfTest = new QPushButton(QStringLiteral("セルフテスト実行"), this);
    m_selfTest->setObjectName(QStringLiteral("button2001"));
    m_close = new QPushButton(QStringLiteral("閉じる"), this);
    m_close->setObjectName(QStringLiteral("button1"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    // The self test has no action of its own.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_selfTest);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

CScsiTest::~CScsiTest() {
    CloseScanner();
}

QLabel* CScsiTest::Field(int controlId) const {
    const int i = controlId - kFirstField;
    // An id outside the range gives null, which FieldText turns into an empty string.
    return (i >= 0 && i < int(m_fields.size())) ? m_fields[i] : nullptr;
}

QString CScsiTest::FieldText(int controlId) const {
    const QLabel* l = Field(controlId);
    return l ? l->text() : QString();
}

bool CScsiTest::SelfTestEnabled() const {
    return m_selfTest->isEnabled();
}

bool CScsiTest::OnInitDialog() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors stack, so each set needs its restore; the destructor does this on every
    // return path.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    m_selfTest->setEnabled(false);
    const wchar_t* names[3];
    for (int i = 0; i < 3; ++i) {
        // The strings live in members because names holds only pointers into them; each is cut to
        // 127 characters.
        m_deviceNames[i] = LoadResString(63000 + i).left(127).toStdWString();
        names[i] = m_deviceNames[i].c_str();
    }
    // The scanner chosen in the settings, as a scan session opens it.
    praxssane::ChooseDevice(ScanEngineHost().Settings().scannerDevice.toStdString());
    const std::string saneName = praxssane::ChosenDevice();
    const int r = zscOpenMulti(names, 3, 0, 1, this, &m_hScanner);
    if (r == ZSC_CANCEL)
        return false;
    if (r == ZSC_ERR_OLDVERSION_ZSC || r == ZSC_ERR_OLDVERSION_STI) {
        // The wait cursor is lifted while the box is up, then set again so that the destructor has
        // one to take off.
        QApplication::restoreOverrideCursor();
        AppMessageBoxId(r == ZSC_ERR_OLDVERSION_ZSC ? 109 : 110, MB_OK | MB_ICONWARNING);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return false;
    }
    // Missing or busy: the fields say so, and a chosen SANE device is named, so that the user
    // sees which scanner was looked for.
    const QString notReached =
        saneName.empty() ? NotConnected()
                         : QStringLiteral("%1（%2）").arg(QString::fromStdString(saneName), NotConnected());
    // Returning true keeps the dialog open: only field 7 changes, and the self test button stays
    // disabled.
    if (r != 0) {
        m_fields[7]->setText(notReached);
        return true;
    }
    ZscInformationRec* info = nullptr;
    if (zscGetInformation(m_hScanner, &info) != 0 || !info) {
        // A record may have been handed out despite an error code, so it is freed here too.
        if (info)
            zscFreeMemory(&info);
        m_fields[7]->setText(notReached);
        return true;
    }
    m_selfTest->setEnabled(true);
    // The texts are copies, so they stay valid after the record is freed below.
    const ScannerInfoTexts t = FormatScannerInfo(*info);
    const QString texts[7] = {t.vendor,     t.product, t.revision,     t.colourModes,
                              t.pageMemory, t.hddSize, t.configuration};
    for (int i = 0; i < 7; ++i)
        m_fields[i]->setText(texts[i]);
    // A SANE device: its name as SANE knows it (vendor and model are the two fields above).
    m_fields[7]->setText(QString::fromStdString(saneName));
    zscFreeMemory(&info);
    return true;
}

int CScsiTest::DoModal() {
    if (!OnInitDialog()) {
        // exec() has not run on this path, so done() will not close the handle.
        CloseScanner();
        return IDCANCEL;
    }
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// QDialog's accept and reject both end here, so the button and Escape alike release the scanner.
void CScsiTest::done(int result) {
    QDialog::done(result);
    CloseScanner();
}

void CScsiTest::CloseScanner() {
    if (m_hScanner)
        zscClose(&m_hScanner);
    // The zero makes a repeated call harmless, as when the destructor runs after done().
    m_hScanner = 0;
}

void RunScannerInfoDialog(QWidget* parent) {
    CScsiTest dialog(parent);
    dialog.DoModal();
}
