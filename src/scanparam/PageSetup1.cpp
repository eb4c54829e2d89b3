/*
 * Lets the user choose the reading size, start offsets, resolution, scale and start method, and
 * keeps the controls in step with the scan parameter block. A user action runs a handler, which
 * fetches the block with Params(), stores the value, passes block and number to a limit check,
 * writes the corrected number back into the field and shows the collected notes. Handlers fetch
 * the block anew and give up when there is none, and fetch it again after a dialog or notes, since
 * another block may then be in force. OnInitDialog has to set the field ranges before values are
 * loaded. Enabling runs from broad to narrow: the whole control list first, then the rules for
 * size mode and fixed save size, then the spins.
 */
#include "scanparam/PageSetup1.h"

#include "base/CStdSizeTable.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "scanparam/PageEdit.h"
#include "scanparam/ScanPageSettings.h"
#include "scanparam/ScanParam.h"
#include "scanparam/SheetEnlargeDlg.h"

#include <QAbstractSlider>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr int kMsgRedBlackLength = 2037;

// The position of an entry is the number stored in m_standardSeries, so reordering the texts would
// change the meaning of stored parameters.
const char* const kSeries[] = {"JIS-A　  定形", "JIS-B　  定形", "ISO-B　  定形",
                               "特A880mm 定形", "特A870mm 定形", "特A860mm 定形",
                               "ANSI　　 定形", "Arch　　 定形", "Arch30　 定形"};
// Stored by position in m_synchroSeries, so the order is fixed here too.
const char* const kSynchroSeries[] = {"JIS-A　  定形幅", "JIS-B　  定形幅", "ISO-B　  定形幅",
                                      "特A880mm 定形幅", "特A870mm 定形幅", "特A860mm 定形幅",
                                      "ANSI　　 定形幅", "Arch　　 定形幅", "Arch30　 定形幅"};
// The position is both the value of m_specificSize and the row read from ScanPageSizeTable(), so
// texts and table rows must stay in the same order. Choosing "JIS-A4   縦", the fifth text, stores
// 4 and takes width and length from table[4].
const char* const kSizes[CStdSizeTable::kCount] = {
    "JIS-A0   縦",  "JIS-A1   縦",  "JIS-A2   縦",  "JIS-A3   縦",  "JIS-A4   縦",  "JIS-A1   横",
    "JIS-A2   横",  "JIS-A3   横",  "JIS-A4   横",  "JIS-B1   縦",  "JIS-B2   縦",  "JIS-B3   縦",
    "JIS-B4   縦",  "JIS-B5   縦",  "JIS-B2   横",  "JIS-B3   横",  "JIS-B4   横",  "JIS-B5   横",
    "ISO-B1   縦",  "ISO-B2   縦",  "ISO-B3   縦",  "ISO-B4   縦",  "ISO-B5   縦",  "ISO-B2   横",
    "ISO-B3   横",  "ISO-B4   横",  "ISO-B5   横",  "特A880-A0 縦", "特A880-A1 縦", "特A880-A2 縦",
    "特A880-A3 縦", "特A880-A4 縦", "特A880-A1 横", "特A880-A2 横", "特A880-A3 横", "特A880-A4 横",
    "特A870-A0 縦", "特A870-A1 縦", "特A870-A2 縦", "特A870-A3 縦", "特A870-A4 縦", "特A870-A1 横",
    "特A870-A2 横", "特A870-A3 横", "特A870-A4 横", "特A860-A0 縦", "特A860-A1 縦", "特A860-A2 縦",
    "特A860-A3 縦", "特A860-A1 横", "特A860-A2 横", "特A860-A3 横", "E-ANSI　 縦",  "D-ANSI　 縦",
    "C-ANSI　 縦",  "B-ANSI　 縦",  "A-ANSI　 縦",  "D-ANSI　 横",  "C-ANSI　 横",  "B-ANSI　 横",
    "A-ANSI　 横",  "E-Arch　 縦",  "D-Arch　 縦",  "C-Arch　 縦",  "B-Arch　 縦",  "A-Arch　 縦",
    "D-Arch　 横",  "C-Arch　 横",  "B-Arch　 横",  "A-Arch　 横",  "E-Arch30 縦",  "D-Arch30 縦",
    "C-Arch30 縦",  "B-Arch30 縦",  "D-Arch30 横",  "C-Arch30 横",  "B-Arch30 横"};
