#include "outputcore/IccTransform.h"

#include "imaging/TiffSupport.h"
#include "outputcore/TiffLabFormatter.h"
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Absolute colorimetric rendering.
constexpr cmsUInt32Number kIntent = INTENT_ABSOLUTE_COLORIMETRIC;

// A pixel buffer that may fail to come (huge or damaged pages).
using Buffer = std::unique_ptr<uint8_t[]>;
Buffer Allocate(uint64_t bytes) {
    if (bytes == 0 || bytes > static_cast<uint64_t>(std::numeric_limits<size_t>::max()))
        return nullptr;
    return Buffer(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
}

// Bytes one pixel takes in one plane of a Little CMS format (0 bytes per sample means doubles).
uint64_t PlaneBytesPerPixel(cmsUInt32Number format) {
    const uint64_t bytes = T_BYTES(format) == 0 ? 8 : T_BYTES(format);
    return T_PLANAR(format) ? bytes : bytes * (T_CHANNELS(format) + T_EXTRA(format));
}

// Near-white output becomes paper white, so a light background prints without a faint tint.
void SnapNearWhite(uint8_t* rgb, uint64_t pixels) {
    for (uint64_t i = 0; i < pixels; ++i, rgb += 3) {
        if (rgb[0] > 250 && rgb[1] > 247 && rgb[2] > 228)
            rgb[0] = rgb[1] = rgb[2] = 255;
    }
}

// The snap applies to contiguous 8-bit RGB output only.
bool SnapsNearWhite(cmsUInt32Number outputFormat) {
    return T_COLORSPACE(outputFormat) == PT_RGB && !T_PLANAR(outputFormat) && T_BYTES(outputFormat) == 1 &&
           T_CHANNELS(outputFormat) == 3 && T_EXTRA(outputFormat) == 0;
}

// What the two passes share: page size, rows per strip and the pixel sizes of both formats.
struct PageGeometry {
    uint32_t width = 0;
    uint32_t length = 0;
    uint64_t inPixelBytes = 0;  // per plane
    uint64_t outPixelBytes = 0; // per plane
    bool snap = false;
};

PageGeometry Geometry(cmsHTRANSFORM transform, TIFF* in) {
    PageGeometry g;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &g.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &g.length);
    const cmsUInt32Number inFormat = cmsGetTransformInputFormat(transform);
    const cmsUInt32Number outFormat = cmsGetTransformOutputFormat(transform);
    g.inPixelBytes = PlaneBytesPerPixel(inFormat);
    g.outPixelBytes = PlaneBytesPerPixel(outFormat);
    g.snap = SnapsNearWhite(outFormat);
    return g;
}

// Transforms `pixels` pixels whose planes lie `inPlaneBytes` and `outPlaneBytes` apart.
void TransformPixels(cmsHTRANSFORM transform, const uint8_t* in, uint8_t* out, uint64_t pixels,
                     uint64_t inPlaneBytes, uint64_t outPlaneBytes, bool snap) {
    cmsDoTransformLineStride(transform, in, out, static_cast<cmsUInt32Number>(pixels), 1, 0, 0,
                             static_cast<cmsUInt32Number>(inPlaneBytes),
                             static_cast<cmsUInt32Number>(outPlaneBytes));
    if (snap)
        SnapNearWhite(out, pixels);
}

// The source file, read through a memory map of our own whose pages are let go as the passes
// move on. libtiff reads a compressed strip whole before decoding its first row; from the map
// that costs no copy, and releasing the touched pages keeps the resident size at the buffers even
// for a page of hundreds of megabytes in one strip. Released pages are read again from the page
// cache if libtiff touches them again, so releasing never changes what is read.
struct MappedSource {
    int fd = -1;
    void* base = nullptr;
    size_t size = 0;
};

