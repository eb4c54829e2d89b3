// Save As PDF of a twelve-page document with text recognition on, read by the real Tesseract: the
// wait for the pages' words shows a bar of the pages read over the disabled main window, the
// window thread keeps running its event loop all through the save, and キャンセル saves every page,
// those not read yet without text, with one message that says so.

#include "ImageDocTestSupport.h"

#include "docparts/CProgressDlg.h"
#include "formats/ImageFileOps.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/TextPages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

using doctest::ImageDocTestBase;

namespace {

constexpr int kPages = 12;

const char* const kWords[kPages] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo",  "Foxtrot",
                                    "Golf",  "Hotel", "India",   "Kilo",  "Oscar", "Lima"};

// What the window thread saw while the save ran: the moments its event loop ran a 10 ms timer,
// and the text progress dialog as it showed.
struct SaveWatch {
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    int barMaximum = -1;
    int mostDone = -1;
    bool ownerDisabledWhileShown = true;
    bool dialogSeen = false;
    qint64 firstShown = -1;
    qint64 lastShown = -1;
    // Each text shown beside the bar that is not the count of the pages the bar stands at.
    std::vector<std::string> wrongCounts;
    int countsSeen = 0;
    // The bar's value at each tick that found the dialog shown, in order.
    std::vector<int> shownValues;
    // Runs on every tick that finds the dialog shown.
    std::function<void(CProgressDlg&)> onShown;

    // Whether the event loop ran twice while one count of pages read stood on the bar short of
    // the whole: the window thread answered while a page was being read, not only between pages.
    bool TurnedWhileAPageWasRead() const {
        for (size_t i = 1; i < shownValues.size(); ++i)
            if (shownValues[i] == shownValues[i - 1] && shownValues[i] < barMaximum)
                return true;
        return false;
    }
};

class SaveProgress : public ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        saved = GetOcrSettings();
        TakeOcrReport();
        mainWindow.resize(800, 600);
        mainWindow.show();
        host.mainWindow = &mainWindow;
    }
    void TearDown() override {
        host.mainWindow = nullptr;
        SetOcrSettings(saved);
        TakeOcrReport();
        ImageDocTestBase::TearDown();
    }

    // A twelve-page TIFF whose pages each show their own word.
    QString TwelvePages() {
        std::vector<fixtures::Page> pages;
        for (const char* word : kWords)
            pages.push_back(fixtures::GreyTextPage(
                1000, 220, {QString::fromLatin1(word) + QStringLiteral(" page of the report")}, 56, 130, 80));
        return doctest::WriteTiffFile(Path(QStringLiteral("twelve.tif")), pages);
    }

    void UseOcr(int workers) {
        COcrSettings s;
        s.enabled = true;
        s.languages = QStringLiteral("eng");
        s.workers = workers;
        SetOcrSettings(s);
    }

    // Save As PDF into target while a 10 ms timer watches the window thread.
    void SaveAs(CRQ9TIFFDoc* doc, const QString& target, SaveWatch& watch) {
        host.saveAs = [target](const ImageSaveAsRequest&) { return target; };
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            watch.ticks.push_back(watch.clock.elapsed());
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<CProgressDlg*>(w);
                if (!dialog || !dialog->isVisible() ||
                    dialog->objectName() != QLatin1String("textQueueProgress"))
                    continue;
                if (!watch.dialogSeen) {
                    watch.dialogSeen = true;
                    // The last value is set just before the dialog closes: caught as it changes.
                    QObject::connect(dialog->m_progressBar, &QProgressBar::valueChanged, dialog,
                                     [&watch](int v) { watch.mostDone = std::max(watch.mostDone, v); });
                }
                if (watch.firstShown < 0)
                    watch.firstShown = watch.ticks.back();
                watch.lastShown = watch.ticks.back();
                watch.barMaximum = dialog->m_progressBar->maximum();
                watch.mostDone = std::max(watch.mostDone, dialog->m_progressBar->value());
                watch.shownValues.push_back(dialog->m_progressBar->value());
                watch.ownerDisabledWhileShown = watch.ownerDisabledWhileShown && !mainWindow.isEnabled();
                const QString count =
                    QStringLiteral("%1 / %2 ページ").arg(dialog->m_progressBar->value()).arg(kPages);
                ++watch.countsSeen;
                if (dialog->m_percentText->text() != count)
                    watch.wrongCounts.push_back(dialog->m_percentText->text().toStdString());
                if (watch.onShown)
                    watch.onShown(*dialog);
            }
        });
        watch.clock.start();
        timer.start();
        doc->OnFileSaveAs();
        const qint64 end = watch.clock.elapsed();
        timer.stop();
        host.saveAs = {};
        // While the save waits for the workers (the dialog shows at the first turn of the wait),
        // the window thread goes on running its event loop, also while a page is being read. How
        // long it may go without a turn is a figure of speed, measured in bench/imagedoc.
        ASSERT_GE(watch.firstShown, 0) << "the save never waited with its dialog shown";
        EXPECT_TRUE(watch.TurnedWhileAPageWasRead())
            << "the window thread did not answer while a page was being read (" << watch.ticks.size()
            << " ticks in " << end << " ms; dialog from " << watch.firstShown << " to " << watch.lastShown
            << " ms)";
    }

    COcrSettings saved;
    QWidget mainWindow;
};

} // namespace

