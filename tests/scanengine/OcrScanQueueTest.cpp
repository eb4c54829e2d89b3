// A scan into a PDF with OCR on: the simulated scanner feeds pages Qt renders with words at 300
// dpi, the real Tesseract reads them on the pool beside the scan, and each page goes into its PDF
// once its text is there. The workers can be held at a gate (standing for OCR far slower than the
// scanner): the scan then hands every page over before any is read. Failures of the reading and a
// stop of the wait at the scan's end save every page without its text, with one message.

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "platform/StringTable.h"
#include "scanengine/CScanOcrQueue.h"
#include "support/FixtureImages.h"
#include "support/LanguageData.h"
#include "support/TestEnvironment.h"
#include "support/TextPages.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
        m_work = QDir::cleanPath(GetLogWorkPath());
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
    EXPECT_TRUE(owner.textNotes.empty());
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
    EXPECT_GE(QDir(m_work).entryList({"*.tif"}, QDir::Files).size(), 3);
}

} // namespace
