// Delivery of checked-in sheets: result files, information files, queued print copies, the
// overwrite question and the failures that must leave earlier files whole.
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCheckinDelivery.h"
#include "docparts/DocPartsHost.h"
#include "outputcore/OutputQueue.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

// A 1-bit page as the scanner leaves it.
QString WritePage(const QString& path, int rows = 8) {
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
    // The height is what makes pages differ: ScanAll passes 8, 9 and 10 rows, so the files of
    // different sheets are never byte for byte equal.
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Sixteen pixels at one bit each fill exactly two bytes. With MINISWHITE a set bit is black,
    // so each row has four black, eight white and four black pixels.
    unsigned char row[2] = {0xF0, 0x0F};
    for (int r = 0; r < rows; ++r)
        TIFFWriteScanline(t, row, r, 0);
    // Closing writes the TIFF directory, so the page can be read only after this call.
    TIFFClose(t);
    return path;
}

// Holds a job of four rows, the list collected from it and an output queue whose entries are
// recorded. A test usually adjusts the template, calls ScanAll to fill the list, runs
// ProcessCheckinJobs and then checks files, row status, message boxes and queued entries.
class CheckinDelivery : public ::testing::Test {
public:
    // SetUp and TearDown can be run again inside a test, as BothModes does for each case. Whatever
    // a case changes in the job must therefore be rebuilt here.
    void SetUp() override {
        dir = testenv::NewFolder(QStringLiteral("delivery"));
        // Two folder levels that are not created here. Tests that need an earlier result make them
        // with mkpath; the others rely on delivery to create them.
        save = dir + QStringLiteral("/out/sub");
        job = std::make_unique<CScanjob>(dir + QStringLiteral("/job1.prm"));
        job->m_rowsPath = dir + QStringLiteral("/job1.csv");
        job->SetSaveFolder(save);
        CopyToFixed(job->m_template.m_resultExtension, QStringLiteral(".att"));
        CopyToFixed(job->m_template.m_separator, QStringLiteral(","));
        job->m_template.m_resultLabel = 1;
        job->m_labelLine = QStringLiteral("LA,LB");
        // Row r gets the save name "s" plus r, the status in column 1 and its sheet line at the
        // same index, so row 2 is "s2" with "v2".
        for (int r = 0; r < 4; ++r) {
            job->m_rows << QStringList{QStringLiteral("s%1").arg(r), kCsvStatusNotDone};
            job->m_sheetLines << QStringList{QStringLiteral("v%1").arg(r)};
        }
        // A closed row is not collected, which is why the state lists passed to ScanAll have three
        // entries for four rows.
        job->m_rows[3][1] = kCsvStatusClosed;
        // Keeps a copy of each appended entry, so tests can look at what was queued and TearDown
        // can find the files to delete.
        queue.SetAppendObserverForTest([this](const ftpQueryList& j) { queued.push_back(j); });
        SetOutputQueue(&queue);
        auto& host = DefaultScanEngineHost();
        // The engine host is shared by all tests in the process. Zeroing both servers leaves their
        // names empty, so a test that wants print copies must set a server name after SetUp.
        std::memset(&host.m_lprServer, 0, sizeof host.m_lprServer);
        std::memset(&host.m_hotFolderServer, 0, sizeof host.m_hotFolderServer);
    }
    void TearDown() override {
        // The queue is a member of the fixture and dies with it, so the global pointer has to be
        // cleared first.
        SetOutputQueue(nullptr);
        // The asker is static and may hold references to a test's local variables, such as the
        // counter in the apply-to-all test. It must not outlive that test.
        CCheckinDelivery::SetOverwriteAskerForTest({});
        for (const ftpQueryList& j : queued)
            QFile::remove(j.FileToSend());
        testenv::ClearBoxes();
    }
    // Collects the list and gives each sheet a scanned page.
    void ScanAll(const std::vector<int>& states) {
        // Collecting replaces the former content of the list, so entry i below belongs to the i-th
        // row still open.
        CCheckinDelivery::CollectPendingJobRows(*job, list);
        // A failed ASSERT leaves only this helper; the calling test goes on. It keeps the loop
        // below from reading past the end of states.
        ASSERT_EQ(list.GetCount(), int(states.size()));
        for (int i = 0; i < list.GetCount(); ++i) {
            list.GetJob(i)->m_pages << WritePage(dir + QStringLiteral("/p%1.tif").arg(i), 8 + i);
            // In these tests 2 is a sheet to deliver, 3 a skipped one and 4 one waiting for
            // re-check-in.
            list.GetJob(i)->m_state = states[i];
        }
    }
    // Result(1) is "s1.tif" in the save folder, and Result(1, ".att") its information file.
    QString Result(int row, const QString& ext = QStringLiteral(".tif")) {
        return save + QStringLiteral("/s%1").arg(row) + ext;
    }

