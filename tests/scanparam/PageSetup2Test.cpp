/*
 * Checks which colour modes the image-quality page accepts and which block its edits write to. The
 * rules are first tested alone, by calling the static CheckColorModeChoice with a filled block and
 * settings; the other tests go through a PageHost and compare lists, edits, h.Block() and the
 * logged boxes. The colour mode selects the m_quality entry that the page shows and writes, and
 * the original type in that entry in turn limits the background modes on offer. The rules for a
 * running scan read TestPageSettings(), which is filled before the host is built.
 */
#include "PageHostFixture.h"

#include "platform/StringTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

using PageSetup2Test = PageSetupTest;

// Reads the numbers stored with the entries, since a position alone does not tell the value: full
// colour offers types {1, 2, 3}, so index 0 is type 1 there.
QList<int> ItemData(QComboBox* box) {
    QList<int> data;
    for (int i = 0; i < box->count(); ++i)
        data << box->itemData(i).toInt();
    return data;
}

} // namespace

TEST_F(PageSetup2Test, ColourModeRulesTable) {
    struct Case {
        const char* what;
        std::function<void(tagScanParamBlock&, ScanPageSettings&)> set;
        int choice;
        // 0 accepts the choice, RefusedSilently turns it down without a message, and another value
        // is the number of the message to show.
        int answer;
        unsigned flags;
    };
    const Case cases[] = {
        {"JPEG, black and white", [](auto& b, auto&) { b.m_outputType = 2; }, 0, 2509, MB_OK | MB_ICONERROR},
        {"JPEG, red-black", [](auto& b, auto&) { b.m_outputType = 2; }, 4, 2509, MB_OK | MB_ICONERROR},
        {"JPEG, grey", [](auto& b, auto&) { b.m_outputType = 2; }, 2, 0, MB_OK},
        {"grey, 10000 mm",
         [](auto& b, auto&) {
             // At the default 400 dpi these 10000 mm are 157480 pixels, more than the 65500
             // allowed for a grey length.
             b.m_sizeMode = 3;
             b.m_customLength = 10000;
         },
         2, 2511, MB_OK | MB_ICONWARNING},
        {"full colour, 10000 mm at 100 dpi",
         [](auto& b, auto&) {
             b.m_sizeMode = 3;
             b.m_customLength = 10000;
             // At 100 dpi the same length comes to 39370 pixels and stays below 65500, so the
             // choice passes.
             b.m_resolution = 100;
         },
         3, 0, MB_OK},
        {"full colour, copy mode 2", [](auto& b, auto&) { b.m_copyMode = 2; }, 3,
         CPageSetup2::RefusedSilently, MB_OK},
        {"red-black to an old KVD library",
         [](auto& b, auto& s) {
             b.m_cmsDocument = 1;
             b.m_saveScans = 1;
             b.m_outputType = 3;
             // This flag alone separates the row from the next one: with 0 the choice brings
             // message 2518, with 1 it is accepted.
             s.m_kvdNewApi = 0;
         },
         5, 2518, MB_OK | MB_ICONERROR},
        {"red-black to a new KVD library",
         [](auto& b, auto& s) {
             b.m_cmsDocument = 1;
             b.m_saveScans = 1;
             b.m_outputType = 3;
             s.m_kvdNewApi = 1;
         },
         5, 0, MB_OK},
        {"red-black, long custom length",
         [](auto& b, auto& s) {
             b.m_cmsDocument = 1;
             b.m_saveScans = 1;
             b.m_sizeMode = 3;
             // The same length draws the same message 2037 when the custom-size radio on page 1 is
             // clicked in a red-black mode.
             b.m_customLength = 7501;
             s.m_ActionModeSpeed = 0;
         },
         4, 2037, MB_OK},
        {"scanning in full colour: red-black",
         [](auto&, auto& s) {
             s.m_scanning = 1;
             // A scan running in full colour bars red-black but still allows grey, as the next row
             // shows.
             s.m_scanColorMode = 3;
         },
         4, CPageSetup2::RefusedSilently, MB_OK},
        {"scanning in full colour: grey",
         [](auto&, auto& s) {
             s.m_scanning = 1;
             s.m_scanColorMode = 3;
         },
         2, 0, MB_OK},
        {"scanning in full colour, negative: grey",
         [](auto& b, auto& s) {
             s.m_scanning = 1;
             s.m_scanColorMode = 3;
             // Negative is set in block 3, the mode being scanned, and not in block 2 of the
             // chosen grey. It alone turns the accepted choice of the row before into a refusal.
             b.m_quality[3].m_values[IQ_NEGATIVE] = 1;
         },
         2, CPageSetup2::RefusedSilently, MB_OK},
        {"scanning in full colour to JPEG: black and white",
         [](auto& b, auto& s) {
             s.m_scanning = 1;
             s.m_scanColorMode = 3;
             // The JPEG rule answers with its own message even while a scan is running.
             b.m_outputType = 2;
         },
         0, 2509, MB_OK | MB_ICONERROR},
        {"scanning in grey: full colour",
         [](auto&, auto& s) {
             s.m_scanning = 1;
             s.m_scanColorMode = 2;
         },
         3, CPageSetup2::RefusedSilently, MB_OK},
        {"scanning in red-black: full colour",
         [](auto&, auto& s) {
             s.m_scanning = 1;
             s.m_scanColorMode = 5;
         },
         3, CPageSetup2::RefusedSilently, MB_OK},
        {"colour copy collated, scanning black and white: grey",
         [](auto& b, auto& s) {
             s.m_scanning = 1;
             s.m_scanColorMode = 0;
             b.m_cmsDocument = 1;
             b.m_collate = 1;
         },
         2, CPageSetup2::RefusedSilently, MB_OK},
    };
    for (const Case& c : cases) {
        // Fresh objects for every row keep the settings of one row out of the next.
        CScanParam p;
        ScanPageSettings s;
        c.set(p, s);
        unsigned flags = 0;
        EXPECT_EQ(CPageSetup2::CheckColorModeChoice(p, c.choice, s, flags), c.answer) << c.what;
        // Flags belong to a message, so they are compared only for an answer above 0.
        if (c.answer > 0) {
            EXPECT_EQ(flags, c.flags) << c.what;
        }
    }
}

