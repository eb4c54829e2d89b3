#pragma once

#include "scanparam/ScanSettingPage.h"

class CPageEdit;
class QAbstractSlider;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

// The reading-size page: size mode (automatic standard size, automatic synchro, one standard size,
// custom size), series, specific and custom sizes, reading start offsets, resolution, scale, fixed
// save size, low speed and start method. Every value lives in the block in force for the host
// view; the limit checks correct and report what breaks the scanner's and the formats' limits.
class CPageSetup1 : public CScanSettingPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 337;
    static constexpr int kCaptionId = 513;

    explicit CPageSetup1(QWidget* parent = nullptr);

    // The tab caption ("読み取りサイズ").
    static QString PageCaption();

    bool OnInitDialog() override;
    void LoadFromScanParam() override;
    void EnableControls(bool enable) override;
    void ApplySizeMode();
    // Makes this page show what another instance shows (scan start and end).
    void CopyStateFrom(const CPageSetup1& other);

    // The limit checks on the page's edits and the block in force.
    void CheckCustomWidth();
    void CheckCustomLength();
    void CheckScaleLimits();
    void CheckResolutionLimits();

    // Control handlers (also reached through the controls' signals).
    void OnSizeModeClicked(int mode);
    void OnCustomSizeClicked();
    void OnSpecificSizeChanged();
    void OnResolutionLeave();
    void OnStandardResolutionClicked();
    void OnScaleLeave();
    void OnPaperSizeScale();
    void OnFixedSaveSizeClicked();

private:
    void BuildControls();
    void ConnectHandlers();
    void FixedSaveSizeRule();
    void ShowScale(double scale);
    void SpinNotification(int spinId, int position);
    ReadingSizeScanner Scanner() const;

    QRadioButton* m_autoStd;
    QRadioButton* m_autoSynchro;
    QRadioButton* m_specific;
    QRadioButton* m_custom;
    QComboBox* m_stdSeries;
    QComboBox* m_synchroSeries;
    QComboBox* m_sizeList;
    CPageEdit* m_width;
    CPageEdit* m_length;
    QCheckBox* m_synchroCut;
    CPageEdit* m_offsetX;
    CPageEdit* m_offsetY;
    CPageEdit* m_resolution;
    QCheckBox* m_stdRes;
    CPageEdit* m_scale;
    QPushButton* m_paperSize;
    QCheckBox* m_fixedSave;
    QComboBox* m_saveSizeList;
    QCheckBox* m_lowSpeed;
    QComboBox* m_startMethod;
    QRadioButton* m_speed[4];
    QAbstractSlider* m_widthSpin;
    QAbstractSlider* m_lengthSpin;
    QAbstractSlider* m_offsetXSpin;
    QAbstractSlider* m_offsetYSpin;
    QAbstractSlider* m_resolutionSpin;
    QAbstractSlider* m_scaleSpin;
    bool m_inSpin = false; // re-entry guard of the spin notifications
};