    QString dir, save;
    std::unique_ptr<CScanjob> job;
    CCheckinjob list;
    CScanPrefDoc doc;
    COutputQueue queue;
    std::vector<ftpQueryList> queued;
};

// Row 1 is done and row 3 closed, so entries 0 and 1 stand for rows 0 and 2. A list index must not
// be used as a row number; m_row carries it.
TEST_F(CheckinDelivery, CollectsOnlyNotDoneRows) {
    job->m_rows[1][1] = kCsvStatusDone;
    CCheckinDelivery::CollectPendingJobRows(*job, list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetJob(0)->m_row, 0);
    EXPECT_EQ(list.GetJob(1)->m_row, 2);
    EXPECT_EQ(list.GetJob(1)->m_saveName, "s2");
    // All done: an empty list, and processing gives 0 at once.
    for (auto& row : job->m_rows)
        row[1] = kCsvStatusDone;
    CCheckinDelivery::CollectPendingJobRows(*job, list);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 0);
}

TEST_F(CheckinDelivery, BothModes) {
    struct Case {
        bool perFile;
        QString row1Status; // the entry waiting for re-check-in
    };
    // The two modes differ in the entry with state 4. With one information file per scan file it
    // is delivered and its row done; with one file for the job it stays open and gets no result.
    for (const Case& c : {Case{true, kCsvStatusDone}, Case{false, kCsvStatusNotDone}}) {
        SCOPED_TRACE(c.perFile ? "per file" : "one file");
        // GoogleTest has already run SetUp once and runs TearDown once more at the end, so both
        // must bear being repeated.
        SetUp();
        job->m_template.m_makeResultFile = 1;
        job->m_template.m_resultPerScanFile = c.perFile ? 1 : 0;
        ScanAll({2, 4, 3});
        EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 1);
        // GetCell takes the column first and then the row: (1, 0) is the status of row 0, which is
        // m_rows[0][1].
        EXPECT_EQ(job->GetCell(1, 0), kCsvStatusDone);
        EXPECT_EQ(job->GetCell(1, 1), c.row1Status);
        EXPECT_EQ(job->GetCell(1, 2), kCsvStatusNotDone); // skipped
        EXPECT_EQ(job->GetCell(1, 3), kCsvStatusClosed);
        EXPECT_TRUE(QFile::exists(Result(0)));
        EXPECT_EQ(QFile::exists(Result(1)), c.perFile);
        EXPECT_FALSE(QFile::exists(Result(2)));
        // With the default output type the result is an exact copy of the scanned page.
        EXPECT_EQ(testenv::ReadFileBytes(Result(0)),
                  testenv::ReadFileBytes(list.GetJob(0)->GetLastPageFile()));
        if (c.perFile) {
            // Every delivered sheet has its own information file here, and each repeats the label
            // line because m_resultLabel is 1.
            for (int r : {0, 1}) {
                const QString info =
                    QString::fromUtf8(testenv::ReadFileBytes(Result(r, QStringLiteral(".att"))));
                EXPECT_TRUE(info.startsWith(QStringLiteral("LA,LB\r\n"))) << info.toStdString();
            }
        } else {
            EXPECT_EQ(list.GetJob(1)->m_state, 4);
            const QString info =
                QString::fromUtf8(testenv::ReadFileBytes(save + QStringLiteral("/job1.att")));
            // The single file takes its name from the job, job1, and carries the label line once
            // however many sheets it covers.
            EXPECT_EQ(info.count(QStringLiteral("LA,LB")), 1) << info.toStdString();
            EXPECT_TRUE(info.startsWith(QStringLiteral("LA,LB\r\n")));
        }
        EXPECT_TRUE(testenv::Boxes().empty());
        TearDown();
    }
}

