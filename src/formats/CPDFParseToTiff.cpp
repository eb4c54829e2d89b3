// CPDFParse::SaveAsTIFF: the images the reader found become TIFF pages without decoding: the
// compressed data of each image is the single strip of its page, and only the tags are built
// from what the PDF says. Red layers go to the companion file "<tiff>.br.tif". The files take
// the target's place only after every page was read back to its last row.

#include "formats/CPDFParse.h"
#include "formats/FormatSettings.h"
#include "formats/Group4StripCheck.h"
#include "formats/ImageFileOps.h"
#include "formats/JpegFrame.h"
#include "formats/JpegStripRecoder.h"
#include "formats/PdfImageObjects.h"
#include "formats/TIFFUty.h"
#include "imaging/TiffSupport.h"
#include "platform/AtomicFileWriter.h"
#include "platform/OpenRegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

namespace {

// A TIFF written beside its target that takes the target's place only when complete.
class PendingTiff {
public:
    explicit PendingTiff(const QString& target) : m_stage(target) {}
    ~PendingTiff() { Discard(); }

    bool Open() {
        if (!m_stage.OpenStaged())
            return false;
        m_tif = TIFFOpen(QFile::encodeName(m_stage.TempPath()).constData(), "wl");
        return m_tif != nullptr;
    }
    TIFF* Tif() const { return m_tif; }
    QString TempPath() const { return m_stage.TempPath(); }
    void Close() {
        if (m_tif)
            TIFFClose(m_tif);
        m_tif = nullptr;
    }
    bool Commit() {
        Close();
        return m_stage.CommitStaged();
    }
    void Discard() {
        Close();
        m_stage.Abort();
    }

private:
    CAtomicFileWriter m_stage;
    TIFF* m_tif = nullptr;
};

uint16_t CompressionOf(const pageImageRec& im) {
    if (im.rawSamples)
        return COMPRESSION_NONE;
    const std::string& f = im.compression;
    if (f == "/CCITTFaxDecode")
        return im.ccittK < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
    if (f == "/FlateDecode")
        return COMPRESSION_ADOBE_DEFLATE;
    if (f == "/LZWDecode")
        return COMPRESSION_LZW;
    if (f == "/RunLengthDecode")
        return COMPRESSION_PACKBITS;
    if (f == "/DCTDecode")
        return COMPRESSION_JPEG;
    return COMPRESSION_NONE;
}

bool InvertedGreyRamp(const pageImageRec& im) {
    if (im.red.size() != 256)
        return false;
    for (int i = 0; i < 256; ++i)
        if (im.red[size_t(i)] != (255 - i) * 257 || im.green[size_t(i)] != (255 - i) * 257 ||
            im.blue[size_t(i)] != (255 - i) * 257)
            return false;
    return true;
}

// Writes one image as a page; stripData is its data as CPDFParse::ImageData gives it.
// The page's resolution and orientation come from where its content stream draws the image.
bool WriteImagePage(TIFF* tif, const pageImageRec& im, const std::vector<uint8_t>& stripData,
                    const CPDFPage& page, int which) {
    const std::vector<uint8_t>* data = &stripData;
    const uint16_t compression = CompressionOf(im);
    // A progressive JPEG image becomes a sequential one with the same coefficients: a TIFF page
    // holds only sequential JPEG data.
    CJpegStripRecoder sequential;
    JpegFrame frame;
    const bool framed =
        compression == COMPRESSION_JPEG && ReadJpegFrame(stripData.data(), stripData.size(), frame);
    if (framed && frame.marker == 0xC2) {
        if (!sequential.Recode(nullptr, 0, stripData.data(), stripData.size()))
            return false;
        data = &sequential.Output();
    }
    // A one-component frame's sampling factors do not change its samples (each scan of it codes
    // one block at a time, whatever they say); a TIFF page takes such a frame only as 1 x 1, so
    // the strip says so.
    std::vector<uint8_t> oneByOne;
    if (framed && frame.components == 1 && !TiffHoldsJpegSampling(frame, false)) {
        oneByOne = *data;
        JpegFrame copied;
        if (!ReadJpegFrame(oneByOne.data(), oneByOne.size(), copied) || copied.components != 1)
            return false;
        oneByOne[copied.samplingAt[0]] = 0x11;
        data = &oneByOne;
    }
    const bool bilevel = im.bitsPerComponent != 8;
    if (compression == COMPRESSION_NONE) {
        const size_t comps = im.colour ? 3 : 1;
        const size_t rowBytes = (size_t(im.width) * comps * (bilevel ? 1 : 8) + 7) / 8;
        if (data->size() < rowBytes * size_t(im.height))
            return false;
    }
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    if (bilevel) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Plain 1-bit samples are DeviceGray values (0 black); CCITT data decodes its black
        // runs as set bits. A BlackIs1 or inverted Decode turns either round.
        const bool ccitt = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
        const bool minIsWhite = ccitt != im.invert;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    } else if (!im.colour) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // A Decode of [1 0] (an inverted grey) keeps its samples and says so in the tag.
        uint16_t photometric = im.invert ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        if (compression != COMPRESSION_JPEG && im.indexed && im.red.size() == 256)
            photometric = InvertedGreyRamp(im) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_PALETTE;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        if (photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(tif, TIFFTAG_COLORMAP, im.red.data(), im.green.data(), im.blue.data());
        if (compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
        if (im.predictor && (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE))
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        if (compression == COMPRESSION_JPEG && im.jpegRgb) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
        } else if (compression == COMPRESSION_JPEG) {
            // The luminance sampling factors (2 x 2 when the frame does not say).
            uint16_t h = 2, v = 2;
            if (JpegFrame f; ReadJpegFrame(data->data(), data->size(), f) && f.h[0] >= 1 && f.h[0] <= 4 &&
                             f.v[0] >= 1 && f.v[0] <= 4) {
                h = f.h[0];
                v = f.v[0];
            }
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RAW);
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            if (im.predictor && (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE))
                TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        }
    }
    double xdpi = 0, ydpi = 0;
    page.ImageResolution(which, xdpi, ydpi);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(xdpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(ydpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // A turned or mirrored page keeps its data as stored (no decoding) and says how it is viewed.
    if (const int orientation = page.ImageOrientation(which); orientation != ORIENTATION_TOPLEFT)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(im.height));
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                     uint32_t(GROUP3OPT_FILLBITS | (im.ccittK > 0 ? GROUP3OPT_2DENCODING : 0)));
    const tmsize_t written =
        TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(data->data()), tmsize_t(data->size()));
    if (written <= 0 || size_t(written) != data->size())
        return false;
    return TIFFWriteDirectory(tif) != 0;
}

