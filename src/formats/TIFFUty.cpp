// Page facts, page lists, directory copies, the blank test page, the red-black palette repair
// and the libtiff diagnostic handlers.

#include "formats/TIFFUty.h"
#include "base/DiskUtils.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/TiffRowReader.h"
#include "imaging/FileResolution.h"
#include "imaging/StoredDataCheck.h"
#include "imaging/TiffSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// The category starts at warning level while the handlers log at debug level, so libtiff's
// messages stay hidden until logging rules enable them.
Q_LOGGING_CATEGORY(lcTiff, "velmora.tiff", QtWarningMsg)

namespace {

// The message is expanded first and then passed as an argument, so a percent sign in it is not
// read as a format. The limits of 200 and 3800 characters keep the whole line, with its fixed
// text, below 4096.
void TiffDiagnostic(const char* kind, const char* module, const char* fmt, va_list ap) {
    char message[4096];
    std::vsnprintf(message, sizeof message, fmt, ap);
    char line[4096];
    std::snprintf(line, sizeof line, "LIBTIFF %s, %.200s %.3800s.\n", kind, module ? module : "", message);
    qCDebug(lcTiff, "%s", line);
}

void TiffWarning(const char* module, const char* fmt, va_list ap) {
    TiffDiagnostic("Warning", module, fmt, ap);
}

void TiffError(const char* module, const char* fmt, va_list ap) {
    TiffDiagnostic("Error", module, fmt, ap);
}

// A resolution tag in dots per inch; 0, as for an absent tag, when it is no resolution a page is
// read at (IsFileDpi): callers size pages in points from it and keep it in int fields.
double ResolutionDpi(TIFF* tif, ttag_t tag) {
    // A missing unit counts as inches, and so does any unit other than centimetres. A stored 100
    // per centimetre becomes 100 * 2.54 = 254 dpi.
    float v = 0;
    if (!TIFFGetField(tif, tag, &v))
        return 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double dpi = unit == RESUNIT_CENTIMETER ? v * 2.54 : v;
    return IsFileDpi(dpi) ? dpi : 0;
}

// Copies one tag, and returns false without touching the target when the source lacks it.
// TIFFGetField and TIFFSetField take untyped variable arguments, so each group below must use
// exactly the type libtiff expects for its tags; a wrong width would corrupt memory or the value.
bool CopyTag(TIFF* out, TIFF* in, ttag_t tag) {
    switch (tag) {
    case TIFFTAG_SUBFILETYPE:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS:
    case TIFFTAG_IMAGEDEPTH:
    case TIFFTAG_TILEDEPTH: {
        uint32_t v = 0;
        return TIFFGetField(in, tag, &v) && TIFFSetField(out, tag, v);
    }
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PREDICTOR:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_THRESHHOLDING:
    case TIFFTAG_FILLORDER:
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_RESOLUTIONUNIT:
    case TIFFTAG_PLANARCONFIG: {
        uint16_t v = 0;
        return TIFFGetField(in, tag, &v) && TIFFSetField(out, tag, v);
    }
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_XPOSITION:
    case TIFFTAG_YPOSITION: {
        float v = 0;
        return TIFFGetField(in, tag, &v) && TIFFSetField(out, tag, v);
    }
    case TIFFTAG_EXTRASAMPLES: {
        // The array belongs to the source; libtiff copies it when it is set. Its count is checked
        // against the target's samples per pixel, so that tag has to be copied earlier.
        uint16_t count = 0;
        uint16_t* values = nullptr;
        return TIFFGetField(in, tag, &count, &values) && TIFFSetField(out, tag, count, values);
    }
    case TIFFTAG_COLORMAP: {
        // libtiff takes the length of the three arrays from the target's bits per sample (256
        // entries for 8 bits), so that tag must be set before the map.
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        return TIFFGetField(in, tag, &r, &g, &b) && TIFFSetField(out, tag, r, g, b);
    }
    case TIFFTAG_PAGENUMBER: {
        uint16_t a = 0, b = 0;
        return TIFFGetField(in, tag, &a, &b) && TIFFSetField(out, tag, a, b);
    }
    // Every tag without a case above is read as a string. A tag of another type needs its own case
    // before it is added to a tag list.
    default: {
        char* text = nullptr;
        return TIFFGetField(in, tag, &text) && text && TIFFSetField(out, tag, text);
    }
    }
}

} // namespace