tmsize_t SourceRead(thandle_t h, void* buf, tmsize_t n) {
    return ::read(static_cast<MappedSource*>(h)->fd, buf, static_cast<size_t>(n));
}
tmsize_t SourceWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t SourceSeek(thandle_t h, toff_t off, int whence) {
    return static_cast<toff_t>(::lseek(static_cast<MappedSource*>(h)->fd, static_cast<off_t>(off), whence));
}
int SourceClose(thandle_t h) {
    auto* s = static_cast<MappedSource*>(h);
    const int r = ::close(s->fd);
    delete s;
    return r;
}
toff_t SourceSize(thandle_t h) {
    struct stat st {};
    return ::fstat(static_cast<MappedSource*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}
int SourceMap(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<MappedSource*>(h);
    const toff_t length = SourceSize(h);
    if (length == 0 || length > std::numeric_limits<size_t>::max())
        return 0;
    void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, s->fd, 0);
    if (p == MAP_FAILED)
        return 0;
    s->base = *base = p;
    s->size = static_cast<size_t>(length);
    *size = length;
    return 1;
}
void SourceUnmap(thandle_t h, void* base, toff_t size) {
    ::munmap(base, static_cast<size_t>(size));
    static_cast<MappedSource*>(h)->base = nullptr;
}

TIFF* OpenSource(const QString& path, const char* mode, tiffsupport::ErrorState* errors) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    auto* source = new MappedSource{fd};
    TIFFOpenOptions* opts = tiffsupport::NewOpenOptions(errors);
    TIFF* tif = TIFFClientOpenExt(QFile::encodeName(path).constData(), mode, source, SourceRead, SourceWrite,
                                  SourceSeek, SourceClose, SourceSize, SourceMap, SourceUnmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        // libtiff closes the handle itself only once it has one.
        ::close(fd);
        delete source;
    }
    return tif;
}

// Lets go of the source pages read so far (nothing for a file opened otherwise).
void ReleaseSourcePages(TIFF* in) {
    if (TIFFGetMapFileProc(in) != SourceMap)
        return;
    const auto* s = static_cast<const MappedSource*>(TIFFClientdata(in));
    if (s->base)
        ::madvise(s->base, s->size, MADV_DONTNEED);
}

// A contiguous page in one strip, row by row through libtiff's scanline access, so a huge page
// is never held whole (a scanner's banding writer stores every page in one strip).
bool TransformTiffScanlines(cmsHTRANSFORM transform, TIFF* in, TIFF* out) {
    const PageGeometry g = Geometry(transform, in);
    const tmsize_t inLine = TIFFScanlineSize(in);
    const tmsize_t outLine = TIFFScanlineSize(out);
    if (inLine <= 0 || outLine <= 0 || static_cast<uint64_t>(inLine) < g.width * g.inPixelBytes ||
        static_cast<uint64_t>(outLine) < g.width * g.outPixelBytes)
        return false;
    Buffer inBuf = Allocate(static_cast<uint64_t>(inLine));
    Buffer outBuf = Allocate(static_cast<uint64_t>(outLine));
    if (!inBuf || !outBuf)
        return false;
    // libtiff would otherwise collect the whole encoded strip before writing any of it.
    if (!TIFFWriteBufferSetup(out, nullptr, tmsize_t(1) << 20))
        return false;
    for (uint32_t row = 0; row < g.length; ++row) {
        if (row % 64 == 63)
            ReleaseSourcePages(in);
        if (TIFFReadScanline(in, inBuf.get(), row, 0) < 0)
            return false;
        TransformPixels(transform, inBuf.get(), outBuf.get(), g.width, 0, 0, g.snap);
        if (TIFFWriteScanline(out, outBuf.get(), row, 0) < 0)
            return false;
    }
    return true;
}

uint16_t GetU16(TIFF* tif, uint32_t tag, uint16_t fallback) {
    uint16_t v = fallback;
    TIFFGetFieldDefaulted(tif, tag, &v);
    return v;
}

} // namespace

cmsContext IccTransformContext() {
    static const cmsContext context = [] {
        cmsContext c = cmsCreateContext(TiffLabFormatterPlugin(), nullptr);
        if (c)
            cmsSetAdaptationStateTHR(c, 1.0);
        return c;
    }();
    return context;
}

