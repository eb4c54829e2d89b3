/*
 * Lets the user set the colour mode and image quality of a scan, keeping lists, sliders, fields
 * and checks in step with the parameter block. A value row joins an edit, a slider and a default
 * check to one integer, found through a function each time it is needed. Choices cascade: an
 * accepted colour mode decides the original types on offer, the type decides the background
 * removal modes, and the removal mode decides the range and storage of the level. Each step may
 * replace a stored value that is no longer on offer. CheckColorModeChoice judges a new colour mode
 * before anything is stored.
 */
#include "scanparam/PageSetup2.h"

#include "base/SizeUnits.h"
#include "controls/CMySliderCtrl.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "scanparam/PageEdit.h"
#include "scanparam/PageSetup3.h"
#include "scanparam/ScanPageHost.h"
#include "scanparam/ScanPageSettings.h"
#include "scanparam/ScanParam.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr int kMsgJpegColour = 2509;
constexpr int kMsgLengthTooLarge = 2511;
constexpr int kMsgKvdRedBlack = 2518;
constexpr int kMsgRedBlackLength = 2037;

// The position is the colour mode, 0 to 3. The code also handles modes 4 and 5, which have no
// entry here and so cannot be picked from this list; ShowColorMode shows them as no selection.
const char* const kColourModes[] = {"白黒(2値)", "白黒擬似階調(2値)", "グレースケール(256階調)",
                                    "フルカラー"};
// The position is the stored original type. RebuildOriginalTypeList offers subsets by these
// numbers, and type 5 is the one that enables the density unevenness row, so the order must not
// change.
const char* const kOriginalTypes[] = {"文字線画",   "文字写真",     "印刷写真", "印画紙写真",
                                      "青焼き原稿", "濃度ムラ原稿", "透過原稿", "濃い地色"};
// Stored as 0 for none, 1 for automatic and 2 for manual.
const char* const kBackgroundModes[] = {"なし", "自動", "マニュアル"};

// Whether the custom length at the block's scale has more than 65500 pixels.
bool LengthTooLarge(const tagScanParamBlock& b) {
    // Modes 0 and 1 detect the size, so there is no length to judge. Mode 2 is included because
    // choosing a specific size copies its measurements into the custom size.
    if (b.m_sizeMode < 2)
        return false;
    // A length of 5000 mm at 100 % and 400 dpi comes to about 78700 pixels and is too large; at 50
    // % it is 2500 mm, about 39400 pixels, and passes.
    const double scaled = double(b.m_customLength) * b.m_scale / 100.0;
    // Converting a double that does not fit into an unsigned integer is undefined, so the range is
    // tested first. Values outside it count as 0, which the limit below lets through.
    const quint32 mm = scaled > 0.0 && scaled < 4.0e9 ? quint32(scaled) : 0u;
    // A negative resolution is raised to 0 first; cast directly, it would turn into a huge
    // unsigned number.
    return MmToPixels(mm, quint32(std::max(b.m_resolution, 0))) > 65500;
}

} // namespace