TEST_F(CheckinDelivery, OneFileModeWithNothingScannedFailsWith3506) {
    job->m_template.m_resultPerScanFile = 0;
    job->m_template.m_makeResultFile = 1;
    // No entry has state 2, and in this mode state 4 does not count as scanned, so there is
    // nothing to deliver.
    ScanAll({3, 4, 0});
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3506});
}

TEST_F(CheckinDelivery, MultipageSheetQueuesEveryPageNamingOneResult) {
    // A server name is what makes printing possible. With it left empty, as in
    // EmptyDestinationNeverQueues, nothing is queued.
    CopyToFixed(DefaultScanEngineHost().m_lprServer.serverName, QStringLiteral("lpr1"));
    // ScanAll is not used because only the first sheet is scanned, and with three pages instead of
    // one.
    CCheckinDelivery::CollectPendingJobRows(*job, list);
    tagCheckin& e = *list.GetJob(0);
    for (int p = 0; p < 3; ++p)
        e.m_runPages << WritePage(dir + QStringLiteral("/run%1.tif").arg(p));
    e.m_pages = e.m_runPages;
    e.m_multipageRun = 1;
    e.m_sendOutput = 1;
    e.m_state = 2;
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(5, 2), 1);
    EXPECT_EQ(DefaultScanEngineHost().m_destinationAsked, 5);
    ASSERT_EQ(queued.size(), 3u);
    for (const ftpQueryList& j : queued) {
        // All three entries name the same result, but the file to send is a separate one, so the
        // queue does not depend on the delivered file itself.
        EXPECT_EQ(j.NamePath(), Result(0));
        EXPECT_EQ(j.copies, 2);
        EXPECT_EQ(j.page, 1);
        EXPECT_TRUE(QFile::exists(j.FileToSend()));
        EXPECT_NE(j.FileToSend(), Result(0));
    }
    TIFF* t = TIFFOpen(Result(0).toLocal8Bit().constData(), "r");
    ASSERT_NE(t, nullptr);
    // The three pages of the run end up as three directories of one TIFF file.
    EXPECT_EQ(TIFFNumberOfDirectories(t), 3);
    TIFFClose(t);
    EXPECT_EQ(job->GetCell(1, 0), kCsvStatusDone);
}

TEST_F(CheckinDelivery, EmptyDestinationNeverQueues) {
    ScanAll({2, 2, 2});
    for (int i = 0; i < 3; ++i)
        list.GetJob(i)->m_sendOutput = 1;
    // Destination 9 meets the empty server names from SetUp. The missing print copies are no
    // failure: the run returns 1 and the rows are done.
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(9, 1), 1);
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(job->GetCell(1, 2), kCsvStatusDone);
}

TEST_F(CheckinDelivery, NoWithApplyToAllKeepsEveryExistingFileAndItsRowOpen) {
    ScanAll({2, 2, 2});
    QDir().mkpath(save);
    for (int r = 0; r < 3; ++r)
        ASSERT_TRUE(testenv::WriteFileBytes(Result(r), "earlier"));
    int asked = 0;
    CCheckinDelivery::SetOverwriteAskerForTest([&](const QString& message, int* applyToAll) {
        ++asked;
        // The only question must be about the first sheet. Were the answer not carried over, a
        // second call would name s1.tif and fail here as well as in the count.
        EXPECT_TRUE(message.endsWith(QStringLiteral("\ns0.tif"))) << message.toStdString();
        *applyToAll = 1;
        return false;
    });
    // Declining to overwrite is not an error, so the run still returns 1 even though no row
    // changes.
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 1);
    EXPECT_EQ(asked, 1);
    // Nothing was saved for these sheets: they stay to be delivered.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(testenv::ReadFileBytes(Result(r)), "earlier");
        EXPECT_EQ(job->GetCell(1, r), kCsvStatusNotDone);
    }
}