int PixelTypeFromChannels(int channels) {
    switch (channels) {
    case 1:
        return PT_GRAY;
    case 2:
        return PT_MCH2;
    case 3:
        return PT_MCH3;
    case 4:
        return PT_CMYK;
    default:
        return channels >= 5 && channels <= 15 ? PT_MCH5 + (channels - 5) : -1;
    }
}

int ChannelsFromPixelType(int pixelType) {
    switch (pixelType) {
    case PT_GRAY:
        return 1;
    case PT_RGB:
    case PT_CMY:
    case PT_YCbCr:
    case PT_YUV:
    case PT_Lab:
    case PT_MCH3:
        return 3;
    case PT_CMYK:
    case PT_MCH4:
        return 4;
    case PT_MCH2:
        return 2;
    default:
        return pixelType >= PT_MCH5 && pixelType <= PT_MCH15 ? 5 + (pixelType - PT_MCH5) : -1;
    }
}

cmsUInt32Number GetTiffInputFormat(TIFF* in) {
    uint16_t photometric = 0xFFFF;
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t bits = GetU16(in, TIFFTAG_BITSPERSAMPLE, 1);
    const uint16_t samples = GetU16(in, TIFFTAG_SAMPLESPERPIXEL, 1);
    const uint16_t planarConfig = GetU16(in, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(in, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    const int channels = samples > extra ? samples - extra : 0;
    const bool planar = planarConfig == PLANARCONFIG_SEPARATE && samples != 1;

    int type = 0;
    bool reversed = false;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        type = PT_GRAY;
        reversed = true;
        break;
    case PHOTOMETRIC_MINISBLACK:
        type = PT_GRAY;
        break;
    case PHOTOMETRIC_RGB:
        type = PT_RGB;
        break;
    case PHOTOMETRIC_SEPARATED:
        type = std::max(PixelTypeFromChannels(channels), 0);
        break;
    case PHOTOMETRIC_YCBCR:
        type = PT_YCbCr;
        break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        type = PT_Lab;
        break;
    case PHOTOMETRIC_LOGLUV:
        // Decoded as 16-bit integers.
        type = PT_YUV;
        TIFFSetField(in, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_16BIT);
        bits = 16;
        break;
    default:
        break;
    }
    const int bytes = bits / 8;
    // The format's fields are narrow: a count that does not fit leaves the page without a format.
    if (channels > 15 || extra > 7 || bytes > 4 || bytes == 3)
        return 0;
    const bool isFloat = bytes == 0 || bytes == 4;
    return COLORSPACE_SH(type) | PLANAR_SH(planar ? 1 : 0) | FLAVOR_SH(reversed ? 1 : 0) |
           CHANNELS_SH(channels) | EXTRA_SH(extra) | BYTES_SH(bytes) | FLOAT_SH(isFloat ? 1 : 0);
}

bool WriteOutputTiffTags(int pixelType, TIFF* out) {
    uint16_t photometric = 0;
    uint16_t samples = 0;
    uint16_t inkSet = 0;
    switch (pixelType) {
    case PT_GRAY:
        photometric = PHOTOMETRIC_MINISBLACK;
        samples = 1;
        break;
    case PT_RGB:
        photometric = PHOTOMETRIC_RGB;
        samples = 3;
        break;
    case PT_CMY:
        photometric = PHOTOMETRIC_SEPARATED;
        samples = 3;
        inkSet = INKSET_MULTIINK;
        break;
    case PT_CMYK:
        photometric = PHOTOMETRIC_SEPARATED;
        samples = 4;
        inkSet = INKSET_CMYK;
        break;
    case PT_Lab:
        photometric = PHOTOMETRIC_CIELAB;
        samples = 3;
        break;
    default:
        return false;
    }
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    if (inkSet)
        TIFFSetField(out, TIFFTAG_INKSET, inkSet);
    return true;
}

void CopyOtherTiffTags(TIFF* in, TIFF* out) {
    uint32_t width = 0, length = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);

    const auto copy32 = [&](uint32_t tag) {
        uint32_t v = 0;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, v);
    };
    const auto copy16 = [&](uint32_t tag) {
        uint16_t v = 0;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, v);
    };
    const auto copyFloat = [&](uint32_t tag) {
        float v = 0;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, static_cast<double>(v));
    };
    const auto copyText = [&](uint32_t tag) {
        const char* v = nullptr;
        if (TIFFGetField(in, tag, &v) && v)
            TIFFSetField(out, tag, v);
    };
    copy32(TIFFTAG_SUBFILETYPE);
    copy16(TIFFTAG_PLANARCONFIG);
    copy16(TIFFTAG_COMPRESSION);
    copy16(TIFFTAG_PREDICTOR);
    copy16(TIFFTAG_THRESHHOLDING);
    copy16(TIFFTAG_FILLORDER);
    copy16(TIFFTAG_ORIENTATION);
    copy16(TIFFTAG_MINSAMPLEVALUE);
    copy16(TIFFTAG_MAXSAMPLEVALUE);
    copyFloat(TIFFTAG_XRESOLUTION);
    copyFloat(TIFFTAG_YRESOLUTION);
    copy16(TIFFTAG_RESOLUTIONUNIT);
    uint32_t rowsPerStrip = 0;
    if (TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip))
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    else if (!TIFFIsTiled(in))
        // Without the tag the page is one strip; the output keeps that rather than libtiff's
        // default strip size, so both have the same strips.
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(length, 1));
    copyFloat(TIFFTAG_XPOSITION);
    copyFloat(TIFFTAG_YPOSITION);
    copy32(TIFFTAG_IMAGEDEPTH);
    copy32(TIFFTAG_TILEDEPTH);
    copy32(TIFFTAG_TILEWIDTH);
    copy32(TIFFTAG_TILELENGTH);
    for (uint32_t tag : {TIFFTAG_ARTIST, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL,
                         TIFFTAG_DATETIME, TIFFTAG_HOSTCOMPUTER, TIFFTAG_PAGENAME, TIFFTAG_DOCUMENTNAME})
        copyText(tag);
}

