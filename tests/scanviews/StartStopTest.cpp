/*
 * Clicks the start button of the scan form and checks what the engine, the view, the host and the
 * button show before, during and after a session. A test sets the form's values and its
 * surroundings, clicks, and reads the boxes that testenv recorded. One button both starts and
 * stops, so StopAndCheckIdle, which ends the sessions started here, needs a running session: with
 * none, its click would be a start. The page settings provider and the silence limit are set
 * through free or static functions, so the tests that change them put them back.
 */
#include "ScanStartFixture.h"
#include "platform/StringTable.h"
#include "scanparam/ScanPageSettings.h"
#include "scanviews/ScanStartChecks.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace scanpreftest;

namespace {

class StartStop : public ScanStartFixture {
protected:
    // Needs both the engine's flag and a current thread, so a start that got only halfway counts
    // as not started.
    bool Started() const { return engine.m_scanning.load() != 0 && CScanPrefView::CurrentScanThread(); }
    // Stops the running scan and checks that every stop state is back.
    void StopAndCheckIdle() {
        Click();
        EXPECT_EQ(engine.m_scanning.load(), 0);
        EXPECT_EQ(CScanPrefView::CurrentScanThread(), nullptr);
        EXPECT_EQ(view->m_stopping, 0);
        EXPECT_EQ(view->m_scanOwner, 0);
        EXPECT_EQ(host.m_stopInProgress, 0);
        // The stop flag is already back at 0 here; the recorded maximum still shows that it was
        // raised, and never above 1.
        EXPECT_EQ(host.m_maxStopInProgress, 1);
        EXPECT_TRUE(StartButton()->isEnabled());
        EXPECT_EQ(StartButton()->text(), LoadResString(1027));
        for (int id : {1037, 1038, 1035, 1036, 1040})
            EXPECT_TRUE(view->Control(id)->isEnabled()) << id;
    }
};

TEST_F(StartStop, RefusalsAndLimitsOfTheStartChecks) {
    struct Case {
        const char* name;
        quint64 temp, save;
        std::function<void(StartStop&)> setup;
        // Above 0 the box is matched by its id; with -1 only the start of its text and its error
        // icon are checked.
        int box;          // string id of the refusal (0: none), -1: free text
        QString boxStart; // free text's start
        bool starts;
    };
    // 2^40 bytes lie far above both limits, so a case that lowers one space can only be refused
    // for that one.
    const quint64 big = quint64(1) << 40;
    // The paired cases pin each limit to the byte: 33554431 bytes of work space are refused and
    // 33554432 start; for the save space the step is from 524287 to 524288.
    const std::vector<Case> cases = {
        {"work space one byte short",
         0x2000000 - 1,
         big,
         {},
         -1,
         LoadResString(1009) + QLatin1Char(' '),
         false},
        {"work space exactly enough", 0x2000000, big, {}, 0, {}, true},
        {"save space one byte short", big, 0x80000 - 1, {}, 1024, {}, false},
        {"save space exactly enough", big, 0x80000, {}, 0, {}, true},
        {"folder not writable",
         big,
         big,
         [](StartStop&) { SetFolderWritableProbeForTest([](const QString&) { return false; }); },
         2516,
         {},
         false},
        {"red-black page too long",
         big,
         big,
         [](StartStop& t) {
             t.P().m_colorMode = 4;
             t.P().m_sizeMode = 3;
             t.P().m_customLength = 7501;
             SetScanPageSettingsProvider([] {
                 ScanPageSettings s;
                 s.m_ActionModeSpeed = 0;
                 return s;
             });
         },
         2037,
         {},
         false},
    };
    // The cases share one form, so each round first undoes what the one before may have left:
    // boxes, probe, provider and page values. The case's own setup must come after these resets,
    // or they would wipe it out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        SetFolderWritableProbeForTest({});
        SetScanPageSettingsProvider({});
        P().m_colorMode = 0;
        P().m_sizeMode = 0;
        P().m_customLength = 297;
        SetFreeSpace(c.temp, c.save);
        if (c.setup)
            c.setup(*this);
        Click();
        testenv::AnswerAllBoxes(0);
        const auto& boxes = testenv::Boxes();
        if (c.box == 0) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            if (c.box > 0) {
                EXPECT_EQ(boxes[0].request.stringId, c.box);
            } else {
                EXPECT_TRUE(boxes[0].request.text.startsWith(c.boxStart))
                    << boxes[0].request.text.toStdString();
                // The mask drops the button bits, so only the icon is compared.
                EXPECT_EQ(boxes[0].request.flags & MB_ICONMASK, unsigned(MB_ICONERROR));
            }
        }
        EXPECT_EQ(Started(), c.starts);
        if (c.starts) {
            EXPECT_EQ(StartButton()->text(), LoadResString(1025));
            EXPECT_FALSE(view->Control(1037)->isEnabled());
            StopAndCheckIdle();
        } else {
            // Started() would also be false with the flag set and no thread, so the flag is
            // checked by itself.
            EXPECT_EQ(engine.m_scanning.load(), 0);
            EXPECT_EQ(StartButton()->text(), LoadResString(1027));
        }
    }
    // The last case left its provider installed, and it would otherwise reach the tests that
    // follow.
    SetScanPageSettingsProvider({});
}

