// A scan started from the scan-settings window runs the real engine against the simulated
// scanner behind the driver library: the sheets in the feeder become the named page files.
#include "ScanStartFixture.h"
#include "docparts/CProgressDlg.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanviews/SessionWorkEntries.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <tiffio.h>

using namespace scanpreftest;

namespace {

class ScanFromWindow : public ScanStartFixture {
protected:
    void SetUp() override {
        ScanStartFixture::SetUp();
        CScanPrefView::SetScanThreadSetup({}); // the engine's own driver session
        praxssim::ResetDevice();
    }
    void TearDown() override {
        ScanStartFixture::TearDown();
        praxssim::ResetDevice();
    }
};

TEST_F(ScanFromWindow, TheNameListIsScannedIntoItsPageFilesAndTheScanEndsAtItsLastName) {
    P().m_preview = 0;
    P().m_outputType = 0; // TIFF
    const praxssim::SheetDescription a4 = praxssim::DefaultSheets().at(0);
    praxssim::SetFeeder({a4, a4, a4, a4});
    // The three names a, b, c: after the third page the serial maximum ends the scan (2119).
    testenv::ExpectBoxes({IDOK});

    Click();
    ASSERT_TRUE(engine.m_scanning.load());
    ASSERT_TRUE(WaitThreadEnd());
    EXPECT_FALSE(engine.m_scanning.load());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119});
    EXPECT_EQ(StartButton()->text(), QStringLiteral("読み取り開始"));

    for (const char* name : {"a", "b", "c"}) {
        const QString path = saveFolder + u'/' + QLatin1String(name) + QStringLiteral(".tif");
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        ASSERT_NE(tif, nullptr) << name;
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        EXPECT_GT(w, 1000u) << name;
        EXPECT_GT(h, w) << name; // an upright A4 sheet
        TIFFClose(tif);
    }
    EXPECT_EQ(praxssim::SheetsInFeeder(), 1); // the fourth sheet was not read
}

// The work folder is shared by every form of the program: a check-in form's scanned pages wait
// there until they are delivered, and a colour copy form keeps its last page there for "copy
// again". The stop of a scan in this form removes the page files of its own session only.
TEST_F(ScanFromWindow, StopRemovesTheSessionsPageFilesAndKeepsWhatOtherFormsKeepInTheWorkFolder) {
    P().m_preview = 0;
    P().m_outputType = 0; // TIFF
    const QString work = GetLogWorkPath();
    const QString othersPage = QStringLiteral("vl20261218090000000.tif");
    ASSERT_TRUE(testenv::WriteFileBytes(work + othersPage, "another form's page"));
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("other")));
    ASSERT_TRUE(testenv::WriteFileBytes(work + QStringLiteral("other/page.tif"), "kept"));
    const QSet<QString> before = CSessionWorkEntries::NamesIn(work);
    const praxssim::SheetDescription a4 = praxssim::DefaultSheets().at(0);
    praxssim::SetRefillSheets({a4, a4}, true);

    Click();
    ASSERT_TRUE(engine.m_scanning.load());
    // Both sheets in their files; the session then waits for paper.
    bool busy = false;
    ASSERT_EQ(WaitWithMessagePump(
                  [&] {
                      return QFileInfo::exists(saveFolder + QStringLiteral("/b.tif")) &&
                             praxssim::SheetsInFeeder() == 0;
                  },
                  busy, testenv::kWaitDeadlineMs, 20),
              PumpWaitResult::Done)
        << "saved: " << QDir(saveFolder).entryList(QDir::Files).join(u',').toStdString();
    QSet<QString> sessions = CSessionWorkEntries::NamesIn(work);
    sessions.subtract(before);
    EXPECT_GE(sessions.size(), 2) << "the session's page files were not in the work folder";
    Click(); // stop
    EXPECT_FALSE(engine.m_scanning.load());
    ASSERT_TRUE(WaitThreadEnd());

    EXPECT_EQ(CSessionWorkEntries::NamesIn(work), before);
    EXPECT_EQ(testenv::ReadFileBytes(work + othersPage), "another form's page");
    EXPECT_EQ(testenv::ReadFileBytes(work + QStringLiteral("other/page.tif")), "kept");
    EXPECT_TRUE(QFileInfo::exists(saveFolder + QStringLiteral("/a.tif")));
}