// Names without an orientation, stored by position in m_fixedSaveSize. These positions are
// unrelated to those of kSizes: JIS-B1 is 5 here but 9 there.
const char* const kSaveSizes[CStdSizeTable::kSaveSizeCount] = {
    "JIS-A0   ",  "JIS-A1   ",  "JIS-A2   ",  "JIS-A3   ",  "JIS-A4   ",  "JIS-B1   ",  "JIS-B2   ",
    "JIS-B3   ",  "JIS-B4   ",  "JIS-B5   ",  "ISO-B1   ",  "ISO-B2   ",  "ISO-B3   ",  "ISO-B4   ",
    "ISO-B5   ",  "特A880-A0 ", "特A880-A1 ", "特A880-A2 ", "特A880-A3 ", "特A880-A4 ", "特A870-A0 ",
    "特A870-A1 ", "特A870-A2 ", "特A870-A3 ", "特A870-A4 ", "特A860-A0 ", "特A860-A1 ", "特A860-A2 ",
    "特A860-A3 ", "E-ANSI　 ",  "D-ANSI　 ",  "C-ANSI　 ",  "B-ANSI　 ",  "A-ANSI　 ",  "E-Arch　 ",
    "D-Arch　 ",  "C-Arch　 ",  "B-Arch　 ",  "A-Arch　 ",  "E-Arch30 ",  "D-Arch30 ",  "C-Arch30 ",
    "B-Arch30 "};

// The array length N is deduced from the argument, so a list gains an entry when its text array
// does. The texts must be UTF-8.
template <size_t N> void Fill(QComboBox* box, const char* const (&items)[N]) {
    for (const char* item : items)
        box->addItem(QString::fromUtf8(item));
}

// A stored number outside the list clears the selection instead of picking a wrong entry. Setting
// the index from code does not emit activated, so the handlers that write the block stay quiet.
void SelectIndex(QComboBox* box, int index) {
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

} // namespace

// The controls must exist before the handlers are connected, because ConnectHandlers uses the
// member pointers that BuildControls fills.
CPageSetup1::CPageSetup1(QWidget* parent) : CScanSettingPage(parent) {
    BuildControls();
    ConnectHandlers();
}

QString CPageSetup1::PageCaption() {
    return LoadResString(kCaptionId);
}

// Read from the current settings at each call rather than kept in a member, so a check uses the
// limits that hold at that moment.
ReadingSizeScanner CPageSetup1::Scanner() const {
    return CurrentScanPageSettings().m_scanner;
}

