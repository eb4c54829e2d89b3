// A fault of the band reading through a whole session against the simulated scanner: a cover
// opened while the page was awaited is told without a question, and the next sheet is read and
// saved. (The reading's faults on their own: EnginePageReaderTest.cpp.)

#include "PageFixture.h"

#include "support/TestEnvironment.h"

#include <QFile>

using namespace pagetest;

namespace {

using EngineReadingFaults = PageTest;

} // namespace

TEST_F(EngineReadingFaults, CoverOpenWhileThePageIsAwaitedIsToldWithoutAQuestion) {
    // Whatever button closes the box, sheet 1 is lost and sheet 2 is scanned and saved: the box
    // offers no choice it would then ignore.
    for (const int answer : {IDOK, IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        testenv::ClearBoxes();
        owner.rows.clear();
        owner.param.m_currentIndex = 0;
        for (const QString& f : SavedFiles())
            QFile::remove(saveFolder + "/" + f);
        Feed(2);
        praxssim::AddScriptedResult({"zscGetScanResult", 0, 1, ZSC_ERR_IIT_MEDIUMERROR, 0x2049000});
        testenv::AnswerAllBoxes(answer);
        RunScan();
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        EXPECT_EQ(testenv::Boxes()[0].request.stringId, 1033);
        EXPECT_NE(testenv::Boxes()[0].request.flags & MB_YESNO, unsigned(MB_YESNO)) << "asked a question";
        EXPECT_EQ(SavedFiles(), QStringList{"page001.tif"});
        ASSERT_EQ(owner.rows.size(), 1u);
        EXPECT_EQ(owner.rows[0].pageResult, 0);
        EXPECT_EQ(praxssim::SheetsInFeeder(), 0);
        praxssim::ClearScriptedResults();
    }
}
