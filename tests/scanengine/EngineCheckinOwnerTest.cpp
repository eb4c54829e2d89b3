// The check-in view as the owner of a session: every page is named by the sheet it takes, the
// session ends when the view has no sheet left, and a sheet scanned again is given back unless a
// later sheet was already read ahead.

#include "PageFixture.h"

#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <algorithm>

using namespace pagetest;

namespace {

using Step = ScriptedPreview::Step;

class EngineCheckinOwner : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        owner.kind = ScanOwnerKind::CheckinView;
        owner.checkinJob = true;
        owner.jobMultipage = false;
        autoStop = false; // only the view ends the session
    }
};

TEST_F(EngineCheckinOwner, SessionEndsWhenTheViewHasNoSheetLeft) {
    owner.sheetsLeft = 2;
    Feed(3);
    RunScan();
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(owner.scannedJobs, 2);
    ASSERT_EQ(owner.takenPages.size(), 2);
    EXPECT_NE(owner.takenPages[0], owner.takenPages[1]);
    EXPECT_EQ(owner.abortedJobs, 0);
    EXPECT_EQ(DefaultScanEngineHost().m_scanning.load(), 0);
    // The view is told that the session ended (its rq9 0), and the check-in view gets no log rows.
    EXPECT_NE(std::find(owner.sysMenu.begin(), owner.sysMenu.end(), 0), owner.sysMenu.end());
    EXPECT_TRUE(owner.rows.empty());
}

TEST_F(EngineCheckinOwner, ScanAgainGivesTheSheetBackUnlessALaterOneWasReadAhead) {
    struct Case {
        const char* name;
        std::deque<Step> steps;
        int aborted;
        std::vector<int> boxes;
    };
    const Case cases[] = {
        {"nothing read ahead", {Step{2, 0}, Step{1, 0}, Step{1, 0}}, 1, {}},
        {"a later sheet read ahead", {Step{2, 2}, Step{1, 0}, Step{1, 0}, Step{1, 0}}, 0, {2041}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        owner.abortedJobs = owner.scannedJobs = 0;
        owner.takenPages.clear();
        owner.sheetsLeft = 2;
        owner.param.m_preview = 1;
        owner.scripted.steps = c.steps;
        Feed(3);
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        EXPECT_EQ(owner.abortedJobs, c.aborted);
        EXPECT_EQ(owner.scannedJobs, 2);
        EXPECT_EQ(DefaultScanEngineHost().m_scanning.load(), 0);
        TearDown();
    }
}

} // namespace
