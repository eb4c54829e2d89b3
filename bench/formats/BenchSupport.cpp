#include "BenchSupport.h"

#include "formats/FormatSettings.h"
#include "support/TiffPageTags.h"

#include <QDir>
#include <QFile>
#include <fstream>
#include <string>
#include <tiffio.h>

namespace fmt_bench {

QString ScratchFolder() {
    static const QString folder = [] {
        QString base = qEnvironmentVariable("TMPDIR");
        if (base.isEmpty())
            base = "/tmp";
        const QString f = QDir(base).filePath(QString("velmora_bench_formats_%1").arg(getpid()));
        QDir(f).removeRecursively();
        QDir().mkpath(f);
        return f;
    }();
    return folder;
}

void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t PeakRssBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void UseBuildSettings() {
    CFormatSettings s;
    s.toolsFolder = QString(VELMORA_BENCH_INSTALL_DIR) + "/tools";
    SetFormatSettings(s);
}

void SetColourJpegTags(TIFF* tif, uint32_t w, uint32_t h, float dpi, uint32_t rowsPerStrip) {
    bench_support::TiffPageShape shape;
    shape.width = w;
    shape.height = h;
    shape.bitsPerSample = 8;
    shape.samplesPerPixel = 3;
    shape.photometric = PHOTOMETRIC_YCBCR;
    shape.compression = COMPRESSION_JPEG;
    shape.rowsPerStrip = rowsPerStrip;
    shape.dpi = dpi;
    bench_support::SetPageTags(tif, shape);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

} // namespace fmt_bench
