#include "formats/PdfPageFormatHandler.h"

#include "formats/CPDFParse.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFileWriter.h"
#include "imaging/PageRowReader.h"
#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <mutex>

namespace {

// How a page is to be stored in the PDF.
enum class Encoding {
    Bilevel,  // 1 bit: Group 4
    Palette,  // palette page (such as white/red/black): LZW with its palette
    Lossless, // grey or colour: LZW
    Jpeg,     // grey or colour: JPEG
};

bool IsGreyPalette(const std::vector<RgbQuad>& palette, int bpp) {
    if (bpp != 4 && bpp != 8)
        return false;
    CPageBitmap probe;
    if (!probe.Allocate(1, 1, bpp))
        return false;
    probe.Palette() = palette;
    probe.Palette().resize(size_t(1) << bpp);
    return probe.GreyPaletteKind() != 0;
}

Encoding EncodingOf(int bpp, const std::vector<RgbQuad>& palette, bool jpeg) {
    if (bpp == 1)
        return Encoding::Bilevel;
    if (bpp <= 8 && !IsGreyPalette(palette, bpp))
        return Encoding::Palette;
    return jpeg ? Encoding::Jpeg : Encoding::Lossless;
}

bool IsJpegImage(const pageImageRec& image) {
    return image.filter.find("DCTDecode") != std::string::npos;
}

// The format code of a PDF page as the program names it.
int PdfFormatOf(const pageImageRec& image) {
    if (image.bitsPerComponent == 1 || image.imageMask)
        return FmtPdf;
    return IsJpegImage(image) ? FmtPdfJpeg : FmtPdfLzw;
}

bool HasRedLayer(const CPDFPage& page) {
    return page.m_image2Num > 0 && page.m_image[1].dataRead;
}

// A folder in the work folder for the intermediate files of one call, removed with its content
// when the call ends.
struct WorkDir {
    QTemporaryDir dir{FormatsWorkFolder() + QStringLiteral("/pdfpage-XXXXXX")};
    bool IsValid() const { return dir.isValid(); }
    QString File(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

// Writes every page of the PDF into one TIFF file; pages with a red layer become white/red/black
// palette pages.
int DecodeToTiff(CPDFParse& pdf, const QString& tiff) {
    if (pdf.SaveAsTIFF(tiff) != 1)
        return ImgErrCorrupt;
    const QString red = tiff + QStringLiteral(".br.tif");
    if (QFile::exists(red)) {
        const int merged = MergeRedPlaneFile(tiff, red);
        QFile::remove(red);
        if (merged != 1)
            return ImgErrUnsupported; // a red layer that cannot be merged is not dropped silently
    }
    return ImgOk;
}

// The page's resolution from its MediaBox (the image fills the page), 400 dpi without one.
double PageDpi(const CPDFPage& page, int32_t imageWidth) {
    double box[4];
    if (!page.GetMediaBox(box))
        return 400;
    const double dpi = imageWidth / ((box[2] - box[0]) / 72.0) + 0.5;
    return dpi >= 1 && dpi < 1e6 ? double(uint32_t(dpi)) : 400;
}

int OpenPdf(CPDFParse& pdf) {
    if (!pdf.IsValid()) {
        switch (pdf.ErrorCode()) {
        case CPDFParse::ErrLowMemory:
            return ImgErrNoMemory;
        case CPDFParse::ErrEncrypted:
            return ImgErrEncrypted;
        case CPDFParse::ErrUndecodable:
            return ImgErrCorrupt;
        default:
            return ImgErrNotImage;
        }
    }
    return ImgOk;
}

// One page of the rebuilt document: a page of the decoded old file, or the new page.
struct PlannedPage {
    int sourcePage = 0; // 1-based page of the decoded old file; 0 = the new bitmap
    Encoding encoding = Encoding::Bilevel;
};

} // namespace

bool CPdfPageFormatHandler::Recognises(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(5) == "%PDF-";
}

bool CPdfPageFormatHandler::Writes(int format) const {
    return format == FmtPdf || format == FmtPdfLzw || format == FmtPdfJpeg;
}

int CPdfPageFormatHandler::ReadInfo(const QString& path, int page, bool wantPageCount, CImageFileInfo& info) {
    if (!QFileInfo::exists(path))
        return ImgErrNotFound;
    // Every page is read: a file is described only when all of its pages can be loaded.
    CPDFParse pdf(path, false);
    if (int r = OpenPdf(pdf); r != ImgOk)
        return r;
    const auto& pages = pdf.Pages().m_pages;
    if (page < 1 || size_t(page) > pages.size())
        return ImgErrBadPage;
    const CPDFPage& p = *pages[size_t(page - 1)];
    const pageImageRec& im = p.m_image[0];
    info = CImageFileInfo();
    info.format = PdfFormatOf(im);
    if (wantPageCount)
        info.pageCount = int(pages.size());
    const bool plain = !im.indexed && !im.imageMask && !HasRedLayer(p) && im.width > 0 && im.height > 0;
    if (plain && (im.bitsPerComponent == 1 || im.bitsPerComponent == 8)) {
        // The image dictionary says all: no decoding needed.
        info.width = im.width;
        info.height = im.height;
        info.bitsPerPixel = im.bitsPerComponent == 1 ? 1 : (im.colour ? 24 : 8);
        if (info.bitsPerPixel == 8)
            info.order = kOrderGrey;
        info.xResolution = info.yResolution = PageDpi(p, im.width);
        return ImgOk;
    }
    // Palettes, red layers and unusual depths: describe the page as it decodes.
    WorkDir work;
    if (!work.IsValid())
        return ImgErrWrite;
    const QString tiff = work.File("page.tif");
    if (int r = DecodeToTiff(pdf, tiff); r != ImgOk)
        return r;
    CImageFileInfo decoded;
    if (int r = ReadImageFileInfo(tiff, page, false, decoded); r != ImgOk)
        return r;
    info.width = decoded.width;
    info.height = decoded.height;
    info.bitsPerPixel = decoded.bitsPerPixel;
    info.xResolution = decoded.xResolution;
    info.yResolution = decoded.yResolution;
    info.order = decoded.order;
    info.hasPalette = decoded.hasPalette;
    return ImgOk;
}

int CPdfPageFormatHandler::LoadPage(const QString& path, int page, CPageBitmap& bitmap) {
    bitmap.Free();
    if (!QFileInfo::exists(path))
        return ImgErrNotFound;
    CPDFParse pdf(path, false);
    if (int r = OpenPdf(pdf); r != ImgOk)
        return r;
    if (page < 1 || size_t(page) > pdf.Pages().m_pages.size())
        return ImgErrBadPage;
    WorkDir work;
    if (!work.IsValid())
        return ImgErrWrite;
    const QString tiff = work.File("page.tif");
    if (int r = DecodeToTiff(pdf, tiff); r != ImgOk)
        return r;
    return CImageCodec::LoadPage(tiff, page, 0, LoadNormal, bitmap);
}

int CPdfPageFormatHandler::SavePage(const QString& path, const CPageBitmap& bitmap, int format, int quality,
                                    int pageNumber, uint32_t optionFlags) {
    if (!Writes(format))
        return ImgErrUnsupported;
    if (!bitmap.IsAllocated())
        return ImgFailure;
    const bool replace = (optionFlags & SaveOptReplacePage) != 0;
    const bool targetExists = QFileInfo::exists(path);
    const bool keep = targetExists && (pageNumber > 1 || replace);

    // Another writer of ours holding the target makes it busy; the lock is kept until the new
    // file has taken its place.
    CFileLock lock;
    if (targetExists && !lock.Open(path, CFileLock::Exclusive))
        return lock.HeldElsewhere() ? ImgErrFileBusy : ImgErrNotFound;

    WorkDir work;
    if (!work.IsValid())
        return ImgErrWrite;
    const QString oldTiff = work.File("old.tif");
    const QString newTiff = work.File("new.tif");

    // The pages the new document keeps, with the way each was stored.
    std::vector<PlannedPage> plan;
    if (keep) {
        if (!Recognises(path))
            return ImgErrNotImage; // never rebuilt from a file we cannot read
        CPDFParse pdf(path, false);
        if (int r = OpenPdf(pdf); r != ImgOk)
            return r;
        if (int r = DecodeToTiff(pdf, oldTiff); r != ImgOk)
            return r;
        const auto& pages = pdf.Pages().m_pages;
        for (size_t k = 0; k < pages.size(); ++k) {
            int r = ImgFailure;
            auto reader = CPageRowReader::Open(oldTiff, int(k + 1), 0, LoadNormal, &r);
            if (!reader)
                return r;
            plan.push_back({int(k + 1), EncodingOf(reader->BitsPerPixel(), reader->Palette(),
                                                   IsJpegImage(pages[k]->m_image[0]))});
        }
    }
    const PlannedPage added{0, EncodingOf(bitmap.BitsPerPixel(), bitmap.Palette(), format == FmtPdfJpeg)};
    if (replace && keep) {
        if (pageNumber < 1 || size_t(pageNumber) > plan.size())
            return ImgErrBadPage;
        plan[size_t(pageNumber - 1)] = added;
    } else {
        const size_t at = std::min(plan.size(), size_t(std::max(1, pageNumber) - 1));
        plan.insert(plan.begin() + std::ptrdiff_t(at), added);
    }

    // When the first page is 1-bit the PDF writer copies the other pages as they are, so each
    // keeps the compression written here. Otherwise it re-encodes every grey and colour page,
    // into JPEG or into LZW for all of them alike: JPEG only when every such page is a JPEG page,
    // so that no page stored without loss is turned into JPEG.
    const bool pagesAsWritten = plan.front().encoding == Encoding::Bilevel;
    bool anyJpeg = false, anyLossless = false;
    for (const auto& p : plan) {
        anyJpeg = anyJpeg || p.encoding == Encoding::Jpeg;
        anyLossless = anyLossless || p.encoding == Encoding::Lossless;
    }
    const bool jpegByConverter = !pagesAsWritten && anyJpeg && !anyLossless;
    auto tiffFormat = [&](Encoding e) {
        switch (e) {
        case Encoding::Bilevel:
            return int(FmtTiffFax4);
        case Encoding::Jpeg:
            return pagesAsWritten ? int(FmtTiffJpeg) : int(FmtTiffLzw); // the converter encodes it
        default:
            return int(FmtTiffLzw);
        }
    };

    CPageFileWriter writer;
    int r =
        writer.Begin(newTiff, false, false,
                     CPageBitmap::RowBytesFor(bitmap.Width(), 24) * bitmap.Height() * int64_t(plan.size()));
    if (r != ImgOk)
        return r;
    for (size_t i = 0; i < plan.size() && r == ImgOk; ++i) {
        const int position = int(i + 1);
        const PlannedPage& p = plan[i];
        if (p.sourcePage > 0) {
            auto reader = CPageRowReader::Open(oldTiff, p.sourcePage, 0, LoadNormal, &r);
            if (!reader)
                break;
            const bool grey = reader->BitsPerPixel() == 8 && IsGreyPalette(reader->Palette(), 8);
            r = CImageCodec::StreamPage(*reader, writer, position, false, tiffFormat(p.encoding), quality,
                                        grey);
            continue;
        }
        CPageDesc d;
        d.width = bitmap.Width();
        d.height = bitmap.Height();
        d.bitsPerPixel = bitmap.BitsPerPixel();
        d.palette = bitmap.Palette();
        d.xResolution = bitmap.XResolution() > 0 ? bitmap.XResolution() : 400;
        d.yResolution = bitmap.YResolution() > 0 ? bitmap.YResolution() : d.xResolution;
        const bool grey = bitmap.BitsPerPixel() == 8 && IsGreyPalette(bitmap.Palette(), 8);
        r = writer.WritePage(position, false, d, tiffFormat(p.encoding), quality, grey,
                             [&](int64_t y, uint8_t* row) {
                                 std::memcpy(row, bitmap.Row(y), size_t(bitmap.RowBytes()));
                                 return int(ImgOk);
                             });
    }
    if (r != ImgOk) {
        writer.Abort();
        return r;
    }
    if ((r = writer.Commit()) != ImgOk)
        return r;

    // The writer builds the PDF beside the target and renames it over the target only when it
    // is complete: a failure leaves the old file as it was.
    QString error;
    const int written = convertTiffToPdf(path, nullptr, &error, newTiff, !jpegByConverter);
    return written == 1 ? int(ImgOk) : int(ImgErrWrite);
}

void RegisterPdfPageFormats() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterPageFormatHandler(std::make_shared<CPdfPageFormatHandler>()); });
}