void LimitTiffWriteBuffer(TIFF* tif) {
    // Passing null lets libtiff allocate the 1 MiB buffer itself. Its own choice follows the strip
    // size, which for a page in one strip would be the whole page. Callers set the layout tags
    // first.
    TIFFWriteBufferSetup(tif, nullptr, 1 << 20);
}

// Moves encoded bytes from an offset in the source file to strip 0 of the target without decoding
// them, so the target's tags must describe the same encoding. Returns 0 when done, 1 when reading
// failed and 2 when writing failed. The pieces are at most 1 MiB: 2.5 MiB travel as 1, 1 and 0.5,
// each appended to the strip. Zero bytes succeed without a write.
int CopyStripBytes(TIFF* in, TIFF* out, uint64_t offset, uint64_t bytes,
                   const std::function<void(uint64_t copied)>& progress) {
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(bytes, 1), 1 << 20)));
    const int fd = TIFFFileno(in);
    uint64_t done = 0;
    while (done < bytes) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes - done, buf.size()));
        // pread leaves the position of the descriptor alone, which libtiff shares. A short read
        // counts as a failure, since it means the file ends before the strip does.
        if (::pread(fd, buf.data(), want, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(want))
            return 1;
        if (TIFFWriteRawStrip(out, 0, buf.data(), static_cast<tmsize_t>(want)) != static_cast<tmsize_t>(want))
            return 2;
        done += want;
        if (progress)
            progress(done);
    }
    return 0;
}

// Tags are copied in list order, and a tag that is missing or refused is passed over without a
// report. Lists must therefore name bits and samples per pixel before the tags that depend on
// them.
void CopyTiffTags(TIFF* out, TIFF* in, const ttag_t* tags, size_t count) {
    for (size_t i = 0; i < count; ++i)
        CopyTag(out, in, tags[i]);
}

// Sets up a 1-bit page on which a 0 bit is white. The one resolution serves both directions. Rows
// per strip, fill order and orientation are left to the caller.
void SetGroup4PageTags(TIFF* tif, uint32_t width, uint32_t height, float dpi) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// Opens the staged file for writing and the present target for reading. On true the caller owns
// both handles and must end with FinishTiffRewrite; on false both are null and the stage is
// already aborted, so nothing is left to clean up.
bool OpenTiffRewrite(CAtomicFileWriter& stage, const char* writeMode, TIFF** in, TIFF** out) {
    *in = *out = nullptr;
    if (!stage.OpenStaged())
        return false;
    // Needed here because the output is opened directly and not through OpenTiffForWrite.
    CTIFFUty::InstallDiagnosticHandlers();
    *out = TIFFOpen(QFile::encodeName(stage.TempPath()).constData(), writeMode);
    *in = *out ? OpenTiffForRead(stage.Target()) : nullptr;
    if (*out && *in)
        return true;
    if (*out)
        TIFFClose(*out);
    *out = nullptr;
    stage.Abort();
    return false;
}

// Ends what OpenTiffRewrite began, closing both files whatever ok says. The source is closed
// before the commit because it is the very file being replaced. With ok false, or after a failed
// flush or commit, the stage is aborted.
bool FinishTiffRewrite(TIFF* in, TIFF* out, bool ok, CAtomicFileWriter& stage) {
    TIFFClose(in);
    if (ok)
        ok = TIFFFlush(out) == 1;
    TIFFClose(out);
    if (ok)
        ok = stage.CommitStaged();
    if (!ok)
        stage.Abort();
    return ok;
}

