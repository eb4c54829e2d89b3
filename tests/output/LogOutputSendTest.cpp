// LPR print of a scan view's result-log rows all the way out: the jobs the command queues are sent
// by the real worker to a test LPD, one job per saved row, each as a PackBits TIFF of the row's
// page.

#include "OutputWorkerTestSupport.h"
#include "base/DiskUtils.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanviews/LogEntryCommands.h"
#include "scanviews/ScanResultLog.h"
#include "scanviews/ScanViewsHost.h"
#include "support/FixtureImages.h"
#include "support/LogRowFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestLpd.h"

#include <QDir>
#include <QStandardPaths>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

using namespace workertest;
using fixtures::Kind;

// Appends rows to a scan result log, runs the LPR print command on them and compares what the test
// LPD receives with the pages the rows refer to. The print dialog is replaced by a callback
// returning a fixed choice of server, queue and one copy. A test writes its files, adds a row for
// each, then calls PrintAndReceive, which selects the rows, runs the worker and saves the received
// jobs as files. The list, the rows and the log are shared by the helpers, so rows must be added
// before printing.
class LogOutput : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testenv::NewFolder(QStringLiteral("rows"));
        // A tree widget starts in single selection, where selectAll() would select nothing.
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        SetOutputQueue(&queue);
        LprPrintChoice choice;
        choice.result = 1;
        choice.copies = 1;
        CopyToFixed(choice.lprServer.serverName, "127.0.0.1");
        CopyToFixed(choice.lprServer.queueName, "rawq");
        // Captured by value, because the callback runs after this local choice is gone.
        DefaultScanViewsHost().m_logLprPrintDialog = [choice] { return choice; };
    }
    void TearDown() override {
        // Puts back the default host values, so the fixed dialog answer does not carry over into
        // other tests.
        DefaultScanViewsHost() = CScanViewsHostValues();
        SetOutputQueue(nullptr);
    }
    // A result of 0 marks a saved row; the page counts from 1 within the file.
    void AddRow(int result, const QString& file, int page = 1, bool multipage = false) {
        log.Append(MakeLogRow(result, file, page, multipage));
    }
    // Prints the selected rows and returns what the LPD received, each job saved as a file.
    QStringList PrintAndReceive(CTestLpd& lpd, size_t expected) {
        // Stored before the worker starts, so that the jobs go to the test server's port.
        CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), lpd.Port());
        CLogEntryCommands commands(&list, log, rows, {});
        list.selectAll();
        CRunningWorker worker(queue);
        EXPECT_TRUE(commands.OnCommand(CLogEntryCommands::kCmdLprPrint));
        EXPECT_TRUE(WaitUntil([&] { return AllSent(queue); }));
        EXPECT_EQ(queue.m_outputResult.load(), 0);
        // The expected number is that of jobs, not of rows: three rows with one unsaved give 2.
        const std::vector<QByteArray> jobs = lpd.WaitForJobs(int(expected));
        EXPECT_EQ(jobs.size(), expected);
        QStringList files;
        const QString arrived = testenv::NewFolder(QStringLiteral("arrived"));
        for (size_t i = 0; i < jobs.size(); ++i) {
            // Numbered in the order the server returned them, so index i can be matched with the
            // i-th printed row.
            files << arrived + QStringLiteral("/job%1.tif").arg(i);
            EXPECT_TRUE(testenv::WriteFileBytes(files.last(), jobs[i]));
        }
        return files;
    }

    QString folder;
    COutputQueue queue;
    QTreeWidget list;
    QList<scanLogList> rows;
    // Built from the list and the rows, so it is declared after both: members are constructed in
    // declaration order and destroyed in reverse.
    ScanResultLog log{&list, rows};
};

TEST_F(LogOutput, SavedRowsReachTheLprServerAsPackBitsPagesInListOrder) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    if (QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    // The sources are uncompressed, so PackBits in the received file shows that the page was
    // encoded anew and not just passed on.
    const auto single = fixtures::MakePage(Kind::Bilevel, 40, 20, COMPRESSION_NONE, 1);
    const std::vector<fixtures::Page> three = {
        fixtures::MakePage(Kind::Bilevel, 48, 22, COMPRESSION_NONE, 2),
        fixtures::MakePage(Kind::Bilevel, 56, 24, COMPRESSION_NONE, 3),
        fixtures::MakePage(Kind::Bilevel, 64, 26, COMPRESSION_NONE, 4)};
    ASSERT_TRUE(fixtures::WriteTiff(folder + QStringLiteral("/a.tif"), {single}));
    // Holds the 48-wide page, which appears in no expected job; printing this row would give a
    // third job or a wrong width.
    ASSERT_TRUE(fixtures::WriteTiff(folder + QStringLiteral("/b.tif"), {three[0]}));
    ASSERT_TRUE(fixtures::WriteTiff(folder + QStringLiteral("/m.tif"), three));
    AddRow(0, folder + QStringLiteral("/a.tif"));
    AddRow(1, folder + QStringLiteral("/b.tif")); // not saved: not printed
    // Page 2 of m.tif is three[1], 56 by 24; the other two pages of the file must not be sent.
    AddRow(0, folder + QStringLiteral("/m.tif"), 2, true);
    const QStringList received = PrintAndReceive(lpd, 2);
    ASSERT_EQ(received.size(), 2);
    const fixtures::Page* want[] = {&single, &three[1]};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fixtures::TiffPageCount(received[i]), 1); // only the row's page
        fixtures::ReadPage got;
        ASSERT_TRUE(fixtures::ReadTiffPage(received[i], 0, got));
        EXPECT_EQ(got.compression, COMPRESSION_PACKBITS);
        EXPECT_EQ(got.width, want[i]->width);
        EXPECT_EQ(got.pixels, want[i]->pixels);
    }
}

TEST_F(LogOutput, APdfRowWithRedMarksIsPrintedWithThem) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    if (QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    // The same size but different seeds, so the black and the red layer have different patterns
    // and one cannot pass for the other.
    const auto black = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 1, 200);
    const auto red = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 2, 200);
    AddRow(0, fixtures::WriteRedLayerPdf(folder + QStringLiteral("/marks.pdf"), black, red));
    const QStringList received = PrintAndReceive(lpd, 1);
    ASSERT_EQ(received.size(), 1);
    // Compares the first page with both layers; a single pixel missing or in the wrong colour
    // makes the count nonzero.
    EXPECT_EQ(fixtures::RedBlackMismatches(received[0], 0, black, red), 0);
    // No private copy is left behind.
    EXPECT_TRUE(QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files).isEmpty());
}

} // namespace
