/*
 * Builds a page with one row per colour class and keeps its widgets in step with the scan
 * parameter block that Params() returns. The constructor creates the rows and connects the
 * handlers, which write user changes straight into the block; OnInitDialog then links the edits,
 * loads the values and registers the control ids. One row index serves the id table, the colour
 * names, the widgets and the block's arrays. CutRule and SelectRule decide which controls are
 * usable, and run again after a load or when EnableControls enables the page.
 */
#include "scanparam/PageSetup3.h"

#include "controls/CMySliderCtrl.h"
#include "platform/StringTable.h"
#include "scanparam/PageEdit.h"
#include "scanparam/ScanPageSettings.h"
#include "scanparam/ScanParam.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

// Each entry follows the field order of RowIds: edit, slider, default check, cut check, select
// check. Row 0 therefore has edit 1015 and cut check 1038.
const CPageSetup3::RowIds CPageSetup3::kRowIds[kRows] = {
    {1015, 1013, 1014, 1038, 1046}, {1018, 1016, 1017, 1039, 1048}, {1021, 1019, 1020, 1040, 1049},
    {1024, 1022, 1023, 1041, 1050}, {1027, 1025, 1026, 1042, 1051}, {1030, 1028, 1029, 1043, 1052},
    {1033, 1031, 1032, 1044, 1053}, {1036, 1034, 1035, 1045, 1054}};

namespace {
const char* const kColourNames[CPageSetup3::kRows] = {"赤", "黄", "緑", "水", "青", "紫", "黒", "その他"};
} // namespace

CPageSetup3::CPageSetup3(QWidget* parent) : CScanSettingPage(parent) {
    auto* top = new QVBoxLayout(this);
    auto* densityBox = new QGroupBox(QStringLiteral("色別濃度調整"), this);
    auto* grid = new QGridLayout(densityBox);
    auto* redBox = new QGroupBox(QStringLiteral("赤スキャンの色指定（カラーモードが赤黒の時に有効）"), this);
    auto* redGrid = new QGridLayout(redBox);
    for (int i = 0; i < kRows; ++i) {
        const RowIds& ids = kRowIds[i];
        Row& r = m_rows[i];
        const QString name = QString::fromUtf8(kColourNames[i]);
        r.edit = Make(ids.edit, new CPageEdit(densityBox));
        r.slider = Make(ids.slider, new CMySliderCtrl(densityBox));
        r.defaultCheck = Make(ids.defaultCheck, new QCheckBox(QStringLiteral("デフォルト"), densityBox));
        r.cut = Make(ids.cutCheck, new QCheckBox(QStringLiteral("カット"), densityBox));
        r.select = Make(ids.selectCheck, new QCheckBox(name, redBox));
        auto* label = new QLabel(name, densityBox);
        grid->addWidget(label, i, 0);
        grid->addWidget(r.slider, i, 1);
        grid->addWidget(r.edit, i, 2);
        grid->addWidget(r.defaultCheck, i, 3);
        grid->addWidget(r.cut, i, 4);
        // Four checks to a line: row 5 lands in grid row 1, column 1.
        redGrid->addWidget(r.select, i / 4, i % 4);
        // The cut checks and the whole row of "other" colours are not shown.
        r.cut->setVisible(false);
        // The hidden widgets still exist, so the loops over kRows can treat row 7 like the others.
        if (i == 7)
            for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(r.slider),
                               static_cast<QWidget*>(r.edit), static_cast<QWidget*>(r.defaultCheck)})
                w->setVisible(false);

        connect(r.edit, &CPageEdit::typed, this, [this, i] {
            if (CScanParam* p = Params())
                DensitySet(*p)[i] = m_rows[i].edit->GetIntValue();
        });
        // A move updates the edit, the block and the check together. Position 5 stores 5 and
        // clears the check; position 3 ticks it.
        OnUserMove(r.slider, this, [this, i](int position) {
            m_rows[i].edit->setText(QString::number(position));
            if (CScanParam* p = Params())
                DensitySet(*p)[i] = position;
            m_rows[i].defaultCheck->setChecked(position == kDefaultDensity);
        });
        connect(r.defaultCheck, &QCheckBox::clicked, this, [this, i] {
            CScanParam* p = Params();
            if (!p)
                return;
            // Ticking stores 3, while unticking leaves the stored density alone. Either way the
            // edit is then refreshed from the block.
            if (m_rows[i].defaultCheck->isChecked())
                DensitySet(*p)[i] = kDefaultDensity;
            m_rows[i].edit->SetIntValue(DensitySet(*p)[i]);
        });
        connect(r.cut, &QCheckBox::clicked, this, [this, i] { CutRule(i); });
        connect(r.select, &QCheckBox::clicked, this, [this, i] {
            if (CScanParam* p = Params())
                p->m_redScanColors[i] = m_rows[i].select->isChecked() ? 1 : 0;
        });
    }
    redBox->setVisible(false);
    top->addWidget(densityBox);
    top->addWidget(redBox);
    auto* note =
        Make(1055, new QLabel(QStringLiteral("\n[フルカラーで読み取り開始していない場合]\n指定値の変更は、"
                                             "次の読み取りから適用されます。\n「再度読み取り」には適用"
                                             "されません。"),
                              this));
    top->addWidget(note);
    top->addStretch(1);
}