// With OCR on, a scan into PDF files ends by waiting for the pages' text behind the progress
// dialog; its cancel button stops the wait, and every page is saved without its text, with one
// message and the log rows saying so. The OCR workers are held until then, standing for OCR far
// slower than the scanner.
class OcrTextLayerScanWindow : public ScanFromWindow {
protected:
    void SetUp() override {
        ScanFromWindow::SetUp();
        COcrSettings ocr;
        ocr.enabled = true;
        ocr.languages = QStringLiteral("eng");
        ocr.workers = 1;
        SetOcrSettings(ocr);
        CScanOcrQueue::SetReadGateForTest([this](const std::function<bool()>& stopped) {
            while (!stopped() && !released.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    void TearDown() override {
        released = true;
        CScanOcrQueue::SetReadGateForTest({});
        SetOcrSettings(COcrSettings());
        ScanFromWindow::TearDown();
    }
    std::atomic<bool> released{false};
};

TEST_F(OcrTextLayerScanWindow, CancelOfTheWaitForTextSavesEveryPageWithoutIt) {
    P().m_preview = 0;
    P().m_outputType = 1; // PDF
    const praxssim::SheetDescription a4 = praxssim::DefaultSheets().at(0);
    praxssim::SetFeeder({a4, a4, a4, a4});
    testenv::ExpectBoxes({IDOK, IDOK});

    // The user presses cancel once the dialog shows; the view is disabled behind it meanwhile.
    bool sawDialog = false, viewDisabled = false;
    QString count; // what the dialog shows beside its bar
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("textQueueProgress") || !w->isVisible())
                continue;
            sawDialog = true;
            viewDisabled = !view->window()->isEnabled();
            if (auto* dialog = qobject_cast<CProgressDlg*>(w); dialog && count.isEmpty())
                count = dialog->m_percentText->text();
            if (auto* cancel = w->findChild<QPushButton*>())
                cancel->click();
        }
    });
    watcher.start(10);
    Click();
    ASSERT_TRUE(WaitThreadEnd());
    watcher.stop();

    EXPECT_TRUE(sawDialog);
    // The pages written of the three the scan saved, not a percentage.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-3] / 3 ページ$")).match(count).hasMatch())
        << count.toStdString();
    EXPECT_TRUE(viewDisabled);
    EXPECT_TRUE(view->window()->isEnabled());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("textQueueProgress")) {
            EXPECT_FALSE(w->isVisible()) << "the dialog stayed open";
        }
    }
    // Every page is on disk, without text.
    for (const char* name : {"a", "b", "c"}) {
        const QString path = saveFolder + u'/' + QLatin1String(name) + QStringLiteral(".pdf");
        ASSERT_TRUE(QFileInfo::exists(path)) << name;
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        ASSERT_TRUE(testenv::FinishProcess(text));
        EXPECT_EQ(QString::fromUtf8(text.readAllStandardOutput()).simplified(), QString()) << name;
    }
    // One message names the cause; the serial maximum's follows.
    const auto ids = testenv::BoxIds();
    ASSERT_EQ(testenv::Boxes().size(), 2u);
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(OcrResultText(OcrStopped, QStringLiteral("eng"))))
        << testenv::Boxes()[0].request.text.toStdString();
    EXPECT_EQ(ids.back(), 2119);
    // The log rows say the pages have no text.
    auto* log = view->LogList();
    ASSERT_EQ(log->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QString result = log->model()->index(row, 3).data().toString();
        EXPECT_TRUE(result.contains(LoadResString(2971))) << result.toStdString();
    }
}

