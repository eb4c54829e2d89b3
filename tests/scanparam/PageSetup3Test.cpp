/*
 * Checks the colour-density page, whose edits and sliders write m_colorDensity or, in full colour,
 * m_colorDensityFull, and whose controls are enabled according to cut rows, colour mode and copy
 * mode.
 */
#include "PageHostFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <gtest/gtest.h>

namespace {

using PageSetup3Test = PageSetupTest;

} // namespace

TEST_F(PageSetup3Test, DensitySetFollowsTheColourMode) {
    PageHost h;
    CPageEdit* red = h.page3->Ctl<CPageEdit>(1015);
    h.Type(red, QStringLiteral("5"));
    EXPECT_EQ(h.Block().m_colorDensity[0], 5);
    EXPECT_FALSE(h.page3->Ctl<QCheckBox>(1014)->isChecked());

    // Full colour chosen on the colour-mode page reloads this page with the other set.
    h.Choose(h.page2->Ctl<QComboBox>(1011), 3);
    // The 3 comes from m_colorDensityFull; the 5 typed before stays behind in m_colorDensity.
    EXPECT_EQ(red->text(), QStringLiteral("3"));
    h.Type(red, QStringLiteral("1"));
    EXPECT_EQ(h.Block().m_colorDensityFull[0], 1);
    EXPECT_EQ(h.Block().m_colorDensity[0], 5);

    // The slider writes the same entry.
    auto* slider = h.page3->Ctl<QAbstractSlider>(1019); // green
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(h.Block().m_colorDensityFull[2], 4);
    EXPECT_EQ(h.page3->Ctl<CPageEdit>(1021)->text(), QStringLiteral("4"));
    EXPECT_EQ(h.Block().m_colorDensity[2], 3);
}

TEST_F(PageSetup3Test, CutRowsAndEnableStates) {
    PageHost h([](CScanParam& p) { p.m_colorCut[1] = 1; });
    for (int id : {1018, 1016, 1017})
        EXPECT_FALSE(h.page3->Control(id)->isEnabled()) << id;
    // Even true must not open the row cut through m_colorCut[1], while 1015, which belongs to
    // entry 0, does open.
    h.page3->EnableControls(true);
    EXPECT_FALSE(h.page3->Control(1018)->isEnabled());
    EXPECT_TRUE(h.page3->Control(1015)->isEnabled());
    // Select checks only in the red-black modes; their states stay.
    EXPECT_FALSE(h.page3->Control(1046)->isEnabled());
    EXPECT_TRUE(h.page3->Ctl<QCheckBox>(1046)->isChecked());

    for (int copyMode : {1, 2}) {
        // The block is changed directly, without the page being told, so the new copy mode takes
        // effect with the next call, where true still enables nothing.
        h.Block().m_copyMode = copyMode;
        h.page3->EnableControls(true);
        for (QWidget* w : h.page3->ControlList())
            EXPECT_FALSE(w->isEnabled()) << copyMode;
    }
    h.Block().m_copyMode = 0;
    // Mode 4 is a red-black mode; the copy mode is back at 0 because 1 or 2 would keep 1046 off.
    h.Block().m_colorMode = 4;
    h.page3->EnableControls(true);
    EXPECT_TRUE(h.page3->Control(1046)->isEnabled());
}