void CTIFFUty::InstallDiagnosticHandlers() {
    // The handlers are global to libtiff. A local static is initialised once even when several
    // threads arrive together, so every open can call this cheaply.
    static const bool installed = [] {
        TIFFSetWarningHandler(TiffWarning);
        TIFFSetErrorHandler(TiffError);
        return true;
    }();
    (void)installed;
}

TIFF* OpenTiffForRead(const QString& path) {
    CTIFFUty::InstallDiagnosticHandlers();
    if (path.isEmpty())
        return nullptr;
    return tiffsupport::OpenExisting(path, "rm", nullptr); // m: no memory mapping
}

TIFF* OpenTiffForWrite(const QString& path) {
    CTIFFUty::InstallDiagnosticHandlers();
    return TIFFOpen(QFile::encodeName(path).constData(), TiffWriteMode(GetFormatSettings()));
}

double TiffXResolutionDpi(TIFF* tif) {
    return ResolutionDpi(tif, TIFFTAG_XRESOLUTION);
}

double TiffYResolutionDpi(TIFF* tif) {
    return ResolutionDpi(tif, TIFFTAG_YRESOLUTION);
}

FileDpi TiffPageDpi(TIFF* tif, double none) {
    return ChooseFileDpi(TiffXResolutionDpi(tif), TiffYResolutionDpi(tif), none);
}

QString MakeUniqueTempName(const QString& folder, const QString& prefix, const QString& suffix) {
    // mkstemp needs the six X at the end of its template, so the suffix can be added only
    // afterwards.
    QByteArray tmpl = QFile::encodeName(QDir(folder).filePath(prefix + "XXXXXX"));
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return QDir(folder).filePath(prefix + QString::number(::getpid()) + suffix);
    ::close(fd);
    ::unlink(tmpl.constData());
    const QString name = QFile::decodeName(tmpl) + suffix;
    QFile::remove(name);
    return name;
}

QString FormatsWorkFolder() {
    // The intermediate files of a conversion are as private as the pages they come from: they go
    // into this process's own work folder below the user's private temporary folder, which a
    // later start cleans when the process was killed.
    QString folder = GetTempWorkPath();
    // "/a/b//" becomes "/a/b", while a lone "/" is kept by the size test.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// Counts every directory, thumbnails included, and gives 0 for a file that cannot be opened. With
// 70000 directories the result is 65535, where a plain cast would give 4464.
uint16_t CTIFFUty::GetPageCount(const QString& path) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return 0;
    // More pages than the count holds are counted as its largest, not as what is left of them.
    const uint16_t n = static_cast<uint16_t>(std::min<tdir_t>(TIFFNumberOfDirectories(tif), UINT16_MAX));
    TIFFClose(tif);
    return n;
}

namespace {

// The product of two fields of the file as an int; false when it does not fit.
bool IntProduct(uint32_t a, uint32_t b, int* out) {
    // Widened before multiplying, so the product cannot wrap: 65535 * 65535 = 4294836225 is seen
    // to exceed INT32_MAX and is refused.
    const uint64_t v = uint64_t(a) * b;
    if (v > uint64_t(INT32_MAX))
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

// Describes the directory the file opens on. Any output pointer may be null, and on 0 none of the
// outputs has been written, because all checks come before the first assignment.
int CTIFFUty::GetImageInfo(const QString& path, int* bitsPerPixel, int* palette, int* width, int* length,
                           int* dpi) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return 0;
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, spp = 1, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // A resolution within IsFileDpi, or 0, so it converts; a page whose sizes do not fit an int
    // is refused rather than given a negative size.
    const int d = static_cast<int>(TiffPageDpi(tif, 0).x);
    TIFFClose(tif);
    int bpp = 0;
    if (w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX) || !IntProduct(bits, spp, &bpp))
        return 0;
    if (bitsPerPixel)
        *bitsPerPixel = bpp;
    if (palette)
        *palette = photometric == PHOTOMETRIC_PALETTE ? 1 : 0;
    if (width)
        *width = static_cast<int>(w);
    if (length)
        *length = static_cast<int>(h);
    // A page without a usable resolution is reported as 400 dpi here, while the page records keep
    // 0 for it.
    if (dpi)
        *dpi = d == 0 ? 400 : d;
    return 1;
}

