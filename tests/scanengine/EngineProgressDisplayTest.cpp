// Progress a scan shows while pages go into a multipage file: the owner's wait cursor around each
// append and its progress bar over the rows of the page, all carried to the UI thread by the
// bridge.

#include "PageFixture.h"

#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <algorithm>

using namespace pagetest;

namespace {

class ProgressDisplay : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        CSettingsStore().PutInt("Settings", "CreateTIFFMultipageOnScanEnd", 0);
    }
    void TearDown() override {
        owner.doc.ClearMultipageGroups();
        PageTest::TearDown();
    }
};

TEST_F(ProgressDisplay, MultipageAppendShowsWaitCursorAndRowProgressOnTheOwner) {
    owner.param.m_multipage = 1;
    owner.param.m_outputType = 0;   // TIFF written page by page
    owner.param.m_resolution = 200; // A6 pages of some 1165 rows
    Feed(2);
    RunScan();
    ASSERT_TRUE(testenv::BoxIds().empty());
    ASSERT_EQ(owner.rows.size(), 2u);
    ASSERT_TRUE(QFileInfo::exists(saveFolder + QStringLiteral("/Plan.tif")));
    // The wait cursor is on around each of the two appends and never left on.
    EXPECT_EQ(owner.busyCursor, (std::vector<bool>{true, false, true, false}));
    // Each append sets the bar to the page's rows and moves it every 1000 rows. (TestOwner checks
    // that every call ran on the UI thread.)
    ASSERT_GE(owner.progressRanges.size(), 2u);
    for (const auto& [low, high] : owner.progressRanges) {
        EXPECT_EQ(low, 0);
        EXPECT_GT(high, 1000);
    }
    EXPECT_GE(std::count(owner.progress.begin(), owner.progress.end(), 1000), 2);
    EXPECT_EQ(owner.progress.back(), 0);
}

TEST_F(ProgressDisplay, SinglePageScanShowsNoAppendProgress) {
    owner.param.m_multipage = 0;
    Feed(1);
    RunScan();
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_TRUE(owner.busyCursor.empty());
    EXPECT_TRUE(owner.progressRanges.empty());
}

} // namespace
