/*
 * Checks how the rotation dialog turns five 32-bit words into rows of four radio buttons and back.
 * The helpers work out word and bits from a control id without asking the dialog, and the tests
 * compare all five words after OK or Cancel, so a choice stored in the wrong place or a disturbed
 * neighbour shows.
 */
#include "docparts/CRotateDlg.h"

#include "DialogTestSupport.h"

#include <QPushButton>
#include <array>
#include <gtest/gtest.h>

using namespace dialogtest;

namespace {

using Words = std::array<uint32_t, 5>;

// Where a radio stores its choice, from its id alone: the id ranges of the five words, four
// consecutive ids a size (none, 90°, 180°, 270°), and the free-size row in bits 30-31 of word 2.
struct Slot {
    int word;
    int shift;
    bool freeSize;
};
Slot SlotOfId(int id) {
    struct Range {
        int first, last, word;
    };
    // Each row takes three bits: 4084 is 4 past 4080, so it starts the second row of word 2, at
    // shift 3. Ten rows fill bits 0 to 29, which leaves 30 and 31 for the free size.
    for (const Range r : {Range{4000, 4039, 0}, Range{4040, 4079, 1}, Range{4080, 4119, 2},
                          Range{4150, 4169, 3}, Range{4170, 4205, 4}})
        if (id >= r.first && id <= r.last)
            return Slot{r.word, 3 * ((id - r.first) / 4), false};
    return Slot{2, 30, true}; // 4120-4123
}
uint32_t BitsFor(const Slot& s, int column) {
    static constexpr uint32_t kSlotValues[4] = {0, 1, 2, 4};
    // The free-size row stores the column number itself in two bits, the others one bit for each
    // angle: 270° is 3 there and 4 elsewhere.
    return (s.freeSize ? uint32_t(column) : kSlotValues[column]) << s.shift;
}
std::vector<int> FirstIds() {
    std::vector<int> ids;
    // 31 rows up to 4120 and 14 from 4150 make 45.
    for (int id = 4000; id <= 4120; id += 4)
        ids.push_back(id);
    for (int id = 4150; id <= 4202; id += 4)
        ids.push_back(id);
    return ids;
}
QRadioButton* Radio(const CRotateDlg& dlg, int id) {
    return Ctl<QRadioButton>(&dlg, id);
}

TEST(RotateDlg, OpensOnTheHighestBitOfEachSlot) {
    CRotateDlg dlg;
    // 0x9249249 holds a 1 in each of its ten slots. The 3 at shift 3 sets two angle bits at once.
    dlg.m_rotation = {0x9249249u, 0, (3u << 30) | (3u << 3), 0, 0};
    ShowActive(&dlg);
    for (int id = 4000; id < 4040; id += 4)
        EXPECT_TRUE(Radio(dlg, id + 1)->isChecked()) << id; // A0 to B5 at 90°
    EXPECT_TRUE(Radio(dlg, 4123)->isChecked());             // free size at 270°
    EXPECT_TRUE(Radio(dlg, 4084 + 2)->isChecked());         // D-ANSI holds 3: 180° wins
    EXPECT_TRUE(Radio(dlg, 4080)->isChecked());             // E-ANSI: none
    EXPECT_TRUE(Radio(dlg, 4150)->isChecked());
    Click(dlg.findChild<QPushButton*>(QStringLiteral("IDOK")));
    // OK writes one angle bit for each slot, so the 3 comes back as 2.
    EXPECT_EQ(dlg.m_rotation, (Words{0x9249249u, 0, (3u << 30) | (2u << 3), 0, 0}));
}

TEST(RotateDlg, EveryRadioWritesItsOwnSlotAndNothingElse) {
    const std::vector<int> rows = FirstIds();
    ASSERT_EQ(rows.size(), size_t(CRotateDlg::kRowCount));
    // Every row starts at 180°; one radio is clicked, the rest must come back unchanged.
    Words background{};
    for (int first : rows) {
        const Slot s = SlotOfId(first);
        background[size_t(s.word)] |= BitsFor(s, 2);
    }
    CRotateDlg dlg;
    for (int first : rows) {
        for (int column = 0; column < 4; ++column) {
            // The same dialog is opened again for each click, so the words are set before it is
            // shown.
            dlg.m_rotation = background;
            ShowActive(&dlg);
            QRadioButton* radio = Radio(dlg, first + column);
            ASSERT_NE(radio, nullptr) << first + column;
            Click(radio);
            dlg.accept();
            const Slot s = SlotOfId(first);
            Words want = background;
            const uint32_t mask = (s.freeSize ? 3u : 7u) << s.shift;
            want[size_t(s.word)] = (background[size_t(s.word)] & ~mask) | BitsFor(s, column);
            EXPECT_EQ(dlg.m_rotation, want) << "radio " << first + column;
        }
    }
}

TEST(RotateDlg, CancelKeepsTheWords) {
    CRotateDlg dlg;
    dlg.m_rotation = {1, 2, 4, 0, 0};
    ShowActive(&dlg);
    Click(Radio(dlg, 4003));
    Click(dlg.findChild<QPushButton*>(QStringLiteral("IDCANCEL")));
    EXPECT_EQ(dlg.m_rotation, (Words{1, 2, 4, 0, 0}));
}

} // namespace