// Covers an upper-case extension, a folder whose name ends in .pdf and a name with two extensions.
// A search for ".pdf" anywhere in the path would take the last two for PDF files.
TEST_F(CheckinDelivery, KindComesFromTheTargetsOwnExtension) {
    const QString page = WritePage(dir + QStringLiteral("/page.tif"));
    QDir().mkpath(dir + QStringLiteral("/a.pdf"));
    struct Case {
        QString target;
        QByteArray magic;
    };
    const std::vector<Case> cases = {{dir + QStringLiteral("/r1.PDF"), "%PDF"},
                                     {dir + QStringLiteral("/r2.pdf"), "%PDF"},
                                     {dir + QStringLiteral("/a.pdf/r3.tif"), "II*"},
                                     {dir + QStringLiteral("/r4.pdf.tif"), "II*"}};
    CCheckinDelivery d(doc, *job, list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        ASSERT_EQ(d.SaveResultFile(page, c.target), 1);
        const QByteArray bytes = testenv::ReadFileBytes(c.target);
        // A TIFF file starts with "II" or "MM" depending on its byte order, and either will do.
        EXPECT_TRUE(bytes.startsWith(c.magic) || (c.magic == "II*" && bytes.startsWith("MM")));
    }
    // Nothing is left beside the targets.
    EXPECT_EQ(QDir(dir).entryList(QStringList{QStringLiteral(".~*")}, QDir::Files | QDir::Hidden).size(), 0);
}

// Sheet 0 is saved, sheet 1 fails and the run stops there, so sheet 2 is never written. Rows
// finished before the failure keep their done status.
TEST_F(CheckinDelivery, FailedWriteKeepsEarlierFile) {
    ScanAll({2, 2, 2});
    QDir().mkpath(save);
    ASSERT_TRUE(testenv::WriteFileBytes(Result(1), "earlier"));
    QFile::remove(list.GetJob(1)->GetLastPageFile()); // the result cannot be written
    // Agreeing to overwrite takes the run past the question, so the earlier file survives because
    // of the failed write and not because of a refusal.
    CCheckinDelivery::SetOverwriteAskerForTest([](const QString&, int*) { return true; });
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    EXPECT_EQ(testenv::ReadFileBytes(Result(1)), "earlier");
    EXPECT_EQ(job->GetCell(1, 0), kCsvStatusDone);
    EXPECT_EQ(job->GetCell(1, 1), kCsvStatusNotDone);
    EXPECT_EQ(job->GetCell(1, 2), kCsvStatusNotDone);
    EXPECT_FALSE(QFile::exists(Result(2)));
}

TEST_F(CheckinDelivery, KvdFailureShowsItsMessage) {
    job->m_scanParam.m_outputType = 3;
    ScanAll({2, 2, 2});
    QFile::remove(list.GetJob(0)->GetLastPageFile());
    // A value left from an earlier conversion must not choose the message: this run has to show
    // 2021 for its own failure.
    doc.m_kvdResult = 25; // stale result of an earlier conversion
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2021});
    EXPECT_EQ(job->GetCell(1, 0), kCsvStatusNotDone);
}

