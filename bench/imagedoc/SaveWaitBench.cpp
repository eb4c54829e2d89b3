// How long the window thread goes without running its event loop while Save As waits for the
// pages' text: a twelve-page document saved as PDF with text recognition on (the real Tesseract),
// a 10 ms timer on the window thread, and the longest stretch between its ticks from the moment
// the text progress dialog shows until the last tick. Run by hand, several rounds:
//   build/bench/imagedoc/bench_savewait [--gtest_repeat=N]
// The figures go into bench/imagedoc/RESULTS.md with the machine's load.
#include "ImageDocTestSupport.h"
#include "docparts/CProgressDlg.h"
#include "ocr/OcrSettings.h"
#include "support/TextPages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char* const kWords[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo",  "Foxtrot",
                              "Golf",  "Hotel", "India",   "Kilo",  "Oscar", "Lima"};

class SaveWait : public doctest::ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        saved = GetOcrSettings();
        mainWindow.resize(800, 600);
        mainWindow.show();
        host.mainWindow = &mainWindow;
    }
    void TearDown() override {
        host.mainWindow = nullptr;
        SetOcrSettings(saved);
        ImageDocTestBase::TearDown();
    }
    COcrSettings saved;
    QWidget mainWindow;
};

} // namespace

TEST_F(SaveWait, LongestPauseOfTheWindowThreadWhileTheSaveWaitsForText) {
    std::vector<fixtures::Page> pages;
    for (const char* word : kWords)
        pages.push_back(fixtures::GreyTextPage(
            1000, 220, {QString::fromLatin1(word) + QStringLiteral(" page of the report")}, 56, 130, 80));
    CRQ9TIFFDoc* doc = Open(doctest::WriteTiffFile(Path(QStringLiteral("twelve.tif")), pages));
    ASSERT_NE(doc, nullptr);
    COcrSettings ocr;
    ocr.enabled = true;
    ocr.languages = QStringLiteral("eng");
    SetOcrSettings(ocr);

    const QString target = Path(QStringLiteral("out.pdf"));
    host.saveAs = [target](const ImageSaveAsRequest&) { return target; };
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    qint64 firstShown = -1;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ticks.push_back(clock.elapsed());
        if (firstShown >= 0)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("textQueueProgress") && w->isVisible())
                firstShown = ticks.back();
    });
    clock.start();
    timer.start();
    doc->OnFileSaveAs();
    const qint64 end = clock.elapsed();
    timer.stop();
    host.saveAs = {};
    ASSERT_GE(firstShown, 0) << "the save never waited with its dialog shown";

    qint64 last = firstShown, longest = 0, at = firstShown;
    for (qint64 t : ticks) {
        if (t < firstShown)
            continue;
        if (t - last > longest) {
            longest = t - last;
            at = last;
        }
        last = t;
    }
    std::printf("save %lld ms, dialog from %lld ms, %zu ticks; longest pause %lld ms (from %lld ms)\n",
                static_cast<long long>(end), static_cast<long long>(firstShown), ticks.size(),
                static_cast<long long>(longest), static_cast<long long>(at));
    Close(doc);
}