QString CPageSetup3::PageCaption() {
    return LoadResString(kCaptionId);
}

// Returns a pointer into the caller's block, so writes through it change the block itself.
// Handlers ask for it on each use because the colour mode may have changed: mode 3 gives
// m_colorDensityFull, mode 4 m_colorDensity.
int* CPageSetup3::DensitySet(CScanParam& p) {
    return p.m_colorMode == 3 ? p.m_colorDensityFull : p.m_colorDensity;
}

bool CPageSetup3::OnInitDialog() {
    for (Row& r : m_rows) {
        r.edit->SetSlider(r.slider);
        r.edit->SetCheckBox(r.defaultCheck);
        r.edit->SetIntRange(kDefaultDensity, 1, 6, 0);
    }
    // When quitting, neither the values are loaded nor the control list built.
    if (CurrentScanPageSettings().m_quitting)
        return false;
    LoadFromScanParam();
    // Column by column: all edits, then all cut checks, default checks, colour checks, sliders.
    QList<int> ids;
    // Walks pointers to members, so the ids run 1015, 1018 up to 1036, then 1038 to 1045, and so
    // on.
    for (int RowIds::*column :
         {&RowIds::edit, &RowIds::cutCheck, &RowIds::defaultCheck, &RowIds::selectCheck, &RowIds::slider})
        for (const RowIds& r : kRowIds)
            ids << r.*column;
    BuildControlList(ids);
    return true;
}

// Without a block the widgets keep their present state. The cut checks must be set before CutRule
// runs, since it writes their state back to the block and would otherwise overwrite the loaded
// flags.
void CPageSetup3::LoadFromScanParam() {
    CScanParam* p = Params();
    if (!p)
        return;
    const int* set = DensitySet(*p);
    for (int i = 0; i < kRows; ++i) {
        m_rows[i].edit->SetIntValue(set[i]);
        m_rows[i].defaultCheck->setChecked(set[i] == kDefaultDensity);
        m_rows[i].cut->setChecked(p->m_colorCut[i] != 0);
    }
    for (int i = 0; i < kRows; ++i)
        CutRule(i);
    for (int i = 0; i < kRows; ++i)
        m_rows[i].select->setChecked(p->m_redScanColors[i] != 0);
    SelectRule();
}

// The check box is the source here, not the block: its state is stored as 0 or 1 and a cut row's
// density controls are disabled. With no block, only the enabling is done.
void CPageSetup3::CutRule(int row) {
    CScanParam* p = Params();
    Row& r = m_rows[row];
    const bool cut = r.cut->isChecked();
    if (p)
        p->m_colorCut[row] = cut ? 1 : 0;
    r.slider->setEnabled(!cut);
    r.edit->setEnabled(!cut);
    r.defaultCheck->setEnabled(!cut);
}

// The red selection is usable in colour modes 4 and 5 only; a missing block disables it too.
void CPageSetup3::SelectRule() {
    CScanParam* p = Params();
    const bool redBlack = p && (p->m_colorMode == 4 || p->m_colorMode == 5);
    for (Row& r : m_rows)
        r.select->setEnabled(redBlack);
}

void CPageSetup3::EnableControls(bool enable) {
    CScanParam* p = Params();
    if (enable && p && p->m_copyMode != 1) {
        // The rules come after the general enabling so that they can disable cut rows and the red
        // selection again. In copy mode 2 the controls are disabled at the end, yet CutRule has
        // still stored the cut flags.
        EnableList(true);
        for (int i = 0; i < kRows; ++i)
            CutRule(i);
        SelectRule();
        if (p->m_copyMode == 2)
            EnableList(false);
    } else {
        EnableList(false);
    }
    update();
}

// Copies widget states, not the block. setChecked does not emit clicked, so the check handlers
// stay silent and CutRule does not run: the enabled state of each row is left as it was.
void CPageSetup3::CopyStateFrom(const CPageSetup3& other) {
    for (int i = 0; i < kRows; ++i) {
        m_rows[i].edit->SetIntValue(other.m_rows[i].edit->GetIntValue());
        m_rows[i].defaultCheck->setChecked(other.m_rows[i].defaultCheck->isChecked());
        m_rows[i].select->setChecked(other.m_rows[i].select->isChecked());
        m_rows[i].cut->setChecked(other.m_rows[i].cut->isChecked());
    }
}
