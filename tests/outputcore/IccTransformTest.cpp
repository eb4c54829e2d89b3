// Colour conversion of TIFF page files: layout and tags kept, pixels as Little CMS makes them,
// the near-white snap, planar and tiled pages, the TIFF CIELab formatters, failures that leave
// no target, and conversions on two threads at once.
#include "outputcore/IccTransform.h"
#include "IccTestFiles.h"
#include "outputcore/TiffLabFormatter.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <tiffio.h>

using icctest::ReadBack;
using icctest::TiffPage;

namespace {

// The profiles every test may use, written once into the test's folder.
struct Profiles {
    QString rgb, srgb, cmyk, gray, lab, xyz;
};
// The static is set up by the first caller and shared by later ones, so the profiles must be
// treated as read-only. A failed write is reported in whichever test calls first.
const Profiles& TestProfiles() {
    static const Profiles p = [] {
        const QString dir = testenv::NewFolder(QStringLiteral("profiles"));
        // The initialisers are positional and must follow the order of the fields in Profiles.
        Profiles q{dir + "/wide.icc", dir + "/srgb.icc", dir + "/cmyk.icc",
                   dir + "/gray.icc", dir + "/lab.icc",  dir + "/xyz.icc"};
        // EXPECT is needed here: ASSERT returns without a value, which does not compile in a
        // lambda that returns one.
        EXPECT_TRUE(icctest::WriteRgbProfile(q.rgb));
        EXPECT_TRUE(icctest::WriteSrgbProfile(q.srgb));
        EXPECT_TRUE(icctest::WriteCmykProfile(q.cmyk));
        EXPECT_TRUE(icctest::WriteGrayProfile(q.gray));
        EXPECT_TRUE(icctest::WriteLabProfile(q.lab));
        EXPECT_TRUE(icctest::WriteXyzProfile(q.xyz));
        return q;
    }();
    return p;
}

// Other fields keep their defaults: contiguous RGB, uncompressed, one strip, 200 dpi. Tests change
// the layout afterwards without touching the pixels, because these are contiguous in either case.
TiffPage RgbPage(uint32_t width, uint32_t height, int seed) {
    TiffPage p;
    p.width = width;
    p.height = height;
    p.pixels = icctest::Pattern(width, height, 3, seed);
    return p;
}

QString NewPath(const QString& name) {
    return testenv::NewFolder(QStringLiteral("icc")) + u'/' + name;
}

// A file that can't be opened looks the same as an empty one, so a comparison of two results needs
// a check that the wanted one is not empty.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Little-endian classic TIFF surgery for damaged-file fixtures: the value of a tag of the first
// directory (a one-value tag), or the last entry of its array; the entry may get another tag
// number too.
uint32_t U32(const QByteArray& b, qsizetype at) {
    // memcpy is used because an offset in the file need not be aligned. The bytes are taken in
    // host order, so this matches the little-endian file only on a little-endian machine.
    uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}
void PutU32(QByteArray& b, qsizetype at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
// Finds the entry, changes its value in memory and writes the whole file back at the same size, so
// other offsets stay valid. The first directory must be complete. False when the header does not
// match, the tag is absent or the write fails.
bool PatchFirstDirectory(const QString& path, uint16_t tag, bool lastOfArray, uint32_t value,
                         uint16_t newTag = 0) {
    QByteArray b = FileBytes(path);
    // "II*" marks a little-endian classic TIFF. The 8-byte header ends with the offset of the
    // first directory, read from byte 4.
    if (b.size() < 8 || !b.startsWith("II*"))
        return false;
    const qsizetype ifd = U32(b, 4);
    uint16_t count;
    std::memcpy(&count, b.constData() + ifd, 2);
    for (int i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: tag, type, number of values, then the value
        // or its offset. With a directory at 8, the entries start at 10, 22, 34 and so on.
        const qsizetype e = ifd + 2 + 12 * i;
        uint16_t t, type;
        std::memcpy(&t, b.constData() + e, 2);
        std::memcpy(&type, b.constData() + e + 2, 2);
        if (t != tag)
            continue;
        const uint32_t n = U32(b, e + 4);
        // Several LONG values don't fit in the entry, so it holds the offset of their array; with
        // 5 values the last is 16 bytes in. A SHORT uses the first two bytes of the value field
        // and the other two are cleared. A single LONG lies in the entry itself.
        if (lastOfArray && n > 1 && type == TIFF_LONG)
            PutU32(b, U32(b, e + 8) + 4 * (n - 1), value);
        else if (type == TIFF_SHORT)
            b[e + 8] = char(value & 0xFF), b[e + 9] = char(value >> 8), b[e + 10] = 0, b[e + 11] = 0;
        else
            PutU32(b, e + 8, value);
        // Only the number changes; type, count and value stay, so the directory keeps its size and
        // readers see the old tag as absent.
        if (newTag)
            b[e] = char(newTag & 0xFF), b[e + 1] = char(newTag >> 8);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
    }
    return false;
}

// Input pixels that the sRGB profile maps exactly to each target (searched near the target).
std::vector<uint8_t> InputsFor(const std::vector<std::array<uint8_t, 3>>& targets, const QString& profile) {
    // Tests need pixels that come out at exact values next to a limit, and rounding in the profile
    // may shift a value. So the inputs are searched for, not assumed equal to the targets.
    std::vector<uint8_t> found;
    for (const auto& t : targets) {
        std::vector<uint8_t> candidates;
        // 13 steps per channel make 2197 candidates. Clamping near 0 or 255 creates duplicates,
        // which do no harm because the first match is taken.
        for (int dr = -6; dr <= 6; ++dr)
            for (int dg = -6; dg <= 6; ++dg)
                for (int db = -6; db <= 6; ++db)
                    candidates.insert(candidates.end(), {uint8_t(std::clamp(t[0] + dr, 0, 255)),
                                                         uint8_t(std::clamp(t[1] + dg, 0, 255)),
                                                         uint8_t(std::clamp(t[2] + db, 0, 255))});
        const std::vector<uint8_t> out = icctest::LcmsConvert(profile, TYPE_RGB_8, candidates);
        // The output has the same order as the candidates, so index i points to the same pixel in
        // both. A target without a match adds nothing, which the caller notices from the shorter
        // result.
        for (size_t i = 0; i + 2 < out.size(); i += 3) {
            if (out[i] == t[0] && out[i + 1] == t[1] && out[i + 2] == t[2]) {
                found.insert(found.end(), candidates.begin() + i, candidates.begin() + i + 3);
                break;
            }
        }
    }
    return found;
}

} // namespace

// Each page has its own size, compression and strip height, so a conversion that reused the
// settings of one page for another would fail.
TEST(IccTransform, ThreePagesKeepTheirLayoutAndGetLittleCmsPixels) {
    const Profiles& prof = TestProfiles();
    std::vector<TiffPage> pages = {RgbPage(40, 30, 1), RgbPage(33, 17, 2), RgbPage(20, 50, 3)};
    pages[0].compression = COMPRESSION_LZW;
    // 30 rows in strips of 7 leave a last strip of 2 rows, and the second page's 17 rows in strips
    // of 4 leave one of 1 row. The third page fits its single strip exactly.
    pages[0].rowsPerStrip = 7;
    // The two resolutions differ so that a swap of x and y would show.
    pages[0].xres = 300, pages[0].yres = 150;
    pages[1].compression = COMPRESSION_PACKBITS;
    pages[1].rowsPerStrip = 4;
    pages[2].compression = COMPRESSION_NONE;
    pages[2].rowsPerStrip = 50;
    pages[2].xres = 72, pages[2].yres = 72;
    const QString src = NewPath("three.tif"), dst = NewPath("three-out.tif");
    ASSERT_TRUE(icctest::WriteTiff(src, pages));

    ASSERT_TRUE(ApplyIccToTiff(src, dst, prof.rgb));
    ASSERT_EQ(icctest::PageCount(dst), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ReadBack r = icctest::ReadTiff(dst, i);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.width, pages[i].width);
        EXPECT_EQ(r.height, pages[i].height);
        EXPECT_EQ(r.compression, pages[i].compression);
        EXPECT_EQ(r.rowsPerStrip, pages[i].rowsPerStrip);
        EXPECT_FLOAT_EQ(r.xres, pages[i].xres);
        EXPECT_FLOAT_EQ(r.yres, pages[i].yres);
        EXPECT_EQ(r.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(r.samples, 3);
        const std::vector<uint8_t> expected = icctest::LcmsConvert(prof.rgb, TYPE_RGB_8, pages[i].pixels);
        // An empty result would mean that the reference transform failed, so stop before comparing
        // with it.
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(expected, pages[i].pixels); // the profile is unlike sRGB
        EXPECT_EQ(r.pixels, expected);
    }
    // A second witness: the tiffinfo tool reads the file apart from ReadTiff, and the counts show
    // that the three compressions occur once each.
    const QString info = icctest::TiffInfo(dst);
    EXPECT_EQ(info.count(QStringLiteral("Compression Scheme: LZW")), 1) << info.toStdString();
    EXPECT_EQ(info.count(QStringLiteral("Compression Scheme: PackBits")), 1);
    EXPECT_EQ(info.count(QStringLiteral("Compression Scheme: None")), 1);
    EXPECT_EQ(info.count(QStringLiteral("Photometric Interpretation: RGB color")), 3);
    EXPECT_TRUE(info.contains(QStringLiteral("Rows/Strip: 7")));
    EXPECT_TRUE(info.contains(QStringLiteral("Resolution: 300, 150 pixels/inch")));
}

// The number of samples changes with the output space, so SamplesPerPixel, Photometric and InkSet
// must follow the profile, not the source page.
TEST(IccTransform, OutputProfilesGiveTheirPhotometricAndPixels) {
    const Profiles& prof = TestProfiles();
    struct Case {
        const char* what;
        QString profile;
        cmsUInt32Number format;
        // An inkSet of 0 stands for a missing tag, as ReadTiff leaves the field at 0 then.
        uint16_t photometric, samples, inkSet;
        const char* tiffinfoLine;
    };
    const Case cases[] = {
        {"RGB", prof.rgb, TYPE_RGB_8, PHOTOMETRIC_RGB, 3, 0, "Photometric Interpretation: RGB color"},
        {"CMYK", prof.cmyk, TYPE_CMYK_8, PHOTOMETRIC_SEPARATED, 4, INKSET_CMYK, "InkSet: 1"},
        {"grey", prof.gray, TYPE_GRAY_8, PHOTOMETRIC_MINISBLACK, 1, 0,
         "Photometric Interpretation: min-is-black"},
    };
    // 20 rows in strips of 6 end with a strip of 2 rows, so a short last strip is converted to 3,
    // 4 and 1 samples in turn.
    TiffPage page = RgbPage(24, 20, 7);
    page.rowsPerStrip = 6;
    const QString src = NewPath("page.tif");
    ASSERT_TRUE(icctest::WriteTiff(src, {page}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dst = NewPath("out.tif");
        ASSERT_TRUE(ApplyIccToTiff(src, dst, c.profile));
        const ReadBack r = icctest::ReadTiff(dst, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.photometric, c.photometric);
        EXPECT_EQ(r.samples, c.samples);
        EXPECT_EQ(r.bits, 8);
        EXPECT_EQ(r.inkSet, c.inkSet);
        EXPECT_EQ(r.pixels, icctest::LcmsConvert(c.profile, c.format, page.pixels));
        EXPECT_TRUE(icctest::TiffInfo(dst).contains(QLatin1String(c.tiffinfoLine)));
    }
}

TEST(IccTransform, NearWhiteSnapsOnStripsOnlyAndJustAboveItsLimits) {
    const Profiles& prof = TestProfiles();
    // Only the first colour is expected to snap. The next three each miss by one channel: red 250,
    // green 247 and blue 228 are too low, while 251, 248 and 229 together are enough. White and a
    // mid colour must stay as they are.
    const std::vector<std::array<uint8_t, 3>> targets = {{251, 248, 229}, {250, 255, 255}, {255, 247, 255},
                                                         {255, 255, 228}, {255, 255, 255}, {120, 130, 140}};
    // The sRGB profile as output changes sRGB input little or not at all, so inputs near the
    // targets can be found.
    const std::vector<uint8_t> input = InputsFor(targets, prof.srgb);
    // A missing match would shift later pixels to the wrong column, so the test stops here.
    ASSERT_EQ(input.size(), targets.size() * 3) << "no sRGB input maps onto every target";

    struct Case {
        const char* what;
        uint32_t rowsPerStrip, tileWidth;
        bool snaps;
    };
    // The same pixels go through three layouts. With 5 rows, strips of 2 end in a strip of 1 row;
    // the tiled case is expected to keep 251, 248, 229 unchanged.
    const Case cases[] = {
        {"many strips", 2, 0, true},
        {"one strip", 0, 0, true},
        {"tiles", 0, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffPage page;
        // One column per target, with the same row repeated, so the column index tells which
        // colour is expected in each strip.
        page.width = static_cast<uint32_t>(targets.size());
        page.height = 5;
        page.rowsPerStrip = c.rowsPerStrip;
        page.tileWidth = page.tileLength = c.tileWidth;
        for (uint32_t y = 0; y < page.height; ++y)
            page.pixels.insert(page.pixels.end(), input.begin(), input.end());
        const QString src = NewPath("white.tif"), dst = NewPath("white-out.tif");
        ASSERT_TRUE(icctest::WriteTiff(src, {page}));
        ASSERT_TRUE(ApplyIccToTiff(src, dst, prof.srgb));
        const ReadBack r = icctest::ReadTiff(dst, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.tiled, c.tileWidth != 0);
        for (uint32_t y = 0; y < page.height; ++y) {
            for (size_t i = 0; i < targets.size(); ++i) {
                std::array<uint8_t, 3> want = targets[i];
                if (i == 0 && c.snaps)
                    want = {255, 255, 255};
                const uint8_t* got = &r.pixels[(y * page.width + i) * 3];
                // The extra parentheses keep the commas inside the braces from being read as
                // separate macro arguments.
                EXPECT_EQ((std::array<uint8_t, 3>{got[0], got[1], got[2]}), want)
                    << "row " << y << " pixel " << i;
            }
        }
    }
}

// ReadTiff returns contiguous pixels for these layouts too, so one plain Little CMS conversion of
// the source pixels serves as the expected result.
TEST(IccTransform, PlanarAndTiledPagesConvert) {
    const Profiles& prof = TestProfiles();
    struct Case {
        const char* what;
        uint16_t planar;
        uint32_t rowsPerStrip, tile;
        QString profile;
        cmsUInt32Number format;
        uint16_t samples;
    };
    // The planar CMYK cases need one more plane than the source has, and the grey case takes three
    // planes down to one while still keeping the planar tag.
    const Case cases[] = {
        {"planar strips to RGB", PLANARCONFIG_SEPARATE, 5, 0, prof.rgb, TYPE_RGB_8, 3},
        {"planar one strip per plane to CMYK", PLANARCONFIG_SEPARATE, 0, 0, prof.cmyk, TYPE_CMYK_8, 4},
        {"planar to grey", PLANARCONFIG_SEPARATE, 4, 0, prof.gray, TYPE_GRAY_8, 1},
        {"contiguous tiles to RGB", PLANARCONFIG_CONTIG, 0, 16, prof.rgb, TYPE_RGB_8, 3},
        {"planar tiles to CMYK", PLANARCONFIG_SEPARATE, 0, 16, prof.cmyk, TYPE_CMYK_8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither side is a multiple of 16, so the page takes 3 by 2 tiles with padding at the
        // right and bottom. That padding must not end up in the pixels.
        TiffPage page = RgbPage(37, 21, 11);
        page.planar = c.planar;
        page.rowsPerStrip = c.rowsPerStrip;
        page.tileWidth = page.tileLength = c.tile;
        page.compression = COMPRESSION_LZW;
        const QString src = NewPath("in.tif"), dst = NewPath("out.tif");
        ASSERT_TRUE(icctest::WriteTiff(src, {page}));
        ASSERT_TRUE(ApplyIccToTiff(src, dst, c.profile));
        const ReadBack r = icctest::ReadTiff(dst, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.planar, c.planar);
        EXPECT_EQ(r.samples, c.samples);
        EXPECT_EQ(r.tiled, c.tile != 0);
        EXPECT_EQ(r.pixels, icctest::LcmsConvert(c.profile, c.format, page.pixels));
    }
}

// Conversion by strip must not depend on where the strips are cut, so the expected pixels are
// computed once for the whole page.
TEST(IccTransform, OneStripAndManyStripsGiveTheSamePixels) {
    const Profiles& prof = TestProfiles();
    const TiffPage base = RgbPage(53, 41, 5);
    const std::vector<uint8_t> expected = icctest::LcmsConvert(prof.rgb, TYPE_RGB_8, base.pixels);
    struct Case {
        const char* what;
        uint32_t rowsPerStrip;
        uint16_t compression;
        uint32_t strips;
    };
    // The last number is the strip count: 41 rows in strips of 7 make 6 strips, the last with 6
    // rows. A rowsPerStrip of 0 makes WriteTiff put the page in one strip.
    const Case cases[] = {
        {"one strip, none", 0, COMPRESSION_NONE, 1},
        {"one strip, PackBits", 0, COMPRESSION_PACKBITS, 1},
        {"one strip, Deflate", 0, COMPRESSION_ADOBE_DEFLATE, 1},
        {"strips of 7 rows, LZW", 7, COMPRESSION_LZW, 6},
        {"strips of 1 row, none", 1, COMPRESSION_NONE, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffPage page = base;
        page.rowsPerStrip = c.rowsPerStrip;
        page.compression = c.compression;
        const QString src = NewPath("in.tif"), dst = NewPath("out.tif");
        ASSERT_TRUE(icctest::WriteTiff(src, {page}));
        ASSERT_TRUE(ApplyIccToTiff(src, dst, prof.rgb));
        const ReadBack r = icctest::ReadTiff(dst, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.strips, c.strips);
        EXPECT_EQ(r.compression, c.compression);
        EXPECT_EQ(r.pixels, expected);
    }
}

TEST(IccTransform, PagesWithoutRowsPerStripAreOneStrip) {
    // Without the tag libtiff counts rows per strip as 2^32 - 1, more than the page has: the page
    // is one strip, contiguous (read row by row) or planar (one strip per plane). RowsPerStrip 0
    // is refused by libtiff when it reads the directory, so such a page fails without a target.
    const Profiles& prof = TestProfiles();
    // The default rowsPerStrip puts the data in one strip per plane, so the pixels can still be
    // found after the tag is taken away.
    const TiffPage contiguous = RgbPage(19, 23, 9);
    TiffPage planar = contiguous;
    planar.planar = PLANARCONFIG_SEPARATE;
    // Giving the entry a number that libtiff does not know hides RowsPerStrip without moving
    // anything else in the file.
    constexpr uint16_t kUnknownTag = 65000;
    struct Case {
        const char* what;
        TiffPage page;
        uint16_t newTag;   // the tag number RowsPerStrip's entry gets
        uint32_t newValue; // and its value
        bool converts;
    };
    const Case cases[] = {
        {"no RowsPerStrip, contiguous", contiguous, kUnknownTag, contiguous.height, true},
        {"no RowsPerStrip, planar", planar, kUnknownTag, planar.height, true},
        {"RowsPerStrip 0", contiguous, TIFFTAG_ROWSPERSTRIP, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString src = NewPath("rps.tif"), dst = NewPath("rps-out.tif");
        ASSERT_TRUE(icctest::WriteTiff(src, {c.page}));
        // The first two cases rename the entry and keep its value. The last one keeps the tag
        // number and sets the value to 0.
        ASSERT_TRUE(PatchFirstDirectory(src, TIFFTAG_ROWSPERSTRIP, false, c.newValue, c.newTag));
        ASSERT_EQ(ApplyIccToTiff(src, dst, prof.rgb), c.converts);
        // A refused page must not leave a partly written target behind.
        EXPECT_EQ(QFile::exists(dst), c.converts);
        if (!c.converts)
            continue;
        const ReadBack r = icctest::ReadTiff(dst, 0);
        ASSERT_TRUE(r.ok);
        // libtiff counts strips over the planes, so three planes with one strip each give 3.
        EXPECT_EQ(r.strips, c.page.planar == PLANARCONFIG_SEPARATE ? 3u : 1u);
        EXPECT_EQ(r.pixels, icctest::LcmsConvert(prof.rgb, TYPE_RGB_8, c.page.pixels));
    }
}

TEST(IccTransform, TiffLabFormattersConvertSignedBytes) {
    // The factory answers for the 8-bit Lab format, contiguous or planar, in 16-bit precision only.
    const cmsFormatter in = TiffLabFormatterFactory(TYPE_Lab_8, cmsFormatterInput, CMS_PACK_FLAGS_16BITS);
    const cmsFormatter out = TiffLabFormatterFactory(TYPE_Lab_8, cmsFormatterOutput, CMS_PACK_FLAGS_16BITS);
    // The direction matters: input formatters unroll file bytes into 16-bit values, output
    // formatters pack them back.
    ASSERT_EQ(in.Fmt16, &UnrollTiffLab8);
    ASSERT_EQ(out.Fmt16, &PackTiffLab8);
    // The planar flag is part of the format number, so the factory has to tell it apart and return
    // a different function.
    const cmsUInt32Number planarLab = TYPE_Lab_8 | PLANAR_SH(1);
    EXPECT_EQ(TiffLabFormatterFactory(planarLab, cmsFormatterInput, CMS_PACK_FLAGS_16BITS).Fmt16,
              &UnrollTiffLab8Planar);
    EXPECT_EQ(TiffLabFormatterFactory(planarLab, cmsFormatterOutput, CMS_PACK_FLAGS_16BITS).Fmt16,
              &PackTiffLab8Planar);
    // A null pointer means that the factory does not handle the format, here because of depth,
    // colour space, an extra channel or floating point. Answering for these would give them the
    // signed Lab treatment.
    for (cmsUInt32Number other : {TYPE_Lab_16, TYPE_RGB_8, TYPE_Lab_8 | EXTRA_SH(1), TYPE_Lab_DBL})
        EXPECT_EQ(TiffLabFormatterFactory(other, cmsFormatterInput, CMS_PACK_FLAGS_16BITS).Fmt16, nullptr)
            << other;
    EXPECT_EQ(TiffLabFormatterFactory(TYPE_Lab_8, cmsFormatterInput, CMS_PACK_FLAGS_FLOAT).Fmt16, nullptr);

    struct Case {
        std::array<uint8_t, 3> bytes;
        std::array<cmsUInt16Number, 3> values;
    };
    // L* is unsigned and multiplied by 257: 0x80 gives 128 * 257 = 32896. a* and b* are signed
    // bytes moved up by 128 first: 0xFF is -1, so 127 * 257 = 32639, and 0x01 gives 129 * 257 =
    // 33153.
    const Case cases[] = {
        {{0xFF, 0x80, 0x7F}, {65535, 0, 65535}},     // a* -128, b* +127
        {{0x00, 0x00, 0x00}, {0, 32896, 32896}},     // a* and b* 0
        {{0x80, 0xFF, 0x01}, {32896, 32639, 33153}}, // -1 and +1
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 3> buf = c.bytes;
        std::array<cmsUInt16Number, 3> values{};
        // The returned pointer is where the next pixel starts, so it must move by the three bytes
        // used. These contiguous formatters are called without a transform and with a stride of 0.
        EXPECT_EQ(UnrollTiffLab8(nullptr, values.data(), buf.data(), 0), buf.data() + 3);
        EXPECT_EQ(values, c.values);
        std::array<uint8_t, 3> back{};
        EXPECT_EQ(PackTiffLab8(nullptr, values.data(), back.data(), 0), back.data() + 3);
        EXPECT_EQ(back, c.bytes);
    }
    // Every byte survives the way there and back.
    for (int v = 0; v < 256; ++v) {
        // L* and a* run upwards while b* runs downwards, so each channel passes through its 256
        // values and a mix-up of a* and b* would show.
        std::array<uint8_t, 3> buf = {uint8_t(v), uint8_t(v), uint8_t(255 - v)};
        std::array<cmsUInt16Number, 3> values{};
        UnrollTiffLab8(nullptr, values.data(), buf.data(), 0);
        std::array<uint8_t, 3> back{};
        PackTiffLab8(nullptr, values.data(), back.data(), 0);
        EXPECT_EQ(back, buf) << v;
    }
}

// Checks the sign convention through the whole conversion, with limits wide enough for rounding in
// the profile but not for an unsigned a* or b*.
TEST(IccTransform, LabOutputIsWrittenWithSignedAB) {
    const Profiles& prof = TestProfiles();
    TiffPage page;
    page.width = 4;
    page.height = 2;
    // white, mid grey, red, blue
    const std::vector<uint8_t> row = {255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 0, 255};
    page.pixels = row;
    page.pixels.insert(page.pixels.end(), row.begin(), row.end());
    std::vector<uint8_t> contiguous;
    // The contiguous layout must come first: its pixels are stored and the planar round compares
    // with them.
    for (const uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
        SCOPED_TRACE(planar == PLANARCONFIG_CONTIG ? "contiguous" : "planar");
        page.planar = planar;
        const QString src = NewPath("lab.tif"), dst = NewPath("lab-out.tif");
        ASSERT_TRUE(icctest::WriteTiff(src, {page}));
        ASSERT_TRUE(ApplyIccToTiff(src, dst, prof.lab));
        const ReadBack r = icctest::ReadTiff(dst, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.photometric, PHOTOMETRIC_CIELAB);
        EXPECT_EQ(r.planar, planar);
        ASSERT_EQ(r.pixels.size(), page.pixels.size());
        // The byte is read as signed, so 0xFF counts as -1. Read as unsigned, a slightly negative
        // neutral would look like 255.
        const auto a = [&](int i) { return static_cast<int>(static_cast<int8_t>(r.pixels[i * 3 + 1])); };
        const auto b = [&](int i) { return static_cast<int>(static_cast<int8_t>(r.pixels[i * 3 + 2])); };
        EXPECT_GE(r.pixels[0], 254); // white: L* 100
        // Pixels 0 and 1 are white and mid grey. Both are neutral, so a* and b* may differ from 0
        // only by a rounding step.
        for (int grey : {0, 1}) {
            EXPECT_LE(std::abs(a(grey)), 1) << grey;
            EXPECT_LE(std::abs(b(grey)), 1) << grey;
        }
        EXPECT_GT(a(2), 60);  // red: a* far positive
        EXPECT_LT(b(3), -80); // blue: b* far negative
        // A planar page gets the very values of a contiguous one.
        if (planar == PLANARCONFIG_CONTIG)
            contiguous = r.pixels;
        else
            EXPECT_EQ(r.pixels, contiguous);
    }
}

// Each case breaks one thing: the source, a page in it, or the profile. A caller may then take an
// existing target as proof of success.
TEST(IccTransform, FailuresLeaveNoTarget) {
    const Profiles& prof = TestProfiles();
    const QString folder = testenv::NewFolder(QStringLiteral("fail"));
    // Uses EXPECT because the lambda returns the path, and an ASSERT would have to return nothing.
    auto write = [&](const QString& name, std::vector<TiffPage> pages) {
        const QString path = folder + u'/' + name;
        EXPECT_TRUE(icctest::WriteTiff(path, pages));
        return path;
    };
    TiffPage many = RgbPage(30, 20, 3);
    // 20 rows in strips of 4 give 5 strips, so the offsets form an array and the damage below hits
    // only the last one; the first four can still be read.
    many.rowsPerStrip = 4;
    const QString good = write("good.tif", {many});
    TiffPage palette;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.pixels = icctest::Pattern(palette.width, palette.height, 1, 1);
    const QString truncatedMany = write("cut-many.tif", {many});
    const QString truncatedOne = write("cut-one.tif", {RgbPage(30, 20, 4)});
    // The strip now begins 10 bytes before the end of the file, but the data needs 360 bytes in
    // one file and 1800 in the other. With a single strip the offset lies in the directory entry
    // itself, which PatchFirstDirectory also handles.
    for (const QString& cut : {truncatedMany, truncatedOne})
        ASSERT_TRUE(
            PatchFirstDirectory(cut, TIFFTAG_STRIPOFFSETS, true, uint32_t(QFileInfo(cut).size() - 10)));
    const QString notIcc = folder + QStringLiteral("/text.icc");
    {
        // The inner block closes the file, so its text is on disk before the cases use it, once as
        // a source and once as a profile.
        QFile f(notIcc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a profile at all");
    }
    struct Case {
        const char* what;
        QString source, profile;
    };
    // The second palette case has a good first page, so the failure comes when a page could
    // already have been converted. The XYZ profile is valid, but ChannelsFromPixelType gives -1
    // for its space.
    const Case cases[] = {
        {"missing source", folder + QStringLiteral("/none.tif"), prof.rgb},
        {"source not a TIFF", notIcc, prof.rgb},
        {"last strip past the end of the file", truncatedMany, prof.rgb},
        {"one strip past the end of the file", truncatedOne, prof.rgb},
        {"palette page", write("palette.tif", {palette}), prof.rgb},
        {"palette second page", write("palette2.tif", {many, palette}), prof.rgb},
        {"missing profile", good, folder + QStringLiteral("/none.icc")},
        {"profile not ICC", good, notIcc},
        {"profile space without channels (XYZ)", good, prof.xyz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one target path. This works because each must leave it absent, and a
        // leftover would also fail the cases after it.
        const QString dst = folder + QStringLiteral("/out.tif");
        EXPECT_FALSE(ApplyIccToTiff(c.source, dst, c.profile));
        EXPECT_FALSE(QFile::exists(dst));
    }
    // The counterpart to the failures: the same folder and target name work with good inputs, so
    // the refusals above come from the inputs and not from the path.
    EXPECT_TRUE(ApplyIccToTiff(good, folder + QStringLiteral("/out.tif"), prof.rgb));

    // The source named as the target (also through a symbolic link) is refused and stays whole.
    const QByteArray before = FileBytes(good);
    const QString link = folder + QStringLiteral("/link.tif");
    ASSERT_TRUE(QFile::link(good, link));
    // Opening the target for writing would empty the source, so the refusal has to come before
    // that. The link has a different path but leads to the same file, so comparing names alone
    // would miss it.
    for (const QString& target : {good, link}) {
        EXPECT_FALSE(ApplyIccToTiff(good, target, prof.rgb));
        EXPECT_EQ(FileBytes(good), before);
    }
}

// The threads use different sources and output spaces, so state shared between conversions would
// show up as changed bytes.
TEST(IccTransform, TwoThreadsAtOnceWriteWhatOneAfterTheOtherWrites) {
    const Profiles& prof = TestProfiles();
    TiffPage a = RgbPage(120, 90, 21), b = RgbPage(80, 100, 22);
    a.rowsPerStrip = 8;
    b.compression = COMPRESSION_LZW;
    const QString srcA = NewPath("a.tif"), srcB = NewPath("b.tif");
    ASSERT_TRUE(icctest::WriteTiff(srcA, {a, a}));
    ASSERT_TRUE(icctest::WriteTiff(srcB, {b}));
    const QString refA = NewPath("ref-a.tif"), refB = NewPath("ref-b.tif");
    // The references are made one after the other before the threads start, with the same code, so
    // the test checks repeatability and not the colours themselves.
    ASSERT_TRUE(ApplyIccToTiff(srcA, refA, prof.rgb));
    ASSERT_TRUE(ApplyIccToTiff(srcB, refB, prof.cmyk));

    constexpr int kRounds = 6;
    std::vector<QString> outA, outB;
    // Paths are prepared here so that the threads do nothing but convert. The name is the same in
    // each round, so NewFolder has to give a new folder for the targets to stay apart.
    for (int i = 0; i < kRounds; ++i) {
        outA.push_back(NewPath("a.tif"));
        outB.push_back(NewPath("b.tif"));
    }
    // The threads share this counter, so it must be atomic. A failed call adds 1, and the check is
    // left to the main thread.
    std::atomic<int> failures{0};
    std::thread ta([&] {
        for (const QString& o : outA)
            failures += !ApplyIccToTiff(srcA, o, prof.rgb);
    });
    std::thread tb([&] {
        for (const QString& o : outB)
            failures += !ApplyIccToTiff(srcB, o, prof.cmyk);
    });
    // Both threads use local variables by reference, so they must be joined before the results are
    // read and before the test ends.
    ta.join();
    tb.join();
    EXPECT_EQ(failures.load(), 0);
    const QByteArray wantA = FileBytes(refA), wantB = FileBytes(refB);
    // FileBytes returns nothing for an unreadable file, and without this check missing outputs
    // could match a missing reference.
    ASSERT_FALSE(wantA.isEmpty());
    for (int i = 0; i < kRounds; ++i) {
        // The whole files are compared, tags included, so the output must not contain anything
        // that varies from run to run, such as a time.
        EXPECT_EQ(FileBytes(outA[i]), wantA) << i;
        EXPECT_EQ(FileBytes(outB[i]), wantB) << i;
    }
}

TEST(IccTransform, PixelTypesAndChannelCounts) {
    struct Case {
        int channels;
        int pixelType;
    };
    // These pairs hold in both directions. One channel is taken as grey and four as CMYK; the
    // other counts shown give the generic multichannel types.
    const Case cases[] = {{1, PT_GRAY}, {2, PT_MCH2}, {3, PT_MCH3},  {4, PT_CMYK},
                          {5, PT_MCH5}, {9, PT_MCH9}, {15, PT_MCH15}};
    for (const Case& c : cases) {
        EXPECT_EQ(PixelTypeFromChannels(c.channels), c.pixelType) << c.channels;
        EXPECT_EQ(ChannelsFromPixelType(c.pixelType), c.channels) << c.channels;
    }
    // Counts outside 1 to 15 have no pixel type and give -1.
    for (int bad : {0, 16, -1})
        EXPECT_EQ(PixelTypeFromChannels(bad), -1) << bad;
    // The two functions are not full inverses: these types have 3 channels, but 3 channels lead
    // back to PT_MCH3. In the same way PT_MCH4 gives 4, while 4 gives PT_CMYK.
    for (int type : {PT_RGB, PT_CMY, PT_YCbCr, PT_YUV, PT_Lab})
        EXPECT_EQ(ChannelsFromPixelType(type), 3) << type;
    EXPECT_EQ(ChannelsFromPixelType(PT_MCH4), 4);
    // -1 marks a type that is not accepted, even where the space has a known number of channels,
    // as XYZ and HSV do. The XYZ profile in FailuresLeaveNoTarget is such a case.
    for (int type : {PT_ANY, PT_XYZ, PT_HSV, PT_MCH1, PT_LabV2})
        EXPECT_EQ(ChannelsFromPixelType(type), -1) << type;
}