// Creates the controls and lays them out; no parameter is read yet. The numbers given to Make come
// back in the lists passed to BuildControlList and EnableIds and, for the spins, in
// SpinNotification, so a number has to be changed in each of these places together.
void CPageSetup1::BuildControls() {
    auto* top = new QGridLayout(this);

    // Reading size.
    auto* sizeBox = Make(1047, new QGroupBox(QStringLiteral("読み取りサイズ"), this));
    auto* sizeGrid = new QGridLayout(sizeBox);
    m_autoStd = Make(1096, new QRadioButton(QStringLiteral("自動判定（定形サイズ）"), sizeBox));
    m_autoSynchro = Make(1100, new QRadioButton(QStringLiteral("自動判定（シンクロ）"), sizeBox));
    m_specific = Make(1097, new QRadioButton(QStringLiteral("特定サイズ指定"), sizeBox));
    m_custom = Make(1101, new QRadioButton(QStringLiteral("任意サイズ指定"), sizeBox));
    // The group makes the four modes exclusive, so ApplySizeMode needs to check just one button
    // and the others go off.
    auto* modes = new QButtonGroup(this);
    for (QRadioButton* r : {m_autoStd, m_autoSynchro, m_specific, m_custom})
        modes->addButton(r);
    m_stdSeries = Make(1023, new QComboBox(sizeBox));
    Fill(m_stdSeries, kSeries);
    m_synchroSeries = Make(1025, new QComboBox(sizeBox));
    Fill(m_synchroSeries, kSynchroSeries);
    m_sizeList = Make(1073, new QComboBox(sizeBox));
    Fill(m_sizeList, kSizes);
    m_sizeList->setMaxVisibleItems(20);
    m_width = Make(1098, new CPageEdit(sizeBox));
    m_length = Make(1099, new CPageEdit(sizeBox));
    // A spin is made after its edit, since MakeSpin is handed the edit it belongs to.
    m_widthSpin = MakeSpin(1075, m_width);
    m_lengthSpin = MakeSpin(1077, m_length);
    m_synchroCut = Make(1107, new QCheckBox(QStringLiteral("シンクロカット"), sizeBox));
    sizeGrid->addWidget(m_autoStd, 0, 0);
    sizeGrid->addWidget(m_stdSeries, 0, 1, 1, 5);
    sizeGrid->addWidget(m_autoSynchro, 1, 0);
    sizeGrid->addWidget(m_synchroSeries, 1, 1, 1, 5);
    sizeGrid->addWidget(m_specific, 2, 0);
    sizeGrid->addWidget(m_sizeList, 2, 1, 1, 5);
    sizeGrid->addWidget(m_custom, 3, 0);
    sizeGrid->addWidget(new QLabel(QStringLiteral("横："), sizeBox), 3, 1);
    sizeGrid->addWidget(m_width, 3, 2);
    sizeGrid->addWidget(m_widthSpin, 3, 3);
    sizeGrid->addWidget(new QLabel(QStringLiteral("縦："), sizeBox), 3, 4);
    sizeGrid->addWidget(m_length, 3, 5);
    sizeGrid->addWidget(m_lengthSpin, 3, 6);
    sizeGrid->addWidget(m_synchroCut, 4, 1, 1, 5);
    top->addWidget(sizeBox, 0, 0, 1, 2);

    // Reading start offsets.
    auto* offsetBox = new QGroupBox(QStringLiteral("読み取り開始位置：(mm)"), this);
    auto* offsetRow = new QHBoxLayout(offsetBox);
    m_offsetX = Make(1020, new CPageEdit(offsetBox));
    m_offsetY = Make(1006, new CPageEdit(offsetBox));
    m_offsetXSpin = MakeSpin(1079, m_offsetX);
    m_offsetYSpin = MakeSpin(1081, m_offsetY);
    offsetRow->addWidget(new QLabel(QStringLiteral("横："), offsetBox));
    offsetRow->addWidget(m_offsetX);
    offsetRow->addWidget(m_offsetXSpin);
    offsetRow->addWidget(new QLabel(QStringLiteral("縦："), offsetBox));
    offsetRow->addWidget(m_offsetY);
    offsetRow->addWidget(m_offsetYSpin);
    top->addWidget(offsetBox, 1, 0);

    // Resolution.
    auto* resBox = new QGroupBox(QStringLiteral("解像度(dpi)"), this);
    auto* resRow = new QHBoxLayout(resBox);
    m_resolution = Make(1088, new CPageEdit(resBox));
    m_resolutionSpin = MakeSpin(1089, m_resolution);
    m_stdRes = Make(1095, new QCheckBox(QStringLiteral("標準"), resBox));
    resRow->addWidget(m_resolution);
    resRow->addWidget(m_resolutionSpin);
    resRow->addWidget(m_stdRes);
    top->addWidget(resBox, 1, 1);

    // Scale and fixed save size.
    auto* scaleBox = new QGroupBox(QStringLiteral("拡大縮小(%)"), this);
    auto* scaleGrid = new QGridLayout(scaleBox);
    m_scale = Make(1165, new CPageEdit(scaleBox));
    m_scaleSpin = MakeSpin(1148, m_scale);
    m_paperSize = Make(1087, new QPushButton(QStringLiteral("用紙サイズ"), scaleBox));
    m_fixedSave = Make(1105, new QCheckBox(QStringLiteral("保存サイズ固定(縮小のみ)"), scaleBox));
    m_saveSizeList = Make(1074, new QComboBox(scaleBox));
    Fill(m_saveSizeList, kSaveSizes);
    scaleGrid->addWidget(m_scale, 0, 0);
    scaleGrid->addWidget(m_scaleSpin, 0, 1);
    scaleGrid->addWidget(m_paperSize, 0, 2);
    scaleGrid->addWidget(m_fixedSave, 1, 0, 1, 3);
    scaleGrid->addWidget(m_saveSizeList, 2, 0, 1, 3);
    top->addWidget(scaleBox, 2, 0);

    // Reading speed (the speed radios are hidden) and start method.
    auto* speedBox = new QGroupBox(QStringLiteral("原稿読み取り速度"), this);
    auto* speedRow = new QHBoxLayout(speedBox);
    m_lowSpeed = Make(1049, new QCheckBox(QStringLiteral("低速"), speedBox));
    speedRow->addWidget(m_lowSpeed);
    const char* const speeds[] = {"高速", "中速", "低速", "超低速"};
    const int speedIds[] = {1102, 1103, 1104, 1106};
    auto* speedGroup = new QButtonGroup(this);
    // The four speed buttons are created but hidden. Their pointers still have to be valid,
    // because CopyStateFrom copies their checks and EnableControls names their numbers.
    for (int i = 0; i < 4; ++i) {
        m_speed[i] = Make(speedIds[i], new QRadioButton(QString::fromUtf8(speeds[i]), speedBox));
        m_speed[i]->setVisible(false);
        speedGroup->addButton(m_speed[i]);
        speedRow->addWidget(m_speed[i]);
    }
    auto* startBox = new QGroupBox(QStringLiteral("読み取り開始方法"), this);
    auto* startRow = new QHBoxLayout(startBox);
    m_startMethod = Make(1011, new QComboBox(startBox));
    // The position is the stored start method: 0 follows the machine's own setting, 1 starts
    // automatically, 2 starts manually.
    m_startMethod->addItems({QStringLiteral("本体の設定に依存"), QStringLiteral("自動スタート"),
                             QStringLiteral("マニュアルスタート")});
    startRow->addWidget(m_startMethod);
    auto* right = new QVBoxLayout;
    right->addWidget(speedBox);
    right->addWidget(startBox);
    top->addLayout(right, 2, 1);
    top->setRowStretch(3, 1);
}

