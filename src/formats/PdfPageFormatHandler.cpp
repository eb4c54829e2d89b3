#include "formats/PdfPageFormatHandler.h"

#include "formats/CPDFParse.h"
#include "formats/PdfDocumentWriter.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFileWriter.h"
#include "imaging/PageRowReader.h"
#include "platform/FileLock.h"
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <mutex>

namespace {

bool IsGreyPalette(const std::vector<RgbQuad>& palette, int bpp) {
    return CPageBitmap::GreyPaletteKindOf(bpp, palette) != 0;
}

bool IsJpegImage(const pageImageRec& image) {
    return image.filter.find("DCTDecode") != std::string::npos;
}

// The format code of a PDF page as the program names it.
int PdfFormatOf(const pageImageRec& image) {
    if (image.bitsPerComponent == 1) // 1-bit images and stencils painted black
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

// Writes one page of the PDF (0-based) as a TIFF file; a page with a red layer becomes a
// white/red/black palette page.
int DecodePageToTiff(CPDFParse& pdf, int page, const QString& tiff) {
    if (pdf.SaveAsTIFF(tiff, page, 1) != 1)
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

// ImgOk when the parser loaded the document; otherwise the error that tells why it did not.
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

} // namespace

bool CPdfPageFormatHandler::Recognises(const QString& path) const {
    QFile f;
    return OpenRegularFile(f, path, QIODevice::ReadOnly) && f.read(5) == "%PDF-";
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
        p.ImageResolution(0, info.xResolution, info.yResolution);
        // Rows as stored, viewed as the page is shown (its /Rotate and the image's placement), as
        // the TIFF page that the reader writes of it says.
        info.viewPerspective = p.ImageOrientation(0);
        return ImgOk;
    }
    // Palettes, red layers and unusual depths: describe the page as it decodes.
    WorkDir work;
    if (!work.IsValid())
        return ImgErrWrite;
    const QString tiff = work.File("page.tif");
    if (int r = DecodePageToTiff(pdf, page - 1, tiff); r != ImgOk)
        return r;
    CImageFileInfo decoded;
    if (int r = ReadImageFileInfo(tiff, 1, false, decoded); r != ImgOk)
        return r;
    info.width = decoded.width;
    info.height = decoded.height;
    info.bitsPerPixel = decoded.bitsPerPixel;
    info.xResolution = decoded.xResolution;
    info.yResolution = decoded.yResolution;
    info.order = decoded.order;
    info.hasPalette = decoded.hasPalette;
    info.viewPerspective = decoded.viewPerspective;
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
    if (int r = DecodePageToTiff(pdf, page - 1, tiff); r != ImgOk)
        return r;
    return CImageCodec::LoadPage(tiff, 1, 0, LoadNormal, bitmap);
}

int CPdfPageFormatHandler::SavePage(const QString& path, const CPageBitmap& bitmap, int format, int quality,
                                    int pageNumber, uint32_t optionFlags) {
    if (!Writes(format))
        return ImgErrUnsupported;
    if (!bitmap.IsAllocated())
        return ImgFailure;
    const bool replace = (optionFlags & SaveOptReplacePage) != 0;
    const bool keep = QFileInfo::exists(path) && (pageNumber > 1 || replace);
    // The kept pages are carried into the new file as they are; only this page is encoded.
    CPdfDocumentWriter doc;
    int r = doc.Begin(path, keep);
    if (r != ImgOk)
        return r;
    if (replace && keep && (pageNumber < 1 || pageNumber > doc.PageCount()))
        return ImgErrBadPage;
    const bool grey = bitmap.BitsPerPixel() == 8 && IsGreyPalette(bitmap.Palette(), 8);
    r = doc.AddPage(std::max(1, pageNumber), replace && keep, bitmap, format, quality, grey);
    if (r != ImgOk)
        return r;
    return doc.Commit();
}

int CPdfPageFormatHandler::ConvertPage(const QString& source, int page, int bpp, const QString& target,
                                       int format, int quality, int pageNumber, uint32_t optionFlags,
                                       const std::function<void(int64_t row)>& progress) {
    if (!Writes(format))
        return ImgErrUnsupported;
    const bool replace = (optionFlags & SaveOptReplacePage) != 0;
    const bool keep = QFileInfo::exists(target) && (pageNumber > 1 || replace);
    const bool pdfSource = Recognises(source);
    std::unique_ptr<CPageRowReader> reader;
    int r = ImgOk;
    if (!pdfSource) {
        reader = CPageRowReader::Open(source, page, bpp, LoadNormal, &r);
        if (!reader)
            return r;
    }
    CPdfDocumentWriter doc;
    if ((r = doc.Begin(target, keep)) != ImgOk)
        return r;
    if (replace && keep && (pageNumber < 1 || pageNumber > doc.PageCount()))
        return ImgErrBadPage;
    const int position = std::max(1, pageNumber);
    if (pdfSource) {
        // A page of a PDF is carried as it is.
        r = doc.AddPdfPage(position, replace && keep, source, page);
    } else {
        const bool grey =
            reader->BitsPerPixel() == 8 && IsGreyPalette(reader->Palette(), 8) && !reader->Info().hasPalette;
        r = doc.AddPage(position, replace && keep, *reader, source, page, format, quality, grey, progress);
    }
    return r == ImgOk ? doc.Commit() : r;
}

void RegisterPdfPageFormats() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterPageFormatHandler(std::make_shared<CPdfPageFormatHandler>()); });
}
