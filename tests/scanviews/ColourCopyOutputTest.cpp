// Colour copies started from the colour copy window run the real engine against the simulated
// scanner: pages go to the hot folder one by one, or as sorted and reversed sets at the end of the
// scan, and the kept set can be sent again through the output queue.
#include "scanviews/ColourCopyOutput.h"
#include "ColourCopyFixture.h"
#include "IccTestFiles.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/FormatSettings.h"
#include "outputcore/LprPrint.h"
#include "support/TestEnvironment.h"

#include <QProcess>

using namespace colourcopytest;

namespace {

const QString kSent = QStringLiteral("送信成功");
const QString kFailed = QStringLiteral("送信失敗");
const QString kHeld = QStringLiteral("送信保留");
const QString kSaved = QStringLiteral("保存成功");

// The verdict is xmllint's exit code. If the program can't be started or runs past the deadline,
// waitForFinished returns false, so a missing xmllint makes the ticket checks fail instead of
// passing unnoticed.
bool XmlIsWellFormed(const QString& file) {
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
    return lint.waitForFinished(testenv::kWaitDeadlineMs) && lint.exitStatus() == QProcess::NormalExit &&
           lint.exitCode() == 0;
}

QStringList Repeat(const QString& text, int n) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << text;
    return list;
}

// The files the colour copy leaves in the work folder (private copies and derived sets).
QStringList WorkLeftovers() {
    return QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files);
}

