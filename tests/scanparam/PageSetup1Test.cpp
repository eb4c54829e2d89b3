/*
 * Drives the size and resolution page of the scan settings through its controls, by typing,
 * clicking and choosing from lists, and checks what reaches the parameter block. A test builds a
 * PageHost, whose optional callback presets the CScanParam, finds controls by number and compares
 * them with h.Block() and the logged message boxes. The box log and the object from
 * TestPageSettings() are shared state, so settings are written before the host is built and box
 * answers are set before the action that raises the box.
 */
#include "PageHostFixture.h"

#include "platform/StringTable.h"
#include "scanparam/SheetEnlargeDlg.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using PageSetup1Test = PageSetupTest;

} // namespace

// Every worked example of the reading-size limits, typed into the page's edits.
TEST_F(PageSetup1Test, LimitExamplesThroughTheEdits) {
    struct Case {
        const char* what;
        int dpi;
        double scale;
        int colorMode;
        int outputType;
        int editId;
        const char* typed;
        const char* shown;
        std::vector<int> ids;
        const char* arg;
    };
    // Resolution times scale must reach 10000: 300 x 25 is 7500, and 33.4 is the first one-decimal
    // scale that gets there, with 10020. Widths are held to 21600 pixels: 914 mm at 600 dpi are
    // 21591, but at 101 % about 21800, so the width drops to 902. Lengths of 65500 pixels at 400
    // dpi are 4159 mm. An empty ids list means no message, even where the value is corrected, as
    // from 9000 to 7500.
    const Case cases[] = {
        {"100 dpi, scale 50", 100, 100.0, 0, 0, 1165, "50", "100.0", {2501}, "100.0"},
        {"400 dpi, scale 25", 400, 100.0, 0, 0, 1165, "25", "25.0", {}, ""},
        {"300 dpi, scale 25", 300, 100.0, 0, 0, 1165, "25", "33.4", {2501}, "33.4"},
        {"914 mm at 600 dpi", 600, 100.0, 0, 0, 1098, "914", "914", {}, ""},
        {"914 mm at 600 dpi, 101 %", 600, 101.0, 0, 0, 1098, "914", "902", {2505}, "902"},
        {"10000 mm grey", 400, 100.0, 2, 0, 1099, "10000", "4159", {2500}, "4159"},
        {"10000 mm KVD", 400, 100.0, 0, 3, 1099, "10000", "4159", {2508}, "4159"},
        {"9000 mm full colour", 400, 100.0, 3, 0, 1099, "9000", "4159", {2500}, "4159"},
        {"9000 mm full colour, 100 dpi", 100, 100.0, 3, 0, 1099, "9000", "7500", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log outlives a row, so without this BoxIds() would also return the messages of
        // earlier rows.
        testenv::ClearBoxes();
        PageHost h([&](CScanParam& p) {
            p.m_sizeMode = 3;
            p.m_resolution = c.dpi;
            p.m_scale = c.scale;
            p.m_colorMode = c.colorMode;
            p.m_outputType = c.outputType;
        });
        testenv::AnswerAllBoxes(IDOK);
        CPageEdit* edit = Edit(h.page1, c.editId);
        h.TypeAndLeave(edit, QString::fromLatin1(c.typed));
        testenv::AnswerAllBoxes(0);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(testenv::BoxIds(), c.ids);
        if (!c.ids.empty()) {
            // Comparing the whole text also checks the number put into it, which must be the
            // corrected value and not the typed one.
            EXPECT_EQ(BoxTexts().value(0), LoadResString(c.ids[0], QString::fromLatin1(c.arg)));
        }
        // The text expected in the edit doubles as the expected field value, so the display and
        // the block cannot drift apart unnoticed.
        const double value = QString::fromLatin1(c.shown).toDouble();
        if (c.editId == 1165)
            EXPECT_DOUBLE_EQ(h.Block().m_scale, value);
        else if (c.editId == 1098)
            EXPECT_EQ(h.Block().m_customWidth, int(value));
        else
            EXPECT_EQ(h.Block().m_customLength, int(value));
    }
}

TEST_F(PageSetup1Test, ResolutionEditHeldToTheScannerRange) {
    PageHost h;
    CPageEdit* res = Edit(h.page1, 1088);
    auto* standard = h.page1->Ctl<QCheckBox>(1095);
    struct Case {
        const char* typed;
        const char* shown;
        bool standardChecked;
    };
    // The edit takes three characters: "9999" arrives as 999.
    const Case cases[] = {
        {"0", "100", false}, {"9999", "600", false}, {"400", "400", true}, {"399", "399", false}};
    // All rows run on one page, so their order counts: 399 comes last and leaves the check clear,
    // and the click after the loop therefore ticks it. With 400 last the same click would untick
    // it.
    for (const Case& c : cases) {
        h.TypeAndLeave(res, QString::fromLatin1(c.typed));
        EXPECT_EQ(res->text(), QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(h.Block().m_resolution, QString::fromLatin1(c.shown).toInt()) << c.typed;
        EXPECT_EQ(standard->isChecked(), c.standardChecked) << c.typed;
    }
    // Ticking "標準" sets the standard resolution.
    h.Click(standard);
    EXPECT_EQ(res->text(), QStringLiteral("400"));
    EXPECT_EQ(h.Block().m_resolution, 400);
}

TEST_F(PageSetup1Test, OffsetSpinStoresNegativeValues) {
    PageHost h;
    auto* spin = h.page1->Ctl<QAbstractSlider>(1079);
    ASSERT_NE(spin, nullptr);
    // triggerAction steps the control as a user would and emits actionTriggered, which setValue
    // does not. Five steps down from 0 must give -5 in the block and in edit 1020.
    for (int i = 0; i < 5; ++i)
        spin->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(h.Block().m_startOffsetX, -5);
    EXPECT_EQ(Edit(h.page1, 1020)->text(), QStringLiteral("-5"));
    // Typed offsets are held to -999..999 (vertical) when the field is left.
    h.TypeAndLeave(Edit(h.page1, 1006), QStringLiteral("1500"));
    EXPECT_EQ(h.Block().m_startOffsetY, 999);
    EXPECT_EQ(Edit(h.page1, 1006)->text(), QStringLiteral("999"));
}

// Ticking 1105 forces the scale from 150 to 100 and locks 1087, 1148 and 1165, among them the
// scale edit and the button whose dialog sets the scale.
TEST_F(PageSetup1Test, FixedSaveSizeHoldsTheScaleAt100) {
    PageHost h([](CScanParam& p) { p.m_scale = 150.0; });
    auto* fixed = h.page1->Ctl<QCheckBox>(1105);
    h.Click(fixed);
    ASSERT_TRUE(fixed->isChecked());
    EXPECT_EQ(h.Block().m_fixedSaveSizeOn, 1);
    EXPECT_DOUBLE_EQ(h.Block().m_scale, 100.0);
    EXPECT_EQ(Edit(h.page1, 1165)->text(), QStringLiteral("100.0"));
    for (int id : {1087, 1148, 1165})
        EXPECT_FALSE(h.page1->Control(id)->isEnabled()) << id;
    EXPECT_TRUE(h.page1->Control(1074)->isEnabled());
    h.Click(fixed);
    EXPECT_EQ(h.Block().m_fixedSaveSizeOn, 0);
    for (int id : {1087, 1148, 1165})
        EXPECT_TRUE(h.page1->Control(id)->isEnabled()) << id;
    EXPECT_FALSE(h.page1->Control(1074)->isEnabled());
    // Unticking unlocks the controls but does not bring back the earlier 150.
    EXPECT_DOUBLE_EQ(h.Block().m_scale, 100.0);
}

TEST_F(PageSetup1Test, CopyModeOneLeavesOnlyTheFixedSaveSize) {
    PageHost h([](CScanParam& p) {
        p.m_copyMode = 1;
        p.m_fixedSaveSizeOn = 1;
    });
    // Passing true asks for the normal state, not for everything enabled: copy mode 1 still keeps
    // all but two controls off. Passing false below overrules even those two.
    h.page1->EnableControls(true);
    for (QWidget* w : h.page1->ControlList()) {
        const bool expected = w == h.page1->Control(1105) || w == h.page1->Control(1074);
        EXPECT_EQ(w->isEnabled(), expected) << w->objectName().toStdString();
    }
    h.page1->EnableControls(false);
    for (QWidget* w : h.page1->ControlList())
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(PageSetup1Test, CustomSizeRadioRefusesLongRedBlackLengths) {
    TestPageSettings().m_ActionModeSpeed = 0;
    PageHost h([](CScanParam& p) {
        p.m_colorMode = 4;
        p.m_sizeMode = 3;
        p.m_resolution = 100; // 7501 mm stay below 65500 pixels
        p.m_customLength = 7501;
    });
    testenv::ExpectBoxes({IDOK});
    // Custom size is already selected, so this click only has the length checked again. 7501 mm at
    // 100 dpi are about 29500 pixels, so message 2037 comes from the length in millimetres and not
    // from a pixel limit.
    h.Click(h.page1->Control(1101));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2037});
    EXPECT_EQ(testenv::Boxes()[0].request.flags, unsigned(MB_OK));
    EXPECT_EQ(h.Block().m_sizeMode, 3);
    EXPECT_EQ(h.Block().m_customLength, 7501);

    // From another mode the radio switches to custom size without a message.
    testenv::ClearBoxes();
    // The length is still 7501, so the silent switch below shows that the message does not depend
    // on the length alone.
    h.Click(h.page1->Control(1096));
    EXPECT_EQ(h.Block().m_sizeMode, 0);
    h.Click(h.page1->Control(1101));
    EXPECT_EQ(h.Block().m_sizeMode, 3);
    EXPECT_TRUE(testenv::BoxIds().empty());
}

TEST_F(PageSetup1Test, SynchroCutKeepsTheLengthDisabled) {
    PageHost h([](CScanParam& p) { p.m_sizeMode = 3; });
    CPageEdit* length = Edit(h.page1, 1099);
    EXPECT_TRUE(length->isEnabled());
    h.Click(h.page1->Control(1107));
    EXPECT_EQ(h.Block().m_synchroCut, 1);
    EXPECT_FALSE(length->isEnabled());
    // ApplySizeMode and EnableControls(true) could each switch the length back on, custom size
    // being selected, so both are tried while m_synchroCut is 1.
    h.page1->ApplySizeMode();
    EXPECT_FALSE(length->isEnabled());
    h.page1->EnableControls(true);
    EXPECT_FALSE(length->isEnabled());
}

TEST_F(PageSetup1Test, SizeModesSwitchTheirControls) {
    PageHost h;
    struct Case {
        int radio;
        int mode;
        int enabled;
    };
    const Case cases[] = {{1096, 0, 1023}, {1100, 1, 1025}, {1097, 2, 1073}, {1101, 3, 1098}};
    for (const Case& c : cases) {
        h.Click(h.page1->Control(c.radio));
        EXPECT_EQ(h.Block().m_sizeMode, c.mode);
        // All four selectors are checked for each radio, so the one belonging to the previous mode
        // must have been switched off as well.
        for (int id : {1023, 1025, 1073, 1098})
            EXPECT_EQ(h.page1->Control(id)->isEnabled(), id == c.enabled) << c.radio << " " << id;
    }
    // Series lists store their index.
    h.Click(h.page1->Control(1096));
    // The loop ended in custom size, where list 1023 is disabled, so radio 1096 has to be clicked
    // before anything can be chosen from it.
    h.Choose(h.page1->Ctl<QComboBox>(1023), 6);
    EXPECT_EQ(h.Block().m_standardSeries, 6);
    h.Choose(h.page1->Ctl<QComboBox>(1011), 2);
    EXPECT_EQ(h.Block().m_startMethod, 2);
}

TEST_F(PageSetup1Test, SpecificSizeTooWideMovesToAFittingSize) {
    PageHost h([](CScanParam& p) {
        p.m_sizeMode = 2;
        p.m_specificSize = 4;
        p.m_resolution = 600;
        p.m_scale = 200.0;
    });
    EXPECT_EQ(h.Block().m_customWidth, 210);
    testenv::ExpectBoxes({IDOK});
    auto* list = h.page1->Ctl<QComboBox>(1073);
    h.Choose(list, 0); // JIS-A0: 841 mm at 200 % is 39732 pixels
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2505});
    // The text names the widest sheet that would fit, not the chosen one: 21600 pixels at 200 %
    // leave 10800, which at 600 dpi are 457 mm. JIS-A1 with 594 mm is still too wide, so the
    // search ends at entry 2.
    EXPECT_EQ(BoxTexts().value(0), LoadResString(2505, QStringLiteral("457")));
    EXPECT_EQ(list->currentIndex(), 2); // JIS-A2, 420 mm
    EXPECT_EQ(h.Block().m_specificSize, 2);
    EXPECT_EQ(h.Block().m_customWidth, 420);
    EXPECT_EQ(Edit(h.page1, 1098)->text(), QStringLiteral("420"));
}

