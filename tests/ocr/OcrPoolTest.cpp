// Idle OCR workers give their engines and their shares of the memory budget back: a pool that
// has read its pages and waits for more leaves room for a second pool to start several workers,
// whether it frees them on request (the end of a job) or after its idle time.

#include "ocr/OcrPool.h"
#include "PoolPages.h"
#include "imaging/ImagingTypes.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrMemoryBudget.h"
#include "ocr/OcrSettings.h"
#include "support/ResidentMemory.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using pooltest::English;

const COcrPool::PageLoader SmallPage = pooltest::Page(400, 300);

// Reads the pages and checks each came back with its text.
void ReadAll(COcrPool& pool, int pages) {
    for (int i = 0; i < pages; ++i)
        pool.Submit(SmallPage);
    COcrPool::Result r;
    int read = 0;
    while (pool.TakeNext(r)) {
        EXPECT_EQ(r.result, OcrOk);
        ++read;
    }
    EXPECT_EQ(read, pages);
}

// A budget of two and a half workers' shares (an English engine measured first).
class OcrPool : public ::testing::Test {
protected:
    void SetUp() override {
        {
            COcrPool warmUp(English(), 1);
            ReadAll(warmUp, 1);
        }
        share =
            COcrMemoryBudget::Instance().WorkerShare(COcrMemoryBudget::Key(QStringLiteral("eng"), QString()));
        ASSERT_GT(share, 0);
        ASSERT_EQ(COcrMemoryBudget::Instance().Held(), 0);
        COcrMemoryBudget::Instance().SetLimit(2 * share + share / 2);
    }
    void TearDown() override {
        COcrMemoryBudget::Instance().SetLimit(COcrMemoryBudget::kDefaultBytes);
        COcrPool::SetIdleTimeForTest(0);
    }
    int64_t share = 0;
};

enum class Idle { Released, TimedOut };

} // namespace

TEST_F(OcrPool, AnIdlePoolLeavesRoomForAnotherPoolsWorkers) {
    for (const Idle idle : {Idle::Released, Idle::TimedOut}) {
        SCOPED_TRACE(idle == Idle::Released ? "released at the job's end" : "after the idle time");
        COcrPool::SetIdleTimeForTest(idle == Idle::TimedOut ? 100 : 60 * 60 * 1000);
        COcrPool first(English(), 2);
        ReadAll(first, 4);
        ASSERT_EQ(first.Workers(), 2);
        if (idle == Idle::Released) {
            first.ReleaseIdleWorkers();
        } else {
            // The workers end on their own once idle; wait for that (a bound, not a measure).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (first.RunningWorkers() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(first.RunningWorkers(), 0);
        // Shares of ended workers can still be on their way back after the idle time; the
        // release on request returns once they are.
        if (idle == Idle::TimedOut) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (COcrMemoryBudget::Instance().Held() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(COcrMemoryBudget::Instance().Held(), 0);

        COcrPool second(English(), 2);
        ReadAll(second, 4);
        EXPECT_EQ(second.Workers(), 2);

        // The first pool starts workers again for pages that come later.
        const int started = OcrWorkersStarted();
        ReadAll(first, 2);
        EXPECT_GT(OcrWorkersStarted(), started);
    }
}

TEST_F(OcrPool, APoolGrowsWhenAnotherPoolsWorkersGoIdle) {
    COcrPool::SetIdleTimeForTest(60 * 60 * 1000);
    COcrPool first(English(), 2);
    ReadAll(first, 4);
    ASSERT_EQ(first.RunningWorkers(), 2); // idle, holding two shares

    // The second pool's first page is held until the first pool has let its workers go, so the
    // second starts with one worker and may start another only afterwards.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    COcrPool second(English(), 2);
    second.Submit([&](CPageBitmap& bitmap) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
        return SmallPage(bitmap);
    });
    for (int i = 0; i < 5; ++i)
        second.Submit(SmallPage);
    EXPECT_EQ(second.RunningWorkers(), 1);
    first.ReleaseIdleWorkers();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    COcrPool::Result r;
    int read = 0;
    while (second.TakeNext(r)) {
        EXPECT_EQ(r.result, OcrOk);
        ++read;
    }
    EXPECT_EQ(read, 6);
    EXPECT_EQ(second.Workers(), 2);
}

namespace {

// The process ids of this process's OCR hosts.
std::vector<pid_t> OcrHosts() {
    std::vector<pid_t> hosts;
    const QString self = QString::number(getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."
        const QString line = QString::fromLatin1(stat.readAll());
        const qsizetype close = line.lastIndexOf(u')');
        const QStringList rest = line.mid(close + 2).split(u' ');
        if (line.contains(QStringLiteral("(velmora-ocr)")) && rest.size() > 1 && rest[1] == self)
            hosts.push_back(pid);
    }
    return hosts;
}

// A process's nice value (field 19 of its stat line), or a value no process has.
int NiceOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 100;
    const QString line = QString::fromLatin1(stat.readAll());
    const QStringList rest = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
    return rest.size() > 16 ? rest[16].toInt() : 100;
}

} // namespace

