#pragma once

#include "praxsdrv/praxsdrv.h"

#include <QDialog>
#include <QString>
#include <array>
#include <string>

class QLabel;
class QPushButton;

// The texts the scanner information dialog shows for an information record.
struct ScannerInfoTexts {
    QString vendor;        // 1126
    QString product;       // 1127
    QString revision;      // 1128: "0110" shows as "0.1.10"
    QString colourModes;   // 1129: "Color Gray Halftone BW RedBlack ", each word with its space
    QString pageMemory;    // 1130: "%d MB"
    QString hddSize;       // 1131: "%d MB"
    QString configuration; // 1132: "Scanner Only", "MF" or ""
};
ScannerInfoTexts FormatScannerInfo(const ZscInformationRec& info);
QString FormatScannerRevision(const QString& revision);
QString ScannerCapabilityWords(int capability);
QString ScannerConfigurationText(int configuration);

// The scanner information dialog (392 "スキャナ情報"): connects to the scanner as a scan session
// does, without a lock, and shows what the scanner tells about itself. The driver handle stays
// open until the dialog is closed.
class CScsiTest : public QDialog {
public:
    explicit CScsiTest(QWidget* parent = nullptr);
    ~CScsiTest() override;

    // Opens the scanner and fills the fields. False when the dialog is to end at once (the user
    // cancelled in the driver, or a version conflict was explained).
    bool OnInitDialog();
    // Runs the dialog modally when OnInitDialog lets it stay; IDCANCEL (2) otherwise.
    int DoModal();

    // Text of a value field (1126 .. 1132; 1133 the SANE device name) and the state of button 2001.
    QString FieldText(int controlId) const;
    bool SelfTestEnabled() const;
    int Handle() const { return m_hScanner; }

protected:
    void done(int result) override;

private:
    void CloseScanner();
    QLabel* Field(int controlId) const;

    int m_hScanner = 0;
    std::array<std::wstring, 3> m_deviceNames;
    std::array<QLabel*, 8> m_fields{};
    QPushButton* m_selfTest = nullptr;
    QPushButton* m_close = nullptr;
};

// The runner of command 32000, installed as the application's scanner information dialog.
void RunScannerInfoDialog(QWidget* parent);