// A second scan of the same document, after a stop: its rows turn from waiting for their text to
// saved as their pages go into their files, as the first scan's did, whether each page has a PDF
// of its own or all go into one. The text is read by the real Tesseract, without a hold.
TEST_F(OcrTextLayerScanWindow, EveryRowOfASecondScanTurnsToSavedOnceItsPageIsInItsFile) {
    released = true;
    praxssim::SheetDescription sheet = praxssim::DefaultSheets().at(0); // lines of text
    sheet.widthMm = 105;
    sheet.lengthMm = 148;
    praxssim::SetRefillSheets({sheet, sheet, sheet, sheet}, true); // every scan finds four sheets
    struct Case {
        const char* name;
        bool multipage;
    };
    for (const Case& c : {Case{"single-page files", false}, Case{"one multipage file", true}}) {
        SCOPED_TRACE(c.name);
        NewDocument();
        ASSERT_NE(view, nullptr);
        const QString folder = testenv::NewFolder(QStringLiteral("save"));
        SetSaveFolder(folder);
        P().m_preview = 0;
        P().m_outputType = 1; // PDF
        P().m_multipage = c.multipage ? 1 : 0;
        QStringList names;
        for (int i = 1; i <= 8; ++i)
            names << QStringLiteral("p%1").arg(i);
        SetNames(names);
        P().m_multipageNames = QStringList(8, QStringLiteral("all"));
        view->InitNameFields();
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);

        auto* log = view->LogList();
        auto rowText = [&](int row) { return log->model()->index(row, 3).data().toString(); };
        auto rowsSaved = [&](int from, int to) {
            for (int row = from; row < to; ++row)
                if (rowText(row) != PageResultText(0))
                    return false;
            return log->model()->rowCount() >= to;
        };
        // The first scan: four sheets, their rows saved while the scan still runs, then the stop.
        Click();
        bool busy = false;
        ASSERT_EQ(WaitWithMessagePump([&] { return rowsSaved(0, 4); }, busy, testenv::kWaitDeadlineMs, 20),
                  PumpWaitResult::Done);
        if (engine.m_scanning.load())
            Click();
        ASSERT_TRUE(WaitThreadEnd());
        ASSERT_EQ(log->model()->rowCount(), 4);

        // The second scan takes the last four names; the serial maximum ends it, and by then
        // every page is in its file.
        Click();
        ASSERT_TRUE(WaitThreadEnd());
        testenv::AnswerAllBoxes(0);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119});
        ASSERT_EQ(log->model()->rowCount(), 8);
        for (int row = 0; row < 8; ++row)
            EXPECT_EQ(rowText(row), PageResultText(0)) << "row " << row + 1;

        // Every page is in its file with the text read from it.
        auto run = [](const QString& program, const QStringList& arguments) {
            QProcess process;
            process.start(program, arguments);
            return testenv::FinishProcess(process) && process.exitCode() == 0
                       ? QString::fromUtf8(process.readAllStandardOutput()).simplified()
                       : QStringLiteral("(failed)");
        };
        for (int page = 1; page <= 8; ++page) {
            const QString path = folder + u'/' + (c.multipage ? QStringLiteral("all") : names[page - 1]) +
                                 QStringLiteral(".pdf");
            const QString number = QString::number(c.multipage ? page : 1);
            EXPECT_EQ(run(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path}),
                      QString::number(c.multipage ? 8 : 1))
                << path.toStdString();
            const QString text =
                run(QStringLiteral("pdftotext"),
                    {QStringLiteral("-f"), number, QStringLiteral("-l"), number, path, QStringLiteral("-")});
            EXPECT_FALSE(text.isEmpty() || text == QStringLiteral("(failed)"))
                << "page " << page << ": " << text.toStdString();
        }
    }
}

} // namespace