TEST_F(SaveProgress, ABarOfThePagesReadRunsToThePageCountAndTheWindowKeepsAnswering) {
    UseOcr(0);
    CRQ9TIFFDoc* doc = Open(TwelvePages());
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->m_pageCount, kPages);
    const QString out = Path(QStringLiteral("out.pdf"));
    SaveWatch watch;
    SaveAs(doc, out, watch);

    EXPECT_TRUE(watch.dialogSeen);
    EXPECT_EQ(watch.barMaximum, kPages);
    EXPECT_EQ(watch.mostDone, kPages);
    EXPECT_TRUE(watch.ownerDisabledWhileShown);
    // Beside the bar, the pages written of all, never a percentage.
    EXPECT_GT(watch.countsSeen, 0);
    EXPECT_TRUE(watch.wrongCounts.empty()) << watch.wrongCounts.front();
    EXPECT_TRUE(mainWindow.isEnabled());
    ASSERT_EQ(GetImagePageCount(out), kPages);
    for (int p = 1; p <= kPages; ++p)
        EXPECT_TRUE(fixtures::PdfPageText(out, p).contains(QLatin1String(kWords[p - 1])))
            << p << ": " << fixtures::PdfPageText(out, p).toStdString();
    EXPECT_TRUE(testenv::Boxes().empty());
    Close(doc);
}

TEST_F(SaveProgress, CancelAfterTheFirstPageSavesEveryPageTheRestWithoutTextAndSaysSoOnce) {
    // One worker: the pages are read one after the other, so a cancel after the first page
    // leaves the others unread.
    UseOcr(1);
    CRQ9TIFFDoc* doc = Open(TwelvePages());
    ASSERT_NE(doc, nullptr);
    const QString out = Path(QStringLiteral("cancelled.pdf"));
    SaveWatch watch;
    int cancelledAt = -1;
    watch.onShown = [&](CProgressDlg& dialog) {
        if (cancelledAt < 0 && dialog.m_progressBar->value() >= 1) {
            cancelledAt = dialog.m_progressBar->value();
            QTest::mouseClick(dialog.m_cancelButton, Qt::LeftButton);
        }
    };
    testenv::ExpectBoxes({IDOK});
    SaveAs(doc, out, watch);
    ASSERT_GE(cancelledAt, 1) << "the dialog never showed a page done";
    ASSERT_LT(cancelledAt, kPages - 1);
    EXPECT_TRUE(mainWindow.isEnabled());

    ASSERT_EQ(GetImagePageCount(out), kPages);
    // Every page is in the file. The one worker reads the pages in order, so those read before the
    // cancel took effect are the first ones and keep their words; every later page has none. The
    // bar may lag the worker on a busy machine, so the cancel can take effect some pages after
    // the one the bar showed, never before it.
    int read = 0;
    while (read < kPages && fixtures::PdfPageText(out, read + 1).contains(QLatin1String(kWords[read])))
        ++read;
    EXPECT_GE(read, cancelledAt);
    for (int p = read + 1; p <= kPages; ++p)
        EXPECT_TRUE(fixtures::PdfPageText(out, p).isEmpty())
            << p << ": " << fixtures::PdfPageText(out, p).toStdString();
    const int withoutText = kPages - read;
    ASSERT_GT(withoutText, 0) << "the cancel left no page unread";
    // One message, naming the pages without text and the cancel as their cause.
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(
        testenv::Boxes().front().request.text,
        LoadResString(2961, QString::number(withoutText), OcrResultText(OcrStopped, QStringLiteral("eng"))));
    Close(doc);
}
