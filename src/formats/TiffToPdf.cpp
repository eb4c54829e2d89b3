// TIFF to PDF 1.3: every page one image, its strips copied into the PDF where a PDF filter can
// decode them as they stand (see PdfImageObjects.cpp).

#include "formats/TiffToPdf.h"

#include "base/AppPaths.h"
#include "base/SizeUnits.h"
#include "formats/FormatSettings.h"
#include "formats/Group4AheadChecks.h"
#include "formats/PdfDocumentWriter.h"
#include "formats/PdfImageObjects.h"
#include "formats/PdfPageCarrier.h"
#include "formats/PdfPageTexts.h"
#include "formats/PdfPageTree.h"
#include "formats/PdfTextLayer.h"
#include "formats/ProgressSink.h"
#include "formats/TIFFUty.h"
#include "formats/TiffPageFault.h"
#include "ocr/OcrPageText.h"
#include "platform/AtomicFileWriter.h"
#include "platform/ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

std::function<FILE*(const char*)> g_pdfOpener;
PdfWriterCounts g_counts;

// Progress of a conversion, one line per object group, on the process's standard output.
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
}

const char* WriterName(int code) {
    switch (code) {
    case kPdfErrXObjectLength:
        return "tiff_writePDFXObjectLength";
    case kPdfErrXObject:
        return "tiff_writePDFXObject";
    case kPdfErrProcset:
        return "tiff_writePDFProcsetObject";
    case kPdfErrContents:
        return "tiff_writePDFContentsObject";
    case kPdfErrPage:
        return "tiff_writePDFPageObject";
    case kPdfErrPages:
        return "tiff_writePDFPagesObject";
    case kPdfErrCatalog:
        return "tiff_writePDFCatalogObject";
    default:
        return "tiff_writePDFInfoObject";
    }
}

// A length in points as the page file gives it: up to four decimals, trailing zeros dropped, so
// that a page of 2480 pixels at 300 dpi is 595.2 points wide and a viewer rendering it at 300 dpi
// gets back 2480 pixels, not 2481.
// A page side in points as the page file's resolution gives it, to a ten-thousandth of a point,
// written digit by digit (the file's numbers never depend on the process's locale). A viewer takes
// a page's pixels at a resolution as the side times the resolution over 72, rounded up, in floating
// point: 595.2 points at 300 dpi comes out as 2480.0000000000005 one way and 2480 the other, and
// the page gets a column too many. A side of `pixels` is therefore given as the largest value in
// ten-thousandths below the exact one (595.1999 for 2480 pixels at 300 dpi), which every viewer
// takes as exactly its pixels. pixels 0: the value is no side in the page's own pixels (the
// least size, or a side in a larger unit) and is written as it is.
std::string PointsText(double points, uint32_t pixels, double dpi) {
    long long tenThousandths = std::llround(points * 10000.0);
    if (pixels > 0 && dpi > 0 && std::fabs(points - pixels * 72.0 / dpi) < 0.0001 &&
        double(tenThousandths) >= points * 10000.0 - 1e-6)
        --tenThousandths;
    std::string t = std::to_string(tenThousandths / 10000);
    long long fraction = tenThousandths % 10000;
    if (fraction != 0) {
        char digits[24];
        std::snprintf(digits, sizeof digits, ".%04lld", fraction);
        t += digits;
        while (t.back() == '0')
            t.pop_back();
    }
    return t;
}

// Removes the files of a conversion that did not finish.
struct Cleanup {
    QString tempTiff;
    FILE* pdf = nullptr;
    PdfPageSource* source = nullptr;
    ~Cleanup() {
        if (pdf)
            std::fclose(pdf);
        if (source)
            tiff_closePDFSource(*source);
        if (!tempTiff.isEmpty())
            QFile::remove(tempTiff);
    }
};

} // namespace

QString ConverterProgramPath() {
    QString folder = GetFormatSettings().toolsFolder;
    if (folder.isEmpty())
        folder = GetToolsFolder();
    return QDir(folder).filePath(QStringLiteral("vl3conv"));
}

