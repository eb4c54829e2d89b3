// Page window benchmark: a 914 mm x 15 m 1-bit page at 400 dpi and an A0 colour page at 600 dpi
// are loaded into the page window and painted zoomed and whole; each run happens in its own child
// process so its peak memory (maximum resident set) is its own, beside tiffcp decoding the same
// file into an uncompressed copy.
#include "imaging/PageFileWriter.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"
#include "viewer/CImgViewer.h"
#include "viewer/CThumb.h"
#include "viewer/CThumbnailView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The default state counts as a failure: ok turns true only for a child that exited by itself with
// code 0. peakKb holds ru_maxrss, which Linux gives in kilobytes, so main divides it by 1024 to
// print MB.
struct Child {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// Runs f in a child process; f writes its own timings to the pipe as text.
Child Run(const std::function<int(FILE* out)>& f, std::string* report) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // The clock starts before fork, so the total covers starting the child, its whole run and its
    // exit, and is larger than the sum of the timings it reports.
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FILE* out = fdopen(fds[1], "w");
        const int r = f(out);
        std::fflush(out);
        // _exit runs no exit handlers and flushes no stdio buffers, so text the parent had waiting
        // in stdout at the fork is not printed twice. For the same reason the report must be
        // flushed by hand just before.
        _exit(r);
    }
    // The parent has to give up its own copy of the write end, or the read loop below would never
    // see the end of the pipe.
    close(fds[1]);
    char buf[512];
    ssize_t n = 0;
    // The pipe is drained before waiting: a child whose report filled the pipe would block in its
    // write, and a parent already waiting for it would block too. The loop ends when the last
    // write end closes, normally as the child exits.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        report->append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    rusage ru{};
    // wait4 gives the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
    // among the children waited for so far.
    wait4(pid, &status, 0, &ru);
    return Child{Since(t0), ru.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// A page of drawing-like content written row by row (never whole in memory).
bool WritePage(const QString& path, int64_t w, int64_t h, int bpp, int format, int dpi) {
    CPageFileWriter writer;
    if (writer.Begin(path, false, false) != ImgOk)
        return false;
    CPageDesc page;
    page.width = w;
    page.height = h;
    page.bitsPerPixel = bpp;
    page.palette = CPageBitmap::DefaultPalette(bpp);
    page.xResolution = page.yResolution = dpi;
    const int64_t rowBytes = CPageBitmap::RowBytesFor(w, bpp);
    // The writer asks for one row at a time by its number y, and the callback must set the whole
    // row, so the 1-bit branch clears it first.
    const int r = writer.WritePage(1, false, page, format, 75, false, [&](int64_t y, uint8_t* row) {
        if (bpp == 1) {
            std::memset(row, 0, size_t(rowBytes));
            if (y % 2000 < 3) // grid lines of a plan
                std::memset(row, 0xFF, size_t(rowBytes));
            // The highest bit is the leftmost pixel: x = 1500 falls in byte 187, bit 4, mask 0x08.
            // The OR keeps a grid line already drawn in the row.
            for (int64_t x = 0; x < w; x += 1500) // one-pixel vertical lines
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            // Red, green and blue style samples take three bytes a pixel: two ramps from 0 to 254,
            // across and down, and a chequerboard of 300-pixel squares whose sharp edges break up
            // the smooth rows.
            for (int64_t x = 0; x < w; ++x) {
                uint8_t* p = row + 3 * x;
                p[0] = uint8_t(x * 255 / w);
                p[1] = uint8_t(y * 255 / h);
                p[2] = uint8_t(((x / 300 + y / 300) % 2) ? 230 : 40);
            }
        }
        return int(ImgOk);
    });
    return r == ImgOk && writer.Commit() == ImgOk;
}

// The application object of a child run, on the offscreen platform.
struct BenchApp {
    // QApplication keeps a reference to argc and uses argv for as long as it lives. They are
    // therefore members declared before app, which is destroyed first. The name takes 12 letters
    // and the closing zero.
    int argc = 1;
    char name[13] = "bench_viewer";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    BenchApp() {
        // The platform is chosen while QApplication is constructed, so the variable must be set
        // before. Only the children create an application; the parent forks without one.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
};

int ViewerRun(const QString& path, FILE* out) {
    BenchApp app;
    CImgViewer viewer;
    viewer.resize(1600, 1000);
    viewer.show();
    // Handles the events that showing the window raised, so that they do not fall into the load
    // time.
    QApplication::processEvents();
    auto t0 = Clock::now();
    if (!viewer.OpenPage(path, 1))
        return 1;
    const double load = Since(t0);
    t0 = Clock::now();
    // repaint() paints before it returns, while update() would only queue an event and the clock
    // would stop too early.
    viewer.viewport()->repaint();
    const double whole = Since(t0);
    // The zoom change, like the scroll further down, happens before the clock is restarted, so the
    // figures cover the painting alone and not the calls that prepare it.
    viewer.SetZoom(25, false);
    t0 = Clock::now();
    viewer.viewport()->repaint();
    const double zoomed = Since(t0);
    viewer.SetScrollPosition(viewer.m_maxScrollX / 3, viewer.m_maxScrollY / 2);
    t0 = Clock::now();
    viewer.viewport()->repaint();
    const double scrolled = Since(t0);
    std::fprintf(out, "load %.2f s, paint whole page %.3f s, at 25 %% %.3f s, after a scroll %.3f s", load,
                 whole, zoomed, scrolled);
    return 0;
}

// The thumbnail of the page: built from its rows into the cache file, then fitted and painted.
int ThumbRun(const QString& path, FILE* out) {
    BenchApp app;
    CThumb thumb;
    thumb.resize(128, 128);
    auto t0 = Clock::now();
    // Here 0 means success, unlike the bool results of the other steps.
    if (BuildThumbnailCache(path, thumb, 1) != 0)
        return 1;
    const double build = Since(t0);
    t0 = Clock::now();
    // grab() renders the widget into a pixmap, which runs its paint code although the widget was
    // never shown.
    thumb.grab();
    const double paint = Since(t0);
    std::fprintf(out, "cache file %.2f s (picture %.1f MB, reduction %.0f), first paint %.3f s", build,
                 QFile(thumb.m_cachePath).size() / 1048576.0, thumb.m_reduction, paint);
    return 0;
}

// A file of `pages` A4 pages at 400 dpi (1-bit, G4) with a little drawing on each.
bool WriteManyPages(const QString& path, int pages) {
    CPageFileWriter writer;
    if (writer.Begin(path, false, false) != ImgOk)
        return false;
    const int64_t w = 3307, h = 4677;
    const int64_t rowBytes = CPageBitmap::RowBytesFor(w, 1);
    for (int p = 1; p <= pages; ++p) {
        CPageDesc page;
        page.width = w;
        page.height = h;
        page.bitsPerPixel = 1;
        page.palette = CPageBitmap::DefaultPalette(1);
        page.xResolution = page.yResolution = 400;
        const int r = writer.WritePage(p, false, page, FmtTiffFax4, 75, false, [&](int64_t y, uint8_t* row) {
            std::memset(row, 0, size_t(rowBytes));
            // The bar makes the pages differ: it covers rows 201 to 219 on page 1 and rows 201 to
            // 1199 on page 50. Lines and bar fill the left half of the row only.
            if (y % 400 < 2 || (y > 200 && y < 200 + 20 * p)) // lines, and a bar as long as the page number
                std::memset(row, 0xFF, size_t(rowBytes / 2));
            for (int64_t x = 0; x < w; x += 300)
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            return int(ImgOk);
        });
        if (r != ImgOk)
            return false;
    }
    return writer.Commit() == ImgOk;
}

// The strip of a 50-page file in an image frame 600 x 900: the thumbnails in view when the file
// opens, then every thumbnail as the column is scrolled to its end.
int StripRun(const QString& path, FILE* out) {
    BenchApp app;
    QWidget host;
    host.resize(600, 900);
    auto* frame = new CImageFrameWnd();
    if (!frame->Create(&host, QRect(0, 0, 600, 900)))
        return 1;
    // The frame is set up and shown, and its pending events handled, before the clock starts, so
    // the first figure is opening the file plus painting the strip.
    frame->InitialUpdateFrame();
    host.show();
    QApplication::processEvents();
    CThumbnailView& strip = *frame->m_core.m_pThumbView;
    auto t0 = Clock::now();
    if (!frame->m_core.m_pImageView->OpenFile(path, path))
        return 1;
    strip.viewport()->repaint(); // painting builds the pictures in view
    const double first = Since(t0);
    // m_isLoaded is added up as 0 or 1, giving the number of thumbnails that the first paint
    // built.
    int visible = 0;
    for (auto* rec : strip.m_thumbInfos)
        visible += rec->m_isLoaded;
    t0 = Clock::now();
    QScrollBar* bar = strip.verticalScrollBar();
    // Loading comes before the test for the end, so the last position is loaded too, and a strip
    // that fits without scrolling still gets one pass.
    while (true) {
        strip.LoadVisibleThumbs();
        if (bar->value() >= bar->maximum())
            break;
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    }
    const double rest = Since(t0);
    int loaded = 0;
    for (auto* rec : strip.m_thumbInfos)
        loaded += rec->m_isLoaded;
    std::fprintf(out, "open and first %d thumbnails %.2f s, all %d thumbnails %.2f s more", visible, first,
                 loaded, rest);
    // A thumbnail that the paging skipped or that could not be built makes the run fail, and main
    // then prints FAILED beside the figures.
    return loaded == int(strip.m_thumbInfos.size()) ? 0 : 1;
}

} // namespace

// The optional argument names the folder for the test files; they are deleted after use, so it
// needs room for one case at a time, including tiffcp's uncompressed copy.
int main(int argc, char** argv) {
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QDir::tempPath() + QStringLiteral("/velmora-bench-viewer");
    QDir().mkpath(dir);
    struct Case {
        const char* name;
        int64_t w, h;
        int bpp, format, dpi;
    };
    // Pixels follow from size and resolution: 914 mm / 25.4 x 400 gives 14394, and 15 m gives
    // 236220.
    const Case cases[] = {
        {"1-bit 14394 x 236220 (914 mm x 15 m, 400 dpi), G4", 14394, 236220, 1, FmtTiffFax4, 400},
        {"24-bit 19866 x 28087 (A0, 600 dpi), LZW", 19866, 28087, 24, FmtTiffLzw, 600}};
    {
        const QString path = dir + QStringLiteral("/fifty.tif");
        QFile::remove(path);
        if (!WriteManyPages(path, 50)) {
            std::printf("50 pages: cannot write the file\n");
            return 1;
        }
        std::printf("50 pages 1-bit 3307 x 4677 (A4, 400 dpi), G4, file %.1f MB\n",
                    QFile(path).size() / 1048576.0);
        std::string strip;
        const Child s = Run([&](FILE* out) { return StripRun(path, out); }, &strip);
        std::printf("  thumbnail strip (128): %s; total %.2f s, peak %.1f MB%s\n", strip.c_str(), s.seconds,
                    s.peakKb / 1024.0, s.ok ? "" : " FAILED");
        QFile::remove(path);
        // Shows the finished results at once, since the next case may run long, and leaves nothing
        // buffered when the next child is forked.
        std::fflush(stdout);
    }
    for (const Case& c : cases) {
        const QString path = dir + QStringLiteral("/page.tif");
        QFile::remove(path);
        if (!WritePage(path, c.w, c.h, c.bpp, c.format, c.dpi)) {
            std::printf("%s: cannot write the page\n", c.name);
            return 1;
        }
        std::printf("%s, file %.1f MB, page %.1f MB in memory\n", c.name, QFile(path).size() / 1048576.0,
                    double(CPageBitmap::StrideFor(c.w, c.bpp)) * double(c.h) / 1048576.0);
        std::string ours;
        const Child viewer = Run([&](FILE* out) { return ViewerRun(path, out); }, &ours);
        std::printf("  page window: %s; total %.2f s, peak %.1f MB%s\n", ours.c_str(), viewer.seconds,
                    viewer.peakKb / 1024.0, viewer.ok ? "" : " FAILED");
        if (c.bpp == 1) {
            std::string thumb;
            const Child t = Run([&](FILE* out) { return ThumbRun(path, out); }, &thumb);
            std::printf("  thumbnail 128 x 128: %s; total %.2f s, peak %.1f MB%s\n", thumb.c_str(), t.seconds,
                        t.peakKb / 1024.0, t.ok ? "" : " FAILED");
        }
        std::string none;
        // Both paths are turned into strings that outlive the call, because the child passes their
        // c_str() pointers to execlp.
        const std::string target = (dir + QStringLiteral("/tiffcp.tif")).toStdString();
        const std::string source = path.toStdString();
        const Child peer = Run(
            [&](FILE*) {
                // A successful execlp does not return: tiffcp takes over the child process, so the
                // time and peak are measured for it in the same way. It inherits the pipe's write
                // end, so Run reads until tiffcp ends. The 127 is reached only when it cannot be
                // started.
                execlp("tiffcp", "tiffcp", "-c", "none", source.c_str(), target.c_str(),
                       static_cast<char*>(nullptr));
                return 127;
            },
            &none);
        std::printf("  tiffcp -c none: %.2f s, peak %.1f MB%s\n", peer.seconds, peer.peakKb / 1024.0,
                    peer.ok ? "" : " FAILED");
        QFile::remove(QString::fromStdString(target));
        QFile::remove(path);
        std::fflush(stdout);
    }
    return 0;
}