TEST_F(PageSetup1Test, PaperSizeButtonTakesTheDialogsScale) {
    PageHost h;
    bool driven = false;
    WhenModal([&](QWidget* modal) {
        auto* dlg = qobject_cast<CSheetEnlargeDlg*>(modal);
        // A failed ASSERT leaves only this lambda and not the test, which is why driven is set at
        // its very end and checked after the click.
        ASSERT_NE(dlg, nullptr);
        auto choose = [](QComboBox* box, int index) {
            box->setFocus();
            box->showPopup();
            QAbstractItemView* list = box->view();
            const QModelIndex item = list->model()->index(index, 0);
            // The entry may lie outside the visible part of the popup, and a click at its centre
            // would then miss it.
            list->scrollTo(item);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        };
        // The dialog's lists count differently from list 1073: index 2 is JIS-A1 here and JIS-A2
        // there. Going from 594 mm to 297 mm gives 50 %.
        choose(dlg->OriginalList(), 2); // JIS-A1
        choose(dlg->SaveList(), 4);     // JIS-A3
        EXPECT_EQ(dlg->ScaleEdit()->text(), QStringLiteral("50.0"));
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        driven = true;
    });
    h.Click(h.page1->Control(1087));
    EXPECT_TRUE(driven);
    EXPECT_DOUBLE_EQ(h.Block().m_scale, 50.0);
    EXPECT_EQ(Edit(h.page1, 1165)->text(), QStringLiteral("50.0"));
    EXPECT_TRUE(testenv::BoxIds().empty());
}