// Buttons and lists are connected through clicked and activated, which Qt emits for user actions
// but not for setChecked or setCurrentIndex. LoadFromScanParam and CopyStateFrom can therefore
// fill the controls without each setter writing back into the block.
void CPageSetup1::ConnectHandlers() {
    connect(m_autoStd, &QRadioButton::clicked, this, [this] { OnSizeModeClicked(0); });
    connect(m_autoSynchro, &QRadioButton::clicked, this, [this] { OnSizeModeClicked(1); });
    connect(m_specific, &QRadioButton::clicked, this, [this] { OnSizeModeClicked(2); });
    // The custom size has its own handler because it can be turned down with a message; the other
    // three modes go straight through OnSizeModeClicked.
    connect(m_custom, &QRadioButton::clicked, this, [this] { OnCustomSizeClicked(); });

    // Ties a list to one integer of the block by member pointer. Box and field are captured by
    // value, since the inner handler runs long after this function has returned; the block is
    // looked up at the time of the choice.
    auto listField = [this](QComboBox* box, int tagScanParamBlock::*field) {
        connect(box, &QComboBox::activated, this, [this, box, field] {
            CScanParam* p = Params();
            if (p && box->currentIndex() >= 0)
                p->*field = box->currentIndex();
        });
    };
    listField(m_stdSeries, &tagScanParamBlock::m_standardSeries);
    listField(m_synchroSeries, &tagScanParamBlock::m_synchroSeries);
    listField(m_saveSizeList, &tagScanParamBlock::m_fixedSaveSize);
    listField(m_startMethod, &tagScanParamBlock::m_startMethod);
    // Not a plain listField: the chosen size must also fill the width and length fields and pass
    // the fit check before its index is stored.
    connect(m_sizeList, &QComboBox::activated, this, [this] { OnSpecificSizeChanged(); });

    connect(m_lowSpeed, &QCheckBox::clicked, this, [this] {
        if (CScanParam* p = Params())
            p->m_lowSpeed = m_lowSpeed->isChecked() ? 1 : 0;
    });
    connect(m_synchroCut, &QCheckBox::clicked, this, [this] {
        if (CScanParam* p = Params())
            p->m_synchroCut = m_synchroCut->isChecked() ? 1 : 0;
        // With the synchro cut on there is no length to enter, so the field and its spin go off.
        // ApplySizeMode applies the same rule from the stored value.
        m_length->setEnabled(!m_synchroCut->isChecked());
        m_lengthSpin->setEnabled(m_length->isEnabled());
    });
    connect(m_fixedSave, &QCheckBox::clicked, this, [this] { OnFixedSaveSizeClicked(); });
    connect(m_stdRes, &QCheckBox::clicked, this, [this] { OnStandardResolutionClicked(); });
    connect(m_paperSize, &QPushButton::clicked, this, [this] { OnPaperSizeScale(); });

    // Number fields are checked when they are left, not at each key. While 400 is being typed the
    // field holds 4 and then 40, and checking those would raise them to the scanner's minimum
    // under the user's hands.
    connect(m_resolution, &CPageEdit::focusLost, this, [this] { OnResolutionLeave(); });
    connect(m_width, &CPageEdit::focusLost, this, [this] { CheckCustomWidth(); });
    connect(m_length, &CPageEdit::focusLost, this, [this] { CheckCustomLength(); });
    connect(m_scale, &CPageEdit::focusLost, this, [this] { OnScaleLeave(); });
    // An offset leaving its field is held to -limit .. limit and stored.
    auto offsetField = [this](CPageEdit* edit, int limit, int tagScanParamBlock::*field) {
        connect(edit, &CPageEdit::focusLost, this, [this, edit, limit, field] {
            // Typing 650 as the horizontal offset gives 500, and -650 gives -500. The limit must
            // not be negative, as std::clamp needs its lower bound to be no greater than the upper
            // one. The field is rewritten so that it shows what is stored.
            const int v = std::clamp(edit->GetIntValue(), -limit, limit);
            edit->setText(QString::number(v));
            if (CScanParam* p = Params())
                p->*field = v;
        });
    };
    offsetField(m_offsetX, 500, &tagScanParamBlock::m_startOffsetX);
    offsetField(m_offsetY, 999, &tagScanParamBlock::m_startOffsetY);

    // Each number must match a case in SpinNotification; an unknown one falls into its default
    // branch and the move has no further effect.
    const std::pair<QAbstractSlider*, int> spins[] = {{m_widthSpin, 1075},      {m_lengthSpin, 1077},
                                                      {m_resolutionSpin, 1089}, {m_offsetXSpin, 1079},
                                                      {m_offsetYSpin, 1081},    {m_scaleSpin, 1148}};
    for (const auto& [spin, id] : spins) {
        // A plain copy, because a lambda could not capture a structured binding before C++20.
        const int spinId = id;
        OnUserMove(spin, this, [this, spinId](int position) { SpinNotification(spinId, position); });
    }
}