TEST_F(PageSetup2Test, RefusedChoicesPutTheListBack) {
    struct Case {
        const char* what;
        std::function<void(CScanParam&)> prepare;
        int choice;
        int box;
        unsigned flags;
        int kept; // the list's index and the colour mode after the refusal
    };
    const Case cases[] = {
        // With JPEG output, black and white is refused and the list shows grey again.
        {"bw with jpeg output",
         [](CScanParam& p) {
             p.m_outputType = 2;
             // Starting in grey makes the refusal visible: list and block must return to 2, not to
             // the default 0.
             p.m_colorMode = 2;
         },
         0, 2509, MB_OK | MB_ICONERROR, 2},
        // Grey with a custom length of 10000 mm at 400 dpi.
        {"grey too long",
         [](CScanParam& p) {
             p.m_sizeMode = 3;
             p.m_customLength = 10000;
         },
         2, 2511, MB_OK | MB_ICONWARNING, 0},
    };
    for (const Case& c : cases) {
        testenv::ClearBoxes();
        PageHost h(c.prepare);
        auto* list = h.page2->Ctl<QComboBox>(1011);
        testenv::ExpectBoxes({IDOK});
        h.Choose(list, c.choice);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box}) << c.what;
        EXPECT_EQ(testenv::Boxes()[0].request.flags, c.flags) << c.what;
        EXPECT_EQ(list->currentIndex(), c.kept) << c.what;
        // One number serves for both checks because the index in this list is the colour mode
        // itself.
        EXPECT_EQ(h.Block().m_colorMode, c.kept) << c.what;
    }
    // While a grey scan runs, full colour is refused without a message (an unexpected box would
    // fail the test).
    {
        testenv::ClearBoxes();
        TestPageSettings().m_scanning = 1;
        TestPageSettings().m_scanColorMode = 2;
        PageHost h([](CScanParam& p) { p.m_colorMode = 2; });
        auto* list = h.page2->Ctl<QComboBox>(1011);
        h.Choose(list, 3);
        EXPECT_TRUE(testenv::BoxIds().empty());
        EXPECT_EQ(list->currentIndex(), 2);
        EXPECT_EQ(h.Block().m_colorMode, 2);
        // A choice that is allowed during the grey scan shows that the list was not simply locked.
        h.Choose(list, 1);
        EXPECT_EQ(h.Block().m_colorMode, 1);
    }
}

