// A scan into a PDF with OCR on: the simulated scanner feeds pages Qt renders with words at 300
// dpi, the real Tesseract reads them on the pool beside the scan, and each page goes into its PDF
// once its text is there. The workers can be held at a gate (standing for OCR far slower than the
// scanner): the scan then hands every page over before any is read. Failures of the reading and a
// stop of the wait at the scan's end save every page without its text, with one message.

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/InstanceWorkFolder.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfAppendWriter.h"
#include "formats/PdfPageFormatHandler.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "platform/StringTable.h"
#include "platform/TerminationSignals.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanengine/CTextQueueLeftovers.h"
#include "scanengine/ScanEngineHost.h"
#include "support/FixtureImages.h"
#include "support/LanguageData.h"
#include "support/TestEnvironment.h"
#include "support/TextPages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace pagetest;

namespace {

constexpr double kDpi = 300.0;
const QStringList kWords = {QStringLiteral("harbour"), QStringLiteral("orchard"), QStringLiteral("lantern")};

// An A6 sheet at 300 dpi with its word in large letters, twice, so that the page order shows.
praxssim::SheetDescription WordSheet(const QString& word) {
    const fixtures::Page page =
        fixtures::GreyTextPage(1240, 1748, {QStringLiteral("Page %1").arg(word), word}, 90, 300, 300);
    const QString path = testenv::NewFolder("sheets") + "/" + word + ".tif";
    EXPECT_TRUE(fixtures::WriteTiff(path, {page}));
    praxssim::SheetDescription sheet;
    sheet.name = word.toStdString();
    sheet.widthMm = 105;
    sheet.lengthMm = 148;
    sheet.imagePath = path.toStdString();
    sheet.imageDpi = kDpi;
    return sheet;
}

// The OCR workers wait here until the test opens the gate or the queue is stopped.
class ReadGate {
public:
    void Pass(const std::function<bool()>& stopped) {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_reached;
        while (!m_open && !stopped())
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int Reached() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_reached = 0;
};

enum class Target { SinglePdf, MultipagePdf };

class OcrScanQueue : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        RegisterPdfPageFormats();
        owner.param.m_resolution = 300;
        owner.param.m_outputType = 1; // PDF
        GetLogWorkPath();             // this process's page folder exists before the first look
        m_work = QDir::cleanPath(GetLogWorkRoot());
        m_workFoldersBefore = WorkFolders();
        COcrSettings ocr;
        ocr.enabled = true;
        ocr.languages = QStringLiteral("eng");
        ocr.workers = 2;
        SetOcrSettings(ocr);
    }
    void TearDown() override {
        CScanOcrQueue::SetReadGateForTest({});
        CScanOcrQueue::SetMaxPagesForTest(0);
        SetOcrSettings(COcrSettings());
        PageTest::TearDown();
    }

    void Scan(Target target, int sheets) {
        owner.param.m_multipage = target == Target::MultipagePdf ? 1 : 0;
        std::vector<praxssim::SheetDescription> feed;
        for (int i = 0; i < sheets; ++i)
            feed.push_back(WordSheet(kWords[i]));
        praxssim::SetRefillSheets(feed, true);
        praxssim::SetFeeder(feed);
        RunScan();
    }
    // The PDF files of the scan, one per page: the multipage file once per page it holds.
    struct PdfPage {
        QString file;
        int page;
    };
    std::vector<PdfPage> Pages(Target target, int sheets) {
        std::vector<PdfPage> pages;
        if (target == Target::MultipagePdf) {
            const QString pdf = saveFolder + "/Plan.pdf";
            EXPECT_EQ(GetImagePageCount(pdf), sheets);
            for (int i = 0; i < GetImagePageCount(pdf); ++i)
                pages.push_back({pdf, i + 1});
        } else {
            for (int i = 0; i < sheets; ++i)
                if (QFileInfo::exists(SavedPath(i, ".pdf")))
                    pages.push_back({SavedPath(i, ".pdf"), 1});
        }
        for (const PdfPage& p : pages) {
            QByteArray check;
            EXPECT_EQ(testenv::RunTool("qpdf", {"--check", p.file}, &check), 0) << check.toStdString();
        }
        return pages;
    }
    static QString TextOf(const PdfPage& p) { return fixtures::PdfPageText(p.file, p.page); }
    QStringList WorkFolders() const {
        return QDir(m_work).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    QString m_work;
    QStringList m_workFoldersBefore;
};

std::string TargetName(Target t) {
    return t == Target::SinglePdf ? "SinglePdf" : "MultipagePdf";
}

// ---------------------------------------------------------------- the scan does not wait

// Without preview, and with each page confirmed in the preview (the confirmed pages' files stay
// held by the session).
using OrderCase = std::tuple<Target, bool>;

class OcrTextLayerScanQueue : public OcrScanQueue, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OcrTextLayerScanQueue, ScanHandsEveryPageOverBeforeOcrReadsAnyAndPagesKeepTheirOrder) {
    const auto [target, preview] = GetParam();
    if (preview) {
        owner.param.m_preview = 1;
        for (int i = 0; i < 3; ++i)
            owner.scripted.steps.push_back({1, 0});
    }
    ReadGate gate;
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    size_t rowsAtWait = 0;
    QStringList filesAtWait;
    owner.onTextQueue = [&](int, int) {
        if (owner.textQueueCalls == 1) {
            rowsAtWait = owner.rows.size();
            filesAtWait = SavedFiles();
            gate.Open();
        }
        return true;
    };
    Scan(target, 3);

