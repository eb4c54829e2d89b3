/*
 * Lets the user pick a clockwise turn for each paper size and packs the choices into the five
 * words of m_rotation. The table kRows ties each row to its word, its bit position and its radio
 * ids, and the same index finds its button group in m_groups. On showing, ColumnOf decodes the
 * words into checked radios; on OK, BitsOf encodes the radios back. Cancel leaves m_rotation as it
 * was.
 */
#include "docparts/CRotateDlg.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr CRotateDlg::Row R(const char* name, int word, int slot, int firstId) {
    return CRotateDlg::Row{name, word, slot, firstId};
}

// Rows shown per column of the dialog.
constexpr int kRowsPerColumn = 15;

} // namespace

// The order here sets the place on the dialog and the index into m_groups. The word and slot
// decide where a choice is stored, so changing them changes the meaning of words already saved. No
// two rows may share a word and slot, because accept combines the rows with OR.
const std::array<CRotateDlg::Row, CRotateDlg::kRowCount> CRotateDlg::kRows = {{
    R("A0", 0, 0, 4000),
    R("A1", 0, 1, 4004),
    R("A2", 0, 2, 4008),
    R("A3", 0, 3, 4012),
    R("A4", 0, 4, 4016),
    R("B1", 0, 5, 4020),
    R("B2", 0, 6, 4024),
    R("B3", 0, 7, 4028),
    R("B4", 0, 8, 4032),
    R("B5", 0, 9, 4036),
    R("特880 A0", 1, 0, 4040),
    R("特880 A1", 1, 1, 4044),
    R("特880 A2", 1, 2, 4048),
    R("特880 A3", 1, 3, 4052),
    R("特880 A4", 1, 4, 4056),
    R("特870 A0", 1, 5, 4060),
    R("特870 A1", 1, 6, 4064),
    R("特870 A2", 1, 7, 4068),
    R("特870 A3", 1, 8, 4072),
    R("特870 A4", 1, 9, 4076),
    R("E-ANSI", 2, 0, 4080),
    R("D-ANSI", 2, 1, 4084),
    R("C-ANSI", 2, 2, 4088),
    R("B-ANSI", 2, 3, 4092),
    R("A-ANSI", 2, 4, 4096),
    R("E-Arch", 2, 5, 4100),
    R("D-Arch", 2, 6, 4104),
    R("C-Arch", 2, 7, 4108),
    R("B-Arch", 2, 8, 4112),
    R("A-Arch", 2, 9, 4116),
    R("任意サイズ\nシンクロ", 2, -1, 4120),
    R("ISO-B1", 3, 0, 4150),
    R("ISO-B2", 3, 1, 4154),
    R("ISO-B3", 3, 2, 4158),
    R("ISO-B4", 3, 3, 4162),
    R("ISO-B5", 3, 4, 4166),
    R("特860 A0", 4, 0, 4170),
    R("特860 A1", 4, 1, 4174),
    R("特860 A2", 4, 2, 4178),
    R("特860 A3", 4, 3, 4182),
    R("特860 A4", 4, 4, 4186),
    R("E-Arch30", 4, 5, 4190),
    R("D-Arch30", 4, 6, 4194),
    R("C-Arch30", 4, 7, 4198),
    R("B-Arch30", 4, 8, 4202),
}};

int CRotateDlg::ColumnOf(const Row& row, const std::array<uint32_t, 5>& words) {
    const uint32_t word = words[size_t(row.word)];
    // Slots 0 to 9 fill bits 0 to 29 of a word, which leaves the top two bits free for this plain
    // number.
    if (row.slot < 0)
        return int((word >> kFreeSizeShift) & 3u);
    // For slot 2 the word is shifted right by 6: a word of 256 gives 4, which is column 3 (270°).
    // Testing the highest bit first gives a definite column even for a mixed value such as 6,
    // which reads as 4.
    const uint32_t bits = (word >> (3 * row.slot)) & 7u;
    if (bits & 4u)
        return 3;
    if (bits & 2u)
        return 2;
    return (bits & 1u) ? 1 : 0;
}

