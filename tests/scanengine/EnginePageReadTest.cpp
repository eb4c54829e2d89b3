// Band reading through a whole session: a jammed sheet loses only its own page, and the session
// goes on with the next sheets. (The reading on its own: EnginePageReaderTest.cpp.)

#include "PageFixture.h"

#include "support/TestEnvironment.h"

using namespace pagetest;

namespace {

using EnginePageRead = PageTest;

} // namespace

TEST_F(EnginePageRead, JamLosesOnlyItsSheet) {
    praxssim::SheetFaults jam;
    jam.jamAtBand = 1;
    Feed(3, jam);
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1035});
    EXPECT_EQ(SavedFiles(), (QStringList{"page001.tif", "page002.tif"}));
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_EQ(owner.rows[0].pageResult, 0);
    EXPECT_EQ(owner.rows[1].pageResult, 0);
    EXPECT_EQ(praxssim::SheetsInFeeder(), 0);
}
