// The PDF results of a check-in with OCR on: the real Tesseract reads the sheets' pages (words Qt
// renders at 300 dpi) on the pool of workers while the window keeps answering in a nested event
// loop under the progress dialog. Every result is on disk with each page's own words; a stop from
// the dialog's cancel writes every page without text, drops none, and one message says why.

#include "base/DiskUtils.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCheckinDelivery.h"
#include "docparts/CProgressDlg.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "outputcore/OutputQueue.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TextPages.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

const QStringList kWords = {QStringLiteral("harbour"), QStringLiteral("orchard"), QStringLiteral("lantern"),
                            QStringLiteral("meadow")};

// An A6 page at 300 dpi with its word in large letters, as the scanner leaves a sheet.
QString WordPage(const QString& folder, const QString& word) {
    const fixtures::Page page =
        fixtures::GreyTextPage(1240, 1748, {QStringLiteral("Sheet %1").arg(word), word}, 90, 300, 300);
    const QString path = folder + QLatin1Char('/') + word + QStringLiteral(".tif");
    EXPECT_TRUE(fixtures::WriteTiff(path, {page}));
    return path;
}

// The text of one page of a PDF, as a viewer's search finds it.
QString PageText(const QString& pdf, int page) {
    return fixtures::PdfPageText(pdf, page).toLower();
}

// Watches the window thread while the delivery runs: counts its ticks (the window answers), notes
// the progress dialog, and presses its cancel when asked to.
class WindowWatch {
public:
    // `cancelWhen` (when given) says when the user presses cancel in the shown dialog; it is asked
    // on every tick, so the cancel waits for whatever the case needs to have happened first.
    explicit WindowWatch(std::function<bool()> cancelWhen = {}) : m_cancelWhen(std::move(cancelWhen)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ++ticks;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<CProgressDlg*>(w);
                if (!dialog || dialog->objectName() != QLatin1String("textQueueProgress") ||
                    !dialog->isVisible())
                    continue;
                dialogSeen = true;
                if (m_cancelWhen && m_cancelWhen())
                    dialog->reject();
            }
        });
        m_timer.start(10);
    }
    int ticks = 0;
    bool dialogSeen = false;

private:
    std::function<bool()> m_cancelWhen;
    QTimer m_timer;
};

enum class Sheets { SinglePages, MultipageRun };

class OcrTextLayerCheckin : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterPdfPageFormats();
        dir = testenv::NewFolder(QStringLiteral("checkin-ocr"));
        save = dir + QStringLiteral("/out");
        job = std::make_unique<CScanjob>(dir + QStringLiteral("/job1.prm"));
        job->m_rowsPath = dir + QStringLiteral("/job1.csv");
        job->SetSaveFolder(save);
        job->m_scanParam.m_outputType = 1; // PDF
        job->m_template.m_makeResultFile = 0;
        for (int r = 0; r < 3; ++r)
            job->m_rows << QStringList{QStringLiteral("s%1").arg(r), kCsvStatusNotDone};
        SetOutputQueue(nullptr);
        COcrSettings ocr;
        ocr.enabled = true;
        ocr.languages = QStringLiteral("eng");
        ocr.workers = 2;
        SetOcrSettings(ocr);
        TakeOcrReport();
        queueFoldersBefore = QueueFolders();
    }
    void TearDown() override {
        CScanOcrQueue::SetReadGateForTest({});
        SetOcrSettings(COcrSettings());
        testenv::ClearBoxes();
    }
    // The folders in the temporary work folder, where the reading queues its pages.
    static QStringList QueueFolders() {
        return QDir(GetTempWorkPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Gives the sheets their pages; returns, per result file, the words of its pages in order.
    std::vector<QStringList> Scan(Sheets sheets, bool perFile) {
        job->m_template.m_resultPerScanFile = perFile ? 1 : 0;
        CCheckinDelivery::CollectPendingJobRows(*job, list);
        std::vector<QStringList> expected;
        if (sheets == Sheets::SinglePages) {
            for (int i = 0; i < 3; ++i) {
                list.GetJob(i)->m_pages << WordPage(dir, kWords[i]);
                list.GetJob(i)->m_state = CCheckinjob::Scanned;
                expected.push_back({kWords[i]});
            }
        } else {
            // The first sheet a run of three pages, the second a single page; the third not scanned.
            tagCheckin& run = *list.GetJob(0);
            for (int p = 0; p < 3; ++p)
                run.m_runPages << WordPage(dir, kWords[p]);
            run.m_pages = run.m_runPages;
            run.m_multipageRun = 1;
            run.m_state = CCheckinjob::Scanned;
            list.GetJob(1)->m_pages << WordPage(dir, kWords[3]);
            list.GetJob(1)->m_state = CCheckinjob::Scanned;
            expected = {{kWords[0], kWords[1], kWords[2]}, {kWords[3]}};
        }
        return expected;
    }
    QString Result(int row) const { return save + QStringLiteral("/s%1.pdf").arg(row); }

    QString dir, save;
    std::unique_ptr<CScanjob> job;
    CCheckinjob list;
    CScanPrefDoc doc;
    QStringList queueFoldersBefore;
};

struct CheckinCase {
    const char* name;
    Sheets sheets;
    bool perFile;
};

const CheckinCase kCases[] = {
    {"single pages, a result per file", Sheets::SinglePages, true},
    {"a multipage run and a single page, one information file", Sheets::MultipageRun, false},
};

} // namespace

