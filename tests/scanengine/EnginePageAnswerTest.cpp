// Confirmation of pages within whole scans while the scanner reads ahead: the user's stop and the
// view's, the preview saved once the next sheet is read, the last name row, and how every session
// ends for its owner. (The hand-over's own cases, the answers and corrections of a page, are
// EnginePageHandOver's.)

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

using namespace pagetest;

namespace {

using EnginePageAnswers = PageTest;

using Step = ScriptedPreview::Step;

// Tests compare this count before and after a scan, so files already in the folder do not matter.
QStringList WorkFiles() {
    return QDir(GetLogWorkPath()).entryList({"vl*"}, QDir::Files);
}

} // namespace

TEST_F(EnginePageAnswers, StopOnAPageHandsNothingReadAheadOver) {
    // Answer 300, and the view's stop while the page waits, end the same way.
    for (const bool viewStop : {false, true}) {
        SCOPED_TRACE(viewStop ? "view's stop" : "answer 300");
        // The framework has already run SetUp once for the test. Running it again gives each
        // ending a fresh start, while the rows and the preview's show count are reset by hand.
        SetUp();
        owner.rows.clear();
        owner.param.m_preview = 1;
        owner.param.m_currentIndex = 5;
        Feed(3);
        if (viewStop) {
            onSleep = [this](int64_t) {
                // Both conditions are needed: the stop has to come while the page is waiting in
                // the preview and at least one later page has already been read. Otherwise there
                // would be nothing read ahead to drop.
                if (owner.doc.m_readAheadCount.load() >= 1 && DefaultScanEngineHost().m_previewWaiting.load())
                    DefaultScanEngineHost().m_scanning = 0;
            };
        } else {
            onSleep = nullptr;
            owner.scripted.steps = {Step{300, 1}};
        }
        // Taken anew in each pass, because the first pass may leave its shown page's file behind.
        const int workBefore = WorkFiles().size();
        RunScan();
        EXPECT_TRUE(testenv::BoxIds().empty());
        // The index steps back by one, from 5 to 4, although no page was saved.
        EXPECT_EQ(owner.param.m_currentIndex, 4);
        EXPECT_TRUE(SavedFiles().isEmpty());
        EXPECT_TRUE(owner.rows.empty());
        // Of the three sheets fed, only the first reaches the preview.
        EXPECT_EQ(owner.scripted.shows, 1);
        EXPECT_EQ(owner.doc.m_readAheadCount.load(), 0);
        // Only the shown page's file stays; the pages read ahead are removed.
        EXPECT_LE(WorkFiles().size(), workBefore + 1) << "pages read ahead were left behind";
        EXPECT_EQ(owner.sysMenu.back(), 0);
        owner.scripted.shows = 0;
        onSleep = nullptr;
    }
}

TEST_F(EnginePageAnswers, AutosaveSavesTheShownPageOnceTheNextSheetIsRead) {
    owner.param.m_preview = 1;
    DefaultScanEngineHost().m_settings.autosavePreview = 1;
    Feed(2);
    // Since the first step gives no answer, only the autosave can end page 1's wait. The second
    // step answers page 2, which is why exactly one RequestSave is expected for two saved files.
    owner.scripted.steps = {Step{-1, 99}, Step{1, 0}}; // page 1 is never answered by the user
    RunScan();
    const auto& calls = owner.scripted.calls;
    ASSERT_EQ(std::count(calls.begin(), calls.end(), "RequestSave"), 1);
    EXPECT_EQ(SavedFiles(), (QStringList{"page001.tif", "page002.tif"}));
    EXPECT_EQ(owner.rows.size(), 2u);
}

TEST_F(EnginePageAnswers, LastNameUsedEndsWith2119AfterStopBeforeTheEndOfScan) {
    owner.param.m_nameCount = 2;
    // The index counts from 0, so 1 is the last of the two names. The first sheet is saved as
    // page002.tif, no name is left for the second, and that sheet stays in the feeder.
    owner.param.m_currentIndex = 1;
    Feed(2);
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119});
    // The two counts bracket the message: none shown when the scanner is stopped, one by the time
    // the end of scan is reported.
    EXPECT_EQ(owner.boxesAtStop, 0u) << "2119 came before the scanner was stopped";
    EXPECT_EQ(owner.boxesAtScanFinished, 1u) << "2119 came after the end of scan";
    EXPECT_EQ(SavedFiles(), QStringList{"page002.tif"});
    EXPECT_EQ(praxssim::SheetsInFeeder(), 1);
    EXPECT_EQ(owner.events.back(), "RQ9(0)");
}

TEST_F(EnginePageAnswers, EveryEndingSendsRq9ZeroLast) {
    struct Case {
        const char* name;
        ScanOwnerKind kind;
        bool cancelled;
        // Only the end of the event list is compared, so whatever a session reports earlier does
        // not affect the case.
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {"scan settings", ScanOwnerKind::SettingsView, false, {"OnScanFinished", "TerminateScan", "RQ9(0)"}},
        {"colour copy",
         ScanOwnerKind::ColourCopyView,
         false,
         {"SendCopiesToHotFolder", "TerminateScan", "RQ9(0)"}},
        {"calibration", ScanOwnerKind::Calibration, false, {"RQ9(2)", "RQ9(3)", "RQ9(0)"}},
        {"cancelled calibration", ScanOwnerKind::Calibration, true, {"RQ9(1)", "RQ9(0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        owner.events.clear();
        owner.sysMenu.clear();
        owner.kind = c.kind;
        owner.cancelled = c.cancelled;
        owner.param.m_saveScans = 1;
        // Starts as true so that an analysis that never runs fails the check below, just as one on
        // the UI thread does.
        std::atomic<bool> analysedOnUi{true};
        QString analysed;
        // The callback writes to locals of this pass, and the next pass replaces it before
        // scanning again.
        owner.analysis = [&](const QString& chart, QString* profile) {
            analysedOnUi = QThread::currentThread() == QCoreApplication::instance()->thread();
            analysed = chart;
            *profile = "/profiles/scanner.icc";
            return 0;
        };
        RunScan();
        // Must hold before the tail is cut out: with fewer events than the tail has, the start
        // iterator would lie before the beginning of the list.
        ASSERT_GE(owner.events.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(owner.events.end() - c.tail.size(), owner.events.end()), c.tail);
        if (c.kind == ScanOwnerKind::Calibration && !c.cancelled) {
            EXPECT_FALSE(analysedOnUi.load()) << "the chart analysis ran on the UI thread";
            EXPECT_FALSE(analysed.isEmpty());
        }
        if (c.cancelled) {
            // The whole list is compared, which works because it was cleared after SetUp.
            EXPECT_EQ(owner.sysMenu, (std::vector<int>{1, 0}));
        }
    }
}