namespace {

// One pass over the strips or the tiles of a page ("chunks"), plane by plane: chunk c of plane k
// is chunk c + k x perPlane, and the planes of one chunk lie one chunk buffer apart.
struct ChunkPass {
    tmsize_t (*read)(TIFF*, uint32_t, void*, tmsize_t);
    tmsize_t (*write)(TIFF*, uint32_t, void*, tmsize_t);
    uint32_t perPlane = 0;
    tmsize_t inSize = 0; // decoded bytes of one chunk of one plane
    tmsize_t outSize = 0;
    uint64_t maxPixels = 0; // pixels of the largest chunk
    bool snap = false;
    // Pixels of chunk c, and the bytes of one plane of it to write.
    std::function<std::pair<uint64_t, tmsize_t>(uint32_t)> extent;
};

bool RunChunks(cmsHTRANSFORM transform, TIFF* in, TIFF* out, int inputPlanes, int outputPlanes,
               const PageGeometry& g, const ChunkPass& p) {
    // Each chunk buffer must hold a whole chunk of pixels in the transform's formats; anything else
    // would make Little CMS read or write past it.
    if (p.perPlane == 0 || p.maxPixels == 0 || p.inSize <= 0 || p.outSize <= 0 ||
        static_cast<uint64_t>(p.inSize) < p.maxPixels * g.inPixelBytes ||
        static_cast<uint64_t>(p.outSize) < p.maxPixels * g.outPixelBytes ||
        p.maxPixels > std::numeric_limits<cmsUInt32Number>::max() ||
        static_cast<uint64_t>(std::max(p.inSize, p.outSize)) > std::numeric_limits<cmsUInt32Number>::max())
        return false;
    Buffer inBuf = Allocate(static_cast<uint64_t>(p.inSize) * static_cast<uint64_t>(inputPlanes));
    Buffer outBuf = Allocate(static_cast<uint64_t>(p.outSize) * static_cast<uint64_t>(outputPlanes));
    if (!inBuf || !outBuf)
        return false;
    for (uint32_t c = 0; c < p.perPlane; ++c) {
        const auto [pixels, writeBytes] = p.extent(c);
        for (int k = 0; k < inputPlanes; ++k) {
            const tmsize_t got =
                p.read(in, c + static_cast<uint32_t>(k) * p.perPlane, inBuf.get() + k * p.inSize, p.inSize);
            if (got < 0 || static_cast<uint64_t>(got) < pixels * g.inPixelBytes)
                return false;
        }
        ReleaseSourcePages(in);
        TransformPixels(transform, inBuf.get(), outBuf.get(), pixels, static_cast<uint64_t>(p.inSize),
                        static_cast<uint64_t>(p.outSize), p.snap);
        for (int k = 0; k < outputPlanes; ++k) {
            if (p.write(out, c + static_cast<uint32_t>(k) * p.perPlane, outBuf.get() + k * p.outSize,
                        writeBytes) < 0)
                return false;
        }
    }
    return true;
}

} // namespace

