// Image document benchmark: open (working copy and the page loaded) and Save (the page written
// back and the working copy put in the source's place) of a 914 mm x 15 m 1-bit page at 400 dpi
// and an A0 colour page at 600 dpi, each in its own child process so its peak memory is its own,
// next to tiffcp copying the same file.
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "imaging/PageFileWriter.h"
#include "platform/DocTemplate.h"
#include "platform/MessageBox.h"
#include "support/BenchPages.h"
#include "support/ChildMeasure.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QPixmap>
#include <QScrollBar>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using bench_support::Exec;
using bench_support::InChild;
using bench_support::MakePage;
using bench_support::Measure;

// Opens the file as an image document (no window) and loads its page; with save, the page is
// changed, written back and saved. The time of the save alone goes to saveSeconds.
int OpenAndMaybeSave(int argc, char** argv, const QString& path, bool save, const QString& timeFile) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMessageBoxResponder([](const MessageBoxRequest& r) {
        std::fprintf(stderr, "box %d: %s\n", r.stringId, qPrintable(r.text));
        return int(IDOK);
    });
    CDocTemplate tmpl(
        382, [] { return new CRQ9TIFFDoc; }, nullptr, nullptr);
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(tmpl.OpenDocumentFile(path, nullptr));
    if (!doc || !doc->LoadCurrentPage())
        return 1;
    doc->CloseOpenProgress();
    if (!save)
        return 0;
    QElapsedTimer t;
    t.start();
    uint8_t* row = doc->m_bitmap.Row(10);
    std::memset(row, 0, size_t(doc->m_bitmap.RowBytes()));
    if (!doc->SaveCurrentPage() || !doc->OnSaveDocument(QString()))
        return 2;
    QFile f(timeFile);
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray::number(t.elapsed() / 1000.0));
    return 0;
}

// Opens the file in a document window of 1600 x 1000 and times paints of the page view: the
// first paint at fit (the fitted picture is rendered), a repaint at fit, the first paint at
// 100 %, and a paint after scrolling by half a window at 100 %; then one thumbnail build. The
// seconds go to timeFile, one per line.
int OpenAndPaint(int argc, char** argv, const QString& path, const QString& timeFile) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMessageBoxResponder([](const MessageBoxRequest& r) {
        std::fprintf(stderr, "box %d: %s\n", r.stringId, qPrintable(r.text));
        return int(IDOK);
    });
    QMdiArea area;
    area.resize(1600, 1000);
    area.show();
    CDocTemplate tmpl(
        382, [] { return new CRQ9TIFFDoc; }, [] { return new CChildViewTIFF; },
        [](CDocument* d) { return new CViewTIFF(d); });
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(tmpl.OpenDocumentFile(path, &area));
    if (!doc || !doc->m_pView)
        return 1;
    auto* pane = qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
    if (pane)
        pane->StopBuilder(); // thumbnails are timed on their own below
    if (auto* frame = qobject_cast<QWidget*>(doc->m_pView->window()))
        frame->show();
    for (QWidget* w = doc->m_pView; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildViewTIFF*>(w))
            frame->showMaximized();
    QCoreApplication::processEvents();
    CViewTIFF* view = doc->m_pView;
    QWidget* vp = view->PageArea()->viewport();
    QList<double> seconds;
    // A paint of the whole window, as the screen would ask for it (grab runs the paint event).
    auto paint = [&] {
        QElapsedTimer t;
        t.start();
        const QPixmap shot = vp->grab();
        seconds.append(t.nsecsElapsed() / 1e9);
        std::fprintf(stderr, "paint %dx%d, pictures rendered so far %d\n", shot.width(), shot.height(),
                     view->m_renderCount);
    };
    // The picture of the fitted page made while the window opened is dropped by switching to
    // thin-line emphasis, so the first paint below renders the whole page.
    view->ZoomToFit();
    view->OnCommand(32802);
    paint();
    paint();
    // At 10 % a large page is drawn from its reduced copy, made at the first of these paints.
    view->SetZoomPercent(10);
    view->SetScrollPosition(0, view->PageArea()->verticalScrollBar()->maximum() / 2);
    paint();
    view->SetScrollPosition(vp->width() / 4, view->ScrollPosition().y() + vp->height() / 2);
    paint();
    view->SetZoomPercent(100);
    view->SetScrollPosition(view->PageArea()->horizontalScrollBar()->maximum() / 2,
                            view->PageArea()->verticalScrollBar()->maximum() / 2);
    paint();
    const QPoint s = view->ScrollPosition();
    view->SetScrollPosition(s.x() + vp->width() / 2, s.y() + vp->height() / 2);
    paint();
    if (pane) {
        QElapsedTimer t;
        t.start();
        pane->m_workIndex = 0;
        pane->BuildThumb();
        seconds.append(t.nsecsElapsed() / 1e9);
    }
    QFile f(timeFile);
    if (f.open(QIODevice::WriteOnly))
        for (double v : seconds)
            f.write(QByteArray::number(v, 'f', 4) + "\n");
    return 0;
}