TEST_F(OcrTextLayerCheckin, EveryResultHasEachPagesWordsWhileTheWindowAnswers) {
    for (const CheckinCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::vector<QStringList> expected = Scan(c.sheets, c.perFile);
        WindowWatch watch;
        EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(-1, 1), 1);
        // The window thread ran its events during the reading, under the progress dialog.
        EXPECT_GT(watch.ticks, 0);
        EXPECT_TRUE(watch.dialogSeen);
        EXPECT_TRUE(testenv::Boxes().empty());
        for (size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(GetImagePageCount(Result(int(r))), expected[r].size()) << Result(int(r)).toStdString();
            EXPECT_EQ(job->GetCell(1, int(r)), kCsvStatusDone);
            for (int p = 0; p < expected[r].size(); ++p) {
                const QString text = PageText(Result(int(r)), p + 1);
                for (const QString& word : kWords)
                    EXPECT_EQ(text.contains(word), word == expected[r][p])
                        << "result " << r << " page " << p + 1 << ": " << text.toStdString();
            }
        }
        EXPECT_EQ(QueueFolders(), queueFoldersBefore);
        TearDown();
    }
}

TEST_F(OcrTextLayerCheckin, CancelWritesEveryPageWithoutTextAndSaysWhyOnce) {
    for (const CheckinCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::vector<QStringList> expected = Scan(c.sheets, c.perFile);
        // The workers hold before each page until the reading is stopped: OCR far slower than the
        // user's patience.
        std::atomic<int> held{0};
        CScanOcrQueue::SetReadGateForTest([&held](const std::function<bool()>& stopped) {
            ++held;
            while (!stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        testenv::AnswerAllBoxes(IDOK);
        // The user cancels once a worker is reading, however long the workers take to get there.
        WindowWatch watch([&held] { return held.load() > 0; });
        EXPECT_EQ(CCheckinDelivery(doc, *job, list).ProcessCheckinJobs(-1, 1), 1);
        testenv::AnswerAllBoxes(0);
        EXPECT_TRUE(watch.dialogSeen);
        EXPECT_GT(held.load(), 0);
        int pages = 0;
        for (size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(GetImagePageCount(Result(int(r))), expected[r].size()) << Result(int(r)).toStdString();
            EXPECT_EQ(job->GetCell(1, int(r)), kCsvStatusDone);
            for (int p = 0; p < expected[r].size(); ++p, ++pages)
                EXPECT_EQ(PageText(Result(int(r)), p + 1), QString()) << "result " << r << " page " << p + 1;
        }
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        const QString message = testenv::Boxes().front().request.text;
        EXPECT_TRUE(message.contains(OcrResultText(OcrStopped, QStringLiteral("eng"))))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QString::number(pages))) << message.toStdString();
        EXPECT_EQ(QueueFolders(), queueFoldersBefore);
        TearDown();
    }
}