// Sets up the fields, then loads them from the block. Returns false while the program is quitting,
// before any parameter is touched, and true once the page is filled and its control list is built.
bool CPageSetup1::OnInitDialog() {
    // The integer edits filter characters while typing and take their range when they lose the
    // focus; the scale edit keeps its range while typing.
    m_resolution->SetCheckBox(m_stdRes);
    m_resolution->SetIntRange(400, 3, 600, 100);
    m_resolution->SetValidation(false);
    m_width->SetIntRange(0, 3, 914, 100);
    m_width->SetValidation(false);
    m_length->SetIntRange(0, 5, 15000, 100);
    m_length->SetValidation(false);
    // The last two arguments are the upper and lower bounds. They agree with the limits
    // ConnectHandlers passes to offsetField, 500 for this field and 999 for the vertical one, and
    // should be changed together with them.
    m_offsetX->SetIntRange(0, 4, 500, -500);
    m_offsetX->SetValidation(false);
    m_offsetY->SetIntRange(0, 4, 999, -999);
    m_offsetY->SetValidation(false);
    m_scale->SetDecimalRange(25.0, 400.0, 100.0, 1, CMyCustomEdit::KindUnsignedDecimal, 5);
    // Gives the field a valid scale even if LoadFromScanParam finds no block and returns early.
    m_scale->SetDecimalValue(100.0);

    if (CurrentScanPageSettings().m_quitting)
        return false;

    LoadFromScanParam();
    // The numbers of the controls that EnableList switches as one. The spins are not among them;
    // EnableControls gives each spin the state of its edit afterwards.
    BuildControlList({1088, 1165, 1006, 1020, 1099, 1098, 1095, 1049, 1011, 1073, 1025, 1023,
                      1087, 1096, 1097, 1101, 1100, 1105, 1074, 1102, 1103, 1104, 1106});
    return true;
}

// Shows the block in the controls and then applies the two rules. It is not purely a read: the
// rules can store a corrected size, and with the fixed save size on they set the block's scale to
// 100.
void CPageSetup1::LoadFromScanParam() {
    CScanParam* p = Params();
    if (!p)
        return;
    SelectIndex(m_sizeList, p->m_specificSize);
    SelectIndex(m_stdSeries, p->m_standardSeries);
    SelectIndex(m_synchroSeries, p->m_synchroSeries);
    SelectIndex(m_saveSizeList, p->m_fixedSaveSize);
    m_resolution->SetIntValue(p->m_resolution);
    m_stdRes->setChecked(p->m_resolution == 400);
    ShowScale(p->m_scale);
    m_width->SetIntValue(p->m_customWidth);
    m_length->SetIntValue(p->m_customLength);
    m_offsetX->SetIntValue(p->m_startOffsetX);
    m_offsetY->SetIntValue(p->m_startOffsetY);
    m_lowSpeed->setChecked(p->m_lowSpeed != 0);
    SelectIndex(m_startMethod, p->m_startMethod);
    m_fixedSave->setChecked(p->m_fixedSaveSizeOn != 0);
    m_synchroCut->setChecked(p->m_synchroCut != 0);
    // Both rules come last because they work from the controls as well as the block: this one
    // reads the fixed-size check, and ApplySizeMode reads the width and length fields. Run
    // earlier, they would act on what the page showed before.
    FixedSaveSizeRule();
    ApplySizeMode();
}

void CPageSetup1::ShowScale(double scale) {
    m_scale->SetDecimalValue(scale);
}

// Checks the button of the stored size mode, enables the fields that belong to it and then brings
// the sizes within the limits. Mode 3 in copy mode 0 with the synchro cut on, for example, enables
// the width and its spin but leaves the length and its spin off.
void CPageSetup1::ApplySizeMode() {
    CScanParam* p = Params();
    if (!p)
        return;
    const bool allowed = p->m_copyMode != 1;
    const int mode = p->m_sizeMode;
    QRadioButton* radio = mode == 0   ? m_autoStd
                          : mode == 1 ? m_autoSynchro
                          : mode == 2 ? m_specific
                                      : m_custom;
    radio->setChecked(true);
    m_stdSeries->setEnabled(mode == 0 && allowed);
    m_synchroSeries->setEnabled(mode == 1 && allowed);
    m_sizeList->setEnabled(mode == 2 && allowed);
    // Mirrors the choice of button above, where a mode other than 0, 1 or 2 also counts as custom.
    const bool custom = mode != 0 && mode != 1 && mode != 2;
    m_width->setEnabled(custom && allowed);
    m_length->setEnabled(custom && p->m_synchroCut == 0);
    m_synchroCut->setEnabled(custom && allowed);
    m_widthSpin->setEnabled(m_width->isEnabled());
    m_lengthSpin->setEnabled(m_length->isEnabled());
    // With a specific size in force this refills width and length from the size table and may
    // replace the size by one that fits.
    if (mode == 2)
        OnSpecificSizeChanged();

    // The parameters may have changed with the specific size: ask again.
    p = Params();
    if (!p)
        return;
    const ReadingSizeScanner scanner = Scanner();
    LimitNotes notes;
    // The length has a further limit for colour modes from 2 upward. The field is rewritten only
    // if the check reports a change, so a permitted length stays as typed.
    if (p->m_colorMode >= 2 && p->m_sizeMode == 3) {
        int length = 0;
        if (ApplySizeModeLengthLimit(*p, m_length->GetIntValue(), scanner, length, notes))
            m_length->SetIntValue(length);
    }
    if (p->m_sizeMode == 3) {
        const WidthCheckResult w = CheckCustomWidthValue(*p, m_width->GetIntValue(), scanner, notes);
        if (w.m_reduced)
            m_width->SetIntValue(w.m_width);
    }
    // The notes of both checks are gathered and shown together, after the fields already hold the
    // corrected numbers.
    ShowNotes(notes);
}