// Decides whether colour mode a may replace the present one, without changing the block. The
// answer is Accepted, RefusedSilently or the string id of a message, to be shown with the box
// style left in flags. The tests run in order and the first that applies decides, so moving one
// can turn a silent refusal into a message.
int CPageSetup2::CheckColorModeChoice(const tagScanParamBlock& b, int a, const ScanPageSettings& settings,
                                      unsigned& flags) {
    flags = MB_OK;
    const bool jpeg = b.m_outputType == 2;
    // During a scan the new mode must suit the one the scan runs in. From 0, 1 or 2 the modes 3, 4
    // and 5 are refused; from 3 the modes 4 and 5; from 4 or 5 the mode 3. A scan running in mode
    // 4 can thus still change to 2 or 5, subject to the tests further down.
    if (settings.m_scanning) {
        const int s = settings.m_scanColorMode;
        // With collating or reverse order in such a document, a scan running in mode 0 or 1 can
        // change between these two but not to a higher mode.
        if (b.m_cmsDocument && (s == 0 || s == 1) && (b.m_collate || b.m_reverseOrder) && a > 1)
            return RefusedSilently;
        if (s == 3 && (a == 4 || a == 5))
            return RefusedSilently;
        if ((s == 0 || s == 1 || s == 2) && (a == 3 || a == 4 || a == 5))
            return RefusedSilently;
        if ((s == 4 || s == 5) && a == 3)
            return RefusedSilently;
        // Applies whatever the new mode is, even 3 again, while the negative setting stored for
        // mode 3 is on.
        if (s == 3 && b.m_quality[3].m_values[IQ_NEGATIVE] != 0)
            return RefusedSilently;
        // Modes 4 and 5 were already refused silently above, so the message is for modes 0 and 1.
        if (s == 3 && jpeg && a != 2 && a != 3) {
            flags = MB_OK | MB_ICONERROR;
            return kMsgJpegColour;
        }
    }
    if (a == 0 || a == 1 || a == 4 || a == 5) {
        if (jpeg) {
            flags = MB_OK | MB_ICONERROR;
            return kMsgJpegColour;
        }
        // These two limits concern modes 4 and 5 in a document whose scans are saved; otherwise
        // the choice goes through to the acceptance below.
        if ((a == 4 || a == 5) && b.m_cmsDocument && b.m_saveScans) {
            if (settings.m_kvdNewApi == 0 && b.m_outputType == 3) {
                flags = MB_OK | MB_ICONERROR;
                return kMsgKvdRedBlack;
            }
            // A custom length of 7500 is still accepted, 7501 is not. The limit does not apply
            // when m_ActionModeSpeed is other than 0.
            if (b.m_sizeMode == 3 && settings.m_ActionModeSpeed == 0 && b.m_customLength > 7500) {
                flags = MB_OK;
                return kMsgRedBlackLength;
            }
        }
        // Modes 0, 1, 4 and 5 finish here, so the pixel limit on the length is tested for modes 2
        // and 3 alone.
        return Accepted;
    }
    if (a == 3 && b.m_copyMode == 2)
        return RefusedSilently;
    if ((a == 2 || a == 3) && LengthTooLarge(b)) {
        flags = MB_OK | MB_ICONWARNING;
        return kMsgLengthTooLarge;
    }
    return Accepted;
}