// A pool given a nice value runs its hosts at it, the first host too, whose worker the caller's
// thread starts; the caller's own priority is left as it was.
TEST_F(OcrPool, HostsRunAtThePoolsNiceValue) {
    const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    const int wanted = std::max(callerNice, 10);
    COcrPool pool(English(), 2);
    pool.SetWorkerNice(10);
    ReadAll(pool, 3);
    const std::vector<pid_t> hosts = OcrHosts();
    ASSERT_FALSE(hosts.empty());
    for (pid_t host : hosts)
        EXPECT_EQ(NiceOf(host), wanted) << "host " << host;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), callerNice);
}

// Tesseract runs in hosts of the pool's own: a host that ends in the middle of a page (killed
// here, as an abort inside Tesseract ends it) costs that page its text, and the same worker reads
// the next pages with a new host. Hosts end with their pool.
TEST_F(OcrPool, AHostThatEndsInAPageCostsThatPageOnly) {
    {
        COcrPool pool(English(), 1);
        ReadAll(pool, 1);
        std::vector<pid_t> hosts = OcrHosts();
        ASSERT_EQ(hosts.size(), 1u);
        // A page large enough to be read for a while, and the host killed while it reads it.
        const int readBefore = OcrPagesRead();
        pool.Submit(pooltest::Page(5000, 7000));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (OcrPagesRead() == readBefore && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(OcrPagesRead(), readBefore);
        ASSERT_EQ(kill(hosts[0], SIGKILL), 0);
        COcrPool::Result r;
        ASSERT_TRUE(pool.TakeNext(r));
        EXPECT_EQ(r.result, OcrFailed);
        EXPECT_TRUE(r.text.words.empty());
        // The data is sound: nothing is blamed on it, and the next pages are read.
        EXPECT_TRUE(COcrEngine::DamagedLanguages(QStringLiteral("eng"), QString()).isEmpty());
        ReadAll(pool, 2);
        EXPECT_EQ(OcrHosts().size(), 1u);
    }
    EXPECT_TRUE(OcrHosts().empty());
}

// A worker lets each page go once its host has it and keeps none of the page's memory while it
// waits: once the pool has read a few A4 pages, the program holds no more than before.
TEST_F(OcrPool, AWorkerKeepsNoMemoryOfThePagesItRead) {
    const CPageBitmap letter = pooltest::LetterPage();
    ASSERT_TRUE(letter.IsAllocated());
    const int64_t pageBytes = letter.BytesPerRow() * letter.Height();
    COcrPool pool(English(), 1);
    ReadAll(pool, 1);
    const int64_t before = testenv::ResidentBytes();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 3; ++i)
        pool.Submit(
            [&letter](CPageBitmap& page) { return page.CopyFrom(letter) ? int(ImgOk) : int(ImgFailure); });
    COcrPool::Result r;
    int read = 0;
    while (pool.TakeNext(r)) {
        EXPECT_EQ(r.result, OcrOk);
        EXPECT_GT(r.text.words.size(), 300u);
        ++read;
    }
    EXPECT_EQ(read, 3);
    EXPECT_LT(testenv::ResidentBytes() - before, pageBytes / 2);
}
