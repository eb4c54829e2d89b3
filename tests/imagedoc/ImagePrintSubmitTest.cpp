// LPR print and simple colour copy of an image document: the records the output queue receives,
// the files they name, and the failures that queue nothing.

#include "ImageDocTestSupport.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "imagedoc/ImageSubmission.h"
#include "imagedoc/ImageSubmitHost.h"
#include "outputcore/OutputQueue.h"
#include "platform/MessageBox.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using fixtures::Kind;

// Answers the submission's questions from public fields that a test sets beforehand, and keeps the
// arguments of the last dialog for checking afterwards. The defaults describe an accepted dialog
// with LPR switched on, so a test changes only what it is about.
class FakeSubmitHost : public IImageSubmitHost {
public:
    bool lprEnabled = true;
    QString owner = QStringLiteral("sato");
    ImageSubmitChoice answer;
    bool accept = true;
    int dialogs = 0;
    bool lastLpr = false;
    bool lastSeveralPages = false;

    bool LprPrintEnabled() const override { return lprEnabled; }
    QString CurrentOwnerName() const override { return owner; }
    // The call is counted and its arguments are stored before accept is looked at, so a cancelled
    // dialog still shows up in dialogs. On cancel, choice keeps whatever the caller put in it.
    bool RunSubmitDialog(bool lprPrint, bool severalPages, QWidget*, ImageSubmitChoice& choice) override {
        ++dialogs;
        lastLpr = lprPrint;
        lastSeveralPages = severalPages;
        if (accept)
            choice = answer;
        return accept;
    }
};

// The braces zero the whole row, so each field not filled here reads as an empty string or 0. Both
// literals are far shorter than a path, and strcpy adds their terminators.
divFTPserverList LprRow() {
    divFTPserverList row{};
    std::strcpy(row.serverName, "127.0.0.1");
    std::strcpy(row.queueName, "lp");
    return row;
}

// strncpy writes no terminator when the source fills the given length. Copying at most one byte
// less than the array into a zeroed row keeps the last byte 0. The local 8-bit encoding matches
// the fromLocal8Bit with which the test reads the path back.
hotFolderServerList HotRow(const QString& folder) {
    hotFolderServerList row{};
    std::strncpy(row.serverPath, folder.toLocal8Bit().constData(), sizeof row.serverPath - 1);
    return row;
}

// Gives bare file names without the folder. Code that deletes one of them has to put
// GetTempWorkPath() in front, which relies on that path ending in a slash.
QStringList FtpTempFiles() {
    return QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files);
}

// Serves as the copy write hook. Its false makes the submission's temporary copy fail at once,
// without needing a full disk.
bool CopyAlwaysFails(const QString&, qint64) {
    return false;
}

// Each test gets its own host and queue, which the code under test reaches through global
// pointers. SetUp installs them and TearDown takes them out again while the members still exist.
class ImagePrintSubmit : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testenv::NewFolder(QStringLiteral("submit"));
        hotFolder = testenv::NewFolder(QStringLiteral("hot"));
        // The three pages differ in size (64, 40 and 32 pixels wide), so a page file holding the
        // wrong page is noticed by its width as well as by its pixels.
        std::vector<fixtures::Page> pages = {fixtures::MakePage(Kind::Bilevel, 64, 48, 4, 1),
                                             fixtures::MakePage(Kind::Bilevel, 40, 30, 1, 2),
                                             fixtures::MakePage(Kind::Bilevel, 32, 24, 4, 3)};
        threePages = doctest::WriteTiffFile(dir + QStringLiteral("/work3.tif"), pages);
        onePage = doctest::WriteTiffFile(dir + QStringLiteral("/work1.tif"), {pages[0]});
        SetImageSubmitHost(&host);
        SetOutputQueue(&queue);
        // Appended records are kept apart from the queue's own list, so a test can compare what
        // was announced with what is stored. The lambda holds this, which is why TearDown has to
        // remove it.
        queue.SetAppendObserverForTest([this](const ftpQueryList& job) { appended.push_back(job); });
        // Each box is answered with IDOK straight away and leaves only its string id, so a test
        // sees which message came up without anyone clicking.
        SetMessageBoxResponder([this](const MessageBoxRequest& r) {
            boxes.push_back(r.stringId);
            return IDOK;
        });
        // A snapshot of the temporary files that were there before the test. Only names missing
        // from it are counted as left behind or deleted, so files of other runs stay untouched.
        before = FtpTempFiles();
    }
    // The hooks and global pointers are reset first, because several of them refer to this fixture
    // and would dangle in the next test.
    void TearDown() override {
        SetCopyWriteHookForTest(nullptr);
        CImageSubmission::SetPageExtractorForTest({});
        SetFreeSpaceQueryForTest({});
        SetMessageBoxResponder({});
        queue.SetAppendObserverForTest({});
        SetOutputQueue(nullptr);
        SetImageSubmitHost(nullptr);
        // Files of records still queued are removed by their full path. The loop below catches the
        // rest, such as those of earlier cases whose records were cleared from the queue without
        // deleting their files.
        for (const ftpQueryList& job : queue.m_outputQueue)
            QFile::remove(job.FileToSend());
        for (const QString& name : FtpTempFiles())
            if (!before.contains(name))
                QFile::remove(GetTempWorkPath() + name);
    }

    // Returns what the submission returns: the number of records queued, 0 when there was nothing
    // to do, or -1 after a failure. The source path differs from the working file on purpose, so a
    // record that named the working file as its source would be noticed.
    int Submit(bool lpr, const QString& work, int pageCount, int currentPage) {
        CImageSubmission::Request r;
        r.lprPrint = lpr;
        r.workFile = work;
        r.sourcePath = QStringLiteral("/data/scans/plan-a.tif");
        r.pageCount = pageCount;
        r.currentPage = currentPage;
        return CImageSubmission::Submit(r);
    }

    QStringList NewFtpTempFiles() const {
        QStringList out;
        for (const QString& name : FtpTempFiles())
            if (!before.contains(name))
                out.append(name);
        return out;
    }

    QString dir, hotFolder, threePages, onePage;
    QStringList before;
    FakeSubmitHost host;
    COutputQueue queue;
    std::vector<ftpQueryList> appended;
    std::vector<int> boxes;
};