void PdfPageSizePoints(const PdfPageSource& s, double* width, double* height) {
    // At least one point: a page of no size is no page to a PDF reader, however few pixels it has
    // at however high a resolution.
    *width = std::max(1.0, s.width * 72.0 / s.xResolution);
    *height = std::max(1.0, s.length * 72.0 / s.yResolution);
}

PdfPageBox PdfPageBoxOf(const PdfPageSource& s) {
    double w = 0, h = 0;
    PdfPageSizePoints(s, &w, &h);
    PdfPageBox box;
    // Many readers refuse a page side over 14,400 units: such a page is given a larger unit.
    const double longest = std::max(w, h);
    box.userUnit = longest > kPdfMaxPageUnits ? int(std::ceil(longest / kPdfMaxPageUnits)) : 1;
    const bool inPoints = box.userUnit == 1;
    box.width = PointsText(w / box.userUnit, inPoints ? s.width : 0, s.xResolution);
    box.height = PointsText(h / box.userUnit, inPoints ? s.length : 0, s.yResolution);
    return box;
}

PdfWriterCounts GetPdfWriterCounts() {
    return g_counts;
}

void CountPdfUpdate() {
    ++g_counts.updates;
}

void CountGroup4StripWalked() {
    ++g_counts.group4StripsWalked;
}

void ResetPdfWriterCounts() {
    g_counts = PdfWriterCounts();
}

void SetPdfOutputOpener(std::function<FILE*(const char*)> opener) {
    g_pdfOpener = std::move(opener);
}

int tiff_writePDFInfoObject(FILE* out) {
    return PdfPut(out, "%lu 0 obj\r<<\r>>\rendobj\r", 1ul) ? 1 : kPdfErrInfo;
}

int tiff_writePDFCatalogObject(FILE* out) {
    return PdfPut(out, "%lu 0 obj\r<<\r/Type /Catalog\r/Pages %lu 0 R\r>>\rendobj\r", 2ul, 3ul)
               ? 1
               : kPdfErrCatalog;
}

int tiff_writePDFPagesObject(FILE* out, const CPdfPageTree& tree, unsigned long node) {
    const std::string text = tree.NodeText(tree.NodeAt(node));
    const bool ok = !text.empty() && PdfPut(out, "%lu 0 obj", node) &&
                    std::fwrite(text.data(), 1, text.size(), out) == text.size() && PdfPut(out, "endobj\r");
    return ok ? 1 : kPdfErrPages;
}

int tiff_writePDFPageObject(PdfPageSource& s, FILE* out, unsigned long n, unsigned long parent,
                            unsigned long fontObject) {
    const PdfPageBox box = PdfPageBoxOf(s);
    bool ok = PdfPut(out, "%lu 0 obj\r<<\r/Type /Page\r/Parent %lu 0 R\r/MediaBox [0 0 %s %s]\r", n, parent,
                     box.width.c_str(), box.height.c_str());
    if (box.userUnit > 1)
        ok = ok && PdfPut(out, "/UserUnit %d\r", box.userUnit);
    if (s.rotate)
        ok = ok && PdfPut(out, "/Rotate %d\r", s.rotate);
    ok = ok &&
         PdfPut(out, "/Resources\r<<\r/XObject << /Im%d %lu 0 R >>\r/ProcSet %lu 0 R \r", s.currentPage,
                n + 3, n + 2) &&
         (fontObject == 0 || PdfPut(out, "/Font << /%s %lu 0 R >>\r", kPdfTextFontName, fontObject)) &&
         PdfPut(out, ">>\r/Contents [%lu 0 R]\r>>\rendobj\r", n + 1);
    return ok ? 1 : kPdfErrPage;
}