// Takes over the size selected in the list. In mode 2 it copies the table size into fields and
// block and checks the fit; in mode 3 it shows the stored custom size again; in modes 0 and 1 it
// just stores the index. ApplySizeMode calls it too, not only the list.
void CPageSetup1::OnSpecificSizeChanged() {
    CScanParam* p = Params();
    const int sel = m_sizeList->currentIndex();
    if (!p || sel < 0)
        return;
    const tagStdSizeEntry* table = ScanPageSizeTable();
    // The size of table entry i into the edits and the custom size.
    auto takeTableSize = [&](int i) {
        m_width->SetIntValue(table[i].widthMm);
        m_length->SetIntValue(table[i].lengthMm);
        p->m_customWidth = table[i].widthMm;
        p->m_customLength = table[i].lengthMm;
    };
    if (p->m_sizeMode == 2) {
        // The size is entered before the fit check, because that check is given the block and so
        // needs the new measurements in it.
        takeTableSize(sel);
        m_offsetX->SetIntValue(p->m_startOffsetX);
        m_offsetY->SetIntValue(p->m_startOffsetY);
        LimitNotes notes;
        const int fit = FitSpecificSize(*p, table, sel, p->m_specificSize, Scanner(), notes);
        if (!notes.empty()) {
            ShowNotes(notes);
            // takeTableSize captures p by reference, so the pointer fetched here is also the one
            // it writes through below. A separate variable would leave it writing into the earlier
            // block.
            p = Params();
            if (!p)
                return;
            SelectIndex(m_sizeList, fit);
            // The fit can be an index outside the table. SelectIndex then clears the selection,
            // the table is not read, and the stored m_specificSize below is kept.
            if (fit >= 0 && fit < CStdSizeTable::kCount)
                takeTableSize(fit);
        }
    } else if (p->m_sizeMode == 3) {
        m_width->SetIntValue(p->m_customWidth);
        m_length->SetIntValue(p->m_customLength);
        m_offsetX->SetIntValue(p->m_startOffsetX);
        m_offsetY->SetIntValue(p->m_startOffsetY);
    }
    // Stored last on purpose: FitSpecificSize above is given the previous m_specificSize next to
    // the new selection, and storing earlier would make the two equal.
    if (m_sizeList->currentIndex() >= 0)
        p->m_specificSize = m_sizeList->currentIndex();
}

// Handles modes 0 to 2. The mode is stored first because ApplySizeMode reads it from the block,
// not from the buttons.
void CPageSetup1::OnSizeModeClicked(int mode) {
    CScanParam* p = Params();
    if (!p)
        return;
    p->m_sizeMode = mode;
    ApplySizeMode();
}

void CPageSetup1::OnCustomSizeClicked() {
    CScanParam* p = Params();
    if (!p)
        return;
    const ScanPageSettings settings = CurrentScanPageSettings();
    // If the custom size is already in force with colour mode 4 or 5, m_ActionModeSpeed is 0 and
    // the stored length is over 7500, the click only brings up the message. A length of exactly
    // 7500 passes.
    if ((p->m_colorMode == 4 || p->m_colorMode == 5) && p->m_sizeMode == 3 &&
        settings.m_ActionModeSpeed == 0 && p->m_customLength > 7500) {
        AppMessageBoxId(kMsgRedBlackLength, MB_OK);
        return;
    }
    p->m_sizeMode = 3;
    ApplySizeMode();
}