TEST_F(PageSetup1Test, EditsLandInTheCsvJobsBlock) {
    PageHost h;
    CScanParam job;
    job.m_resolution = 200;
    h.doc.m_pScanjobParam = &job;
    h.doc.m_csvJobMode = 1;
    // Assigning the pointer and the mode does not refresh the page; the edits show the job's
    // values only after this load.
    h.page1->LoadFromScanParam();
    EXPECT_EQ(Edit(h.page1, 1088)->text(), QStringLiteral("200"));

    h.TypeAndLeave(Edit(h.page1, 1088), QStringLiteral("300"));
    h.TypeAndLeave(Edit(h.page1, 1165), QStringLiteral("120"));
    h.Click(h.page1->Control(1049));
    EXPECT_EQ(job.m_resolution, 300);
    EXPECT_DOUBLE_EQ(job.m_scale, 120.0);
    EXPECT_EQ(job.m_lowSpeed, 1);
    // The document's own block is untouched.
    EXPECT_EQ(h.doc.m_scanParam.m_resolution, 400);
    EXPECT_DOUBLE_EQ(h.doc.m_scanParam.m_scale, 100.0);
    EXPECT_EQ(h.doc.m_scanParam.m_lowSpeed, 0);

    // Back out of CSV job mode, the next edit goes to the document again.
    h.doc.m_csvJobMode = 0;
    // No reload comes first: the target block is looked up at the time of the edit, not remembered
    // from the last load.
    h.TypeAndLeave(Edit(h.page1, 1088), QStringLiteral("500"));
    EXPECT_EQ(h.doc.m_scanParam.m_resolution, 500);
    EXPECT_EQ(job.m_resolution, 300);

    // Page 3 in CSV job mode writes the job's densities.
    h.doc.m_csvJobMode = 1;
    h.page3->LoadFromScanParam();
    h.Type(Edit(h.page3, 1018), QStringLiteral("5"));
    EXPECT_EQ(job.m_colorDensity[1], 5);
    EXPECT_EQ(h.doc.m_scanParam.m_colorDensity[1], 3);
}