TEST_F(PageSetup2Test, EditsAfterAColourChangeLandInTheNewModesBlock) {
    PageHost h;
    h.Choose(h.page2->Ctl<QComboBox>(1011), 2);
    ASSERT_EQ(h.Block().m_colorMode, 2);
    // Choosing a mode redirects the edits to the m_quality entry of that mode, here 2; block 0
    // must keep its sharpness of 2.
    h.Type(Edit(h.page2, 1007), QStringLiteral("4")); // sharpness
    h.Type(Edit(h.page2, 1032), QStringLiteral("0")); // contrast
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_SHARPNESS], 4);
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_CONTRAST], 0);
    EXPECT_EQ(h.Block().m_quality[0].m_values[IQ_SHARPNESS], 2);
    // Check 1006 marks the default sharpness of 2, so typing 4 has cleared it.
    EXPECT_FALSE(h.page2->Ctl<QCheckBox>(1006)->isChecked());

    // Back to black and white: the edits show block 0 again.
    h.Choose(h.page2->Ctl<QComboBox>(1011), 0);
    EXPECT_EQ(Edit(h.page2, 1007)->text(), QStringLiteral("2"));
    EXPECT_TRUE(h.page2->Ctl<QCheckBox>(1006)->isChecked());
    // The default check puts the value back.
    h.Choose(h.page2->Ctl<QComboBox>(1011), 2);
    h.Click(h.page2->Control(1006));
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_SHARPNESS], 2);
    EXPECT_EQ(Edit(h.page2, 1007)->text(), QStringLiteral("2"));
    // Mirror and negative radios write the current block.
    h.Click(h.page2->Control(1051));
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_MIRROR], 1);
    EXPECT_EQ(h.Block().m_quality[0].m_values[IQ_MIRROR], 0);
}