TEST_F(StartStop, DuplicateNamesNameBothRowsAndSelectTheLaterOne) {
    QStringList names;
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("p%1.tif").arg(i);
    // The two names differ only in case and must still count as duplicates. Indexes 2 and 7 appear
    // in the message as rows 0003 and 0008, counted from 1.
    names[2] = QStringLiteral("Same.tif");
    names[7] = QStringLiteral("sAME.TIF");
    SetNames(names);
    testenv::ExpectBoxes({IDOK});
    Click();
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::Boxes()[0].request.text,
              LoadResString(3015) + QStringLiteral("\n0003 Same.tif\n0008 sAME.TIF"));
    EXPECT_FALSE(Started());
    const QList<QTreeWidgetItem*> selected = view->NameList()->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(view->NameList()->indexOfTopLevelItem(selected[0]), 7);

    // Multipage output names no single files: no duplicate check.
    testenv::ClearBoxes();
    // The duplicate names are still in the list, so it is this flag alone that lets the start
    // through.
    P().m_multipage = 1;
    Click();
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_TRUE(Started());
    StopAndCheckIdle();
}

TEST_F(StartStop, DoubleClickOnStartDoesNotStopTheNewSession) {
    QTest::mouseClick(StartButton(), Qt::LeftButton);
    ASSERT_TRUE(Started());
    // The second click lands on a disabled button, also when the state timer runs meanwhile.
    QTest::mouseClick(StartButton(), Qt::LeftButton);
    // Runs the timer's work by hand inside the pause; it must not switch the button on early.
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_FALSE(StartButton()->isEnabled());
    EXPECT_TRUE(Started());
    // After the pause the button stops the session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return StartButton()->isEnabled(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(StartButton()->text(), LoadResString(1025));
    EXPECT_TRUE(Started());
    StopAndCheckIdle();
}

TEST_F(StartStop, MissingSaveFolderIsMadeWithItsParentsOnlyOnYes) {
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        // Three levels are missing. After a No even a/b must be absent, which shows that no parent
        // was made before the answer; after a Yes the whole path exists.
        const QString folder = testenv::NewFolder(QStringLiteral("nofolder")) + QStringLiteral("/a/b/c");
        SetSaveFolder(folder);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({answer});
        Click();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1022});
        EXPECT_EQ(QFileInfo(folder).isDir(), answer == IDYES);
        EXPECT_EQ(Started(), answer == IDYES);
        if (answer == IDYES)
            StopAndCheckIdle();
        else
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).path()));
    }
}

TEST_F(StartStop, ClickWhileAnotherSessionStillRunsIsIgnored) {
    const QString f = UsePrintSheetFolder();
    host.m_scanThreadRunning = true;
    Click();
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_FALSE(Started());
    // No marker folder: the click is dropped without leaving anything on the disk, and without a
    // box.
    EXPECT_FALSE(QFileInfo::exists(f + QStringLiteral("/dummy")));
    host.m_scanThreadRunning = false;
}

