/*
 * Lets the user derive a scale in percent from two paper sizes or type it directly. Both lists are
 * filled from kPaperItems, so a list index is also a table index. A choice in either list runs
 * OnSizeChanged, which puts the ratio from ScaleFromSizes into the edit. accept reads the edit,
 * refuses a value outside 25 to 400 and stores any other in m_scale. The caller sets m_scale
 * before exec, which sets the controls up from it.
 */
#include "scanparam/SheetEnlargeDlg.h"

#include "platform/MessageBox.h"
#include "scanparam/PageEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace {
constexpr int kMsgAbove400 = 2506;
constexpr int kMsgBelow25 = 2507;
} // namespace

// Item 0 must stay the prompt, since ScaleFromSizes refuses index 0. A short side is the width in
// inches times 400: A-ANSI is 8.5 inches wide, so 8.5 x 400 = 3400.
const CSheetEnlargeDlg::PaperItem CSheetEnlargeDlg::kPaperItems[kItemCount] = {
    {"用紙サイズを選択", 0}, {"JIS-A0", 13244},    {"JIS-A1", 9354},     {"JIS-A2", 6614},
    {"JIS-A3", 4677},        {"JIS-A4", 3307},     {"JIS-B1", 11465},    {"JIS-B2", 8110},
    {"JIS-B3", 5732},        {"JIS-B4", 4047},     {"JIS-B5", 2866},     {"ISO-B1", 11134},
    {"ISO-B2", 7874},        {"ISO-B3", 5559},     {"ISO-B4", 3937},     {"ISO-B5", 2772},
    {"特A880-A0", 13858},    {"特A880-A1", 9843},  {"特A880-A2", 6929},  {"特A880-A3", 4921},
    {"特A880-A4", 3464},     {"特A870-A0", 13700}, {"特A870-A1", 9763},  {"特A870-A2", 6866},
    {"特A870-A3", 4897},     {"特A870-A4", 3433},  {"特A860-A0", 13543}, {"特A860-A1", 9764},
    {"特A860-A2", 6850},     {"特A860-A3", 4882},  {"E-ANSI", 13600},    {"D-ANSI", 8800},
    {"C-ANSI", 6800},        {"B-ANSI", 4400},     {"A-ANSI", 3400},     {"E-Arch", 14400},
    {"D-Arch", 9600},        {"C-Arch", 7200},     {"B-Arch", 4800},     {"A-Arch", 3600},
    {"E-Arch30", 12000},     {"D-Arch30", 8400},   {"C-Arch30", 6000},   {"B-Arch30", 4200}};

// JIS-A3 to JIS-A4 gives 3307 x 100 / 4677, about 70.7. The result is not held to 25..400 here;
// accept checks that. On false, scale keeps the value the caller gave it.
bool CSheetEnlargeDlg::ScaleFromSizes(int originalItem, int saveItem, double& scale) {
    if (originalItem <= 0 || saveItem <= 0 || originalItem >= kItemCount || saveItem >= kItemCount)
        return false;
    const int original = kPaperItems[originalItem].shortSide;
    if (original <= 0)
        return false;
    scale = double(kPaperItems[saveItem].shortSide) * 100.0 / double(original);
    return true;
}

CSheetEnlargeDlg::CSheetEnlargeDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("用紙サイズから倍率を指定"));
    auto* grid = new QGridLayout(this);
    m_original = new QComboBox(this);
    m_original->setObjectName(QStringLiteral("IDC_1051"));
    m_save = new QComboBox(this);
    m_save->setObjectName(QStringLiteral("IDC_1074"));
    for (const PaperItem& item : kPaperItems) {
        m_original->addItem(QString::fromUtf8(item.text), item.shortSide);
        m_save->addItem(QString::fromUtf8(item.text), item.shortSide);
    }
    m_edit = new CPageEdit(this);
    m_edit->setObjectName(QStringLiteral("IDC_1165"));
    m_spin = new QScrollBar(Qt::Vertical, this);
    m_spin->setObjectName(QStringLiteral("IDC_1148"));
    SetUpSpin(m_spin, m_edit, this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    grid->addWidget(new QLabel(QStringLiteral("原稿サイズ（読み取り）"), this), 0, 0);
    grid->addWidget(m_original, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("保存サイズ"), this), 1, 0);
    grid->addWidget(m_save, 1, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("拡大縮小倍率"), this), 2, 0);
    grid->addWidget(m_edit, 2, 1);
    grid->addWidget(m_spin, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("%"), this), 2, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 3, 0, 1, 4);
    connect(m_ok, &QPushButton::clicked, this, &CSheetEnlargeDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CSheetEnlargeDlg::reject);
    // activated fires for a choice by the user, not for setCurrentIndex, so the reset in
    // OnInitDialog does not run OnSizeChanged over the preset scale.
    connect(m_original, &QComboBox::activated, this, &CSheetEnlargeDlg::OnSizeChanged);
    connect(m_save, &QComboBox::activated, this, &CSheetEnlargeDlg::OnSizeChanged);
    // The scale the edit shows follows what the user types.
    auto takeScale = [this] { m_scale = m_edit->GetDecimalValue(); };
    // m_scale follows the typing before accept has checked the range, so its value counts for the
    // caller only after OK.
    connect(m_edit, &CPageEdit::typed, this, takeScale);
    connect(m_edit, &CPageEdit::focusLost, this, takeScale);
}

bool CSheetEnlargeDlg::OnInitDialog() {
    m_original->setCurrentIndex(0);
    m_save->setCurrentIndex(0);
    m_edit->SetSpin(m_spin);
    m_edit->SetDecimalRange(25.0, 400.0, m_scale, 1, CMyCustomEdit::KindUnsignedDecimal, 5);
    m_edit->SetDecimalValue(m_scale);
    return true;
}

// The controls are set up at each run, so both lists start at the prompt and the edit shows the
// m_scale of that moment.
int CSheetEnlargeDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

// While either list still shows the prompt there is no ratio, and the edit keeps what it shows.
void CSheetEnlargeDlg::OnSizeChanged() {
    double scale = 0.0;
    if (!ScaleFromSizes(m_original->currentIndex(), m_save->currentIndex(), scale))
        return;
    m_edit->SetDecimalValue(scale);
}

void CSheetEnlargeDlg::accept() {
    // The whole typed value counts, its fraction included: 400.5 is above 400.
    const double v = m_edit->GetDecimalValue();
    // Exactly 400 and exactly 25 pass. Returning without QDialog::accept keeps the dialog open for
    // another try.
    if (v > 400.0) {
        AppMessageBoxId(kMsgAbove400, MB_OK | MB_ICONERROR);
        return;
    }
    if (v < 25.0) {
        AppMessageBoxId(kMsgBelow25, MB_OK | MB_ICONERROR);
        return;
    }
    m_scale = v;
    QDialog::accept();
}