int tiff_writePDFContentsObject(PdfPageSource& s, FILE* out, unsigned long n, const std::string& textLayer) {
    const PdfPageBox box = PdfPageBoxOf(s);
    char image[256];
    const int imageLen = std::snprintf(image, sizeof image, "q\r%s 0 0 %s %ld %ld cm\r/Im%d Do\rQ\r",
                                       box.width.c_str(), box.height.c_str(), 0l, 0l, s.currentPage);
    if (imageLen <= 0)
        return kPdfErrContents;
    // The stream's last line end stands before "endstream" and is not counted in its length.
    const std::string body = std::string(image, static_cast<size_t>(imageLen)) + textLayer;
    const bool ok = PdfPut(out, "%lu 0 obj\r<<\r/Length %zu\r>>\rstream\r\n", n, body.size() - 1) &&
                    std::fwrite(body.data(), 1, body.size(), out) == body.size() &&
                    PdfPut(out, "endstream\rendobj\r");
    return ok ? 1 : kPdfErrContents;
}

int tiff_writePDFProcsetObject(PdfPageSource& s, FILE* out, unsigned long n) {
    const bool ok =
        PdfPut(out, "%lu 0 obj\r%s\rendobj\r", n, s.colour ? "[ /PDF /ImageC ]" : "[ /PDF /ImageI ]");
    return ok ? 1 : kPdfErrProcset;
}

int tiff_writePDFXref(FILE* out, const std::vector<uint64_t>& offsets, uint64_t xrefPosition) {
    // The table's offsets hold ten digits; files up to 9,999,999,999 bytes, far past 4 GiB.
    constexpr uint64_t kMaxOffset = 9999999999ULL;
    if (xrefPosition > kMaxOffset)
        return 0;
    bool ok = PdfPut(out, "xref\r0 %zu\r0000000000 65535 f \r", offsets.size() + 1);
    for (uint64_t off : offsets) {
        if (off > kMaxOffset)
            return 0;
        ok = ok && PdfPut(out, "%010" PRIu64 " 00000 n \r", off);
    }
    ok = ok &&
         PdfPut(out,
                "trailer\r<<\r/Size %zu\r/Root %lu 0 R\r/Info %lu 0 R\r>>\rstartxref\r%" PRIu64 "\r%%%%EOF\r",
                offsets.size() + 1, 2ul, 1ul, xrefPosition);
    return ok ? 1 : 0;
}

int convertTiffToPdf(const QString& pdfPath, CProgressSink* progress, QString* errorText,
                     const QString& tiffPath, bool localReencoding) {
    auto setError = [&](const QString& text) {
        if (errorText)
            *errorText = text.left(255);
    };
    std::vector<CTIFFUty::tiffinfoRec> pages;
    if (!CTIFFUty::GetPageInfoList(tiffPath, pages))
        return -100;
    // Every re-encoding below decodes the pages: pages the page check refuses (JPEG strips whose
    // tables are cut short decode into levels off without an error) are not read.
    if (const QString why = CTiffPageFault::FindInFile(tiffPath, false); !why.isEmpty()) {
        setError(why);
        return -100;
    }

    const CFormatSettings settings = GetFormatSettings();
    // The page source outlives the clean-up that closes it.
    PdfPageSource source;
    Cleanup cleanup;
    const QString tempTiff = MakeUniqueTempName(FormatsWorkFolder(), QStringLiteral("pdftemp"), QString());
    cleanup.tempTiff = tempTiff;

    if (pages[0].bitsPerPixel == 1) {
        if (!CTIFFUty::ReencodeMonochromeForPDF(tiffPath, tempTiff, progress))
            return -2;
    } else if (localReencoding) {
        if (!CTIFFUty::ReencodeForPDF(tiffPath, tempTiff, progress))
            return -2;
    } else {
        const QStringList args = {tiffPath, tempTiff, QStringLiteral("JPEG"),
                                  QString::number(JpegQualityToQFactor(settings.jpegCompressJpegQ))};
        ++g_counts.converterRuns;
        const int exitCode =
            RunChildProcess(ConverterProgramPath(), args, nullptr, settings.converterTimeoutMs);
        if (exitCode == 1)
            return -3;
        if (exitCode != 0) {
            if (exitCode < 0)
                setError(QStringLiteral("Unable to run the converter."));
            return -4;
        }
    }

    if (!tiff_openPDFSource(source, tempTiff)) {
        setError(QStringLiteral("Unable to open file."));
        return -1;
    }
    cleanup.source = &source;
    if (source.photometric == PHOTOMETRIC_SEPARATED) {
        setError(QStringLiteral("CMYK File Format not accepted"));
        return 0;
    }
    bool mirrored = false;
    for (int p = 0; p < source.pageCount && !mirrored; ++p)
        mirrored = tiff_selectPDFPage(source, p) && IsMirroredOrientation(source.orientation);
    if (mirrored) {
        // No rotation of a PDF page shows a page viewed mirrored: the document writer turns
        // such pages' pixels, as in every other conversion to PDF, and takes the others as
        // they stand.
        tiff_closePDFSource(source);
        cleanup.source = nullptr;
        const int format = localReencoding ? FmtPdfLzw : FmtPdfJpeg;
        CPdfDocumentWriter doc;
        bool ok = doc.Begin(pdfPath, false) == ImgOk;
        if (progress) {
            progress->SetPos(0);
            progress->SetRange(0, static_cast<int>(pages.size()));
        }
        for (int p = 1; p <= static_cast<int>(pages.size()) && ok; ++p) {
            if (progress)
                progress->StepIt();
            ok = doc.AddTiffPage(0, false, tempTiff, p, format, settings.jpegCompressJpegQ) == ImgOk;
        }
        if (!ok || doc.Commit() != ImgOk) {
            doc.Abort();
            setError(QStringLiteral("Error in convertTiffToPdf"));
            return 0;
        }
        return 1;
    }
    std::vector<PdfDocumentPage> docPages(static_cast<size_t>(source.pageCount));
    for (int p = 0; p < source.pageCount; ++p) {
        docPages[static_cast<size_t>(p)].tiff = &source;
        docPages[static_cast<size_t>(p)].tiffPage = p;
    }
    return WritePdfDocument(pdfPath, docPages, progress, errorText);
}