// Creates the controls, lays them out and connects them. The value rows come first, with the page
// as parent; adding them to a group's layout later moves them into that group box.
CPageSetup2::CPageSetup2(QWidget* parent) : CScanSettingPage(parent) {
    auto* top = new QGridLayout(this);

    auto* modeBox = new QGroupBox(QStringLiteral("カラーモード"), this);
    auto* modeRow = new QHBoxLayout(modeBox);
    m_colorMode = Make(1011, new QComboBox(modeBox));
    for (const char* t : kColourModes)
        m_colorMode->addItem(QString::fromUtf8(t));
    modeRow->addWidget(m_colorMode);
    top->addWidget(modeBox, 0, 0, 1, 2);

    auto* qualityBox = new QGroupBox(QStringLiteral("原稿の画質"), this);
    auto* qualityGrid = new QGridLayout(qualityBox);
    m_originalType = Make(1009, new QComboBox(qualityBox));
    for (int i = 0; i < 8; ++i) {
        // The texts are kept as a member because the list is cleared and refilled with a subset
        // whenever the colour mode changes. The item data carries the type number, as positions
        // shift in a subset.
        m_originalTypeTexts << QString::fromUtf8(kOriginalTypes[i]);
        m_originalType->addItem(m_originalTypeTexts.back(), i);
    }
    qualityGrid->addWidget(m_originalType, 0, 0, 1, 3);
    top->addWidget(qualityBox, 1, 0, 1, 2);

    // Yields a function that finds the value in whatever block it is given. Keeping the pointer
    // itself would tie the row to the block that was in force when the page was built.
    auto quality = [](int index) {
        return [index](CScanParam& p) -> int* { return &p.QualityBlock().m_values[index]; };
    };
    m_unevenness = &AddRow(1058, 1019, 1013, 20, quality(IQ_DENSITY_UNEVENNESS));
    m_density = &AddRow(1059, 1020, 1014, 4, quality(IQ_READING_DENSITY));
    m_threshold = &AddRow(1060, 1021, 1015, 128, quality(IQ_BINARIZE_THRESHOLD));
    // The level has two homes, one for automatic and one for manual removal. Without removal there
    // is none, and the null result makes the row store nothing.
    m_level = &AddRow(1061, 1022, 1016, 3, [](CScanParam& p) -> int* {
        switch (p.BackgroundRemovalMode()) {
        case 1:
            return &p.BackgroundAutoLevel();
        case 2:
            return &p.BackgroundManualLevel();
        default:
            return nullptr;
        }
    });
    m_sharpness = &AddRow(1007, 1029, 1006, 2, quality(IQ_SHARPNESS));
    m_contrast = &AddRow(1032, 1025, 1010, 2, quality(IQ_CONTRAST));
    m_black = &AddRow(1062, 1023, 1017, 128, [](CScanParam& p) { return &p.m_blackDensity; });
    m_red = &AddRow(1063, 1024, 1018, 128, [](CScanParam& p) { return &p.m_redDensity; });

    auto addRow = [](QGridLayout* grid, int row, const QString& label, ValueRow* r) {
        grid->addWidget(new QLabel(label), row, 0);
        grid->addWidget(r->slider, row, 1);
        grid->addWidget(r->edit, row, 2);
        grid->addWidget(r->check, row, 3);
    };
    addRow(qualityGrid, 1, QStringLiteral("濃度\nムラ\n調整"), m_unevenness);
    auto* densityBox = new QGroupBox(QStringLiteral("読み取り濃度"), this);
    addRow(new QGridLayout(densityBox), 0, QString(), m_density);
    auto* thresholdBox = new QGroupBox(QStringLiteral("中間色の2値化振分け"), this);
    addRow(new QGridLayout(thresholdBox), 0, QString(), m_threshold);
    auto* backgroundBox = new QGroupBox(QStringLiteral("地色除去"), this);
    auto* bgGrid = new QGridLayout(backgroundBox);
    m_background = Make(1008, new QComboBox(backgroundBox));
    for (int i = 0; i < 3; ++i) {
        m_backgroundTexts << QString::fromUtf8(kBackgroundModes[i]);
        m_background->addItem(m_backgroundTexts.back(), i);
    }
    bgGrid->addWidget(new QLabel(QStringLiteral("方式："), backgroundBox), 0, 0);
    bgGrid->addWidget(m_background, 0, 1, 1, 3);
    addRow(bgGrid, 1, QString(), m_level);
    top->addWidget(densityBox, 2, 0);
    top->addWidget(thresholdBox, 2, 1);
    top->addWidget(backgroundBox, 3, 0, 1, 2);

    auto* mirrorBox = new QGroupBox(QStringLiteral("鏡像"), this);
    auto* mirrorRow = new QHBoxLayout(mirrorBox);
    m_normal = Make(1050, new QRadioButton(QStringLiteral("正像"), mirrorBox));
    m_mirror = Make(1051, new QRadioButton(QStringLiteral("鏡像"), mirrorBox));
    mirrorRow->addWidget(m_normal);
    mirrorRow->addWidget(m_mirror);
    auto* negativeBox = new QGroupBox(QStringLiteral("ネガポジ反転"), this);
    auto* negativeRow = new QHBoxLayout(negativeBox);
    m_noNegative = Make(1046, new QRadioButton(QStringLiteral("しない"), negativeBox));
    m_negative = Make(1047, new QRadioButton(QStringLiteral("する"), negativeBox));
    negativeRow->addWidget(m_noNegative);
    negativeRow->addWidget(m_negative);
    top->addWidget(mirrorBox, 4, 0);
    top->addWidget(negativeBox, 4, 1);

    auto* frameBox = new QGroupBox(QStringLiteral("わく消し"), this);
    auto* frameGrid = new QGridLayout(frameBox);
    m_frameOn = Make(1187, new QCheckBox(QStringLiteral("有効"), frameBox));
    frameGrid->addWidget(m_frameOn, 0, 0);
    // Both number arrays and the labels run top, left, bottom, right, and the same index selects
    // the entry of m_frameErase, so the order has to stay equal in all three.
    const int frameEdits[4] = {1082, 1091, 1086, 1093};
    const int frameSpins[4] = {1083, 1092, 1090, 1094};
    const char* const frameLabels[4] = {"上", "左", "下", "右"};
    for (int i = 0; i < 4; ++i) {
        m_frame[i] = Make(frameEdits[i], new CPageEdit(frameBox));
        m_frameSpin[i] = MakeSpin(frameSpins[i], m_frame[i]);
        frameGrid->addWidget(new QLabel(QString::fromUtf8(frameLabels[i]), frameBox), 1 + i, 0);
        frameGrid->addWidget(m_frame[i], 1 + i, 1);
        frameGrid->addWidget(m_frameSpin[i], 1 + i, 2);
        // Connected to typing and to leaving the field: the first keeps the block current at each
        // change, the second stores the number once the edit has tidied it.
        auto storeFrame = [this, i] {
            if (CScanParam* p = Params())
                p->m_frameErase[i] = m_frame[i]->GetIntValue();
        };
        connect(m_frame[i], &CPageEdit::typed, this, storeFrame);
        connect(m_frame[i], &CPageEdit::focusLost, this, storeFrame);
        OnUserMove(m_frameSpin[i], this, [this, i](int position) {
            if (CScanParam* p = Params())
                p->m_frameErase[i] = position;
        });
    }
    top->addWidget(frameBox, 5, 0);

    auto* sharpBox = new QGroupBox(QStringLiteral("シャープネス"), this);
    addRow(new QGridLayout(sharpBox), 0, QString(), m_sharpness);
    auto* contrastBox = new QGroupBox(QStringLiteral("コントラスト"), this);
    addRow(new QGridLayout(contrastBox), 0, QString(), m_contrast);
    auto* right = new QVBoxLayout;
    right->addWidget(sharpBox);
    right->addWidget(contrastBox);
    top->addLayout(right, 5, 1);

    auto* redBlackBox = new QGroupBox(QStringLiteral("濃度調節 赤黒個別(次の読み取りから有効)"), this);
    auto* rbGrid = new QGridLayout(redBlackBox);
    addRow(rbGrid, 0, QStringLiteral("黒："), m_black);
    addRow(rbGrid, 1, QStringLiteral("赤："), m_red);
    // The red and black rows are hidden but still built, since loading, enabling and copying go on
    // using them.
    redBlackBox->setVisible(false);
    top->addWidget(redBlackBox, 6, 0, 1, 2);
    top->setRowStretch(7, 1);

    auto* mirrorGroup = new QButtonGroup(this);
    mirrorGroup->addButton(m_normal);
    mirrorGroup->addButton(m_mirror);
    auto* negativeGroup = new QButtonGroup(this);
    negativeGroup->addButton(m_noNegative);
    negativeGroup->addButton(m_negative);
    // Writes the value of the clicked button, then sets the buttons from the block again, so the
    // page shows what is stored there.
    auto radio = [this](QRadioButton* button, int index, int value) {
        connect(button, &QRadioButton::clicked, this, [this, index, value] {
            if (CScanParam* p = Params())
                p->QualityBlock().m_values[index] = value;
            SetRadiosFromBlock();
        });
    };
    radio(m_normal, IQ_MIRROR, 0);
    radio(m_mirror, IQ_MIRROR, 1);
    radio(m_noNegative, IQ_NEGATIVE, 0);
    radio(m_negative, IQ_NEGATIVE, 1);

    connect(m_colorMode, &QComboBox::activated, this, [this] { OnColorMode(); });
    connect(m_originalType, &QComboBox::activated, this, [this] { OnOriginalType(); });
    connect(m_background, &QComboBox::activated, this, [this] { OnBackgroundMode(); });
    connect(m_frameOn, &QCheckBox::clicked, this, [this] { FrameEraseRule(); });
    // The level row's check: back to the default of the removal mode in force.
    connect(m_level->check, &QCheckBox::clicked, this, [this] {
        CScanParam* p = Params();
        if (!p || !m_level->check->isChecked())
            return;
        // The two modes have different defaults, 3 for automatic and 0 for manual, which is why
        // the single default of a value row does not serve. In mode 0 nothing is stored.
        if (p->BackgroundRemovalMode() == 1) {
            p->BackgroundAutoLevel() = 3;
            m_level->edit->SetIntValue(3);
        } else if (p->BackgroundRemovalMode() == 2) {
            p->BackgroundManualLevel() = 0;
            m_level->edit->SetIntValue(0);
        }
    });
}