void Report(const char* what, const Measure& m, double seconds = -1) {
    std::printf("  %-40s %8.2f s  peak %8.1f MB  %s\n", what, seconds >= 0 ? seconds : m.seconds,
                m.peakKb / 1024.0, m.status == 0 ? "ok" : "FAILED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/velmora-bench-doc");
    const double scale = argc > 2 ? std::atof(argv[2]) / 100.0 : 1.0;
    QDir().mkpath(dir);
    struct Case {
        const char* name;
        int64_t w, h;
        int bpp;
        int format;
        double dpi;
        const char* tiffcpCompression;
    };
    // 914 mm x 15 m at 400 dpi (1 bit, G4); A0 (841 x 1189 mm) at 600 dpi in colour (LZW).
    const Case cases[] = {{"1-bit 914 mm x 15 m, 400 dpi, G4", 14394, 236220, 1, FmtTiffFax4, 400, "g4"},
                          {"24-bit A0, 600 dpi, LZW", 19866, 28087, 24, FmtTiffLzw, 600, "lzw"}};
    for (const Case& c : cases) {
        const int64_t w = int64_t(c.w * scale), h = int64_t(c.h * scale);
        const QString src = dir + QStringLiteral("/source.tif");
        const QString out = dir + QStringLiteral("/copy.tif");
        const QString timeFile = dir + QStringLiteral("/save-seconds");
        std::printf("%s: %lld x %lld (raw page %.0f MB)\n", c.name, (long long)w, (long long)h,
                    (w * c.bpp + 7) / 8.0 * h / 1048576.0);
        Report("write source", InChild([&] { return MakePage(src, w, h, c.bpp, c.format, c.dpi) ? 0 : 1; }));
        std::printf("  source file %.1f MB\n", QFileInfo(src).size() / 1048576.0);
        Report("open (working copy, page loaded)",
               InChild([&] { return OpenAndMaybeSave(argc, argv, src, false, timeFile); }));
        QFile::remove(timeFile);
        const Measure saved = InChild([&] { return OpenAndMaybeSave(argc, argv, src, true, timeFile); });
        QFile tf(timeFile);
        const double saveSeconds = tf.open(QIODevice::ReadOnly) ? tf.readAll().toDouble() : -1;
        Report("Save (page written back, source replaced)", saved, saveSeconds);
        QFile::remove(timeFile);
        const Measure painted = InChild([&] { return OpenAndPaint(argc, argv, src, timeFile); });
        QList<double> paints;
        if (QFile pf(timeFile); pf.open(QIODevice::ReadOnly))
            for (const QByteArray& line : pf.readAll().split('\n'))
                if (!line.isEmpty())
                    paints.append(line.toDouble());
        Report("window: open, paints and a thumbnail", painted);
        const char* names[] = {"paint at fit, first",
                               "paint at fit, again",
                               "paint at 10 %, first (reduced copy made)",
                               "paint at 10 %, scrolled half a window",
                               "paint at 100 %, first",
                               "paint at 100 %, scrolled half a window",
                               "thumbnail build (page 1)"};
        for (int i = 0; i < paints.size() && i < 7; ++i)
            std::printf("    %-40s %8.3f s\n", names[i], paints[i]);
        Report("tiffcp (same page, same compression)", InChild([&] {
                   return Exec({"tiffcp", "-c", c.tiffcpCompression, src.toStdString(), out.toStdString()});
               }));
        QFile::remove(src);
        QFile::remove(out);
        QFile::remove(timeFile);
    }
    return 0;
}
