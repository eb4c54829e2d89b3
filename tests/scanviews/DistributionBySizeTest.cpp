// Queueing a page to up to three destinations by its size class.
#include "scanviews/DistributionBySize.h"
#include "base/AppPaths.h"
#include "base/CStdSizeTable.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/JobLog.h"
#include "outputcore/OutputQueue.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Splits one page among up to three print destinations and checks the queue that results.
// QueueOutputBySize takes the page's size class from its short side, reads each destination's
// copies for that class from the flat lpr array, copies the page file into the work folder for
// each destination with copies, and adds one record per copy made. The fixture supplies a page
// file, a record to start from and lookups that put the destination number in the server name, so
// each queued record shows which number was looked up.
class DistributionBySize : public ::testing::Test {
protected:
    void SetUp() override {
        page = testenv::NewFolder(QStringLiteral("page")) + QStringLiteral("/page.tif");
        QFile f(page);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("page-bytes-") + QByteArray(3000, 'x'));
        f.close();
        // The record is plain memory with fixed text buffers, so it is zeroed before the few
        // fields the tests compare are filled in.
        std::memset(&job, 0, sizeof job);
        job.SetFileToSend(page);
        job.SetNamePath(page);
        job.page = 1;
        destinations.lprServer = [](int n) {
            divFTPserverList r{};
            std::snprintf(r.serverName, sizeof r.serverName, "server%d", n);
            return r;
        };
        destinations.hotFolder = [](int) { return hotFolderServerList{}; };
    }
    // The write hook outlives the test that set it, so it is removed here to keep later copies
    // from failing.
    void TearDown() override { SetCopyWriteHookForTest(nullptr); }

    QByteArray PageBytes() const {
        QFile f(page);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // An unreadable file gives empty bytes, which never match the page, so a missing copy fails
    // the comparison.
    static QByteArray Read(const char* path) {
        QFile f(QString::fromUtf8(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Copies c1..c3 for every class; destination numbers 7, 8, 9.
    void Copies(int c1, int c2, int c3) {
        std::memset(lpr, 0, sizeof lpr);
        lpr[0] = 1;
        for (int k = 0; k < 5; ++k) {
            lpr[4 + k] = c1;
            lpr[11 + k] = c2;
            lpr[18 + k] = c3;
        }
        lpr[10] = 7;
        lpr[17] = 8;
        lpr[24] = 9;
    }
    // The default page has a short side of 2970, which is class 3, so its copies are read from
    // entries 7, 14 and 21.
    int Queue(quint32 length = 2970, quint32 width = 4200) {
        return QueueOutputBySize(length, width, lpr, job, table.m_stdSizeTable.data(), destinations, queue);
    }

    CStdSizeTable table;
    COutputQueue queue;
    QString page;
    ftpQueryList job;
    int32_t lpr[25] = {};
    DestinationLookup destinations;
};

TEST_F(DistributionBySize, ShortSideChoosesTheClassAgainstTheBuiltInWidths) {
    const tagStdSizeEntry* t = table.m_stdSizeTable.data();
    struct Case {
        quint32 shortSide;
        int sizeClass;
    };
    for (const Case c :
         {Case{8410, 0}, {8409, 1}, {5940, 1}, {4200, 2}, {2970, 3}, {2969, 4}, {2100, 4}, {1000, 4}}) {
        // The other side is 20000, longer than any case, so the listed value is the short side in
        // either order. The limits belong to the larger class: 8410 is class 0 and 8409 is class
        // 1. There is no lower end, so 1000 is still class 4.
        EXPECT_EQ(SizeClassOf(c.shortSide, 20000, t), c.sizeClass) << c.shortSide;
        EXPECT_EQ(SizeClassOf(20000, c.shortSide, t), c.sizeClass) << c.shortSide;
    }
    EXPECT_EQ(SizeClassOf(4200, 2970, t), SizeClassOf(2970, 4200, t));
}

TEST_F(DistributionBySize, AChangedSizeTableMovesTheThresholds) {
    // With the limit raised to 3000, a short side of 2970 drops from class 3 to class 4, and the
    // copies come from entry 8, which holds 2.
    table.m_stdSizeTable[3].widthTenthMm = 3000; // A3 now starts at 300 mm
    EXPECT_EQ(SizeClassOf(2970, 4200, table.m_stdSizeTable.data()), 4);
    Copies(0, 0, 0);
    lpr[4 + 4] = 2; // destination 1 prints A4 only
    EXPECT_EQ(Queue(2970, 4200), 1);
    ASSERT_EQ(queue.m_outputQueue.size(), 1u);
    EXPECT_EQ(queue.m_outputQueue[0].copies, 2);
}

TEST_F(DistributionBySize, EveryDestinationWithCopiesGetsItsOwnCopyInOrder) {
    struct Case {
        int c1, c2, c3;
        std::vector<std::pair<const char*, int>> expected; // server, copies
    };
    const Case cases[] = {
        {1, 2, 3, {{"server7", 1}, {"server8", 2}, {"server9", 3}}},
        {2, 0, 1, {{"server7", 2}, {"server9", 1}}},
        {0, 0, 4, {{"server9", 4}}},
    };
    for (const Case& c : cases) {
        // The queue is shared by the cases, so it is emptied to make the sizes and positions below
        // count from zero.
        queue.m_outputQueue.clear();
        Copies(c.c1, c.c2, c.c3);
        // The return value counts records, not printed copies: copies 2, 0 and 1 give two records,
        // and the destination with none is skipped.
        EXPECT_EQ(Queue(), static_cast<int>(c.expected.size()));
        ASSERT_EQ(queue.m_outputQueue.size(), c.expected.size());
        QStringList files;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const ftpQueryList& q = queue.m_outputQueue[i];
            EXPECT_STREQ(q.lprServer.serverName, c.expected[i].first);
            EXPECT_EQ(q.copies, c.expected[i].second);
            EXPECT_STREQ(q.namePath, job.namePath); // the rest of the record is the caller's
            EXPECT_EQ(q.page, 1);
            const QString file = QString::fromUtf8(q.fileToSend);
            EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("ftptemp")))
                << file.toStdString();
            EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(GetTempWorkPath()).absolutePath());
            EXPECT_NE(file, page);
            // Each record owns a file of its own, so finishing with one destination's file cannot
            // disturb another's.
            EXPECT_FALSE(files.contains(file));
            files << file;
            EXPECT_EQ(Read(q.fileToSend), PageBytes());
        }
    }
    EXPECT_EQ(PageBytes().left(11), QByteArray("page-bytes-")); // the page file itself stays
}

