// Image document benchmark: open (working copy and the page loaded) and Save (the page written
// back and the working copy put in the source's place) of a 914 mm x 15 m 1-bit page at 400 dpi
// and an A0 colour page at 600 dpi, each in its own child process so its peak memory is its own,
// next to tiffcp copying the same file.
#include "imagedoc/RQ9TIFFDoc.h"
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
        Report("tiffcp (same page, same compression)", InChild([&] {
                   return Exec({"tiffcp", "-c", c.tiffcpCompression, src.toStdString(), out.toStdString()});
               }));
        QFile::remove(src);
        QFile::remove(out);
        QFile::remove(timeFile);
    }
    return 0;
}