int PlanPdfPages(const std::vector<PdfDocumentPage>& pages, CPdfPageCarrier& carrier, unsigned long& next,
                 std::vector<unsigned long>& pageObjects) {
    // 6 objects per TIFF page, 8 for an indexed one, and the font of its text layer when it has
    // words; a carried page takes as many as it reaches.
    for (const PdfDocumentPage& page : pages) {
        if (page.pdf) {
            unsigned long n = 0;
            if (!carrier.Plan(*page.pdf, page.pdfPage, next, n))
                return -1;
            pageObjects.push_back(n);
            continue;
        }
        if (!page.tiff || !tiff_selectPDFPage(*page.tiff, page.tiffPage))
            return -1;
        pageObjects.push_back(next);
        next += page.tiff->indexed ? 8 : 6;
        if (PdfPageHasWords(page))
            next += kPdfTextFontObjects;
    }
    return 1;
}

int WritePdfPageObjects(const PdfDocumentPage& page, int index, unsigned long n, CPdfPageCarrier& carrier,
                        FILE* out, unsigned long parent, const PdfObjectPlacer& place) {
    auto mark = [&](unsigned long object) { place(object, static_cast<uint64_t>(ftello(out))); };
    if (page.pdf)
        return carrier.Write(*page.pdf, page.pdfPage, out, parent, mark) ? 1 : 0;
    if (!tiff_selectPDFPage(*page.tiff, page.tiffPage))
        return -1;
    PdfPageSource& source = *page.tiff;
    // The text layer's font follows the image's objects.
    const bool hasText = PdfPageHasWords(page);
    const unsigned long font = hasText ? n + (source.indexed ? 8 : 6) : 0;
    std::string textLayer;
    if (hasText) {
        // The words are taken for this page alone and let go once its content is made.
        OcrPageText held;
        const OcrPageText* words = nullptr;
        if (!PdfPageWords(page, held, words) || !words)
            return kPdfErrContents;
        // The words are placed in the page's own units, which a very long page enlarges.
        double w = 0, h = 0;
        PdfPageSizePoints(source, &w, &h);
        const double unit = PdfPageBoxOf(source).userUnit;
        textLayer = PdfTextLayerContent(*words, w / unit, h / unit);
    }
    int rc = 0;
    Trace("Writing PDF page %i object.\n", index);
    mark(n);
    if ((rc = tiff_writePDFPageObject(source, out, n, parent, font)) != 1)
        return rc;
    Trace("Writing PDF contents object.\n");
    mark(n + 1);
    if ((rc = tiff_writePDFContentsObject(source, out, n + 1, textLayer)) != 1)
        return rc;
    Trace("Writing PDF procset object.\n");
    mark(n + 2);
    if ((rc = tiff_writePDFProcsetObject(source, out, n + 2)) != 1)
        return rc;
    Trace("Writing PDF XObject object.\n");
    uint64_t start = 0, end = 0;
    mark(n + 3);
    if ((rc = tiff_writePDFXObject(source, out, n + 3, &start, &end)) != 1)
        return rc;
    Trace("Writing PDF XObject Length object.\n");
    mark(n + 4);
    if (!PdfPut(out, "%lu 0 obj\r", n + 4) || tiff_writePDFXObjectLength(start, end, out) != 1)
        return kPdfErrXObjectLength;
    Trace("Writing PDF Color Space object.\n");
    mark(n + 5);
    rc = tiff_writePDFColorSpaceObject(source, out, n + 5);
    if (rc < 0)
        return rc;
    if (rc == 2) {
        Trace("Writing PDF Color Space info.\n");
        uint64_t paletteAt = 0, lengthAt = 0;
        if ((rc = tiff_writePDFPaletteObjects(source, out, n + 6, &paletteAt, &lengthAt)) != 1)
            return rc;
        place(n + 6, paletteAt);
        place(n + 7, lengthAt);
    }
    if (hasText) {
        Trace("Writing PDF text layer font.\n");
        if (!WritePdfTextFont(out, font, mark))
            return kPdfErrContents;
    }
    return 1;
}