namespace {
// The record of the directory the file is on; false when its sizes do not fit the record.
bool FillPageInfo(TIFF* tif, CTIFFUty::tiffinfoRec& rec) {
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    int bpp = 0;
    // A sample count of 0 counts as 1, so the depth is then the bits per sample alone.
    if (w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX) || !IntProduct(bits, spp == 0 ? 1 : spp, &bpp))
        return false;
    rec.width = static_cast<int32_t>(w);
    rec.length = static_cast<int32_t>(h);
    // Within IsFileDpi (the Y resolution when only that one is), or 0.
    rec.xres = static_cast<int32_t>(TiffPageDpi(tif, 0).x);
    rec.bitsPerPixel = bpp;
    rec.palette = photometric == PHOTOMETRIC_PALETTE ? 1 : 0;
    return true;
}
} // namespace

// The index starts at 0 and counts directories, so in a file with thumbnails it can differ from
// the position in the list of GetPageInfoList.
int CTIFFUty::GetPageInfo(const QString& path, int pageIndex, tiffinfoRec& rec) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return 0;
    // A page that cannot be selected is a failure: callers rely on a filled record.
    if (pageIndex < 0 || !TIFFSetDirectory(tif, static_cast<tdir_t>(pageIndex))) {
        TIFFClose(tif);
        return 0;
    }
    const bool filled = FillPageInfo(tif, rec);
    TIFFClose(tif);
    return filled ? 1 : 0;
}

// Appends to the list without clearing it. When a later page fails, the records added before it
// remain, so the list is to be used only after a result of 1.
int CTIFFUty::GetPageInfoList(const QString& path, std::vector<tiffinfoRec>& list) {
    const int count = GetImagePageCount(path);
    if (count < 1)
        return 0;
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return 0;
    // One pass through the directories: selecting each page anew would read the chain from the
    // start every time. Reduced-resolution images (thumbnails) are no pages, unless every
    // directory is one.
    const bool everyDirectory = count >= int(TIFFNumberOfDirectories(tif));
    // d counts directories and added counts pages. With a page, a thumbnail and a page, and a
    // count of 2, d = 1 is skipped and the loop ends after d = 2. The file opens on its first
    // directory, so d = 0 reads nothing; a chain that ends too early fails the call.
    for (int d = 0, added = 0; added < count; ++d) {
        if (d > 0 && !TIFFReadDirectory(tif)) {
            TIFFClose(tif);
            return 0;
        }
        if (!everyDirectory && !tiffsupport::IsPageDirectory(tif))
            continue;
        tiffinfoRec rec{};
        // A page whose data cannot describe the rows it claims is not a page that can be read.
        if (!FillPageInfo(tif, rec) || !tiffsupport::CheckStoredData(tif).holds) {
            TIFFClose(tif);
            return 0;
        }
        list.push_back(rec);
        ++added;
    }
    TIFFClose(tif);
    return 1;
}

// Judges by 8 bits and 3 samples alone, not by the photometric tag, so a YCbCr page of that layout
// also gives 1.
int CTIFFUty::IsRGBTIFF(const QString& path) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return 0;
    uint16_t bits = 1, spp = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFClose(tif);
    return bits == 8 && spp == 3 ? 1 : 0;
}

// The result is 0 for a 1-bit or palette page and 1 for any other, such as 8 * 3 = 24 bits. A file
// that cannot be opened also gives 1, with the outputs left untouched.
int CTIFFUty::GetColorDepth(const QString& path, int* bitsPerPixel, int* palette) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return 1;
    uint16_t bits = 1, spp = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(tif);
    const int isPalette = photometric == PHOTOMETRIC_PALETTE ? 1 : 0;
    if (bitsPerPixel)
        *bitsPerPixel = bits * spp;
    if (palette)
        *palette = isPalette;
    return (bits == 1 || isPalette) ? 0 : 1;
}