// Adds to the shared fixture a tools folder and an emptied work folder, so that whatever
// WorkLeftovers finds was left by the running test.
class ColourCopyOutput : public ColourCopyFixture {
protected:
    void SetUp() override {
        ColourCopyFixture::SetUp();
        CFormatSettings f = GetFormatSettings();
        f.toolsFolder = testenv::InstallDir() + QStringLiteral("/tools");
        SetFormatSettings(f);
        DeleteFolderTree(GetTempWorkPath());
    }
    void TearDown() override {
        // Cleared here and not only in the tests, because an ASSERT that returns early would
        // otherwise leave the hook failing copies in later tests.
        SetCopyWriteHookForTest(nullptr);
        ColourCopyFixture::TearDown();
    }
    // A fresh save folder and hot folder for each scan of a table.
    void FreshFolders() {
        saveFolder = testenv::NewFolder(QStringLiteral("save"));
        QDir(hot).removeRecursively();
        hot = NewHotFolder(QStringLiteral("hot"));
        // The row holds the folder path as fixed text, so it must be written again whenever the
        // hot folder is made anew.
        host.m_hotFolders[0] = HotFolderRow(hot, QStringLiteral("カラー1"));
        // The send records start empty for each scan, so a case can compare their count with its
        // own number of sends. The view's result log is not cleared here and keeps growing.
        sent.clear();
        resultsAtSend.clear();
    }
    QStringList FourNames() {
        return {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p4")};
    }
};

TEST_F(ColourCopyOutput, FullColourPagesGoOutDuringTheScanConvertedWithTheFolderProfile) {
    const QString profile = testenv::NewFolder(QStringLiteral("profiles")) + QStringLiteral("/wide.icc");
    ASSERT_TRUE(icctest::WriteRgbProfile(profile));
    queue.m_name = QStringLiteral("wide");
    queue.m_path = profile;
    // The row carries only a profile name. The queue turns it into a path when it equals m_name
    // and returns an empty path for any other name, so both must be "wide".
    CopyToFixed(host.m_hotFolders[0].iccfilename, QStringLiteral("wide"));
    P().m_colorMode = 3;
    P().m_copyMode = 0; // scan only, with the view's colour mode
    cms->UpdateColorModeControls();
    // Saving is on because the saved files serve below as the unconverted pages from which the
    // expected colours are computed.
    SetUpScan({QStringLiteral("a"), QStringLiteral("b")}, true);
    SetCopies(2);
    // Two colour photographs, 80 x 60 mm at 100 dpi.
    std::vector<praxssim::SheetDescription> feeder;
    // The page size follows from the photograph: 80 / 25.4 * 100 gives 315 pixels and 60 / 25.4 *
    // 100 gives 236.
    for (int i = 0; i < 2; ++i) {
        const QString photo = testenv::NewFolder(QStringLiteral("photo")) + QStringLiteral("/photo.tif");
        ASSERT_TRUE(
            fixtures::WriteTiff(photo, {fixtures::MakePage(fixtures::Kind::Rgb, 315, 236, 1, i + 1, 100)}));
        praxssim::SheetDescription s;
        s.name = "photo";
        s.imagePath = QFile::encodeName(photo).toStdString();
        s.imageDpi = 100;
        feeder.push_back(s);
    }
    Feed(feeder);

    ASSERT_TRUE(ScanToTheEnd());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119});

    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].copies, 2);
        EXPECT_EQ(sent[i].collateLines, 0);
        // Record fills this list only when it runs on the UI thread, so an empty list fits a send
        // made by the scan thread.
        EXPECT_TRUE(resultsAtSend[i].isEmpty()) << "sent by the scan thread as the page was scanned";
    }
    const QStringList pages = Arrived(hot, ".tif");
    const QStringList tickets = Arrived(hot, ".xml");
    ASSERT_EQ(pages.size(), 2) << pages.join(u' ').toStdString();
    ASSERT_EQ(tickets.size(), 2);
    // Arrived sorts by name, so entry 0 belongs to page "a" and entry 1 to page "b", for the page
    // files and the tickets alike.
    for (int i = 0; i < 2; ++i) {
        const QString name = i == 0 ? QStringLiteral("a") : QStringLiteral("b");
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(pages[i].startsWith(name + u'-'));
        const icctest::ReadBack arrived = icctest::ReadTiff(hot + u'/' + pages[i], 0);
        ASSERT_TRUE(arrived.ok);
        EXPECT_EQ(arrived.compression, 32773); // PackBits
        EXPECT_EQ(arrived.samples, 3);
        EXPECT_EQ(arrived.photometric, 2); // RGB
        const icctest::ReadBack scanned =
            icctest::ReadTiff(saveFolder + u'/' + name + QStringLiteral(".tif"), 0);
        ASSERT_TRUE(scanned.ok);
        ASSERT_EQ(scanned.samples, 3);
        // The expected pixels come from a separate Little CMS conversion of the saved scan,
        // followed by the same whitening as the output. For example, 251, 248, 229 becomes 255,
        // 255, 255, while 250, 248, 229 stays because its first value is not above 250.
        std::vector<uint8_t> expected = icctest::LcmsConvert(profile, TYPE_RGB_8, scanned.pixels);
        ASSERT_FALSE(expected.empty());
        // The conversion of the output turns what comes out almost white into paper white.
        for (size_t k = 0; k + 2 < expected.size(); k += 3)
            if (expected[k] > 250 && expected[k + 1] > 247 && expected[k + 2] > 228)
                expected[k] = expected[k + 1] = expected[k + 2] = 255;
        // Without this check, a profile that changed nothing would let the next comparison pass
        // even if no conversion had taken place.
        EXPECT_NE(expected, scanned.pixels); // the profile changes the colours
        EXPECT_TRUE(arrived.pixels == expected);
        const QString ticket = hot + u'/' + tickets[i];
        EXPECT_TRUE(XmlIsWellFormed(ticket));
        const QByteArray text = testenv::ReadFileBytes(ticket);
        EXPECT_TRUE(text.contains("<copies>2</copies>"));
        // A page sent on its own has collateLines 0, and its ticket then has neither element. The
        // sets of the next test have collateLines 1 and carry both.
        EXPECT_FALSE(text.contains("<collate>"));
        EXPECT_FALSE(text.contains("<reverse>"));
    }
    // A row shows the send result, a slash and the save result. With saving off, only the send
    // result appears.
    EXPECT_EQ(ResultColumn(), Repeat(kSent + u'/' + kSaved, 2));
    EXPECT_EQ(queue.OutputHoldCount(), 0);
}