int WritePdfDocument(const QString& pdfPath, const std::vector<PdfDocumentPage>& imagePages,
                     CProgressSink* progress, QString* errorText) {
    auto setError = [&](const QString& text) {
        if (errorText)
            *errorText = text.left(255);
    };
    ++g_counts.documents;
    // The image pages with the words OCR reads on them, when the setting asks for a text layer.
    std::vector<PdfDocumentPage> pages = imagePages;
    CPdfPageTextStore texts;
    ReadPdfPageTexts(pages, texts);
    if (pages.empty()) {
        setError(QStringLiteral("Error in convertTiffToPdf"));
        return 0;
    }
    CAtomicFileWriter stage(pdfPath); // outlives the cleanup: the file is closed before it goes
    Cleanup cleanup;
    const int pageCount = static_cast<int>(pages.size());

    CPdfPageCarrier carrier;
    std::vector<unsigned long> pageObjects;
    unsigned long next = 4;
    if (PlanPdfPages(pages, carrier, next, pageObjects) != 1) {
        setError(QStringLiteral("Unable to open file."));
        return -1;
    }
    // The page tree: object 3 its root, the nodes between it and the pages after the pages.
    CPdfPageTree tree;
    tree.Build(3, pageObjects, next);
    const unsigned long highest = next - 1;

    // Written beside the target and renamed over it once complete.
    if (!stage.OpenStaged()) {
        setError(QStringLiteral("Unable to create file."));
        return 0;
    }
    const QByteArray partialNative = QFile::encodeName(stage.TempPath());
    FILE* out =
        g_pdfOpener ? g_pdfOpener(partialNative.constData()) : std::fopen(partialNative.constData(), "wb");
    if (!out) {
        setError(QStringLiteral("Unable to create file."));
        return 0;
    }
    cleanup.pdf = out;
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    std::vector<uint64_t> offsets(highest, 0);
    auto mark = [&](unsigned long object) { offsets[object - 1] = static_cast<uint64_t>(ftello(out)); };

    auto fail = [&](int code) {
        setError(QStringLiteral("Error in function %1").arg(QLatin1String(WriterName(code))));
        return code;
    };

    Trace("Writing PDF Header.\n");
    static const unsigned char kHeader[] = {'%',  'P',  'D',  'F',  '-',  '1',  '.',  '3', '\r',
                                            0x25, 0xF1, 0xF2, 0xE1, 0xE2, 0xD1, 0xD2, 0x0D};
    if (std::fwrite(kHeader, 1, sizeof kHeader, out) != sizeof kHeader) {
        setError(QStringLiteral("Error in convertTiffToPdf"));
        return 0;
    }
    int rc = 0;
    mark(1);
    if ((rc = tiff_writePDFInfoObject(out)) != 1)
        return fail(rc);
    Trace("Writing PDF catalog object.\n");
    mark(2);
    if ((rc = tiff_writePDFCatalogObject(out)) != 1)
        return fail(rc);
    Trace("Writing PDF pages object.\n");
    mark(3);
    if ((rc = tiff_writePDFPagesObject(out, tree, 3)) != 1)
        return fail(rc);

    if (progress) {
        progress->SetPos(0);
        progress->SetRange(0, pageCount);
    }
    auto place = [&](unsigned long object, uint64_t offset) { offsets[object - 1] = offset; };
    // The Group 4 pages of a source that gives the document several pages are checked ahead of
    // the writer, on helper threads; the checks go before the sources are closed.
    std::map<PdfPageSource*, std::vector<CGroup4AheadChecks::Page>> sourcePages;
    for (const PdfDocumentPage& page : pages)
        if (page.tiff && size_t(page.tiffPage) < page.tiff->pageDirectories.size() &&
            size_t(page.tiffPage) < page.tiff->group4Strips.size())
            sourcePages[page.tiff].push_back({page.tiff->pageDirectories[size_t(page.tiffPage)],
                                              page.tiff->group4Strips[size_t(page.tiffPage)]});
    std::vector<std::unique_ptr<CGroup4AheadChecks>> aheadChecks;
    struct AheadReset {
        std::map<PdfPageSource*, std::vector<CGroup4AheadChecks::Page>>& sources;
        ~AheadReset() {
            for (auto& entry : sources)
                if (!entry.first->listedAhead)
                    entry.first->group4Ahead = nullptr;
        }
    } aheadReset{sourcePages};
    for (auto& [source, sourceList] : sourcePages) {
        // A source whose checks started as its pages were listed keeps them.
        if (sourceList.size() < 2 || source->codedByWriter || source->listedAhead || PdfWriterHelpers() == 0)
            continue;
        aheadChecks.push_back(
            std::make_unique<CGroup4AheadChecks>(source->path, std::move(sourceList), PdfWriterHelpers()));
        source->group4Ahead = aheadChecks.back().get();
    }
    for (int p = 0; p < pageCount; ++p) {
        if (progress)
            progress->StepIt();
        const unsigned long n = pageObjects[static_cast<size_t>(p)];
        rc = WritePdfPageObjects(pages[static_cast<size_t>(p)], p, n, carrier, out, tree.ParentOf(n), place);
        if (rc == -1) {
            setError(QStringLiteral("Unable to open file."));
            return -1;
        }
        if (rc == 0) {
            setError(QStringLiteral("Error in convertTiffToPdf"));
            return 0;
        }
        if (rc != 1)
            return fail(rc);
    }
    for (const CPdfPageTree::Node* node : tree.ChangedNodes()) {
        if (node->num == 3)
            continue;
        mark(node->num);
        if ((rc = tiff_writePDFPagesObject(out, tree, node->num)) != 1)
            return fail(rc);
    }
    Trace("Writing PDF Xref object.\n");
    const uint64_t xrefAt = static_cast<uint64_t>(ftello(out));
    if (!tiff_writePDFXref(out, offsets, xrefAt) || std::fflush(out) != 0 || ::fsync(fileno(out)) != 0) {
        setError(QStringLiteral("Error in convertTiffToPdf"));
        return 0;
    }
    cleanup.pdf = nullptr;
    if (std::fclose(out) != 0) {
        setError(QStringLiteral("Error in convertTiffToPdf"));
        return 0;
    }
    if (!stage.CommitStaged()) {
        setError(QStringLiteral("Unable to create file."));
        return 0;
    }
    return 1;
}