// Copies the tags of the source's current directory and then its image data. The tags come first
// because libtiff needs the layout before it accepts data. Writing the directory and closing both
// files are left to the caller.
int CTIFFUty::CopyDirectoryTags(TIFF* target, TIFF* source) {
    static const ttag_t kTags[] = {254, 322, 323, 256, 257, 258, 259, 317, 262, 263, 266, 274,   277,
                                   280, 281, 282, 283, 292, 293, 296, 284, 278, 286, 287, 32997, 32998,
                                   338, 320, 297, 315, 270, 271, 272, 305, 306, 316, 285, 269};
    CopyTiffTags(target, source, kTags, sizeof kTags / sizeof kTags[0]);
    uint16_t compression = 0, photometric = 0;
    TIFFGetField(source, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(source, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG) {
        // JPEG pages are copied as decoded rows: YCbCr data travels as RGB and is encoded again.
        if (photometric == PHOTOMETRIC_YCBCR) {
            // Both sides need the mode, so that the source hands out RGB rows and the target
            // accepts rows of the same size; otherwise the size check in CopyScanlines could
            // refuse the page.
            TIFFSetField(source, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(target, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // With mode 0 each strip or tile carries its own JPEG tables instead of sharing a tables
        // tag.
        TIFFSetField(target, TIFFTAG_JPEGTABLESMODE, 0);
    }
    // The rows' result is passed on: a page whose rows failed is not a good copy.
    return CopyScanlines(source, target);
}

// Copies decoded data and returns 1 only when all of it was read and written. After the first
// failed read no more is read and zeros are written for the rest, so the target page still has its
// full size although the result is 0. A failed write ends the copy at once.
int CTIFFUty::CopyScanlines(TIFF* source, TIFF* target) {
    if (TIFFIsTiled(source) && TIFFIsTiled(target)) {
        // Tiled pages are copied tile by tile; rows cannot be written into tiles.
        const tmsize_t tileSize = TIFFTileSize(source);
        if (tileSize <= 0)
            return 0;
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        const uint32_t tiles = TIFFNumberOfTiles(source);
        bool readFailed = false;
        for (uint32_t t = 0; t < tiles; ++t) {
            if (!readFailed && TIFFReadEncodedTile(source, t, tile.data(), tileSize) < 0)
                readFailed = true;
            if (readFailed)
                std::memset(tile.data(), 0, tile.size());
            if (TIFFWriteEncodedTile(target, t, tile.data(), tileSize) < 0)
                return 0;
        }
        return readFailed ? 0 : 1;
    }
    const tmsize_t size = TIFFScanlineSize(source);
    // Rows go over as they are read: a target whose rows have another size (another subsampling)
    // would be written from past the end of the row.
    if (size <= 0 || TIFFScanlineSize(target) != size)
        return 0;
    std::vector<uint8_t> row(static_cast<size_t>(size));
    uint32_t length = 0;
    TIFFGetField(source, TIFFTAG_IMAGELENGTH, &length);
    if (!TIFFIsTiled(target))
        LimitTiffWriteBuffer(target);
    bool readFailed = false;
    CTiffRowReader reader(source);
    for (uint32_t y = 0; y < length; ++y) {
        if (!readFailed && !reader.ReadRow(y, row.data()))
            readFailed = true;
        if (readFailed)
            std::memset(row.data(), 0, row.size());
        if (TIFFWriteScanline(target, row.data(), y, 0) != 1)
            return 0;
    }
    return readFailed ? 0 : 1;
}

int CTIFFUty::CreateBlankTIFF(const QString& path) {
    TIFF* tif = OpenTiffForWrite(path);
    if (!tif)
        return 0;
    SetGroup4PageTags(tif, 100, 100, 400.0f);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // 100 pixels at 1 bit need 12.5 bytes, hence at least 13. The zeros are white because the page
    // is min-is-white.
    std::vector<uint8_t> row(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 13)), 0);
    for (uint32_t y = 0; y < 100; ++y) {
        if (TIFFWriteScanline(tif, row.data(), y, 0) != 1)
            break;
    }
    TIFFClose(tif);
    return 1;
}

// Replaces the colour map of an 8-bit palette page and leaves the pixel indexes as they are. It
// handles the first directory, so the path must name a one-page file. The result is 0 on every
// path, whether or not the file was rewritten.
int CTIFFUty::NormalizeRedPalette(const QString& path) {
    TIFF *in = nullptr, *out = nullptr;
    CAtomicFileWriter stage(path);
    if (!OpenTiffRewrite(stage, TiffWriteMode(GetFormatSettings()), &in, &out))
        return 0;
    // Closes both files and drops the stage, for pages that need no change or do not qualify.
    auto giveUp = [&] {
        FinishTiffRewrite(in, out, false, stage);
        return 0;
    };
    uint16_t bits = 0, photometric = 0;
    TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (bits != 8 || photometric != PHOTOMETRIC_PALETTE || !TIFFGetField(in, TIFFTAG_COLORMAP, &r, &g, &b))
        return giveUp();
    // Compares one map entry exactly, in 16-bit values. The arrays belong to the open source and
    // must not be read after it is closed.
    auto is = [&](int i, uint16_t rv, uint16_t gv, uint16_t bv) {
        return r[i] == rv && g[i] == gv && b[i] == bv;
    };
    // Black followed by a grey one step up, as 1 or as 1 << 8, is the start of a grey ramp and not
    // a red page.
    if (is(0, 0, 0, 0) && (is(1, 1, 1, 1) || is(1, 256, 256, 256)))
        return giveUp();
    // Already black, full red and white, so there is nothing to change.
    if (is(0, 0, 0, 0) && is(1, 65535, 0, 0) && is(2, 65535, 65535, 65535))
        return giveUp();
    std::vector<uint16_t> nr(256, 0), ng(256, 0), nb(256, 0);
    // The same three colours with 255 << 8 = 65280 as their maximum: the order stays and the
    // values are raised to 65535. Entry 0 and the entries from 3 up stay black.
    if (is(0, 0, 0, 0) && is(1, 65280, 0, 0) && is(2, 65280, 65280, 65280)) {
        nr[1] = 65535;
        nr[2] = ng[2] = nb[2] = 65535;
    } else {
        // Any other map becomes white, red and then black from entry 2 on, whatever colours it
        // held.
        nr[0] = ng[0] = nb[0] = 65535;
        nr[1] = 65535;
    }
    // The colour map and rows per strip are left out because both are set anew below. Bits per
    // sample is in this list, so it is known before the map is set.
    static const ttag_t kTags[] = {256, 257, 258, 259, 262, 266, 274, 277, 282, 283, 292, 293, 296, 284};
    CopyTiffTags(out, in, kTags, sizeof kTags / sizeof kTags[0]);
    TIFFSetField(out, TIFFTAG_COLORMAP, nr.data(), ng.data(), nb.data());
    static const ttag_t kMore[] = {297, 270, 305};
    CopyTiffTags(out, in, kMore, sizeof kMore / sizeof kMore[0]);
    uint32_t length = 0;
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    // The whole page becomes one strip, with 1 as the least value for a page of no rows. The write
    // buffer is limited next because its default size would follow that strip.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(length, 1));
    LimitTiffWriteBuffer(out);
    std::vector<uint8_t> row(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(in), 1)));
    bool ok = true;
    CTiffRowReader reader(in);
    // Stops at the first failed row without filling in zeros as CopyScanlines does: the rewrite is
    // then dropped and the existing file stays.
    for (uint32_t y = 0; y < length && ok; ++y)
        ok = reader.ReadRow(y, row.data()) && TIFFWriteScanline(out, row.data(), y, 0) == 1;
    FinishTiffRewrite(in, out, ok, stage);
    return 0;
}
