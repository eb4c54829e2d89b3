// The TIFF readers of the file formats: page facts, the row reader that the banding writer and
// the rewrites read pages with, the red-palette repair, the re-encoding for the PDF writer, the
// PDF writer reading the pages of a TIFF directly, and the TIFF to JPEG converter. The input is
// the TIFF file.
//
// Whatever the file holds, a failed conversion leaves no target behind, and a rewrite of the file
// in place either leaves it as it was or leaves a readable TIFF.
#include "FuzzEnvironment.h"
#include "FuzzTiff.h"
#include "formats/PdfImageObjects.h"
#include "formats/TIFF2JPEG.h"
#include "formats/TIFFUty.h"
#include "formats/TiffRowReader.h"
#include "formats/TiffToPdf.h"

#include <QDir>
#include <QFileInfo>
#include <cstdint>
#include <vector>

namespace {

// Larger files only repeat the structures a small one has; a page of a quarter of a million
// pixels goes through every reader in well under a second.
constexpr size_t kMaxInput = 512 * 1024;
constexpr uint64_t kMaxPixels = 1 << 18;
constexpr int kMaxPages = 4;

struct Folder {
    QString path = QDir::homePath() + QStringLiteral("/tiff");
    QString input = path + QStringLiteral("/input.tif");
    QString copy = path + QStringLiteral("/copy.tif");
    QString pdf = path + QStringLiteral("/out.pdf");
    QString jpeg = path + QStringLiteral("/out.jpg");
    Folder() { QDir().mkpath(path); }
};

void NoTargetAfterFailure(bool ok, const QString& target) {
    if (!ok && QFileInfo::exists(target))
        __builtin_trap();
    QFile::remove(target);
}

void ReadEveryRow(const QString& path) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return;
    do {
        uint32_t length = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
        const tmsize_t size = TIFFScanlineSize(tif);
        if (size <= 0)
            continue;
        std::vector<uint8_t> row(static_cast<size_t>(size));
        CTiffRowReader reader(tif);
        for (uint32_t y = 0; y < length && reader.ReadRow(y, row.data()); ++y) {
        }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
}

void WritePdfFromPages(const QString& tiff, const QString& pdf) {
    PdfPageSource source;
    if (!tiff_openPDFSource(source, tiff))
        return;
    std::vector<PdfDocumentPage> pages(size_t(std::max(source.pageCount, 0)));
    for (size_t p = 0; p < pages.size(); ++p) {
        pages[p].tiff = &source;
        pages[p].tiffPage = int(p);
    }
    QString error;
    const int result = pages.empty() ? 0 : WritePdfDocument(pdf, pages, nullptr, &error);
    tiff_closePDFSource(source);
    NoTargetAfterFailure(result == 1, pdf);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    if (seeds.isEmpty())
        return 0;
    using fuzztiff::SeedPage;
    SeedPage bw, g4, grey, rgb, jpeg, palette, tiled, red;
    bw.bps = 1;
    bw.photometric = PHOTOMETRIC_MINISWHITE;
    bw.width = 40;
    g4 = bw;
    g4.compression = COMPRESSION_CCITTFAX4;
    grey.compression = COMPRESSION_LZW;
    rgb.spp = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_PACKBITS;
    jpeg = rgb;
    jpeg.compression = COMPRESSION_JPEG;
    jpeg.width = jpeg.height = 16;
    palette.palette = true;
    palette.compression = COMPRESSION_ADOBE_DEFLATE;
    tiled = grey;
    tiled.tiled = true;
    tiled.width = 20;
    tiled.height = 18;
    red.palette = true;
    red.bps = 8;
    const QString work = seeds + QStringLiteral("/seed.part");
    WriteFuzzSeedBytes(seeds, "bw-g4.tif", fuzztiff::SeedBytes(work, {bw, g4}));
    WriteFuzzSeedBytes(seeds, "grey-rgb.tif", fuzztiff::SeedBytes(work, {grey, rgb}));
    WriteFuzzSeedBytes(seeds, "jpeg.tif", fuzztiff::SeedBytes(work, {jpeg}));
    WriteFuzzSeedBytes(seeds, "palette-tiled.tif", fuzztiff::SeedBytes(work, {palette, tiled}));
    WriteFuzzSeedBytes(seeds, "red.tif", fuzztiff::SeedBytes(work, {red}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_tiffpaths", false, IDNO);
    static const Folder folder;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!WriteFuzzFile(folder.input, bytes) || !fuzztiff::WithinLimits(folder.input, kMaxPixels, kMaxPages))
        return 0;

    CTIFFUty::GetPageCount(folder.input);
    int bits = 0, palette = 0, width = 0, length = 0, dpi = 0;
    CTIFFUty::GetImageInfo(folder.input, &bits, &palette, &width, &length, &dpi);
    CTIFFUty::GetColorDepth(folder.input, &bits, &palette);
    CTIFFUty::IsRGBTIFF(folder.input);
    std::vector<CTIFFUty::tiffinfoRec> pages;
    if (CTIFFUty::GetPageInfoList(folder.input, pages) && pages.empty())
        __builtin_trap();
    CTIFFUty::tiffinfoRec rec{};
    CTIFFUty::GetPageInfo(folder.input, int(pages.size()) - 1, rec);

    ReadEveryRow(folder.input);

    // The repair rewrites the file in place: a copy stands in for the user's file.
    if (WriteFuzzFile(folder.copy, bytes)) {
        CTIFFUty::NormalizeRedPalette(folder.copy);
        if (ReadFuzzFile(folder.copy) != bytes && CTIFFUty::GetPageCount(folder.copy) < 1)
            __builtin_trap();
        QFile::remove(folder.copy);
    }

    // The re-encoded files are work files that their callers remove.
    CTIFFUty::ReencodeForPDF(folder.input, folder.copy, nullptr);
    CTIFFUty::ReencodeMonochromeForPDF(folder.input, folder.copy, nullptr);
    QFile::remove(folder.copy);

    WritePdfFromPages(folder.input, folder.pdf);
    QString error;
    NoTargetAfterFailure(convertTiffToPdf(folder.pdf, nullptr, &error, folder.input, true) == 1, folder.pdf);
    NoTargetAfterFailure(CTIFF2JPEG(60).Convert(nullptr, folder.input, folder.jpeg) == 1, folder.jpeg);
    return 0;
}