// Builds a row and ties its parts together: typing stores the number, a slider move stores it and
// updates field and check, and ticking the check restores the default. The field function may
// return null, and then nothing is stored.
CPageSetup2::ValueRow& CPageSetup2::AddRow(int editId, int sliderId, int checkId, int defaultValue,
                                           std::function<int*(CScanParam&)> field) {
    auto row = std::make_unique<ValueRow>();
    // The handlers below keep this raw pointer. It stays valid because the row lives on the heap
    // and m_valueRows owns it through a unique_ptr, so growth of the vector moves the owner but
    // not the row.
    ValueRow* r = row.get();
    r->edit = Make(editId, new CPageEdit(this));
    r->slider = Make(sliderId, new CMySliderCtrl(this));
    r->check = Make(checkId, new QCheckBox(QStringLiteral("デフォルト"), this));
    r->defaultValue = defaultValue;
    r->field = std::move(field);
    m_valueRows.push_back(std::move(row));

    auto store = [this, r](int value) {
        if (CScanParam* p = Params())
            if (int* f = r->field(*p))
                *f = value;
    };
    auto storeEdit = [r, store] { store(r->edit->GetIntValue()); };
    connect(r->edit, &CPageEdit::typed, this, storeEdit);
    connect(r->edit, &CPageEdit::focusLost, this, storeEdit);
    OnUserMove(r->slider, this, [this, r, store](int position) {
        store(position);
        r->edit->setText(QString::number(position));
        // m_level is still unassigned while AddRow runs for that row, but it is read here only
        // when the slider moves, after the constructor has set it. The level row compares with the
        // default of its removal mode: position 3 ticks the check in automatic mode, 0 in manual.
        if (r == m_level) {
            CScanParam* p = Params();
            const int mode = p ? p->BackgroundRemovalMode() : 0;
            if (mode == 1)
                r->check->setChecked(position == 3);
            else if (mode == 2)
                r->check->setChecked(position == 0);
        } else {
            r->check->setChecked(position == r->defaultValue);
        }
    });
    // Number 1016 is the check of the level row, which gets its own handler in the constructor.
    // The row is told apart by number because m_level is not yet set at this point.
    if (checkId != 1016) {
        connect(r->check, &QCheckBox::clicked, this, [this, r] {
            CScanParam* p = Params();
            if (!p)
                return;
            int* f = r->field(*p);
            if (!f)
                return;
            if (r->check->isChecked())
                *f = r->defaultValue;
            // Shows the stored value whether the check was ticked or cleared. For the density row,
            // ticking at 6 stores and shows 4; clearing it again leaves 4, as the 6 is not
            // remembered.
            r->edit->SetIntValue(*f);
        });
    }
    return *r;
}