    // Every page was scanned, saved and logged while OCR had read none: the scanner did not wait.
    EXPECT_EQ(rowsAtWait, 3u);
    EXPECT_TRUE(filesAtWait.isEmpty()) << filesAtWait.join(' ').toStdString();
    EXPECT_GE(gate.Reached(), 1) << "no page reached the OCR workers";
    EXPECT_TRUE(testenv::Boxes().empty());
    // Each row waited for its page's text, and was then noted saved, without a note.
    ASSERT_EQ(owner.textNotes.size(), 3u);
    for (size_t i = 0; i < owner.textNotes.size(); ++i) {
        EXPECT_EQ(owner.textNotes[i].ticket, owner.rows[i].textTicket) << i;
        EXPECT_EQ(owner.textNotes[i].pageResult, 0) << i;
        EXPECT_EQ(owner.textNotes[i].note, QString()) << i;
    }
    if (preview) {
        EXPECT_EQ(owner.scripted.shows, 3) << "the pages were not confirmed in the preview";
    }

    // Each page has its own words, in page order.
    const auto pages = Pages(target, 3);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        const QString text = TextOf(pages[i]);
        EXPECT_TRUE(text.contains(kWords[int(i)], Qt::CaseInsensitive)) << text.toStdString();
        for (int other = 0; other < 3; ++other) {
            if (other != int(i)) {
                EXPECT_FALSE(text.contains(kWords[other], Qt::CaseInsensitive)) << text.toStdString();
            }
        }
    }
    // The rows name the files, and count the pages still waiting in the page number.
    ASSERT_EQ(owner.rows.size(), 3u);
    for (size_t i = 0; i < owner.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner.rows[i].pageResult, 0);
        EXPECT_EQ(owner.rows[i].filePath,
                  target == Target::MultipagePdf ? saveFolder + "/Plan.pdf" : SavedPath(int(i), ".pdf"));
        EXPECT_EQ(owner.rows[i].queuedPages, target == Target::MultipagePdf ? int(i) + 1 : 0);
        EXPECT_NE(owner.rows[i].textTicket, 0);
    }
    // The queue's folder went with the session.
    EXPECT_EQ(WorkFolders(), m_workFoldersBefore);
}

INSTANTIATE_TEST_SUITE_P(Targets, OcrTextLayerScanQueue,
                         ::testing::Combine(::testing::Values(Target::SinglePdf, Target::MultipagePdf),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return TargetName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_Preview" : "_NoPreview");
                         });

// ---------------------------------------------------------------- the reading fails

enum class Failure { MissingLanguageData, DamagedLanguageData, TimeLimit };
using FailureCase = std::tuple<Failure, Target>;

class OcrTextLayerScanQueueFaults : public OcrScanQueue, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OcrTextLayerScanQueueFaults, EveryPageIsSavedWithoutTextAndOneMessageNamesTheCause) {
    const auto [failure, target] = GetParam();
    COcrSettings ocr = GetOcrSettings();
    int cause = OcrOk;
    if (failure == Failure::MissingLanguageData) {
        ocr.dataPath = testenv::NewFolder("no-tessdata");
        cause = OcrMissingLanguage;
    } else if (failure == Failure::DamagedLanguageData) {
        // Data that ends Tesseract when it loads: the scan goes on, its pages without text.
        ocr.dataPath = testenv::NewFolder("damaged-tessdata");
        ASSERT_TRUE(fixtures::WriteCorruptLanguageData(COcrEngine::DefaultDataPath() + "/eng.traineddata",
                                                       ocr.dataPath + "/eng.traineddata"));
        cause = OcrDamagedLanguage;
    } else {
        ocr.timeLimitMs = 1;
        cause = OcrTimedOut;
    }
    SetOcrSettings(ocr);
    testenv::ExpectBoxes({IDOK});
    Scan(target, 2);

