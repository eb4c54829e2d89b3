#pragma once

#include "scanparam/ScanSettingPage.h"

class CMySliderCtrl;
class QCheckBox;

// The per-colour density page: for eight colour classes the reading density (the full-colour set
// in full colour, the other set otherwise), a cut switch that drops the colour, and whether the
// colour is read as red in the red-black modes.
class CPageSetup3 : public CScanSettingPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 341;
    static constexpr int kCaptionId = 515;
    static constexpr int kRows = 8;
    static constexpr int kDefaultDensity = 3;

    // Control ids of row i.
    struct RowIds {
        int edit, slider, defaultCheck, cutCheck, selectCheck;
    };
    static const RowIds kRowIds[kRows];

    explicit CPageSetup3(QWidget* parent = nullptr);

    static QString PageCaption();

    bool OnInitDialog() override;
    void LoadFromScanParam() override;
    void EnableControls(bool enable) override;
    void CopyStateFrom(const CPageSetup3& other);

private:
    struct Row {
        CPageEdit* edit;
        CMySliderCtrl* slider;
        QCheckBox* defaultCheck;
        QCheckBox* cut;
        QCheckBox* select;
    };
    // The density set the colour mode selects.
    static int* DensitySet(CScanParam& p);
    void CutRule(int row);
    void SelectRule();

    Row m_rows[kRows];
};