void CPageSetup2::ValueRow::SetEnabled(bool on) const {
    edit->setEnabled(on);
    slider->setEnabled(on);
    check->setEnabled(on);
}

// Manual levels run from 0 to 38, the others from 0 to 6. It must be called before a level is
// entered, because a manual 20 lies outside the smaller range.
void CPageSetup2::SetLevelRange(bool manual) {
    if (manual)
        m_level->edit->SetIntRange(0, 2, 38, 0);
    else
        m_level->edit->SetIntRange(3, 1, 6, 0);
}

void CPageSetup2::ShowColorMode(const CScanParam& p) {
    // Modes 4 and 5 lie beyond the four entries and clear the selection.
    m_colorMode->setCurrentIndex(p.m_colorMode >= 0 && p.m_colorMode < m_colorMode->count() ? p.m_colorMode
                                                                                            : -1);
}

QString CPageSetup2::PageCaption() {
    return LoadResString(kCaptionId);
}

// Selects by stored number, not by position. In the list for colour mode 3, which holds types 1, 2
// and 3, type 2 stands at position 1. A number not in the list gives -1 and clears the selection.
void CPageSetup2::SelectByData(QComboBox* box, int data) {
    box->setCurrentIndex(box->findData(data));
}

// Shows the level that belongs to the removal mode in force. The range is set first so that the
// number fits it. Without removal the automatic level is shown, but the row is disabled.
void CPageSetup2::LevelEditRule() {
    CScanParam* p = Params();
    if (!p)
        return;
    const bool manual = p->BackgroundRemovalMode() == 2;
    SetLevelRange(manual);
    if (manual) {
        m_level->edit->SetIntValue(p->BackgroundManualLevel());
        m_level->check->setChecked(p->BackgroundManualLevel() == 0);
    } else {
        m_level->edit->SetIntValue(p->BackgroundAutoLevel());
        m_level->check->setChecked(p->BackgroundAutoLevel() == 3);
    }
    m_level->SetEnabled(p->BackgroundRemovalMode() != 0);
}