TEST_F(DistributionBySize, NoCopiesForTheClassQueuesNothingButMakesTheWorkFolder) {
    // Removed first, so finding the folder afterwards proves that the call made it even with
    // nothing to queue.
    QDir(GetTempWorkPath()).removeRecursively();
    Copies(0, 0, 0);
    lpr[4 + 0] = 5; // copies only for A0
    EXPECT_EQ(Queue(2970, 4200), 0);
    EXPECT_TRUE(queue.m_outputQueue.empty());
    EXPECT_TRUE(QDir(GetTempWorkPath()).exists());
}

TEST_F(DistributionBySize, AFailedCopySkipsThatDestinationWithAJobLogLine) {
    Copies(1, 1, 1);
    // Static, so the hook can count without capturing anything; it is set to zero separately
    // because it keeps its value if the test runs again in the same process.
    static int writes;
    writes = 0;
    // The second destination's copy fails: a copy of this small page is one write per attempt,
    // and the copy gives up after its 10 attempts (writes 2 to 11).
    SetCopyWriteHookForTest([](const QString&, qint64) {
        ++writes;
        // Write 1 serves the first destination, writes 2 to 11 are the second one's failed
        // attempts, and write 12 serves the third.
        return writes == 1 || writes > 11;
    });
    const QString jobLog = GetLogFolder() + QStringLiteral("joblog1.log");
    // An older log could already hold the expected text, so it is removed before the call.
    QFile::remove(jobLog);
    EXPECT_EQ(Queue(), 2);
    ASSERT_EQ(queue.m_outputQueue.size(), 2u);
    EXPECT_STREQ(queue.m_outputQueue[0].lprServer.serverName, "server7");
    EXPECT_STREQ(queue.m_outputQueue[1].lprServer.serverName, "server9");
    for (const ftpQueryList& q : queue.m_outputQueue)
        EXPECT_EQ(Read(q.fileToSend), PageBytes());
    QFile log(jobLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("destination 2"));
    // No half-written copy is left behind for the skipped destination.
    const QStringList left = QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files);
    EXPECT_EQ(left.size(), 2);
}

} // namespace