TEST_F(StartStop, ClickDuringADriverTransferStopsButNeverStarts) {
    // The flag is set while no session runs, so there is nothing to stop, and the click must not
    // turn into a start. With the flag cleared, the same click starts one.
    engine.m_inScannerCall = 1;
    Click();
    EXPECT_EQ(engine.m_scanning.load(), 0);
    EXPECT_EQ(CScanPrefView::CurrentScanThread(), nullptr);
    engine.m_inScannerCall = 0;
    Click();
    ASSERT_TRUE(Started());
    // Waits out the pause after the start, so that the button's state after the timer call below
    // depends on the transfer and not on the pause.
    ASSERT_TRUE(QTest::qWaitFor([&] { return StartButton()->isEnabled(); }, testenv::kWaitDeadlineMs));
    // The scanner transfers a sheet: the button stays on, and the stop is taken at once (the
    // session ends once the sheet in hand is saved).
    engine.m_inScannerCall = 1;
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_TRUE(StartButton()->isEnabled());
    StopAndCheckIdle();
    engine.m_inScannerCall = 0;
}

TEST_F(StartStop, RefusedStartReleasesTheMarkerAndAGoodStartHoldsIt) {
    const QString f = UsePrintSheetFolder();
    const QString marker = f + QStringLiteral("/dummy/dummy");
    // 4096 bytes are below the work space limit of 0x2000000, so this start is refused although
    // the save space is ample.
    SetFreeSpace(0x1000, quint64(1) << 40);
    testenv::ExpectBoxes({IDOK});
    Click();
    EXPECT_FALSE(Started());
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(view->HoldsPrintSheetMarker());

    testenv::ClearBoxes();
    SetFreeSpace(quint64(1) << 40, quint64(1) << 40);
    Click();
    EXPECT_TRUE(testenv::Boxes().empty());
    ASSERT_TRUE(Started());
    EXPECT_EQ(QFileInfo(marker).size(), 1048576);
    CFileLock other;
    EXPECT_FALSE(other.Open(marker, CFileLock::Exclusive));
    // A second marker in the same folder is refused while this one is held.
    CPrintSheetMarker second;
    // The size is read again afterwards because a refused Create must not truncate or rewrite the
    // marker that the view holds.
    EXPECT_FALSE(second.Create(f));
    EXPECT_EQ(QFileInfo(marker).size(), 1048576);

    StopAndCheckIdle();
    // The stop removes the marker's folder as well as the file, and leaves the print sheet folder
    // empty.
    EXPECT_FALSE(QFileInfo::exists(f + QStringLiteral("/dummy")));
    EXPECT_TRUE(QDir(f).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(StartStop, DocumentCannotCloseWhileItsScanRunsOrStops) {
    QAction* closeCommand = nullptr;
    for (QAction* a : frame->systemMenu()->actions())
        if (a->shortcut() == QKeySequence(QKeySequence::Close))
            closeCommand = a;
    ASSERT_NE(closeCommand, nullptr);
    Click();
    ASSERT_TRUE(Started());
    EXPECT_FALSE(doc->CanCloseFrame(frame));
    // Seen from inside the stop's wait: stopping, the stop flag set, the close refused.
    bool refusedWhileStopping = false;
    // Only queued here: it runs when the stop, waiting for the session, lets events through. If
    // the stop did not do so, the flag would stay false and the test would fail.
    QTimer::singleShot(0, view, [&] {
        refusedWhileStopping = view->IsStopping() && host.m_stopInProgress == 1 &&
                               !doc->CanCloseFrame(frame) && !closeCommand->isEnabled();
    });
    StopAndCheckIdle();
    EXPECT_TRUE(refusedWhileStopping);
    EXPECT_TRUE(closeCommand->isEnabled());
    // Clears the unsaved changes, so that they play no part in whether the document may close.
    doc->m_scanParam.MarkSaved();
    doc->SetModifiedFlag(false);
    EXPECT_TRUE(doc->CanCloseFrame(frame));
}

TEST_F(StartStop, StartRowAndHashRules) {
    struct Row {
        const char* text;
        int count, expected;
    };
    // The text counts rows from 1 and the result from 0, held within the list: "2" gives 1, "99"
    // of 3 rows gives 2, and text that is no number gives 0. The result also stops at 9998, even
    // with 20000 rows.
    for (const Row& r : std::vector<Row>{
             {"0", 3, 0}, {"-5", 3, 0}, {"2", 3, 1}, {"99", 3, 2}, {"20000", 20000, 9998}, {"x", 3, 0}})
        EXPECT_EQ(ScanStartRow(QString::fromLatin1(r.text), r.count), r.expected) << r.text;

    auto reference = [](const QByteArray& s) {
        int64_t h = 0;
        // Each step is computed in 64 bits and then cut to 32, which gives the wrap-around without
        // overflowing a signed int. Bytes count as signed: 0xff is -1, and the sign is dropped at
        // the end, giving 1.
        for (char c : s)
            h = int64_t(int32_t(uint32_t(h * 37 + static_cast<signed char>(c))));
        return h < 0 ? int(-h) : int(h);
    };
    EXPECT_EQ(HashFileName(""), 0);
    EXPECT_EQ(HashFileName("a"), 97);
    EXPECT_EQ(HashFileName("ab"), 97 * 37 + 98);
    EXPECT_EQ(HashFileName("\xff"), 1);
    const QByteArray longName("a-very-long-file-name-that-wraps-around.tif");
    EXPECT_EQ(HashFileName(longName), reference(longName));
}

TEST_F(StartStop, ShownStartRowFollowsTheClampedRow) {
    qobject_cast<QLineEdit*>(view->Control(1035))->setText(QStringLiteral("0"));
    Click();
    ASSERT_TRUE(Started());
    // The field shows the row actually used, counted from 1, while m_currentIndex holds the same
    // row as 0.
    EXPECT_EQ(qobject_cast<QLineEdit*>(view->Control(1035))->text(), QStringLiteral("1"));
    EXPECT_EQ(P().m_currentIndex, 0);
    EXPECT_EQ(view->m_scanOwner, 1);
    StopAndCheckIdle();
}

} // namespace

TEST_F(StartStop, StopOfASessionThatNoLongerAnswersIsAbandonedAndTheDocumentCanClose) {
    // A session stuck in a driver call: it ignores the stop and calls the view no more.
    class HungSession : public HeldSession {
    public:
        HungSession(CScanBridge& b, ScanOwnerKind k, std::atomic<int>& endNow)
            : HeldSession(b, k, endNow), m_end(endNow) {}
        int Open() override {
            while (!m_end.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        }

    private:
        // Refers to the fixture's flag, which the thread goes on reading after the stop has given
        // it up; the test therefore waits for the thread to go before it returns.
        std::atomic<int>& m_end;
    };
    // Must be in place before the click, since the start creates the thread that takes its session
    // from this factory.
    CScanPrefView::SetScanThreadSetup([this](CScanThread& t) {
        t.SetSessionFactory(
            [this](CScanBridge& b, ScanOwnerKind k) { return std::make_unique<HungSession>(b, k, endNow); });
    });
    CScanThread::SetStopSilenceLimitForTest(300);
    Click();
    ASSERT_TRUE(Started());
    // Taken before the stop, after which CurrentScanThread() is null. The QPointer turns null once
    // the thread object is deleted, which is what the end of the test waits for.
    const QPointer<CScanThread> abandoned(CScanPrefView::CurrentScanThread());
    testenv::ExpectBoxes({IDOK});
    StopAndCheckIdle();
    CScanThread::SetStopSilenceLimitForTest(0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2051});
    doc->m_scanParam.MarkSaved();
    doc->SetModifiedFlag(false);
    EXPECT_TRUE(doc->CanCloseFrame(frame));
    // When the driver call returns at last, the session ends by itself and its thread goes.
    ASSERT_FALSE(abandoned.isNull());
    endNow = 1;
    bool busy = false;
    WaitWithMessagePump(
        [&] {
            // Qt may hold back a deleteLater() while events are only pumped from a nested wait, so
            // the pending deletions are carried out explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return abandoned.isNull();
        },
        busy, testenv::kWaitDeadlineMs, 20);
    EXPECT_TRUE(abandoned.isNull());
}
