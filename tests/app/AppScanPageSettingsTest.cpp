// The scan-setting pages read the application object's values through the host it installs.
#include "scanparam/PageHostFixture.h"

#include "app/Velmora4App.h"

#include <gtest/gtest.h>

namespace {

using AppScanPageSettings = PageSetupTest;

} // namespace

TEST_F(AppScanPageSettings, SettingsComeFromTheApplicationObject) {
    CVelmora4App app; // quitting until its start-up ran
    PageHost h;
    SetScanPageSettingsProvider({});
    EXPECT_EQ(CurrentScanPageSettings().m_quitting, 1);
    CPageSetup1 quitting;
    EXPECT_FALSE(quitting.Create(h.host.get()));

    app.m_quitting = 0;
    app.m_scannerInfo.m_minResX = 150;
    app.m_scannerInfo.m_maxResX = 300;
    CPageEdit* res = Edit(h.page1, 1088);
    h.TypeAndLeave(res, QStringLiteral("500"));
    EXPECT_EQ(res->text(), QStringLiteral("300"));
    EXPECT_EQ(h.Block().m_resolution, 300);
    h.TypeAndLeave(res, QStringLiteral("120"));
    EXPECT_EQ(h.Block().m_resolution, 150);
}