// Takes the state from the check box and writes it to the block. A caller that wants the stored
// state must therefore set the box first, as LoadFromScanParam does; otherwise the old box would
// overwrite the block.
void CPageSetup2::FrameEraseRule() {
    const bool on = m_frameOn->isChecked();
    if (CScanParam* p = Params())
        p->m_frameEraseOn = on ? 1 : 0;
    for (CPageEdit* e : m_frame)
        e->setEnabled(on);
}

// Checking one button of a pair is enough, since its button group turns the other off.
void CPageSetup2::SetRadiosFromBlock() {
    CScanParam* p = Params();
    if (!p)
        return;
    (p->Mirror() ? m_mirror : m_normal)->setChecked(true);
    (p->Negative() ? m_negative : m_noNegative)->setChecked(true);
}

// Links the rows, sets the ranges, then loads. While the program is quitting it returns false
// before doing any of this.
bool CPageSetup2::OnInitDialog() {
    if (CurrentScanPageSettings().m_quitting)
        return false;
    for (const auto& r : m_valueRows) {
        r->edit->SetSlider(r->slider);
        r->edit->SetCheckBox(r->check);
    }
    for (CPageEdit* e : m_frame)
        e->SetIntRange(0, 2, 50, 0);
    m_black->edit->SetIntRange(128, 3, 255, 1);
    m_red->edit->SetIntRange(128, 3, 255, 1);
    m_threshold->edit->SetIntRange(128, 3, 254, 0);
    m_sharpness->edit->SetIntRange(2, 1, 4, 0);
    m_unevenness->edit->SetIntRange(20, 2, 79, 0);
    m_density->edit->SetIntRange(4, 1, 8, 0);
    m_contrast->edit->SetIntRange(2, 1, 4, 0);
    LevelEditRule();

    LoadFromScanParam();
    // Needs to follow the load: it limits the types to those of the colour mode and may store
    // another type. The 0 makes it update the background list and the host's view as well.
    RebuildOriginalTypeList(0);
    if (CScanParam* p = Params())
        SelectByData(m_originalType, p->OriginalType());
    // The four frame spins are not in this list; EnableControls switches them separately.
    BuildControlList({1047, 1046, 1051, 1050, 1187, 1015, 1016, 1006, 1013, 1014, 1010, 1008,
                      1009, 1021, 1022, 1019, 1020, 1025, 1029, 1082, 1093, 1091, 1086, 1060,
                      1061, 1007, 1058, 1059, 1032, 1011, 1062, 1063, 1017, 1018, 1023, 1024});
    return true;
}