bool TransformTiffStrips(cmsHTRANSFORM transform, TIFF* in, TIFF* out, int inputPlanes, int outputPlanes) {
    if (inputPlanes < 1 || outputPlanes < 1)
        return false;
    const PageGeometry g = Geometry(transform, in);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > g.length)
        rowsPerStrip = g.length;
    const uint32_t strips = TIFFNumberOfStrips(in);
    ChunkPass p;
    p.read = TIFFReadEncodedStrip;
    p.write = TIFFWriteEncodedStrip;
    p.perPlane = strips / static_cast<uint32_t>(inputPlanes);
    p.inSize = TIFFStripSize(in);
    p.outSize = TIFFStripSize(out);
    p.maxPixels = static_cast<uint64_t>(rowsPerStrip) * g.width;
    p.snap = g.snap;
    // The last strip of a page is written with its own rows only.
    p.extent = [&](uint32_t s) {
        const uint32_t rows = std::min(g.length - s * rowsPerStrip, rowsPerStrip);
        return std::make_pair(static_cast<uint64_t>(rows) * g.width, TIFFVStripSize(out, rows));
    };
    // The output must have the same strips per plane.
    if (strips % inputPlanes != 0 ||
        TIFFNumberOfStrips(out) != p.perPlane * static_cast<uint32_t>(outputPlanes))
        return false;
    return RunChunks(transform, in, out, inputPlanes, outputPlanes, g, p);
}

bool TransformTiffTiles(cmsHTRANSFORM transform, TIFF* in, TIFF* out, int inputPlanes, int outputPlanes) {
    if (inputPlanes < 1 || outputPlanes < 1)
        return false;
    const PageGeometry g = Geometry(transform, in);
    uint32_t tileWidth = 0, tileLength = 0, outTileWidth = 0, outTileLength = 0;
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &tileLength);
    TIFFGetField(out, TIFFTAG_TILEWIDTH, &outTileWidth);
    TIFFGetField(out, TIFFTAG_TILELENGTH, &outTileLength);
    const uint32_t tiles = TIFFNumberOfTiles(in);
    ChunkPass p;
    p.read = TIFFReadEncodedTile;
    p.write = TIFFWriteEncodedTile;
    p.perPlane = tiles / static_cast<uint32_t>(inputPlanes);
    p.inSize = TIFFTileSize(in);
    p.outSize = TIFFTileSize(out);
    p.maxPixels = static_cast<uint64_t>(tileWidth) * tileLength;
    // Tiles keep their colours exactly as transformed: no near-white snap here. Every tile is
    // read, transformed and written whole.
    p.snap = false;
    p.extent = [&](uint32_t) { return std::make_pair(p.maxPixels, p.outSize); };
    if (tileWidth != outTileWidth || tileLength != outTileLength || tiles % inputPlanes != 0 ||
        TIFFNumberOfTiles(out) != p.perPlane * static_cast<uint32_t>(outputPlanes))
        return false;
    return RunChunks(transform, in, out, inputPlanes, outputPlanes, g, p);
}

