// ICC conversion benchmark: an A0 RGB page at 300 dpi (9933 x 14043) stored in strips of 64 rows
// and in one strip, converted through an RGB profile unlike sRGB, each run in its own child
// process so its peak memory (maximum resident set) is its own, beside Little CMS transforming
// the same pixels row by row with nothing else around it.
#include "outputcore/IccTransform.h"
#include "support/ChildMeasure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

using bench_support::InChild;
using bench_support::Measure;

constexpr uint32_t kWidth = 9933;   // 841 mm at 300 dpi
constexpr uint32_t kHeight = 14043; // 1189 mm at 300 dpi

// A scanned-photo-like row: smooth gradients with some texture.
void MakeRow(uint32_t y, uint8_t* row) {
    for (uint32_t x = 0; x < kWidth; ++x) {
        // Red and blue can pass 255 and keep only their low byte: at x = 9932, y = 0 red is 310,
        // stored as 54. Green stays in range, since y >> 6 is at most 219 and the XOR changes only
        // its low four bits.
        row[3 * x] = static_cast<uint8_t>((x >> 5) + (y >> 7));
        row[3 * x + 1] = static_cast<uint8_t>((y >> 6) ^ ((x * 7) & 0x0F));
        row[3 * x + 2] = static_cast<uint8_t>(((x + y) >> 6) & 0xFF);
    }
}

bool WritePage(const QString& path, uint32_t rowsPerStrip) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    // 64 rows give 220 strips, the last holding 27 rows (14043 - 219 * 64); kHeight puts the whole
    // page in one. The layout tags must be set before the first scanline, because libtiff sizes
    // its strips from them.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(kWidth * 3);
    bool ok = true;
    for (uint32_t y = 0; ok && y < kHeight; ++y) {
        MakeRow(y, row.data());
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    // TIFFClose returns nothing, so the directory is written here, where a failure can still reach
    // the result. After a failed row this is skipped, but the file is closed either way.
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

bool WriteProfile(const QString& path) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve fills all three channel slots, so it is freed once. The profile holds its own
    // copy, so this may come before the save.
    cmsFreeToneCurve(gamma);
    const bool ok = p && cmsSaveProfileToFile(p, QFile::encodeName(path).constData());
    if (p)
        cmsCloseProfile(p);
    return ok;
}

// The same pixels through the same transform, row by row, without TIFF reading or writing.
int BareTransform(const QString& profile) {
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromFile(QFile::encodeName(profile).constData(), "r");
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_ABSOLUTE_COLORIMETRIC, 0);
    // The finished transform no longer needs the profiles, so both can be closed before the first
    // row.
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    if (!t)
        return 1;
    std::vector<uint8_t> row(kWidth * 3), converted(kWidth * 3);
    unsigned sum = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        MakeRow(y, row.data());
        cmsDoTransform(t, row.data(), converted.data(), kWidth);
        // One byte of each converted row goes into the exit status, so the output is really used.
        // The sum is at most 14043 * 255 = 3580965, so it can't reach the value that returns 2.
        sum += converted[y % kWidth];
    }
    cmsDeleteTransform(t);
    return sum == 0xFFFFFFFFu ? 2 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/velmora-bench-icc");
    QDir().mkpath(dir);
    const QString profile = dir + QStringLiteral("/wide.icc");
    const QString out = dir + QStringLiteral("/out.tif");
    // Every measured run opens this profile by its path, so it must be on disk first.
    if (!WriteProfile(profile)) {
        std::fprintf(stderr, "cannot write the profile\n");
        return 1;
    }
    std::printf("A0 RGB page %u x %u at 300 dpi, raw %.0f MB, PackBits\n\n", kWidth, kHeight,
                kWidth * 3.0 * kHeight / 1048576.0);
    std::printf("| case | time | peak resident |\n|---|---|---|\n");
    const Measure bare = InChild([&] { return BareTransform(profile); });
    std::printf("| Little CMS alone, row by row | %.2f s | %.1f MB |%s\n", bare.seconds, bare.peakKb / 1024.0,
                bare.status == 0 ? "" : " FAILED");
    struct Case {
        const char* name;
        uint32_t rowsPerStrip;
    };
    for (const Case& c : {Case{"strips of 64 rows", 64}, Case{"one strip", kHeight}}) {
        const QString src = dir + QStringLiteral("/source.tif");
        // The page is written outside the measured child, so making it adds nothing to the
        // conversion's time.
        if (!WritePage(src, c.rowsPerStrip)) {
            std::fprintf(stderr, "cannot write the page\n");
            return 1;
        }
        QFile::remove(out);
        const Measure m = InChild([&] { return ApplyIccToTiff(src, out, profile) ? 0 : 1; });
        std::printf("| ApplyIccToTiff, %s (file %.0f MB) | %.2f s (%.2f x Little CMS alone) | %.1f MB |%s\n",
                    c.name, QFileInfo(src).size() / 1048576.0, m.seconds, m.seconds / bare.seconds,
                    m.peakKb / 1024.0, m.status == 0 ? "" : " FAILED");
        std::fflush(stdout);
        // The row above reads the source's size, so the file goes only after printing. The profile
        // stays for the next case.
        QFile::remove(src);
        QFile::remove(out);
    }
    // A failed conversion is marked in its table row; only a failed set-up returns 1.
    return 0;
}