    const auto pages = Pages(target, 2);
    ASSERT_EQ(pages.size(), 2u);
    for (const PdfPage& p : pages) {
        EXPECT_EQ(TextOf(p), QString()) << p.file.toStdString() << " page " << p.page;
    }
    ASSERT_EQ(owner.rows.size(), 2u);
    ASSERT_EQ(owner.textNotes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner.textNotes[i].ticket, owner.rows[i].textTicket);
        EXPECT_EQ(owner.textNotes[i].pageResult, 0);
        EXPECT_EQ(owner.textNotes[i].note, LoadResString(2971));
    }
    ASSERT_EQ(testenv::Boxes().size(), 1u) << "one message for the scan, not one per page";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(OcrResultText(cause, "eng"))) << text.toStdString();
    EXPECT_TRUE(text.contains("2")) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, OcrTextLayerScanQueueFaults,
                         ::testing::Combine(::testing::Values(Failure::MissingLanguageData,
                                                              Failure::DamagedLanguageData,
                                                              Failure::TimeLimit),
                                            ::testing::Values(Target::SinglePdf, Target::MultipagePdf)),
                         [](const auto& info) {
                             const Failure f = std::get<0>(info.param);
                             return std::string(f == Failure::MissingLanguageData   ? "MissingLanguageData"
                                                : f == Failure::DamagedLanguageData ? "DamagedLanguageData"
                                                                                    : "TimeLimit") +
                                    "_" + TargetName(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------- a stop of the wait

TEST_F(OcrScanQueue, OcrTextLayerScanQueueStopWhileWaitingKeepsEveryPageWithoutText) {
    ReadGate gate;
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    owner.onTextQueue = [&](int done, int total) {
        if (owner.textQueueCalls == 1) {
            EXPECT_EQ(done, 0);
            EXPECT_EQ(total, 3);
        }
        return false; // the user stops the wait before OCR has read any page
    };
    testenv::ExpectBoxes({IDOK});
    Scan(Target::MultipagePdf, 3);

    EXPECT_EQ(owner.textQueueCalls, 2) << "the stop is asked once, and the display closed once";
    const auto pages = Pages(Target::MultipagePdf, 3);
    ASSERT_EQ(pages.size(), 3u);
    for (const PdfPage& p : pages)
        EXPECT_EQ(TextOf(p), QString()) << "page " << p.page;
    ASSERT_EQ(owner.textNotes.size(), 3u);
    for (const auto& note : owner.textNotes)
        EXPECT_EQ(note.note, LoadResString(2971));
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(OcrResultText(OcrStopped, "eng"))) << text.toStdString();
    EXPECT_EQ(WorkFolders(), m_workFoldersBefore);
}

} // namespace

// ---------------------------------------------------------------- the queue's bound

namespace {

TEST_F(OcrScanQueue, OcrTextLayerScanQueueFullQueueWritesTheOldestPageBeforeTakingTheNext) {
    CScanOcrQueue::SetMaxPagesForTest(1);
    // When the row of page k is added, page k waits in the queue, and every page before it has
    // been written: the queue held no more than its one page.
    std::vector<int> pagesInFileAtRow;
    owner.onLogRow = [&] { pagesInFileAtRow.push_back(GetImagePageCount(saveFolder + "/Plan.pdf")); };
    Scan(Target::MultipagePdf, 3);

    EXPECT_EQ(pagesInFileAtRow, (std::vector<int>{0, 1, 2}));
    const auto pages = Pages(Target::MultipagePdf, 3);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(TextOf(pages[i]).contains(kWords[int(i)], Qt::CaseInsensitive)) << i;
}

} // namespace

// ---------------------------------------------------------------- a full folder under the queue

namespace {

// The save folder fills while the pages wait for their text: no page can go into the PDF. One
// message tells (not one per page), every row says its page was not saved, and the pages stay in
// the work folder they were scanned into.
TEST_F(OcrScanQueue, OcrTextLayerScanQueueFolderFullWhilePagesWaitGivesOneMessage) {
    ReadGate gate;
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    const QString root = QDir::cleanPath(saveFolder);
    owner.onTextQueue = [&](int, int) {
        if (owner.textQueueCalls == 1) {
            SetFreeSpaceQueryForTest([root](const QString& folder, quint64& bytes) {
                bytes = QDir::cleanPath(folder).startsWith(root) ? 0 : quint64(1) << 40;
                return true;
            });
            gate.Open();
        }
        return true;
    };
    testenv::ExpectBoxes({IDOK});
    Scan(Target::MultipagePdf, 3);

    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2046});
    EXPECT_FALSE(QFileInfo::exists(saveFolder + "/Plan.pdf"));
    ASSERT_EQ(owner.rows.size(), 3u);
    ASSERT_EQ(owner.textNotes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(owner.textNotes[i].ticket, owner.rows[i].textTicket);
        EXPECT_EQ(owner.textNotes[i].pageResult, 4) << i; // not saved
    }
    EXPECT_GE(QDir(GetLogWorkPath()).entryList({"*.tif"}, QDir::Files).size(), 3);
}

} // namespace