TEST_F(PageSetup2Test, OriginalTypesFollowTheColourMode) {
    PageHost h([](CScanParam& p) {
        p.m_colorMode = 3;
        p.m_quality[3].m_values[IQ_ORIGINAL_TYPE] = 2;
        p.m_quality[0].m_values[IQ_ORIGINAL_TYPE] = 3; // not offered in black and white
    });
    auto* types = h.page2->Ctl<QComboBox>(1009);
    EXPECT_EQ(ItemData(types), (QList<int>{1, 2, 3}));
    EXPECT_EQ(types->currentData().toInt(), 2);
    // Type 2 offers no automatic background removal.
    EXPECT_EQ(ItemData(h.page2->Ctl<QComboBox>(1008)), (QList<int>{0, 2}));

    // Black and white uses block 0, whose stored type 3 is missing from the new list. The page
    // falls back to type 0 and must write that to the block too, or the list and the stored value
    // would disagree.
    h.Choose(h.page2->Ctl<QComboBox>(1011), 0);
    EXPECT_EQ(ItemData(types), (QList<int>{0, 1, 4, 5, 6}));
    EXPECT_EQ(types->currentText(), QStringLiteral("文字線画"));
    EXPECT_EQ(h.Block().m_quality[0].m_values[IQ_ORIGINAL_TYPE], 0);

    h.Choose(h.page2->Ctl<QComboBox>(1011), 1);
    EXPECT_EQ(ItemData(types), (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    // Density unevenness only for type 5.
    EXPECT_FALSE(h.page2->Control(1058)->isEnabled());
    // Mode 1 shares block 0 with black and white, so the type lands in m_quality[0]. Its list
    // holds all seven types in order, which is why index 5 is also type 5.
    h.Choose(types, 5);
    EXPECT_EQ(h.Block().m_quality[0].m_values[IQ_ORIGINAL_TYPE], 5);
    EXPECT_TRUE(h.page2->Control(1058)->isEnabled());
}

TEST_F(PageSetup2Test, BackgroundLevelFollowsTheRemovalMode) {
    PageHost h([](CScanParam& p) {
        p.m_colorMode = 2;
        p.m_quality[2].m_values[IQ_ORIGINAL_TYPE] = 1;
        p.m_quality[2].m_values[IQ_BACKGROUND_MODE] = 1;
    });
    auto* modes = h.page2->Ctl<QComboBox>(1008);
    // One edit serves two fields: the removal mode decides whether the level goes to
    // IQ_BACKGROUND_AUTO or IQ_BACKGROUND_MANUAL, and with it whether the upper limit is 6 or 38.
    CPageEdit* level = Edit(h.page2, 1061);
    EXPECT_TRUE(level->isEnabled());
    h.Type(level, QStringLiteral("9")); // automatic: 0..6
    EXPECT_EQ(level->text(), QStringLiteral("6"));
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_BACKGROUND_AUTO], 6);

    // Index and mode number agree here because type 1 offers all three modes. Type 2 leaves out
    // mode 1, so manual removal would be at index 1 there.
    h.Choose(modes, 2); // manual: 0..38 into the manual level
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_BACKGROUND_MODE], 2);
    h.Type(level, QStringLiteral("38"));
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_BACKGROUND_MANUAL], 38);
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_BACKGROUND_AUTO], 6);
    h.Click(h.page2->Control(1016));
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_BACKGROUND_MANUAL], 0);

    // An automatic removal switched to type 3 falls back to none; the level edit is disabled.
    h.Choose(modes, 1);
    // Type 3 does not keep automatic removal, so changing the type has to rewrite the stored mode
    // as well, from 1 to 0.
    h.Choose(h.page2->Ctl<QComboBox>(1009), 3);
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_ORIGINAL_TYPE], 3);
    EXPECT_EQ(h.Block().m_quality[2].m_values[IQ_BACKGROUND_MODE], 0);
    EXPECT_FALSE(level->isEnabled());
}

TEST_F(PageSetup2Test, FrameEraseAndCopyModeTwo) {
    PageHost h([](CScanParam& p) { p.m_copyMode = 2; });
    // Copy mode 2 restricts these controls only once EnableControls is called, so the click and
    // the typing must come before it; afterwards 1187 and 1091 are disabled.
    h.Click(h.page2->Control(1187));
    EXPECT_EQ(h.Block().m_frameEraseOn, 1);
    h.Type(Edit(h.page2, 1091), QStringLiteral("77")); // 0..50
    EXPECT_EQ(h.Block().m_frameErase[1], 50);

    h.page2->EnableControls(true);
    const QList<int> off = {1011, 1187, 1082, 1091, 1093, 1086, 1062, 1063,
                            1017, 1018, 1023, 1024, 1015, 1060, 1021};
    for (int id : off)
        EXPECT_FALSE(h.page2->Control(id)->isEnabled()) << id;
    for (int id : {1009, 1008, 1059, 1007, 1032, 1050, 1046})
        EXPECT_TRUE(h.page2->Control(id)->isEnabled()) << id;
    h.page2->EnableControls(false);
    for (QWidget* w : h.page2->ControlList())
        EXPECT_FALSE(w->isEnabled());
}