// One row per destination and page choice: the records queued and the files they name.
TEST_F(ImagePrintSubmit, RecordsPerDestinationAndPageChoice) {
    // The expected record count is also the expected return value of Submit. The expected page is
    // 0 for a one-page document and otherwise the current page, even when all pages are sent.
    struct Case {
        const char* name;
        bool lpr;
        bool hot; // the destination is the hot folder (else the LPR setting)
        bool three;
        int current;
        int allPages;
        int expectRecords;
        int expectPage;
    };
    // Only a hot folder that gets all pages of a longer document has the file split, giving three
    // records here. LPR takes all pages as one record naming the whole file. In the split case all
    // three records carry page 2, the current page, not their own number.
    const Case cases[] = {
        {"one page to LPR", true, false, false, 1, 0, 1, 0},
        {"page 2 of 3 to LPR", true, false, true, 2, 0, 1, 2},
        {"all pages to LPR", true, false, true, 2, 1, 1, 2},
        {"page 3 of 3 to a hot folder", true, true, true, 3, 0, 1, 3},
        {"all pages to a hot folder", true, true, true, 2, 1, 3, 2},
        {"colour copy, all pages", false, true, true, 1, 1, 3, 1},
        {"colour copy, one page document", false, true, false, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists start empty for each case, otherwise the counts of earlier cases would add
        // up. The files stay on disk until TearDown.
        appended.clear();
        queue.m_outputQueue.clear();
        // A fresh answer drops the destination of the case before, so exactly one of the two rows
        // is filled in.
        host.answer = ImageSubmitChoice{};
        if (c.hot)
            host.answer.hotFolder = HotRow(hotFolder);
        else
            host.answer.lprServer = LprRow();
        host.answer.copies = 2;
        host.answer.allPages = c.allPages;
        const QString work = c.three ? threePages : onePage;
        const int pages = c.three ? 3 : 1;

        EXPECT_EQ(Submit(c.lpr, work, pages, c.current), c.expectRecords);
        EXPECT_EQ(host.lastLpr, c.lpr);
        EXPECT_EQ(host.lastSeveralPages, pages > 1);
        // These two stop the test on a wrong count, because the loop below indexes appended up to
        // the expected number.
        ASSERT_EQ(static_cast<int>(appended.size()), c.expectRecords);
        ASSERT_EQ(static_cast<int>(queue.m_outputQueue.size()), c.expectRecords);
        EXPECT_TRUE(boxes.empty());
        for (int i = 0; i < c.expectRecords; ++i) {
            const ftpQueryList& job = appended[i];
            EXPECT_EQ(job.page, c.expectPage);
            EXPECT_EQ(job.allPages, c.allPages);
            EXPECT_EQ(job.copies, 2);
            EXPECT_EQ(job.NamePath(), QStringLiteral("/data/scans/plan-a.tif"));
            EXPECT_EQ(job.OwnerName(), QStringLiteral("sato"));
            EXPECT_EQ(job.collateLines, 0);
            // The destination chosen, nothing of the other kind.
            if (c.hot) {
                EXPECT_EQ(QString::fromLocal8Bit(job.hotFolder.serverPath), hotFolder);
                EXPECT_EQ(job.lprServer.serverName[0], '\0');
            } else {
                EXPECT_STREQ(job.lprServer.serverName, "127.0.0.1");
                EXPECT_EQ(job.hotFolder.serverPath[0], '\0');
                EXPECT_EQ(job.hotFolder.iccUsage, 0);
            }
            const QString file = job.FileToSend();
            EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("ftptemp")));
            // absolutePath() ends without a slash while GetTempWorkPath() has one, so it is added
            // before comparing.
            EXPECT_EQ(QFileInfo(file).absolutePath() + QLatin1Char('/'), GetTempWorkPath());
            if (c.expectRecords == 1) {
                // The whole copy, byte for byte.
                EXPECT_EQ(doctest::Checksum(file), doctest::Checksum(work));
                EXPECT_EQ(GetImagePageCount(file), pages);
            } else {
                // One page file per page, in order, named after the copy; the copy itself gone.
                EXPECT_TRUE(file.endsWith(QStringLiteral("-%1.tif").arg(i)));
                // Cutting the six characters of "-0.tif" gives the name of the copy the page files
                // came from. The length fits because i stays a single digit here, from 0 to 2.
                const QString copy = file.left(file.size() - QStringLiteral("-0.tif").size());
                EXPECT_FALSE(QFile::exists(copy));
                EXPECT_EQ(GetImagePageCount(file), 1);
                fixtures::ReadPage got, want;
                // Page indexes start at 0: the split file holds its page at index 0, and the same
                // page sits at index i in the working file.
                ASSERT_TRUE(fixtures::ReadTiffPage(file, 0, got));
                ASSERT_TRUE(fixtures::ReadTiffPage(work, i, want));
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.pixels, want.pixels);
            }
        }
    }
}

