#include "BenchSupport.h"

#include "formats/FormatSettings.h"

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
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

} // namespace fmt_bench
