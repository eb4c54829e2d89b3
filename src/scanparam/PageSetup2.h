#pragma once

#include "scanparam/ScanSettingPage.h"

#include <functional>

class CMySliderCtrl;
class QAbstractSlider;
class QCheckBox;
class QComboBox;
class QRadioButton;
struct ScanPageSettings;

// The colour-mode and image-quality page: the colour mode (with the rules that refuse a choice
// the output format, the reading size or a running scan cannot take) and, for the image-quality
// block of that colour mode, original type, density unevenness, reading density, threshold,
// background removal, mirror, negative, sharpness and contrast; also frame erase and the separate
// red and black densities of the red-black modes.
class CPageSetup2 : public CScanSettingPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 339;
    static constexpr int kCaptionId = 514;

    // How a colour-mode choice is answered.
    enum ChoiceAnswer { Accepted = 0, RefusedSilently = -1 };
    // The answer to choosing colour mode `choice`: Accepted, RefusedSilently, or the id of the
    // message that refuses it (flags receives its box flags).
    static int CheckColorModeChoice(const tagScanParamBlock& block, int choice,
                                    const ScanPageSettings& settings, unsigned& flags);

    explicit CPageSetup2(QWidget* parent = nullptr);

    static QString PageCaption();

    bool OnInitDialog() override;
    void LoadFromScanParam() override;
    void EnableControls(bool enable) override;
    virtual void CopyStateFrom(const CPageSetup2& other);

    void RebuildOriginalTypeList(int flag);
    void OnOriginalType();
    void OnBackgroundMode();
    void OnColorMode();

private:
    // One value row: edit, slider and "デフォルト" check over one field of the block.
    struct ValueRow {
        CPageEdit* edit = nullptr;
        CMySliderCtrl* slider = nullptr;
        QCheckBox* check = nullptr;
        int defaultValue = 0;
        // The field in the block in force; null when the row stores nothing (removal mode none).
        std::function<int*(CScanParam&)> field;

        void SetEnabled(bool on) const;
    };
    ValueRow& AddRow(int editId, int sliderId, int checkId, int defaultValue,
                     std::function<int*(CScanParam&)> field);
    void LevelEditRule();
    // The level edit's range: 0..38 for manual removal, else 0..6 with 3 ticking the check.
    void SetLevelRange(bool manual);
    // The colour-mode list shows the block's mode (nothing when it is out of the list).
    void ShowColorMode(const CScanParam& p);
    void FrameEraseRule();
    void SetRadiosFromBlock();
    static void SelectByData(QComboBox* box, int data);

    QComboBox* m_colorMode;
    QComboBox* m_originalType;
    QComboBox* m_background;
    QRadioButton* m_normal;
    QRadioButton* m_mirror;
    QRadioButton* m_noNegative;
    QRadioButton* m_negative;
    QCheckBox* m_frameOn;
    CPageEdit* m_frame[4]; // top, left, bottom, right
    QAbstractSlider* m_frameSpin[4];
    ValueRow* m_unevenness;
    ValueRow* m_density;
    ValueRow* m_threshold;
    ValueRow* m_level;
    ValueRow* m_sharpness;
    ValueRow* m_contrast;
    ValueRow* m_black;
    ValueRow* m_red;
    std::vector<std::unique_ptr<ValueRow>> m_valueRows;
    QStringList m_originalTypeTexts; // the eight original types
    QStringList m_backgroundTexts;   // none, automatic, manual
};