// A white page of the first image's size for pages without a red layer.
bool WriteBlankPage(TIFF* tif, int32_t width, int32_t height) {
    SetGroup4PageTags(tif, uint32_t(width), uint32_t(height), 400.0f);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    std::vector<uint8_t> row(size_t(width + 7) / 8, 0);
    for (int32_t y = 0; y < height; ++y)
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0)
            break;
    return TIFFWriteDirectory(tif) != 0;
}

// Whether strip `k` of the current directory, a Group 4 strip of 1-bit samples, is one whose
// rows the walker finds whole: such a strip decodes to its last row without libtiff reporting
// anything, and needs no decode. `raw` is the buffer the strip is read into.
bool Group4StripIsSound(TIFF* tif, uint32_t k, CGroup4StripCheck& check, std::vector<uint8_t>& raw) {
    const uint64_t size = TIFFGetStrileByteCount(tif, k);
    if (size == 0 || size > (uint64_t(1) << 30))
        return false;
    if (raw.size() < size)
        raw.resize(size_t(size));
    return TIFFReadRawStrip(tif, k, raw.data(), tmsize_t(size)) == tmsize_t(size) &&
           check.Walks(tif, k, raw.data(), size_t(size));
}

// True when directories [first, end) of the TIFF file decode completely, strip after strip,
// without libtiff reporting anything. The file is read, not mapped (a mapped file would count
// whole in the process's memory), through a handle of its own. A Group 4 strip the walker finds
// whole is taken without decoding it; any other is decoded in bounded memory, and the decode
// decides.
bool DirectoriesDecodeCompletely(const QString& path, tdir_t first, tdir_t end) {
    CTIFFUty::TiffReports reports;
    TIFF* tif = CTIFFUty::OpenForStripChecks(path, &reports);
    if (!tif)
        return false;
    bool ok = TIFFSetDirectory(tif, first) != 0;
    std::vector<uint8_t> raw;
    CGroup4StripCheck walker;
    for (tdir_t dir = first; ok && dir < end; ++dir) {
        ok = dir == first || TIFFReadDirectory(tif) != 0;
        uint16_t compression = 0, bits = 1, samples = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        ok = ok && !TIFFIsTiled(tif);
        const bool group4 = compression == COMPRESSION_CCITTFAX4 && bits == 1 && samples == 1;
        reports = CTIFFUty::TiffReports();
        const uint32_t strips = ok ? TIFFNumberOfStrips(tif) : 0;
        for (uint32_t k = 0; ok && k < strips; ++k) {
            if (group4 && Group4StripIsSound(tif, k, walker, raw))
                continue;
            ok = CTIFFUty::StripDecodes(tif, k, reports);
        }
    }
    TIFFClose(tif);
    return ok;
}