void CPageSetup2::LoadFromScanParam() {
    CScanParam* p = Params();
    if (!p)
        return;
    m_threshold->edit->SetIntValue(p->BinarizeThreshold());
    m_sharpness->edit->SetIntValue(p->Sharpness());
    m_unevenness->edit->SetIntValue(p->DensityUnevenness());
    m_density->edit->SetIntValue(p->ReadingDensity());
    m_contrast->edit->SetIntValue(p->Contrast());
    // Sets range, number, check and enabled state of the level row together, as these depend on
    // the removal mode.
    LevelEditRule();

    for (int i = 0; i < 4; ++i)
        m_frame[i]->SetIntValue(p->m_frameErase[i]);
    m_frameOn->setChecked(p->m_frameEraseOn != 0);
    m_black->edit->SetIntValue(p->m_blackDensity);
    m_red->edit->SetIntValue(p->m_redDensity);
    FrameEraseRule();

    ShowColorMode(*p);
    m_unevenness->SetEnabled(p->OriginalType() == 5);
    SelectByData(m_background, p->BackgroundRemovalMode());
    // The numbers compared here repeat the defaults given to AddRow in the constructor and have to
    // change along with them.
    m_unevenness->check->setChecked(p->DensityUnevenness() == 20);
    m_threshold->check->setChecked(p->BinarizeThreshold() == 128);
    m_sharpness->check->setChecked(p->Sharpness() == 2);
    m_density->check->setChecked(p->ReadingDensity() == 4);
    m_contrast->check->setChecked(p->Contrast() == 2);
    SetRadiosFromBlock();
    // Finds the type only if the list already holds the entries for the current colour mode, which
    // is why OnColorMode rebuilds the list before it loads.
    SelectByData(m_originalType, p->OriginalType());
}

// Refills the list with the types the colour mode allows and enables the rows that depend on that
// mode. If the stored type is gone, the first one offered is stored: type 0 under colour mode 3
// becomes 1, as the list is then 1, 2, 3. A flag of 0 also carries the change on to the background
// list and the host's view; EnableControls passes 1 to avoid that.
void CPageSetup2::RebuildOriginalTypeList(int flag) {
    CScanParam* p = Params();
    if (!p)
        return;
    const bool allowed = p->m_copyMode != 1;
    const int mode = p->m_colorMode;
    const bool threshold = allowed && (mode == 0 || mode == 4);
    const bool redBlack = allowed && (mode == 4 || mode == 5);
    m_threshold->SetEnabled(threshold);
    m_black->SetEnabled(redBlack);
    m_red->SetEnabled(redBlack);
    m_threshold->edit->SetIntRange(128, 3, 254, 0);

    m_originalType->clear();
    QList<int> types;
    if (mode == 0 || mode == 4)
        types = {0, 1, 4, 5, 6};
    else if (mode == 3)
        types = {1, 2, 3};
    else
        types = {0, 1, 2, 3, 4, 5, 6};
    for (int t : types)
        m_originalType->addItem(m_originalTypeTexts[t], t);
    const int found = m_originalType->findData(p->OriginalType());
    if (found >= 0) {
        m_originalType->setCurrentIndex(found);
    } else {
        m_originalType->setCurrentIndex(0);
        // OriginalType() gives a reference, so this assignment writes into the block.
        p->OriginalType() = m_originalType->itemData(0).toInt();
    }
    if (flag == 0) {
        OnOriginalType();
        if (IScanPageHost* host = HostView())
            host->RefreshActiveView();
    }
}

// Stores the selected type and refits what depends on it. The unevenness row works for type 5
// alone, and types 2 and 3 offer no automatic background removal.
void CPageSetup2::OnOriginalType() {
    CScanParam* p = Params();
    if (!p || m_originalType->currentIndex() < 0)
        return;
    p->OriginalType() = m_originalType->currentData().toInt();
    m_unevenness->SetEnabled(p->OriginalType() == 5);
    m_unevenness->edit->SetIntRange(20, 2, 79, 0);

    m_background->clear();
    const QList<int> modes =
        (p->OriginalType() == 2 || p->OriginalType() == 3) ? QList<int>{0, 2} : QList<int>{0, 1, 2};
    for (int m : modes)
        m_background->addItem(m_backgroundTexts[m], m);
    const int found = m_background->findData(p->BackgroundRemovalMode());
    // If the stored removal mode is still on offer, the level row needs no change. Otherwise, as
    // with automatic removal after switching to type 2, the mode falls back to 0 and the level row
    // is updated to match.
    if (found >= 0) {
        m_background->setCurrentIndex(found);
        return;
    }
    m_background->setCurrentIndex(0);
    p->BackgroundRemovalMode() = m_background->itemData(0).toInt();
    OnBackgroundMode();
}