TEST_F(CheckinDelivery, TargetHeldByAnotherProcessIsUntouched) {
    ScanAll({2, 2, 2});
    QDir().mkpath(save);
    ASSERT_TRUE(testenv::WriteFileBytes(Result(0), "held"));
    QProcess holder;
    // A shared lock taken by another process is enough to block delivery. The sleep keeps it held
    // while the test runs.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-s"), Result(0), QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted(testenv::kWaitDeadlineMs));
    // A started process has not necessarily taken its lock yet. Without this wait the delivery
    // could run first and overwrite the file.
    ASSERT_TRUE(testenv::WaitUntil([&] { return CFileLock::IsHeldElsewhere(Result(0)); }));
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 0);
    holder.kill();
    holder.waitForFinished(testenv::kWaitDeadlineMs);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    EXPECT_EQ(testenv::ReadFileBytes(Result(0)), "held");
    EXPECT_EQ(job->GetCell(1, 0), kCsvStatusNotDone);
}

TEST_F(CheckinDelivery, FailedPrintCopyIsReportedOnceAndRowStillDone) {
    CopyToFixed(DefaultScanEngineHost().m_lprServer.serverName, QStringLiteral("lpr1"));
    ScanAll({2, 2, 2});
    for (int i = 0; i < 3; ++i)
        list.GetJob(i)->m_sendOutput = 1;
    // Two pages held by another holder cannot be copied for printing.
    CFileLock a, b;
    // Locking the page files of sheets 0 and 2 makes their print copies fail, while their results
    // can still be saved. Of three copies one is queued and two are counted as failed, with a
    // single message for both.
    ASSERT_TRUE(a.Open(list.GetJob(0)->GetLastPageFile(), CFileLock::Exclusive));
    ASSERT_TRUE(b.Open(list.GetJob(2)->GetLastPageFile(), CFileLock::Exclusive));
    testenv::ExpectBoxes({IDOK});
    CCheckinDelivery d(doc, *job, list);
    EXPECT_EQ(d.ProcessCheckinJobs(0, 1), 1);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3599});
    EXPECT_EQ(d.FailedPrintCopies(), 2);
    EXPECT_EQ(queued.size(), 1u);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(job->GetCell(1, r), kCsvStatusDone);
}

// Records the status bar calls of a run.
class StatusRecorder : public CDocPartsHostValues {
public:
    // Each call is appended, so a test can check the order and number of updates and not just the
    // last value.
    void SetStatusText(const QString& text) override { texts << text; }
    void BeginStatusProgress(int total) override { totals.push_back(total); }
    void SetStatusProgress(int position) override { positions.push_back(position); }
    void EndStatusProgress() override { ++ended; }
    QStringList texts;
    std::vector<int> totals, positions;
    int ended = 0;
};

TEST_F(CheckinDelivery, StatusBarShowsTheRunAndIsResetAfterAFailure) {
    job->m_template.m_resultPerScanFile = 1;
    ScanAll({2, 2, 2});
    QFile::remove(list.GetJob(1)->GetLastPageFile());
    StatusRecorder status;
    SetDocPartsHost(&status);
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(0, 1), 0);
    // The recorder is a local variable, so the global pointer is cleared before it goes out of
    // scope.
    SetDocPartsHost(nullptr);
    EXPECT_EQ(status.totals, std::vector<int>{3});
    EXPECT_EQ(status.texts, (QStringList{QStringLiteral("処理中"), QString()}));
    // The run shows 0 for the first sheet and 1 for the second, whose page is missing. Position 2
    // is never reached, and the last 0 is the reset, which goes with the empty text above.
    EXPECT_EQ(status.positions, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(status.ended, 1);
}

TEST(CheckinDeliveryInfoFile, WritesWholeTextOrNothing) {
    const QString dir = testenv::NewFolder(QStringLiteral("info"));
    // An empty text is still a success and leaves a file of zero bytes, not a missing one.
    EXPECT_EQ(WriteResultInfoFile(dir + QStringLiteral("/e.att"), QString()), 1);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/e.att")));
    EXPECT_EQ(testenv::ReadFileBytes(dir + QStringLiteral("/e.att")).size(), 0);
    // The folder is not created on demand; without it the function returns 0.
    EXPECT_EQ(WriteResultInfoFile(dir + QStringLiteral("/missing/x.att"), QStringLiteral("x")), 0);
}

} // namespace