// ---------------------------------------------------------------- a target that is no file

namespace {

// The multipage PDF's name turns into a named pipe while its pages wait for their text: one box
// names it, nothing waits in it, every row says its page was not saved, and the pages stay queued
// on disk; the next start leaves them queued too, again without waiting.
TEST_F(OcrScanQueue, PipesAndDevicesAreRefusedWithoutWaitingWhilePagesWaitForText) {
    ReadGate gate;
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    const QString target = saveFolder + "/Plan.pdf";
    testenv::PipeWatchdog watchdog(target);
    owner.onTextQueue = [&](int, int) {
        if (owner.textQueueCalls == 1) {
            EXPECT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            gate.Open();
        }
        return true;
    };
    testenv::ExpectBoxes({IDOK});
    Scan(Target::MultipagePdf, 3);
    EXPECT_FALSE(watchdog.Finish()) << "the scan waited in the pipe";

    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61697});
    ASSERT_EQ(owner.textNotes.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(owner.textNotes[i].pageResult, 4) << i; // not saved
    const QStringList queues = QDir(GetLogWorkRoot())
                                   .entryList({QString::fromLatin1(CScanOcrQueue::kFolderPrefix) + "*"},
                                              QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(queues.size(), 1) << "the waiting pages were not kept";
    const QString queue = GetLogWorkRoot() + "/" + queues[0];
    EXPECT_EQ(CTextQueueLeftovers::PendingPages(queue).size(), 3u);

    testenv::PipeWatchdog again(target);
    const auto finished = CTextQueueLeftovers::FinishUnheld(GetLogWorkRoot());
    EXPECT_FALSE(again.Finish()) << "the next start waited in the pipe";
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].path, target);
    EXPECT_EQ(finished[0].failed, 3);
    EXPECT_EQ(CTextQueueLeftovers::PendingPages(queue).size(), 3u);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}

} // namespace

// ---------------------------------------------------------------- pages logged are never lost

namespace {

// The pages of every PDF a scan wrote into the folder (a multipage file counts all its pages).
int PagesInPdfs(const QString& folder) {
    int pages = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList({"*.pdf"}, QDir::Files))
        pages += std::max(GetImagePageCount(f.filePath()), 0);
    return pages;
}