TEST_F(ColourCopyOutput, SortedAndReversedSetsGoOutAsWholeSetsAtTheEndOfTheScan) {
    // Sorting repeats the whole set, so 3 copies become 3 sends of 1 copy each. Reversing alone
    // needs one file, so 2 copies stay a single send with a copy count of 2. With both switches,
    // the reversed set is sent twice with 1 copy each.
    struct Case {
        const char* what;
        bool collate, reverse;
        int copies;
        int sends;
        int copiesEach;
        bool reversed;
    } cases[] = {
        {"sort", true, false, 3, 3, 1, false},
        {"reverse", false, true, 2, 1, 2, true},
        {"sort and reverse", true, true, 2, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshFolders();
        testenv::ClearBoxes();
        // Sort and reverse work in black-and-white only, so the colour mode and its controls are
        // set before SetSwitches ticks them.
        P().m_colorMode = 0;
        cms->UpdateColorModeControls();
        SetUpScan(FourNames(), true);
        SetSwitches(c.collate, c.reverse);
        SetCopies(c.copies);
        Feed(4);

        ASSERT_TRUE(ScanToTheEnd());
        ASSERT_EQ(int(sent.size()), c.sends);
        // While the set went out the rows still waited for it; afterwards they show the result.
        // (The rows of the table's earlier scans come first.)
        EXPECT_EQ(resultsAtSend.front().mid(resultsAtSend.front().size() - 4),
                  Repeat(kHeld + u'/' + kSaved, 4));
        // The log still holds the rows of earlier cases, so only the last four, one for each sheet
        // of this scan, are compared.
        EXPECT_EQ(ResultColumn().mid(ResultColumn().size() - 4), Repeat(kSent + u'/' + kSaved, 4));

        // The staged set is in scan order and kept for re-copy; every page differs.
        const QString staging = GetHotFolderTempMultipagePath();
        EXPECT_EQ(cms->CopyFilePath(), staging);
        const std::vector<fixtures::ReadPage> scanOrder = Pages(staging);
        ASSERT_EQ(scanOrder.size(), 4u);
        // Neighbouring pages must differ, or a set in the wrong order could still match the scan
        // order below.
        for (int i = 1; i < 4; ++i)
            ASSERT_NE(scanOrder[i].pixels, scanOrder[i - 1].pixels);
        for (const SentJob& s : sent) {
            EXPECT_EQ(s.copies, c.copiesEach);
            EXPECT_EQ(s.collateLines, 1);
            EXPECT_EQ(s.pages, 4);
            ASSERT_EQ(s.content.size(), 4u);
            // In a reversed set, page k must equal scanned page 3 - k: the first page sent is the
            // fourth scanned, and the last sent is the first scanned.
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(s.content[k].pixels == scanOrder[c.reversed ? 3 - k : k].pixels) << "page " << k;
        }
        const QStringList tickets = Arrived(hot, ".xml");
        EXPECT_EQ(tickets.size(), c.sends);
        EXPECT_EQ(Arrived(hot, ".tif").size(), c.sends);
        for (const QString& t : tickets) {
            EXPECT_TRUE(XmlIsWellFormed(hot + u'/' + t));
            const QByteArray text = testenv::ReadFileBytes(hot + u'/' + t);
            // Both elements are expected whichever switch is on, even when only one of them is
            // ticked.
            EXPECT_TRUE(text.contains("<collate>") && text.contains("<reverse>"));
            EXPECT_TRUE(text.contains(QStringLiteral("<copies>%1</copies>").arg(c.copiesEach).toUtf8()));
        }
        // The reversed set and the private copies are gone.
        EXPECT_EQ(WorkLeftovers(), QStringList());
        EXPECT_EQ(queue.OutputHoldCount(), 0);
    }
}

TEST_F(ColourCopyOutput, WithoutSortOrReverseEachPageGoesOutAtOnceAndTheEndSendsNothing) {
    P().m_colorMode = 0;
    cms->UpdateColorModeControls();
    SetUpScan(FourNames(), false);
    SetCopies(3);
    Feed(4);

    ASSERT_TRUE(ScanToTheEnd());
    // Four pages make four sends, and the 3 copies travel as a number in each job instead of as
    // repeated sends.
    ASSERT_EQ(sent.size(), 4u);
    for (const SentJob& s : sent) {
        EXPECT_EQ(s.copies, 3);
        EXPECT_EQ(s.collateLines, 0);
        EXPECT_EQ(s.content.size(), 1u);
    }
    EXPECT_EQ(ResultColumn(), Repeat(kSent, 4));
    // SetUp removes the staging file, so finding one here would mean that this scan had staged its
    // pages.
    EXPECT_FALSE(QFileInfo::exists(GetHotFolderTempMultipagePath()));
    // "保存する" off: nothing was saved.
    EXPECT_EQ(QDir(saveFolder).entryList(QDir::Files), QStringList());
}

TEST_F(ColourCopyOutput, AFailedSendOfTheSetMarksEveryHeldRowFailed) {
    int calls = 0;
    engine.m_hotFolderSend = [&](const hotFolderServerList& folder, ftpQueryList& job) {
        Record(job);
        // The first send reports a failed copy and removes the job's file without passing it on,
        // so only the second of the two sorted sets can reach the hot folder.
        if (++calls == 1) {
            QFile::remove(job.FileToSend());
            return int(OutputHotFolderCopyFailed);
        }
        return SendToHotFolder(folder, job, &queue);
    };
    P().m_colorMode = 0;
    cms->UpdateColorModeControls();
    SetUpScan({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, true);
    SetSwitches(true, false);
    SetCopies(2);
    Feed(3);

    ASSERT_TRUE(ScanToTheEnd());
    EXPECT_EQ(calls, 2); // the second set still went out
    EXPECT_EQ(Arrived(hot, ".tif").size(), 1);
    // The rows belong to the set as a whole: one failed send marks all three failed, although the
    // other set arrived. Their save result is not affected.
    EXPECT_EQ(ResultColumn(), Repeat(kFailed + u'/' + kSaved, 3));
    for (const scanLogList& row : cms->m_logRows)
        EXPECT_EQ(row.scanValue, 0);
    EXPECT_EQ(queue.OutputHoldCount(), 0);
}

TEST_F(ColourCopyOutput, AStagingCopyThatFailsReleasesTheHoldAndLaterJobsStillGoOut) {
    P().m_colorMode = 0;
    cms->UpdateColorModeControls();
    SetUpScan({QStringLiteral("a"), QStringLiteral("b")}, false);
    SetSwitches(true, false);
    SetCopies(2);
    Feed(2);
    // Every copy of the batch fails (the pages reach the staging file by appending).
    SetCopyWriteHookForTest([](const QString&, qint64) { return false; });

    ASSERT_TRUE(ScanToTheEnd());
    // A job is handed to the sender only after its copy has been made, so with every copy failing
    // the sender is never called. The held rows must still end as failed and the hold count must
    // return to zero.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ResultColumn(), Repeat(kFailed, 2));
    EXPECT_EQ(queue.OutputHoldCount(), 0);
    EXPECT_EQ(WorkLeftovers(), QStringList());

    // The kept set can be sent again once copies work: the jobs reach the queue whole.
    SetCopyWriteHookForTest(nullptr);
    // The staged file outlived the failed batch, so re-copy works from it without a new scan. Its
    // jobs are looked for in the output queue, not in the list of recorded sends.
    cms->OnRecopy();
    EXPECT_EQ(queue.OutputHoldCount(), 0);
    std::lock_guard<std::mutex> lock(queue.m_outputLock);
    // Two sorted copies of a two-page set give two jobs, each with both pages and a copy count of
    // 1.
    ASSERT_EQ(queue.m_outputQueue.size(), 2u);
    for (const ftpQueryList& job : queue.m_outputQueue) {
        EXPECT_EQ(job.copies, 1);
        EXPECT_EQ(fixtures::TiffPageCount(job.FileToSend()), 2);
    }
}

TEST_F(ColourCopyOutput, RecopyQueuesTheKeptSetAsTheSwitchesSay) {
    // A kept set of three different pages.
    std::vector<fixtures::Page> pages;
    // The pages are 40, 48 and 56 pixels wide, so a page in the wrong place can't compare equal.
    for (int i = 0; i < 3; ++i)
        pages.push_back(fixtures::MakePage(fixtures::Kind::Bilevel, 40 + 8 * i, 30, 4, i + 1));
    // Each inner list names the pages of one job. Without switches every page is its own job with
    // 4 copies, sorting gives 4 whole sets of 1 copy, and reversing gives one set with 4 copies. A
    // single page stays one job with 4 copies even with both switches on.
    struct Case {
        const char* what;
        int pages;
        bool collate, reverse;
        std::vector<std::vector<int>> jobs; // the pages of each job's file, in order
        int copiesEach;
    } cases[] = {
        {"one page with both switches", 1, true, true, {{0}}, 4},
        {"three pages, neither switch", 3, false, false, {{0}, {1}, {2}}, 4},
        {"three pages, sort", 3, true, false, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1},
        {"three pages, reverse", 3, false, true, {{2, 1, 0}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString kept = testenv::NewFolder(QStringLiteral("kept")) + QStringLiteral("/set.tif");
        ASSERT_TRUE(
            fixtures::WriteTiff(kept, std::vector<fixtures::Page>(pages.begin(), pages.begin() + c.pages)));
        // Handing the view a ready file takes the place of a scan, so the case depends on the
        // re-copy alone.
        cms->SetCopyFilePath(kept);
        P().m_colorMode = 0;
        cms->UpdateColorModeControls();
        SetSwitches(c.collate, c.reverse);
        SetCopies(4);
        {
            // The block gives the lock back before OnRecopy adds to the same queue. A std::mutex
            // can't be taken twice by one thread, so holding it across a call that locks it would
            // hang the test.
            std::lock_guard<std::mutex> lock(queue.m_outputLock);
            queue.m_outputQueue.clear();
        }

        cms->OnRecopy();
        std::lock_guard<std::mutex> lock(queue.m_outputLock);
        ASSERT_EQ(queue.m_outputQueue.size(), c.jobs.size());
        for (size_t j = 0; j < c.jobs.size(); ++j) {
            const ftpQueryList& job = queue.m_outputQueue[j];
            EXPECT_EQ(job.copies, c.copiesEach);
            // Re-copy sets collateLines to 1 even with neither switch on, unlike single pages sent
            // during a scan, which have 0.
            EXPECT_EQ(job.collateLines, 1);
            EXPECT_EQ(FromFixed(job.hotFolder.serverPath), hot);
            const std::vector<fixtures::ReadPage> got = Pages(job.FileToSend());
            ASSERT_EQ(got.size(), c.jobs[j].size());
            // The job's list gives the source page: for the reversed set {2, 1, 0}, the first page
            // in the file must equal pages[2].
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(got[k].pixels, pages[size_t(c.jobs[j][k])].pixels) << "job " << j << " page " << k;
        }
        EXPECT_TRUE(QFileInfo::exists(kept)); // the kept set stays for the next re-copy
        EXPECT_EQ(queue.OutputHoldCount(), 0);
    }
    // A hot folder no row names any more: nothing is queued.
    host.m_hotFolders.assign(100, hotFolderServerList{});
    {
        std::lock_guard<std::mutex> lock(queue.m_outputLock);
        queue.m_outputQueue.clear();
    }
    // The view still has the kept file of the last case, so the empty queue comes from the cleared
    // hot folder rows and not from a missing set.
    cms->OnRecopy();
    std::lock_guard<std::mutex> lock(queue.m_outputLock);
    EXPECT_TRUE(queue.m_outputQueue.empty());
}

TEST_F(ColourCopyOutput, ACopyOfTheSetThatFailsSkipsOnlyItsSendAndFailsTheBatch) {
    const QString staged = testenv::NewFolder(QStringLiteral("staged")) + QStringLiteral("/set.tif");
    ASSERT_TRUE(fixtures::WriteTiff(staged, {fixtures::MakePage(fixtures::Kind::Bilevel, 30, 20, 4, 1),
                                             fixtures::MakePage(fixtures::Kind::Bilevel, 40, 24, 4, 2)}));
    ftpQueryList model;
    std::memset(&model, 0, sizeof model);
    model.hotFolder = host.m_hotFolders[0];
    model.SetNamePath(QStringLiteral("copy.tif"));
    // The private copy and the first copy of the set are made; every attempt of the second copy
    // (ten) fails.
    static std::atomic<int> writes;
    // The counter is static because the hook stays installed until TearDown, after this body has
    // ended, and because a lambda without captures can still reach it.
    writes = 0;
    SetCopyWriteHookForTest([](const QString&, qint64) {
        // Write 1 is the private copy and write 2 the first set. Writes 3 to 12 are the ten
        // failing attempts at the second set, and write 13 makes the third.
        const int n = ++writes;
        return n < 3 || n > 12;
    });
    std::vector<int> sends;
    const int result =
        SendCopySet(staged, model, 3, true, false, [&](const hotFolderServerList& f, ftpQueryList& job) {
            // The pages are counted before SendToHotFolder is called, because that call consumes
            // the file.
            sends.push_back(fixtures::TiffPageCount(job.FileToSend()));
            return SendToHotFolder(f, job, &queue);
        });
    // One missing copy is enough for the batch to report failure, even though the two sends that
    // were made reached the hot folder.
    EXPECT_EQ(result, int(OutputHotFolderCopyFailed));
    EXPECT_EQ(sends, (std::vector<int>{2, 2})); // the third copy still went out
    EXPECT_EQ(Arrived(hot, ".tif").size(), 2);
    EXPECT_EQ(WorkLeftovers(), QStringList());
    // Cleaning up covers the private copy and the derived sets, never the staged set itself, which
    // is needed for a later re-copy.
    EXPECT_TRUE(QFileInfo::exists(staged));
}

TEST_F(ColourCopyOutput, TheJobOwnerIsTheChosenOwnerCutAtACharacterBoundary) {
    const QString kept = testenv::NewFolder(QStringLiteral("kept")) + QStringLiteral("/set.tif");
    ASSERT_TRUE(fixtures::WriteTiff(kept, {fixtures::MakePage(fixtures::Kind::Grey, 20, 20, 1, 1)}));
    // The name takes 90 bytes in UTF-8. The expected 13 characters take 39 bytes and a 14th would
    // need 42, so the cut falls between whole characters and never inside one.
    const QString longName = QString(30, QChar(0x8A2D)); // 30 characters of 3 bytes each
    host.m_ownerNames = {longName};
    struct Case {
        const char* what;
        int index;
        QString owner;
    } cases[] = {{"no owner chosen", -1, QString()}, {"a long owner name", 0, QString(13, QChar(0x8A2D))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The view from SetUp was made while the host still had the fixture's two owner names, so
        // each case opens a new one after the change. The kept file has to be set again on that
        // new view.
        NewColourCopyDocument();
        cms->SetCopyFilePath(kept);
        // Index -1 leaves a QComboBox with no current item, which must give an empty owner, not
        // the first name in the list.
        Combo(1049)->setCurrentIndex(c.index);
        {
            std::lock_guard<std::mutex> lock(queue.m_outputLock);
            queue.m_outputQueue.clear();
        }
        cms->OnRecopy();
        std::lock_guard<std::mutex> lock(queue.m_outputLock);
        ASSERT_EQ(queue.m_outputQueue.size(), 1u);
        EXPECT_EQ(queue.m_outputQueue[0].OwnerName(), c.owner);
    }
}

} // namespace