// Makes the free scale and the fixed save size exclude each other. The check box is the input and
// the block the output, so the box must show the wanted state before the call. Ticking it at a
// scale of 70 sets both field and block to 100; clearing it enables the scale again but does not
// bring the 70 back.
void CPageSetup1::FixedSaveSizeRule() {
    CScanParam* p = Params();
    if (!p)
        return;
    const bool fixed = m_fixedSave->isChecked();
    p->m_fixedSaveSizeOn = fixed ? 1 : 0;
    const bool scaleUsable = p->m_copyMode != 1 && !fixed;
    m_paperSize->setEnabled(scaleUsable);
    m_scaleSpin->setEnabled(scaleUsable);
    m_scale->setEnabled(scaleUsable);
    m_saveSizeList->setEnabled(fixed);
    if (fixed) {
        p->m_scale = 100.0;
        ShowScale(100.0);
    }
}

void CPageSetup1::OnFixedSaveSizeClicked() {
    FixedSaveSizeRule();
}

void CPageSetup1::OnStandardResolutionClicked() {
    // Clearing the check leaves the resolution as it is; ticking it enters the standard value and
    // runs the same checks as a typed one.
    if (!m_stdRes->isChecked())
        return;
    const int standard = Scanner().m_standardRes;
    m_resolution->SetIntValue(standard);
    if (CScanParam* p = Params())
        p->m_resolution = standard;
    OnResolutionLeave();
}

// Holds the resolution to the scanner's range, stores it and rechecks what depends on it. With a
// range of 200 to 600, a typed 150 becomes 200 and 700 becomes 600. The standard check is set from
// the corrected value, even if no block is in force.
void CPageSetup1::OnResolutionLeave() {
    const ReadingSizeScanner scanner = Scanner();
    const int typed = m_resolution->GetIntValue();
    int v = std::max(typed, scanner.m_minResX);
    v = std::min(v, scanner.m_maxResX);
    if (v != typed)
        m_resolution->SetIntValue(v);
    m_stdRes->setChecked(v == scanner.m_standardRes);
    CScanParam* p = Params();
    if (!p)
        return;
    // Must be stored before the two checks, which work with the block and would otherwise judge
    // the old resolution.
    p->m_resolution = v;
    CheckResolutionLimits();
    CheckCustomWidth();
}

void CPageSetup1::OnScaleLeave() {
    // The scale goes into the block first, since both checks below are given the block. The width
    // is checked again because its limit check takes the block with the new scale.
    if (CScanParam* p = Params())
        p->m_scale = m_scale->GetDecimalValue();
    CheckScaleLimits();
    CheckCustomWidth();
}

// Hands the block and the number in the field to CheckCustomWidthValue and shows the width it
// returns. If m_checked is false, the field stays untouched and no notes appear.
void CPageSetup1::CheckCustomWidth() {
    CScanParam* p = Params();
    if (!p)
        return;
    LimitNotes notes;
    const WidthCheckResult w = CheckCustomWidthValue(*p, m_width->GetIntValue(), Scanner(), notes);
    if (!w.m_checked)
        return;
    m_width->SetIntValue(w.m_width);
    ShowNotes(notes);
}

void CPageSetup1::CheckCustomLength() {
    CScanParam* p = Params();
    if (!p)
        return;
    LimitNotes notes;
    int length = 0;
    // The length comes back through the reference argument and counts only when the result is
    // true; otherwise the 0 set above must not reach the field.
    if (!CheckCustomLengthValue(*p, m_length->GetIntValue(), Scanner(), length, notes))
        return;
    m_length->SetIntValue(length);
    ShowNotes(notes);
}

void CPageSetup1::CheckScaleLimits() {
    CScanParam* p = Params();
    if (!p)
        return;
    LimitNotes notes;
    const double shown = CheckScaleLimitsValue(*p, m_scale->GetDecimalValue(), Scanner(), notes);
    // The field is rewritten only if the check had something to report, so a permitted scale stays
    // as the user typed it.
    if (!notes.empty())
        ShowScale(shown);
    ShowNotes(notes);
}

void CPageSetup1::CheckResolutionLimits() {
    CScanParam* p = Params();
    if (!p)
        return;
    // The resolution check can change the scale in the block as well. Comparing with the value
    // kept here shows whether the scale field needs refreshing; exact comparison is enough, as an
    // untouched double stays equal to its copy.
    const double scaleBefore = p->m_scale;
    LimitNotes notes;
    const int shown = CheckResolutionLimitsValue(*p, m_resolution->GetIntValue(), Scanner(), notes);
    if (!notes.empty()) {
        m_resolution->SetIntValue(shown);
        // A corrected resolution may have left or reached the standard value, so the check follows
        // the number now shown.
        m_stdRes->setChecked(shown == Scanner().m_standardRes);
    }
    if (p->m_scale != scaleBefore)
        ShowScale(p->m_scale);
    ShowNotes(notes);
}