TEST_F(PageSetup1Test, CopyStateFromAnotherHost) {
    QMdiArea area;
    area.resize(1000, 900);
    area.show();
    QApplication::setActiveWindow(&area);
    PageHost a({}, &area);
    PageHost b(
        [](CScanParam& p) {
            p.m_resolution = 200;
            p.m_specificSize = 9;
        },
        &area);
    // Host b was built last, so the window of host a is made active before anything is typed into
    // it.
    area.setActiveSubWindow(a.frame);
    a.TypeAndLeave(Edit(a.page1, 1088), QStringLiteral("300"));
    a.TypeAndLeave(Edit(a.page1, 1020), QStringLiteral("12"));
    a.Click(a.page1->Control(1049));
    a.Choose(a.page1->Ctl<QComboBox>(1073), 3);

    b.page1->CopyStateFrom(*a.page1);
    EXPECT_EQ(Edit(b.page1, 1088)->text(), QStringLiteral("300"));
    EXPECT_EQ(Edit(b.page1, 1020)->text(), QStringLiteral("12"));
    EXPECT_TRUE(b.page1->Ctl<QCheckBox>(1049)->isChecked());
    EXPECT_EQ(b.page1->Ctl<QComboBox>(1073)->currentIndex(), 3);
    // Writing into the edits writes no field: the other host's block keeps its own values.
    EXPECT_EQ(b.Block().m_resolution, 200);
    EXPECT_EQ(b.Block().m_startOffsetX, 0);
    EXPECT_EQ(b.Block().m_lowSpeed, 0);
    EXPECT_EQ(b.Block().m_specificSize, 9);

    // The densities and the colour-mode page copy the same way.
    a.Type(Edit(a.page3, 1015), QStringLiteral("6"));
    b.page3->CopyStateFrom(*a.page3);
    EXPECT_EQ(Edit(b.page3, 1015)->text(), QStringLiteral("6"));
    // Check 1014 is copied along with the density: it is cleared in a because 6 is not the default
    // 3, and b shows the same although its block still holds 3.
    EXPECT_FALSE(b.page3->Ctl<QCheckBox>(1014)->isChecked());
    EXPECT_EQ(b.Block().m_colorDensity[0], 3);
    a.Type(Edit(a.page2, 1007), QStringLiteral("4"));
    b.page2->CopyStateFrom(*a.page2);
    EXPECT_EQ(Edit(b.page2, 1007)->text(), QStringLiteral("4"));
    EXPECT_EQ(b.Block().m_quality[0].m_values[IQ_SHARPNESS], 2);
}

TEST_F(PageSetup1Test, TabStaysInsideThePage) {
    PageHost h;
    h.ShowPageOf(h.page1);
    Edit(h.page1, 1088)->setFocus();
    QApplication::processEvents();
    QSet<QWidget*> visited;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // The assertion ends the test at once, since the next key press would otherwise go to a
        // null widget or to a control outside the page.
        ASSERT_TRUE(focus && h.page1->isAncestorOf(focus)) << i;
        visited.insert(focus);
    }
    // Presses that kept bouncing between a few controls would pass the loop above; counting
    // distinct widgets rules that out.
    EXPECT_GT(visited.size(), 10);
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && h.page1->isAncestorOf(focus)) << i;
    }
}