namespace {

// The profile file read whole (profiles are small) from a regular file only: a profile name that
// is a named pipe or a device would hold the conversion.
cmsHPROFILE OpenProfileFile(cmsContext context, const QString& path) {
    QFile file;
    if (!OpenRegularFile(file, path, QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return nullptr;
    return cmsOpenProfileFromMemTHR(context, bytes.constData(), cmsUInt32Number(bytes.size()));
}

} // namespace

bool TransformTiffImage(TIFF* in, TIFF* out, const QString& profilePath) {
    const cmsContext context = IccTransformContext();
    const cmsUInt32Number inFormat = GetTiffInputFormat(in);
    // A page without a colour space here would be taken by Little CMS as matching any profile.
    if (!context || T_COLORSPACE(inFormat) == 0 || T_CHANNELS(inFormat) == 0)
        return false;

    cmsHPROFILE outProfile = OpenProfileFile(context, profilePath);
    if (!outProfile)
        return false;
    const int outType = _cmsLCMScolorSpace(cmsGetColorSpace(outProfile));
    const int outChannels = ChannelsFromPixelType(outType);
    const bool planar = T_PLANAR(inFormat) != 0;
    if (outChannels < 1 || !WriteOutputTiffTags(outType, out)) {
        cmsCloseProfile(outProfile);
        return false;
    }
    const cmsUInt32Number outFormat =
        COLORSPACE_SH(outType) | PLANAR_SH(planar ? 1 : 0) | CHANNELS_SH(outChannels) | BYTES_SH(1);
    CopyOtherTiffTags(in, out);

    cmsHPROFILE inProfile = cmsCreate_sRGBProfileTHR(context);
    cmsHTRANSFORM transform =
        inProfile ? cmsCreateTransformTHR(context, inProfile, inFormat, outProfile, outFormat, kIntent, 0)
                  : nullptr;
    if (inProfile)
        cmsCloseProfile(inProfile);
    cmsCloseProfile(outProfile);
    if (!transform)
        return false;

    const int inputPlanes = planar ? static_cast<int>(T_CHANNELS(inFormat) + T_EXTRA(inFormat)) : 1;
    const int outputPlanes = planar ? outChannels : 1;
    bool ok;
    if (TIFFIsTiled(in))
        ok = TransformTiffTiles(transform, in, out, inputPlanes, outputPlanes);
    else if (!planar && TIFFNumberOfStrips(in) == 1)
        ok = TransformTiffScanlines(transform, in, out);
    else
        ok = TransformTiffStrips(transform, in, out, inputPlanes, outputPlanes);
    cmsDeleteTransform(transform);
    return ok && TIFFWriteDirectory(out);
}

bool ApplyIccToTiff(const QString& sourcePath, const QString& targetPath, const QString& profilePath) {
    tiffsupport::ErrorState inErrors, outErrors;
    // Writing over the source would destroy the page being read (and a failure would then
    // delete it): the same file as source and target is refused before anything is opened.
    const QFileInfo source(sourcePath), target(targetPath);
    if (source.exists() && target.exists() && source.canonicalFilePath() == target.canonicalFilePath())
        return false;
    // Strips are read as stored ("c": an uncompressed single strip is not cut into pieces), so
    // the converted page keeps the source's rows per strip.
    TIFF* in = OpenSource(sourcePath, "rc", &inErrors);
    // A BigTIFF source gives a BigTIFF target, so a page over 4 GB still fits.
    TIFF* out = in ? tiffsupport::Open(targetPath, TIFFIsBigTIFF(in) ? "w8" : "w", &outErrors) : nullptr;
    bool ok = in && out;
    while (ok) {
        ok = TransformTiffImage(in, out, profilePath);
        if (!ok || !TIFFReadDirectory(in))
            break;
    }
    if (in)
        TIFFClose(in);
    if (out)
        TIFFClose(out);
    // An error libtiff reported on either file (a damaged directory chain, a failed flush) fails
    // the conversion even where the call that met it could not say so.
    if (inErrors.errors > 0 || outErrors.errors > 0)
        ok = false;
    if (!ok)
        QFile::remove(targetPath);
    return ok;
}
