/*
 * Edits a private copy of the caller's 25 numbers: the constructor copies them in, builds the
 * widgets and fills them from the copy, and OnOk writes the widgets back before it accepts. The
 * caller's own array changes only through TakeSettings. The check box decides which of the two
 * groups is enabled, yet both are loaded and stored whatever its state. The combo boxes stand for
 * indices into the destination list, which FillLists reads again after the LPR settings have run.
 */
#include "output/CSelectFTPDlg.h"

#include "output/OutputDialogWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace {
// Where the block keeps each value.
constexpr int kDistribute = 0;
constexpr int kCommonCopies = 1;
constexpr int kCommonList = 2;
// Rows lie seven numbers apart: five copies, one number the dialog leaves alone, then the list
// index. Row 1, size A2 is number 11 + 2 = 13, and that row's list is number 17.
constexpr int kRowCopies[3] = {4, 11, 18}; // A0 .. A4 follow
constexpr int kRowList[3] = {10, 17, 24};
} // namespace

CSelectFTPDlg::CSelectFTPDlg(const int32_t (&settings)[25], Destinations destinations,
                             LprSettings lprSettings, QWidget* parent)
    : QDialog(parent), m_destinations(std::move(destinations)), m_lprSettings(std::move(lprSettings)) {
    // The whole block is copied, so numbers without a widget come back out of TakeSettings
    // unchanged.
    std::copy(std::begin(settings), std::end(settings), m_block.begin());
    setWindowTitle(QStringLiteral("プリント設定"));

    m_distribute = new QCheckBox(QStringLiteral("サイズ別振り分けをする"), this);
    m_commonGroup = new QGroupBox(QStringLiteral("共通設定"), this);
    m_common = MakeCopiesSpin(m_commonGroup, 1, 1);
    m_lists[0] = new QComboBox(m_commonGroup);
    auto* common = new QGridLayout(m_commonGroup);
    common->addWidget(new QLabel(QStringLiteral("部数"), m_commonGroup), 0, 0);
    common->addWidget(m_common, 0, 1);
    common->addWidget(new QLabel(QStringLiteral("LPRサーバー / Hot Folder"), m_commonGroup), 1, 0);
    common->addWidget(m_lists[0], 1, 1);

    m_gridGroup = new QGroupBox(QStringLiteral("振り分け設定"), this);
    auto* grid = new QGridLayout(m_gridGroup);
    grid->addWidget(new QLabel(QStringLiteral("読み取りサイズ--(部数)"), m_gridGroup), 0, 0);
    for (int s = 0; s < 5; ++s)
        grid->addWidget(new QLabel(QStringLiteral("A%1").arg(s), m_gridGroup), 1, s);
    grid->addWidget(new QLabel(QStringLiteral("LPRサーバー"), m_gridGroup), 1, 5);
    for (int r = 0; r < 3; ++r) {
        for (int s = 0; s < 5; ++s) {
            // The minimum is 0 here, not 1 as for the common copies, so a row can leave a size
            // out.
            m_grid[r][s] = MakeCopiesSpin(m_gridGroup, 0, 0);
            grid->addWidget(m_grid[r][s], 2 + r, s);
        }
        m_lists[r + 1] = new QComboBox(m_gridGroup);
        grid->addWidget(m_lists[r + 1], 2 + r, 5);
    }

    m_lprButton = new QPushButton(QStringLiteral("LPRプリント設定..."), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    ok->setDefault(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_distribute, 0, 0, 1, 3);
    layout->addWidget(m_commonGroup, 1, 0, 1, 3);
    layout->addWidget(m_gridGroup, 2, 0, 1, 3);
    layout->addWidget(m_lprButton, 3, 0);
    layout->addWidget(ok, 3, 1);
    layout->addWidget(cancel, 3, 2);

    // FillLists uses all four combo boxes, so both groups must be built first.
    FillLists();
    m_distribute->setChecked(m_block[kDistribute] != 0);
    // The spin box clamps to 1..99: a stored 0 shows as 1, and OK then stores 1.
    m_common->setValue(m_block[kCommonCopies]);
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 5; ++s)
            m_grid[r][s]->setValue(m_block[kRowCopies[r] + s]);
    // setChecked does not emit clicked, so the first enabling needs a direct call.
    ApplyEnabling();

    connect(m_distribute, &QCheckBox::clicked, this, &CSelectFTPDlg::ApplyEnabling);
    connect(m_lprButton, &QPushButton::clicked, this, [this] {
        if (m_lprSettings)
            m_lprSettings(this);
        FillLists();
    });
    connect(ok, &QPushButton::clicked, this, &CSelectFTPDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CSelectFTPDlg::FillLists() {
    const std::vector<OutputDestination> offered =
        m_destinations ? m_destinations() : std::vector<OutputDestination>{};
    // The selection comes from m_block because clear() below drops the one in the boxes.
    const int stored[4] = {m_block[kCommonList], m_block[kRowList[0]], m_block[kRowList[1]],
                           m_block[kRowList[2]]};
    for (int i = 0; i < 4; ++i) {
        m_lists[i]->clear();
        for (const OutputDestination& d : offered)
            m_lists[i]->addItem(d.text);
        // A stored index outside the list selects nothing.
        m_lists[i]->setCurrentIndex(stored[i] >= 0 && stored[i] < m_lists[i]->count() ? stored[i] : -1);
    }
}

void CSelectFTPDlg::ApplyEnabling() {
    const bool distribute = m_distribute->isChecked();
    m_gridGroup->setEnabled(distribute);
    m_commonGroup->setEnabled(!distribute);
}

void CSelectFTPDlg::OnOk() {
    m_block[kDistribute] = m_distribute->isChecked() ? 1 : 0;
    m_block[kCommonCopies] = m_common->value();
    // A box with nothing selected stores -1, which FillLists later shows as no selection again.
    m_block[kCommonList] = m_lists[0]->currentIndex();
    for (int r = 0; r < 3; ++r) {
        for (int s = 0; s < 5; ++s)
            m_block[kRowCopies[r] + s] = m_grid[r][s]->value();
        m_block[kRowList[r]] = m_lists[r + 1]->currentIndex();
    }
    // Comes last, so that the block is complete when the caller sees the dialog accepted.
    accept();
}

void CSelectFTPDlg::TakeSettings(int32_t (&settings)[25]) const {
    std::copy(m_block.begin(), m_block.end(), std::begin(settings));
}