// The inverse of ColumnOf. Column 3 in slot 2 gives 4 << 6 = 256, while column 3 of the free-size
// row gives 3 << 30. The mask keeps the column within 0 to 3, and so within kValues.
uint32_t CRotateDlg::BitsOf(const Row& row, int column) {
    if (row.slot < 0)
        return uint32_t(column & 3) << kFreeSizeShift;
    static constexpr uint32_t kValues[4] = {0, 1, 2, 4};
    return kValues[column & 3] << (3 * row.slot);
}

CRotateDlg::CRotateDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_%1").arg(kTemplateId));
    setWindowTitle(QStringLiteral("サイズ別 回転指定"));
    auto* group = new QGroupBox(QStringLiteral("時計回り"), this);
    auto* grid = new QGridLayout(group);
    // Rounded up so that a partly filled last block still gets its headings: 45 rows at 15 each
    // make 3 blocks.
    const int columns = (kRowCount + kRowsPerColumn - 1) / kRowsPerColumn;
    // Each radio column has its own heading above it.
    const QString headings[4] = {QStringLiteral("無し"), QStringLiteral("90°"), QStringLiteral("180°"),
                                 QStringLiteral("270°")};
    for (int block = 0; block < columns; ++block)
        for (int c = 0; c < 4; ++c)
            grid->addWidget(new QLabel(headings[c], group), 0, block * 5 + 1 + c, Qt::AlignHCenter);
    for (int i = 0; i < kRowCount; ++i) {
        const Row& row = kRows[size_t(i)];
        const int gridRow = 1 + i % kRowsPerColumn;
        // A block is five grid columns wide, one for the size name and four for the radios. Row 31
        // lands in grid row 2, below the headings in row 0, with its name in grid column 10.
        const int gridCol = (i / kRowsPerColumn) * 5;
        grid->addWidget(new QLabel(QString::fromUtf8(row.name), group), gridRow, gridCol);
        auto* buttons = new QButtonGroup(this);
        for (int c = 0; c < 4; ++c) {
            auto* radio = new QRadioButton(group);
            radio->setObjectName(QStringLiteral("ctl%1").arg(row.firstId + c));
            // The button id is the column number, which lets CheckFromWords and accept pass it to
            // and from ColumnOf and BitsOf unchanged. A group per row keeps the rows from
            // unchecking each other.
            buttons->addButton(radio, c);
            grid->addWidget(radio, gridRow, gridCol + 1 + c, Qt::AlignHCenter);
        }
        m_groups[size_t(i)] = buttons;
    }
    auto* note =
        new QLabel(QStringLiteral("読み取り縦の画素数が65500を超える場合は\n90度/270度回転できません。\n"
                                  "（400dpiでおよそ3.5A0）"),
                   this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CRotateDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRotateDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

void CRotateDlg::CheckFromWords() {
    for (int i = 0; i < kRowCount; ++i)
        m_groups[size_t(i)]->button(ColumnOf(kRows[size_t(i)], m_rotation))->setChecked(true);
}

void CRotateDlg::showEvent(QShowEvent* event) {
    // Opening: every row shows what the words hold.
    CheckFromWords();
    QDialog::showEvent(event);
}

void CRotateDlg::accept() {
    // The words are rebuilt from zero, since OR alone could never remove an earlier choice. Bits
    // that belong to no row are dropped by this.
    m_rotation.fill(0);
    for (int i = 0; i < kRowCount; ++i) {
        const int column = m_groups[size_t(i)]->checkedId();
        // checkedId is -1 when no radio of the group is checked; such a row adds no bits and reads
        // back as no turn.
        if (column >= 0)
            m_rotation[size_t(kRows[size_t(i)].word)] |= BitsOf(kRows[size_t(i)], column);
    }
    QDialog::accept();
}