// Lets the paper-size dialog work out a scale, starting from the stored one. Cancelling keeps the
// stored scale, which is then still shown and checked again.
void CPageSetup1::OnPaperSizeScale() {
    CScanParam* p = Params();
    if (!p)
        return;
    CSheetEnlargeDlg dlg(this);
    dlg.m_scale = p->m_scale;
    const bool ok = dlg.exec() == QDialog::Accepted;
    // The modal loop may have changed which block is in force: ask again.
    p = Params();
    if (!p)
        return;
    if (ok)
        p->m_scale = dlg.m_scale;
    activateWindow();
    // Has to precede CheckScaleLimits, which reads the scale from the field and not from the
    // block.
    ShowScale(p->m_scale);
    CheckScaleLimits();
}

// Follows a user's move of a spin. Width, length, resolution and scale are read from their fields,
// so the move must already have been written there; the offsets are stored from position directly.
void CPageSetup1::SpinNotification(int spinId, int position) {
    // Drops a move reported while an earlier one is still being handled, for instance during the
    // checks or their notes.
    if (m_inSpin)
        return;
    m_inSpin = true;
    switch (spinId) {
    case 1075:
        CheckCustomWidth();
        break;
    case 1077:
        CheckCustomLength();
        break;
    case 1089:
        OnResolutionLeave();
        break;
    case 1079:
        if (CScanParam* p = Params())
            p->m_startOffsetX = position;
        break;
    case 1081:
        if (CScanParam* p = Params())
            p->m_startOffsetY = position;
        break;
    case 1148:
        OnScaleLeave();
        break;
    default:
        break;
    }
    // Reached because the cases end in break. A return inside the switch would leave the guard
    // set, and later spin moves would be ignored.
    m_inSpin = false;
}

// Switches the page on or off, for example around a scan. The broad switch comes first and the
// rules after it, because EnableList would turn on again what the rules had just turned off.
void CPageSetup1::EnableControls(bool enable) {
    CScanParam* p = Params();
    if (!p)
        return;
    // In copy mode 1 the size controls stay off; the fixed save size is still offered.
    const bool listOn = enable && p->m_copyMode != 1;
    EnableList(listOn);
    if (listOn) {
        ApplySizeMode();
        FixedSaveSizeRule();
        p = Params();
        if (!p)
            return;
    }
    // With enable true and copy mode 1, EnableList(false) has just turned these two off, so they
    // are enabled again here, the list only if a fixed size is in use.
    if (enable) {
        m_fixedSave->setEnabled(true);
        m_saveSizeList->setEnabled(p->m_fixedSaveSizeOn != 0);
    }
    // Repeats the rule of FixedSaveSizeRule for the paths that did not run it, so that a fixed
    // save size goes with a scale of 100 here as well.
    if (p->m_fixedSaveSizeOn) {
        p->m_scale = 100.0;
        ShowScale(100.0);
    }
    // Speed and start method can be set in copy mode 0 alone. This stands after EnableList, which
    // may have enabled them.
    if (p->m_copyMode != 0)
        EnableIds({1049, 1011, 1102, 1103, 1104, 1106}, false);
    // A spin works only while its edit does.
    const std::pair<QAbstractSlider*, QWidget*> pairs[] = {
        {m_widthSpin, m_width},     {m_lengthSpin, m_length},         {m_offsetXSpin, m_offsetX},
        {m_offsetYSpin, m_offsetY}, {m_resolutionSpin, m_resolution}, {m_scaleSpin, m_scale}};
    // Runs at the end, once the edits have their final state; an earlier pass would copy a state
    // that the steps above still change.
    for (const auto& [spin, edit] : pairs)
        spin->setEnabled(edit->isEnabled());
}

// Copies what the other page shows, not its parameters. The size-mode buttons are left out, as
// ApplySizeMode sets them from the block in force.
void CPageSetup1::CopyStateFrom(const CPageSetup1& other) {
    m_stdSeries->setCurrentIndex(other.m_stdSeries->currentIndex());
    m_synchroSeries->setCurrentIndex(other.m_synchroSeries->currentIndex());
    m_sizeList->setCurrentIndex(other.m_sizeList->currentIndex());
    m_saveSizeList->setCurrentIndex(other.m_saveSizeList->currentIndex());
    m_width->setText(other.m_width->text());
    m_length->setText(other.m_length->text());
    m_offsetX->setText(other.m_offsetX->text());
    m_offsetY->setText(other.m_offsetY->text());
    m_stdRes->setChecked(other.m_stdRes->isChecked());
    m_resolution->setText(other.m_resolution->text());
    m_scale->setText(other.m_scale->text());
    m_lowSpeed->setChecked(other.m_lowSpeed->isChecked());
    m_startMethod->setCurrentIndex(other.m_startMethod->currentIndex());
    m_fixedSave->setChecked(other.m_fixedSave->isChecked());
    for (int i = 0; i < 4; ++i)
        m_speed[i]->setChecked(other.m_speed[i]->isChecked());
    // Writes the copied fixed-size check into the block and adjusts the scale, so the check has to
    // be copied before this call.
    FixedSaveSizeRule();
    ApplySizeMode();
}