QStringList QueueFolders(const QString& root) {
    return QDir(root).entryList({QString::fromLatin1(CScanOcrQueue::kFolderPrefix) + "*"},
                                QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

int PagesWritten(const std::vector<CTextQueueLeftovers::Target>& targets) {
    int pages = 0;
    for (const auto& t : targets)
        pages += t.written;
    return pages;
}

class WorkNeverLostTextQueue : public OcrScanQueue, public ::testing::WithParamInterface<Target> {
protected:
    void TearDown() override {
        CTerminationSignals::ClearRequestedForTest();
        OcrScanQueue::TearDown();
    }
};

// The feeder waits for paper while OCR reads the pages: each page goes into its file once its
// text is there, not when the next sheet comes or the scan is stopped. Every row first says that
// its page waits, and is then noted saved.
TEST_P(WorkNeverLostTextQueue, FeederWaitingForPaperLeavesEveryReadPageInItsFile) {
    const Target target = GetParam();
    autoStop = false;
    int pagesAtStop = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    onSleep = [&](int64_t) {
        // The test clock does not sleep: the scan thread yields here while it waits for paper.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (praxssim::SheetsInFeeder() != 0 || owner.rows.size() < 3 || pagesAtStop >= 0)
            return;
        const int pages = PagesInPdfs(saveFolder);
        if (pages == 3 || std::chrono::steady_clock::now() > deadline) {
            pagesAtStop = pages;
            DefaultScanEngineHost().m_scanning = 0;
        }
    };
    Scan(target, 3);

    EXPECT_EQ(pagesAtStop, 3) << "pages read while the feeder waited stayed out of their files";
    EXPECT_EQ(owner.textQueueCalls, 0) << "the end of the scan had pages left to wait for";
    ASSERT_EQ(owner.rows.size(), 3u);
    ASSERT_EQ(owner.textNotes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(owner.rows[i].textTicket, 0);
        EXPECT_EQ(owner.textNotes[i].ticket, owner.rows[i].textTicket);
        EXPECT_EQ(owner.textNotes[i].pageResult, 0);
        EXPECT_EQ(owner.textNotes[i].note, QString());
    }
    const auto pages = Pages(target, 3);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(TextOf(pages[i]).contains(kWords[int(i)], Qt::CaseInsensitive)) << i;
    EXPECT_TRUE(QueueFolders(GetLogWorkRoot()).isEmpty());
}

// The program is ended from outside while the end of the scan waits for the text: the scan ends
// without waiting and without writing, its pages stay queued on disk, and the next start puts
// every one into its target.
TEST_P(WorkNeverLostTextQueue, EndedFromOutsideKeepsWaitingPagesForTheNextStart) {
    const Target target = GetParam();
    ReadGate gate; // never opened: OCR reads nothing
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    owner.onTextQueue = [&](int, int) {
        CTerminationSignals::MarkRequested();
        return true;
    };
    const QStringList queuesBefore = QueueFolders(GetLogWorkRoot());
    Scan(target, 3);

    EXPECT_EQ(PagesInPdfs(saveFolder), 0);
    ASSERT_EQ(owner.rows.size(), 3u);
    EXPECT_TRUE(owner.textNotes.empty()) << "a row was noted although its page was not written";
    QStringList queues = QueueFolders(GetLogWorkRoot());
    for (const QString& q : queuesBefore)
        queues.removeAll(q);
    ASSERT_EQ(queues.size(), 1);
    const QString folder = GetLogWorkRoot() + queues[0];
    EXPECT_EQ(CTextQueueLeftovers::PendingPages(folder).size(), 3u);
    // Private to the user: the folder, its journal and its pages.
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(f.filePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f.fileName().toStdString();
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    CTerminationSignals::ClearRequestedForTest();
    const auto finished = CTextQueueLeftovers::FinishUnheld(GetLogWorkRoot());
    EXPECT_EQ(PagesWritten(finished), 3);
    EXPECT_EQ(PagesInPdfs(saveFolder), 3);
    EXPECT_EQ(Pages(target, 3).size(), 3u);
    EXPECT_FALSE(QFileInfo::exists(folder));
    const QString message = CTextQueueLeftovers::Message(finished);
    for (const auto& t : finished)
        EXPECT_TRUE(message.contains(t.path)) << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Targets, WorkNeverLostTextQueue,
                         ::testing::Values(Target::SinglePdf, Target::MultipagePdf),
                         [](const auto& info) { return TargetName(info.param); });

// What a start finishes: the pages a queue left, in their order, after the pages their multipage
// file already holds, a torn last journal line ignored; a queue that its process still holds is
// left alone, and a page that cannot be written stays for the next start.
TEST_F(OcrScanQueue, WorkNeverLostTextQueueLeftPagesGoInInOrderAndARunningQueueStaysItsOwn) {
    ReadGate gate;
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    const QString root = testenv::NewFolder("logwork");
    const QString pages = testenv::NewFolder("pages");
    // Pages told apart by their heights.
    const int heights[] = {80, 120, 160, 200, 240};
    QStringList files;
    for (int h : heights) {
        files << pages + QStringLiteral("/p%1.tif").arg(h);
        ASSERT_TRUE(fixtures::WriteTiff(files.back(), {fixtures::MakePage(fixtures::Kind::Grey, 64, h)}));
    }
    const QString book = saveFolder + "/book.pdf";
    const QString single = saveFolder + "/single.pdf";
    ASSERT_NE(SaveImagePagesAs(files[0], nullptr, book), 0);
    const QString blocker = saveFolder + "/not-a-folder";
    testenv::WriteFileBytes(blocker, "x");
    const QString unwritable = blocker + "/lost.pdf";

    auto queue =
        std::make_unique<CScanOcrQueue>(GetOcrSettings(), root, CScanOcrQueue::Leftovers::KeptForNextStart);
    ASSERT_TRUE(queue->Add(files[1], book, true, 1));
    ASSERT_TRUE(queue->Add(files[2], book, true, 2));
    ASSERT_TRUE(queue->Add(files[3], single, false, 3));
    ASSERT_TRUE(queue->Add(files[4], unwritable, false, 4));
    const QString folder = queue->FolderPath();

    EXPECT_TRUE(CTextQueueLeftovers::FinishUnheld(root).empty()) << "a running queue was taken";
    EXPECT_EQ(GetImagePageCount(book), 1);
    EXPECT_FALSE(QFileInfo::exists(single));

    queue->Stop();
    queue.reset();
    ASSERT_TRUE(QFileInfo(folder).isDir()) << "the queue removed pages that were not in their files";
    QFile journal(folder + "/" + CScanOcrQueue::kJournal);
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write("page\t000099.tif\tm\t" + book.toUtf8()); // killed amid the line
    journal.close();
    ASSERT_EQ(CTextQueueLeftovers::PendingPages(folder).size(), 4u);

    const auto finished = CTextQueueLeftovers::FinishUnheld(root);
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[0].path, book);
    EXPECT_EQ(finished[0].written, 2);
    EXPECT_EQ(finished[1].path, single);
    EXPECT_EQ(finished[1].written, 1);
    EXPECT_EQ(finished[2].path, unwritable);
    EXPECT_EQ(finished[2].failed, 1);
    auto heightOf = [](const QString& file, int page) {
        CPageBitmap bitmap;
        return CImageCodec::LoadPage(file, page, 0, LoadNormal, bitmap) == ImgOk ? int(bitmap.Height()) : -1;
    };
    ASSERT_EQ(GetImagePageCount(book), 3);
    EXPECT_EQ(heightOf(book, 1), 80);
    EXPECT_EQ(heightOf(book, 2), 120);
    EXPECT_EQ(heightOf(book, 3), 160);
    EXPECT_EQ(GetImagePageCount(single), 1);
    EXPECT_EQ(heightOf(single, 1), 200);
    // The page that could not go in stays, alone, for the next start; the message says so.
    ASSERT_TRUE(QFileInfo(folder).isDir());
    const auto left = CTextQueueLeftovers::PendingPages(folder);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].target, unwritable);
    const QString message = CTextQueueLeftovers::Message(finished);
    EXPECT_TRUE(message.contains(LoadResString(7401, book, "2"))) << message.toStdString();
    EXPECT_TRUE(message.contains(LoadResString(7402, unwritable, "1"))) << message.toStdString();
    // A second start writes nothing twice.
    const auto again = CTextQueueLeftovers::FinishUnheld(root);
    EXPECT_EQ(PagesWritten(again), 0);
    EXPECT_EQ(GetImagePageCount(book), 3);
}

} // namespace