// Nothing is queued, and no file is left behind, when the command cannot or need not go on.
TEST_F(ImagePrintSubmit, NothingQueuedOnRefusalOrFailure) {
    host.answer.lprServer = LprRow();
    host.answer.copies = 1;

    // No copies: no record, no box.
    host.answer.copies = 0;
    EXPECT_EQ(Submit(true, threePages, 3, 1), 0);
    EXPECT_EQ(host.dialogs, 1);
    EXPECT_TRUE(boxes.empty());
    host.answer.copies = 1;

    // Cancelled dialog.
    host.accept = false;
    EXPECT_EQ(Submit(true, threePages, 3, 1), 0);
    EXPECT_TRUE(boxes.empty());
    host.accept = true;

    // No working copy: not even the dialog.
    EXPECT_EQ(Submit(true, dir + QStringLiteral("/missing.tif"), 3, 1), 0);
    // Still 2 after three submissions, the two dialogs being those of the zero copies and the
    // cancelled one.
    EXPECT_EQ(host.dialogs, 2);

    // Too little temporary space: 1009 before the dialog.
    SetFreeSpaceQueryForTest([](const QString&, quint64& free) {
        // Pretends that only 100 is free, less than the copy of the working file needs.
        free = 100;
        return true;
    });
    EXPECT_EQ(Submit(true, threePages, 3, 1), -1);
    EXPECT_EQ(host.dialogs, 2);
    EXPECT_EQ(boxes, std::vector<int>{1009});
    SetFreeSpaceQueryForTest({});
    boxes.clear();

    // A copy that fails: 1010, nothing queued, the temporary copy removed.
    SetCopyWriteHookForTest(CopyAlwaysFails);
    EXPECT_EQ(Submit(true, threePages, 3, 1), -1);
    EXPECT_EQ(boxes, std::vector<int>{1010});
    SetCopyWriteHookForTest(nullptr);
    boxes.clear();

    // A page extraction that fails on page 2 while splitting for a hot folder: 1010, no record,
    // neither the copy nor the page file already written left behind.
    CImageSubmission::SetPageExtractorForTest([](int page, const QString& source, const QString& target) {
        // Pages count from 1 here. Page 1 goes through the real extraction and leaves a file on
        // disk, then page 2 fails, so there is really something to clean up.
        return page == 1 && ExtractImagePage(page, source, nullptr, target);
    });
    host.answer = ImageSubmitChoice{};
    host.answer.hotFolder = HotRow(hotFolder);
    host.answer.copies = 1;
    host.answer.allPages = 1;
    EXPECT_EQ(Submit(false, threePages, 3, 1), -1);
    CImageSubmission::SetPageExtractorForTest({});
    EXPECT_EQ(boxes, std::vector<int>{1010});

    // Neither list was cleared during this test, so these checks cover all the submissions above
    // at once.
    EXPECT_TRUE(appended.empty());
    EXPECT_TRUE(queue.m_outputQueue.empty());
    EXPECT_TRUE(NewFtpTempFiles().isEmpty()) << NewFtpTempFiles().join(u' ').toStdString();
}

// Command 32813 needs both a host and its LPR switch turned on. Command 32883 stays enabled with
// the switch off and even with no host set.
TEST_F(ImagePrintSubmit, LprCommandFollowsTheLprSwitch) {
    host.lprEnabled = false;
    EXPECT_FALSE(CImageSubmission::CommandEnabled(32813));
    EXPECT_TRUE(CImageSubmission::CommandEnabled(32883));
    host.lprEnabled = true;
    EXPECT_TRUE(CImageSubmission::CommandEnabled(32813));
    SetImageSubmitHost(nullptr);
    EXPECT_FALSE(CImageSubmission::CommandEnabled(32813));
    EXPECT_TRUE(CImageSubmission::CommandEnabled(32883));
}

} // namespace