// True when every page of the TIFF file decodes completely without libtiff reporting anything.
// The pages are shared out in runs of neighbouring directories among helper threads (as many as
// the PDF writer takes), each reading its run one directory after the other: memory stays one
// strip a thread, whatever the number of pages.
bool PagesDecodeCompletely(const QString& path) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return false;
    const tdir_t count = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    if (count == 0)
        return false;
    const tdir_t helpers = tdir_t(std::max<size_t>(PdfWriterHelpers(), 1));
    const tdir_t runs = std::min(helpers, count);
    std::vector<char> ok(runs, 0);
    std::vector<std::thread> threads;
    for (tdir_t r = 1; r < runs; ++r)
        threads.emplace_back(
            [&, r] { ok[r] = DirectoriesDecodeCompletely(path, count * r / runs, count * (r + 1) / runs); });
    ok[0] = DirectoriesDecodeCompletely(path, 0, count / runs);
    for (std::thread& t : threads)
        t.join();
    return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

// True when another process holds the file open exclusively.
bool HeldElsewhere(const QString& path) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace

int CPDFParse::SaveAsTIFF(const QString& tiffPath, int firstPage, int pageCount) {
    if (tiffPath.isEmpty() || HeldElsewhere(tiffPath))
        return 0;
    if (!IsValid())
        return 0;
    const size_t pages = m_pages.m_pages.size();
    if (pageCount < 0) {
        firstPage = 0;
        pageCount = int(std::min<size_t>(pages, INT_MAX));
    }
    if (firstPage < 0 || pageCount == 0 || size_t(firstPage) >= pages ||
        size_t(pageCount) > pages - size_t(firstPage))
        return 0;
    const QString companionPath = tiffPath + ".br.tif";
    PendingTiff main(tiffPath);
    PendingTiff companion(companionPath);
    if (!main.Open() || !companion.Open())
        return 0;
    bool redLayer = false;
    bool recompress = false;
    try {
        for (int index = firstPage; index < firstPage + pageCount; ++index) {
            CPDFPage& page = *m_pages.m_pages[size_t(index)];
            if (!page.m_read)
                ReadPage(page);
            if (!page.m_hasImage)
                continue;
            const pageImageRec& first = page.m_image[0];
            if (first.bitsPerComponent > 1)
                recompress = true;
            // Each image's data is read again from the file as its page is written and dropped
            // after it, so that no more than one page is held at a time. Data that no longer
            // reads as it did when the file was loaded (the file changed) fails the save.
            {
                std::vector<uint8_t> data;
                if (const int rc = ImageData(first, data); rc != 0) {
                    m_errorCode = rc;
                    return 0;
                }
                if (!WriteImagePage(main.Tif(), first, data, page, 0))
                    return 0;
            }
            bool ok;
            if (page.m_image2Num > 0 && page.m_image[1].dataRead) {
                const pageImageRec& red = page.m_image[1];
                std::vector<uint8_t> data;
                if (const int rc = ImageData(red, data); rc != 0) {
                    m_errorCode = rc;
                    return 0;
                }
                ok = WriteImagePage(companion.Tif(), red, data, page, 1);
                redLayer = true;
            } else {
                ok = WriteBlankPage(companion.Tif(), first.width, first.height);
            }
            if (!ok)
                return 0;
        }
    } catch (...) {
        return 0; // a page that cannot be read now (the pending files are discarded)
    }
    // The pages are what the files hold only when their data decodes to the last row.
    main.Close();
    companion.Close();
    if (!PagesDecodeCompletely(main.TempPath()) ||
        (redLayer && !PagesDecodeCompletely(companion.TempPath()))) {
        m_errorCode = ErrUndecodable;
        return 0;
    }
    if (!main.Commit())
        return 0;
    if (redLayer) {
        if (!companion.Commit())
            return 0;
    } else {
        companion.Discard();
        QFile::remove(companionPath);
    }
    if (recompress) {
        // Grey and colour pages are re-encoded into the program's own page formats. When that
        // fails the TIFF keeps the pages as written.
        CAtomicFileWriter stage(tiffPath);
        if (stage.OpenStaged() && RecompressJpegPages(nullptr, tiffPath, stage.TempPath(),
                                                      GetFormatSettings().jpegCompressJpegQ) == 1)
            stage.CommitStaged();
    }
    return 1;
}