// ---------------------------------------------------------------- killed at any moment

namespace {

// The stream an update of a PDF is written through in a child that dies amid an update: the first
// half of the update's first write goes into the file, then the process kills itself (SIGKILL),
// as a kill between two writes of an update leaves the file.
FILE* TearingStream(const char* path, const QString& control) {
    struct Tear {
        int fd;
        QString control;
    };
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* buf, size_t size) -> ssize_t {
        auto* t = static_cast<Tear*>(c);
        const size_t half = std::max<size_t>(size / 2, 1);
        if (::write(t->fd, buf, half) != ssize_t(half))
            return -1;
        testenv::WriteFileBytes(t->control + "/torn", QByteArray::number(qint64(half)));
        ::kill(::getpid(), SIGKILL);
        return -1;
    };
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
        const off_t at = ::lseek(static_cast<Tear*>(c)->fd, off_t(*offset), whence);
        if (at < 0)
            return -1;
        *offset = at;
        return 0;
    };
    io.close = [](void* c) -> int {
        auto* t = static_cast<Tear*>(c);
        const int rc = ::close(t->fd);
        delete t;
        return rc;
    };
    return fopencookie(new Tear{fd, control}, "r+", io);
}

class WorkNeverLostTextQueueKilled : public OcrScanQueue {
protected:
    void TearDown() override {
        SetPdfAppendOpener({});
        OcrScanQueue::TearDown();
    }
    static constexpr int kSheets = 3; // one sheet for each of the words
    static void WriteAtomically(const QString& path, const QByteArray& bytes) {
        testenv::WriteFileBytes(path + ".part", bytes);
        QFile::remove(path);
        QFile::rename(path + ".part", path);
    }
};