void CPageSetup2::OnBackgroundMode() {
    CScanParam* p = Params();
    if (!p || m_background->currentIndex() < 0)
        return;
    // Read from the item data because the position can differ: for types 2 and 3 manual removal is
    // entry 1 but must be stored as 2.
    p->BackgroundRemovalMode() = m_background->currentData().toInt();
    LevelEditRule();
}

void CPageSetup2::OnColorMode() {
    CScanParam* p = Params();
    const int a = m_colorMode->currentIndex();
    if (!p || a < 0)
        return;
    unsigned flags = MB_OK;
    // Asked before anything is stored, so a refused choice leaves the block as it was.
    const int answer = CheckColorModeChoice(*p, a, CurrentScanPageSettings(), flags);
    if (answer != Accepted) {
        if (answer != RefusedSilently)
            AppMessageBoxId(answer, flags);
        // The list already shows the refused choice and has to be set back to the stored mode. The
        // block is fetched again because a message may have been open in between.
        if ((p = Params()))
            ShowColorMode(*p);
        return;
    }
    // The order matters: the mode is stored, then the types are rebuilt from it, then the page and
    // the host's density pages are loaded from the block.
    p->m_colorMode = a;
    RebuildOriginalTypeList(0);
    LoadFromScanParam();
    if (IScanPageHost* host = HostView())
        for (CPageSetup3* page : host->DensityPages())
            page->LoadFromScanParam();
}

void CPageSetup2::EnableControls(bool enable) {
    CScanParam* p = Params();
    if (enable && p && p->m_copyMode != 1) {
        // Enables the whole list first; the calls after it then turn off what the frame check,
        // removal mode, type and colour mode do not allow.
        EnableList(true);
        FrameEraseRule();
        OnBackgroundMode();
        OnOriginalType();
        RebuildOriginalTypeList(1);
        // Comes after the rules, since FrameEraseRule and RebuildOriginalTypeList could otherwise
        // enable some of these again. Copy mode 2 fixes the colour mode and shuts off frame erase,
        // threshold and the red and black rows.
        if ((p = Params()) && p->m_copyMode == 2)
            EnableIds(
                {1011, 1187, 1082, 1091, 1093, 1086, 1062, 1063, 1017, 1018, 1023, 1024, 1015, 1060, 1021},
                false);
    } else {
        EnableList(false);
    }
    for (int i = 0; i < 4; ++i)
        m_frameSpin[i]->setEnabled(enable);
}

// Copies what the other page shows. Lists are copied by position, which picks the same entry only
// while both lists hold the same items.
void CPageSetup2::CopyStateFrom(const CPageSetup2& other) {
    m_originalType->setCurrentIndex(other.m_originalType->currentIndex());
    m_background->setCurrentIndex(other.m_background->currentIndex());
    m_frameOn->setChecked(other.m_frameOn->isChecked());
    for (int i = 0; i < 4; ++i)
        m_frame[i]->setText(other.m_frame[i]->text());
    m_density->edit->setText(other.m_density->edit->text());
    m_unevenness->edit->setText(other.m_unevenness->edit->text());
    m_threshold->edit->setText(other.m_threshold->edit->text());
    // The range must suit the other page's removal mode before its level text is taken over, as
    // manual levels can exceed the automatic maximum of 6.
    SetLevelRange(other.m_background->currentData().toInt() == 2);
    m_level->edit->setText(other.m_level->edit->text());
    m_sharpness->edit->setText(other.m_sharpness->edit->text());
    m_contrast->edit->setText(other.m_contrast->edit->text());
    m_colorMode->setCurrentIndex(other.m_colorMode->currentIndex());
    m_black->edit->setText(other.m_black->edit->text());
    m_red->edit->setText(other.m_red->edit->text());
    // Stores the copied frame check in the block. The two calls after it work the other way and
    // set the buttons, type and background mode from the block, whatever was copied above.
    FrameEraseRule();
    SetRadiosFromBlock();
    RebuildOriginalTypeList(0);
}