// A multipage target whose page a killed program was adding: the journal noted the target's size
// before the write, and the target holds the file as it was followed by the page's update cut at
// some point, the whole update, or a file written anew in its place. The next start counts the
// page as in only when the target holds it; a torn update is cut back to the noted size and the
// page written again, once.
TEST_F(WorkNeverLostTextQueueKilled, TornUpdateIsCutBackAndThePageWrittenAgain) {
    ReadGate gate; // OCR reads nothing: the page stays queued
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) { gate.Pass(stopped); });
    const QString pages = testenv::NewFolder("pages");
    // Pages told apart by their heights; colour, so that the update is more than a few bytes.
    const int heights[] = {80, 120, 160};
    QStringList files;
    for (int h : heights) {
        files << pages + QStringLiteral("/p%1.tif").arg(h);
        ASSERT_TRUE(fixtures::WriteTiff(files.back(), {fixtures::MakePage(fixtures::Kind::Rgb, 300, h)}));
    }
    const QString model = pages + "/model.pdf";
    ASSERT_NE(SaveImagePagesAs(files[0], nullptr, model), 0);
    ASSERT_NE(AppendImagePages(nullptr, files[1], model), 0);
    const QByteArray twoPages = testenv::ReadFileBytes(model);
    ASSERT_NE(AppendImagePages(nullptr, files[2], model), 0);
    const QByteArray threePages = testenv::ReadFileBytes(model);
    ASSERT_TRUE(threePages.startsWith(twoPages)) << "the third page was not added in place";
    const qsizetype update = threePages.size() - twoPages.size();
    // The three pages written in one go, as a writer that rewrites the file makes it.
    const QString all = pages + "/all.tif";
    std::vector<fixtures::Page> allPages;
    for (int h : heights)
        allPages.push_back(fixtures::MakePage(fixtures::Kind::Rgb, 300, h));
    ASSERT_TRUE(fixtures::WriteTiff(all, allPages));
    const QString anew = pages + "/anew.pdf";
    ASSERT_NE(SaveImagePagesAs(all, nullptr, anew), 0);
    const QByteArray writtenAnew = testenv::ReadFileBytes(anew);
    ASSERT_NE(writtenAnew.left(twoPages.size()), twoPages);

    struct Case {
        const char* name;
        QByteArray target; // what the killed program left
        bool writtenAgain;
    };
    const qsizetype eof = threePages.lastIndexOf("%%EOF");
    const Case cases[] = {
        {"nothing of the update", twoPages, true},
        {"its first byte", threePages.left(twoPages.size() + 1), true},
        {"half of it", threePages.left(twoPages.size() + update / 2), true},
        {"all but its cross-reference section", threePages.left(threePages.lastIndexOf("xref\r")), true},
        {"all but the end of its trailer", threePages.left(eof + 3), true},
        {"the whole update", threePages, false},
        {"a file written anew with the page", writtenAnew, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = testenv::NewFolder("logwork");
        const QString book = testenv::NewFolder("save") + "/book.pdf";
        testenv::WriteFileBytes(book, c.target);
        auto queue = std::make_unique<CScanOcrQueue>(GetOcrSettings(), root,
                                                     CScanOcrQueue::Leftovers::KeptForNextStart);
        ASSERT_TRUE(queue->Add(files[2], book, true, 1));
        const QString folder = queue->FolderPath();
        queue->Stop();
        queue.reset();
        // The write began when the file held its two pages.
        QFile journal(folder + "/" + CScanOcrQueue::kJournal);
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write("writing\t000001.tif\t" + QByteArray::number(twoPages.size()) + "\n");
        journal.close();

        const auto finished = CTextQueueLeftovers::FinishUnheld(root);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].written, 1);
        EXPECT_EQ(finished[0].failed, 0);
        EXPECT_FALSE(QFileInfo::exists(folder));
        const QByteArray after = testenv::ReadFileBytes(book);
        if (c.writtenAgain) {
            // The two pages as they were, then the page's update once.
            EXPECT_TRUE(after.startsWith(twoPages));
            EXPECT_EQ(after.size(), threePages.size());
        } else {
            EXPECT_EQ(after, c.target) << "a page that was in went in again";
        }
        ASSERT_EQ(GetImagePageCount(book), 3);
        for (int i = 0; i < 3; ++i) {
            CPageBitmap bitmap;
            ASSERT_EQ(CImageCodec::LoadPage(book, i + 1, 0, LoadNormal, bitmap), ImgOk) << i;
            EXPECT_EQ(int(bitmap.Height()), heights[i]) << i;
        }
        QByteArray check;
        EXPECT_EQ(testenv::RunTool("qpdf", {"--check", book}, &check), 0) << check.toStdString();
    }
}

// The scan of a child process, killed by its parent. OCR reads only as far as WNL_TEXTQ_READ
// pages (its workers wait at the gate for the rest), so the pages after those stay queued. The
// child reports the rows it logs and the wait at the end of the scan.
TEST_F(WorkNeverLostTextQueueKilled, ChildScansUntilKilled) {
    const QString control = qEnvironmentVariable("WNL_TEXTQ_CONTROL");
    if (control.isEmpty())
        GTEST_SKIP() << "runs only as a child of "
                        "WorkNeverLostTextQueueKilled.EveryLoggedPageIsInItsTargetAfterTheNextStart";
    const Target target =
        qEnvironmentVariable("WNL_TEXTQ_TARGET") == "multi" ? Target::MultipagePdf : Target::SinglePdf;
    const int read = qEnvironmentVariableIntValue("WNL_TEXTQ_READ");
    if (qEnvironmentVariableIsSet("WNL_TEXTQ_TEAR"))
        SetPdfAppendOpener([control](const char* path) { return TearingStream(path, control); });
    std::atomic<int> passed{0};
    ReadGate gate;
    CScanOcrQueue::SetReadGateForTest([&](const std::function<bool()>& stopped) {
        if (passed.fetch_add(1) >= read)
            gate.Pass(stopped);
    });
    WriteAtomically(control + "/paths",
                    (GetLogWorkRoot() + "\n" + saveFolder + "\n" + testenv::Home()).toUtf8());
    owner.onLogRow = [&] {
        WriteAtomically(control + "/rows", QByteArray::number(qint64(owner.rows.size()) + 1));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    owner.onTextQueue = [&](int, int) {
        WriteAtomically(control + "/waiting", "1");
        return std::chrono::steady_clock::now() < deadline; // a parent that never kills
    };
    Scan(target, kSheets);
}

// Killed with SIGKILL at each moment of a table, with OCR reading none or some of the pages: after
// the next start every logged row's page is in its target, once, and no queue is left.
TEST_F(WorkNeverLostTextQueueKilled, EveryLoggedPageIsInItsTargetAfterTheNextStart) {
    struct Moment {
        const char* name;
        int rows;          // killed once this many rows are logged; 0: in the wait at the end
        int readable;      // pages OCR reads
        bool tear = false; // the child kills itself amid the first update of its multipage PDF
    };
    const Moment moments[] = {
        {"first row", 1, 0},
        {"second row", 2, 0},
        {"second row, one read", 2, 1},
        {"last row", kSheets, 1},
        {"wait at the end", 0, 0},
        {"wait, two read", 0, 2},
        {"amid the second page's update", 0, kSheets, true},
    };
    for (const Target target : {Target::SinglePdf, Target::MultipagePdf})
        for (const Moment& m : moments) {
            if (m.tear && target != Target::MultipagePdf)
                continue; // a single page is written beside its target and renamed
            SCOPED_TRACE(TargetName(target) + " killed at " + m.name);
            const QString control = testenv::NewFolder("control");
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("WNL_TEXTQ_CONTROL", control);
            env.insert("WNL_TEXTQ_TARGET", target == Target::MultipagePdf ? "multi" : "single");
            env.insert("WNL_TEXTQ_READ", QString::number(m.readable));
            if (m.tear)
                env.insert("WNL_TEXTQ_TEAR", "1");
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=WorkNeverLostTextQueueKilled.ChildScansUntilKilled"});
            ASSERT_TRUE(child.waitForStarted(testenv::kWaitDeadlineMs));
            auto reached = [&] {
                if (m.tear)
                    return QFile::exists(control + "/torn");
                if (m.rows == 0)
                    return QFile::exists(control + "/waiting");
                return testenv::ReadFileBytes(control + "/rows").toInt() >= m.rows;
            };
            const QDeadlineTimer deadline(testenv::kWaitDeadlineMs);
            while (!reached() && child.state() == QProcess::Running && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!reached())
                child.kill();
            ASSERT_TRUE(reached()) << "the child never got there";
            if (!m.tear) { // the tearing child has killed itself
                ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
            }
            ASSERT_TRUE(child.waitForFinished(testenv::kWaitDeadlineMs));
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
            const int logged = testenv::ReadFileBytes(control + "/rows").toInt();
            const QStringList paths =
                QString::fromUtf8(testenv::ReadFileBytes(control + "/paths")).split('\n');
            ASSERT_EQ(paths.size(), 3);
            const QString root = paths[0], save = paths[1], home = paths[2];
            const int before = PagesInPdfs(save);

            // The next start comes once the killed program's processes have let go of its queue:
            // a text-recognition host it was starting at the kill holds a copy of the queue's lock
            // until its exec closes it.
            ASSERT_TRUE(testenv::WaitUntil([&] {
                for (const QString& q : QueueFolders(root)) {
                    const int lock = CInstanceWorkFolder::TakeUnheld(root + "/" + q);
                    if (lock < 0)
                        return false;
                    ::close(lock);
                }
                return true;
            })) << "the killed program's queue stays held";
            const auto finished = CTextQueueLeftovers::FinishUnheld(root); // the next start
            const int pages = PagesInPdfs(save);
            EXPECT_GE(pages, logged) << "a logged page is missing";
            EXPECT_LE(pages, kSheets) << "a page went in twice";
            EXPECT_EQ(pages, before + PagesWritten(finished));
            EXPECT_TRUE(QueueFolders(root).isEmpty());
            for (const QFileInfo& f : QDir(save).entryInfoList({"*.pdf"}, QDir::Files)) {
                QByteArray check;
                EXPECT_EQ(testenv::RunTool("qpdf", {"--check", f.filePath()}, &check), 0)
                    << check.toStdString();
            }
            // The child's home lies in this process's temporary folder.
            if (home.startsWith(testenv::Home() + "/"))
                QDir(home).removeRecursively();
        }
}

} // namespace
