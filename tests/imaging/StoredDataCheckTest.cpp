// Pages whose stored data cannot describe the rows they claim are refused before a bitmap of
// the claimed size is allocated; the blankest pages real encoders write still pass.

#include "imaging/StoredDataCheck.h"
#include "imaging/AllocationLimit.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageRowReader.h"
#include "platform/StringTable.h"
#include "support/ClaimTiff.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Claim;

namespace {

QByteArray Bytes(int n, char fill = '\0') {
    return QByteArray(n, fill);
}

// The start of a JPEG stream whose frame header is `sof` (0xC0 baseline Huffman, 0xC9
// arithmetic), padded to n bytes.
QByteArray JpegHead(uint8_t sof, int n) {
    QByteArray b;
    for (int v : {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00, 0xFF, int(sof), 0x00, 0x0B})
        b.append(char(v));
    b.append(Bytes(n - int(b.size())));
    return b;
}

} // namespace

TEST(InputsCheckedHugeClaims, StoredBytesAreCheckedAgainstEachCodingsLeastBytesPerRow) {
    const QString dir = testenv::NewFolder();
    struct Case {
        const char* name;
        Claim claim;
        bool holds;
        uint64_t least; // the least bytes the coding needs for the claim
    };
    const Case cases[] = {
        // Uncompressed data is exactly its rows.
        {"uncompressed 1-bit, every row", {64, 10, 1, 1, 1, 0, Bytes(80)}, true, 80},
        {"uncompressed 1-bit, a byte short", {64, 10, 1, 1, 1, 0, Bytes(79)}, false, 80},
        {"uncompressed RGB, a byte short", {10, 10, 1, 8, 3, 2, Bytes(299)}, false, 300},
        {"uncompressed, byte count past the end of the file",
         {10, 10, 1, 8, 3, 2, Bytes(100), 300},
         false,
         300},
        // PackBits: two bytes for a run of 128.
        {"PackBits at its largest runs", {1024, 64, 32773, 1, 1, 0, Bytes(128)}, true, 128},
        {"PackBits below", {1024, 64, 32773, 1, 1, 0, Bytes(127)}, false, 128},
        // LZW: 455200 bytes of rows need at least 100 bytes.
        {"LZW at its bound", {4552, 100, 5, 8, 1, 1, Bytes(100)}, true, 100},
        {"LZW below", {4552, 100, 5, 8, 1, 1, Bytes(99)}, false, 100},
        // Deflate: 1032 bytes a byte at most.
        {"Deflate at its bound", {1032, 100, 8, 8, 1, 1, Bytes(100)}, true, 100},
        {"Deflate below", {1032, 100, 8, 8, 1, 1, Bytes(99)}, false, 100},
        // CCITT: a byte a row for modified Huffman, a bit a row for Group 3 and 4.
        {"CCITT RLE, a byte a row", {16, 50, 2, 1, 1, 0, Bytes(50)}, true, 50},
        {"CCITT RLE below", {16, 50, 2, 1, 1, 0, Bytes(49)}, false, 50},
        {"Group 3, a bit a row", {8, 800, 3, 1, 1, 0, Bytes(100)}, true, 100},
        {"Group 3 below", {8, 800, 3, 1, 1, 0, Bytes(99)}, false, 100},
        {"Group 4, a bit a row", {8, 800, 4, 1, 1, 0, Bytes(100)}, true, 100},
        {"Group 4 below", {8, 800, 4, 1, 1, 0, Bytes(99)}, false, 100},
        {"Group 4 of 142 bytes claiming 100000 x 100000",
         {100000, 100000, 4, 1, 1, 0, Bytes(142)},
         false,
         12500},
        // JPEG: a bit an MCU of at most 32 x 32 pixels when Huffman coded.
        {"Huffman JPEG at its bound", {320, 320, 7, 8, 1, 1, JpegHead(0xC0, 13)}, true, 13},
        {"Huffman JPEG below", {320, 320, 7, 8, 1, 1, JpegHead(0xC0, 12)}, false, 13},
        {"JPEG data that is no JPEG stream", {320, 320, 7, 8, 1, 1, Bytes(12, 'x')}, false, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/%1.tif").arg(&c - cases);
        ASSERT_TRUE(fixtures::WriteClaimTiff(path, c.claim));
        CStoredDataCheck check;
        EXPECT_EQ(CheckPageStoredData(path, 1, &check), c.holds ? ImgOk : ImgErrDataShort);
        EXPECT_EQ(check.holds, c.holds);
        EXPECT_EQ(check.least, c.least);
        EXPECT_EQ(check.width, c.claim.width);
        EXPECT_EQ(check.height, c.claim.height);
        if (!c.holds) {
            EXPECT_EQ(check.stored, uint64_t(c.claim.data.size()));
            // Neither the normal nor the tolerant load gets as far as a bitmap.
            for (unsigned flags : {unsigned(LoadNormal), unsigned(LoadTolerantA)}) {
                CPageBitmap bitmap;
                EXPECT_EQ(CImageCodec::LoadPage(path, 1, 0, flags, bitmap), ImgErrDataShort);
                EXPECT_FALSE(bitmap.IsAllocated());
            }
        }
    }
}

// The check holds a page back that the decoder would otherwise fill: a Group 4 strip that ends
// at once decodes as a white page of the claimed size.
TEST(InputsCheckedHugeClaims, ShortGroup4PageIsNotMadeUpWhite) {
    const QString path = testenv::NewFolder() + QStringLiteral("/claim.tif");
    fixtures::Page real = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 8, COMPRESSION_CCITTFAX4);
    const QByteArray strip = fixtures::Group4Strip(real);
    ASSERT_FALSE(strip.isEmpty());
    ASSERT_TRUE(fixtures::WriteClaimTiff(path, {8000, 8000, COMPRESSION_CCITTFAX4, 1, 1, 0, strip}));
    int r = ImgOk;
    EXPECT_EQ(CPageRowReader::Open(path, 1, 0, LoadNormal, &r), nullptr);
    EXPECT_EQ(r, ImgErrDataShort);
}

// An arithmetic-coded JPEG can describe a blank page in a few bytes: no bound holds it back.
// Codings without a known bound pass the check too.
TEST(InputsCheckedHugeClaims, CodingsWithoutABoundPass) {
    const QString dir = testenv::NewFolder();
    const Claim claims[] = {
        {320, 320, 7, 8, 1, 1, JpegHead(0xC9, 12)},
        {100000, 100000, 34946 /* LZMA */, 8, 1, 1, Bytes(20)},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.compression);
        const QString path = dir + QStringLiteral("/%1.tif").arg(c.compression);
        ASSERT_TRUE(fixtures::WriteClaimTiff(path, c));
        CStoredDataCheck check;
        EXPECT_EQ(CheckPageStoredData(path, 1, &check), ImgOk);
        EXPECT_TRUE(check.holds);
    }
}

// The blankest pages (all white, every codec at its best ratio) that libtiff's encoders write are
// far from huge claims, yet the bounds must let every one of them through and read it whole.
TEST(InputsCheckedHugeClaims, BlankPagesOfRealEncodersPass) {
    const QString dir = testenv::NewFolder();
    struct Case {
        fixtures::Kind kind;
        int side;
        uint16_t compression;
    };
    const Case cases[] = {
        {fixtures::Kind::Bilevel, 4096, COMPRESSION_CCITTFAX4},
        {fixtures::Kind::Bilevel, 4096, COMPRESSION_CCITTFAX3},
        {fixtures::Kind::Bilevel, 4096, COMPRESSION_CCITTRLE},
        {fixtures::Kind::Bilevel, 4096, COMPRESSION_PACKBITS},
        {fixtures::Kind::Bilevel, 4096, COMPRESSION_LZW},
        {fixtures::Kind::Bilevel, 4096, COMPRESSION_ADOBE_DEFLATE},
        {fixtures::Kind::Bilevel, 4096, COMPRESSION_NONE},
        {fixtures::Kind::Grey, 2048, COMPRESSION_JPEG},
        {fixtures::Kind::Grey, 2048, COMPRESSION_ADOBE_DEFLATE},
        {fixtures::Kind::Rgb, 1024, COMPRESSION_JPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " compression " << c.compression);
        fixtures::Page page = fixtures::MakePage(c.kind, c.side, c.side, c.compression);
        std::fill(page.pixels.begin(), page.pixels.end(), c.kind == fixtures::Kind::Bilevel ? 0 : 255);
        const QString path = dir + QStringLiteral("/%1_%2.tif").arg(int(c.kind)).arg(c.compression);
        ASSERT_TRUE(fixtures::WriteTiff(path, {page}));
        CStoredDataCheck check;
        EXPECT_EQ(CheckPageStoredData(path, 1, &check), ImgOk);
        EXPECT_GE(check.stored, check.least);
        CPageBitmap bitmap;
        EXPECT_EQ(CImageCodec::LoadPage(path, 1, 0, LoadNormal, bitmap), ImgOk);
    }
}

// The refusal names the file, the claim, the bytes there are and the least the coding needs.
TEST(InputsCheckedHugeClaims, RefusalSaysWhy) {
    const QString path = testenv::NewFolder() + QStringLiteral("/huge.tif");
    ASSERT_TRUE(fixtures::WriteClaimTiff(path, {100000, 100000, 4, 1, 1, 0, Bytes(142)}));
    const QString why = StoredDataRefusal(path, 1, QStringLiteral("shown.tif"));
    for (const char* part : {"shown.tif", "100000×100000", "142", "12500", "CCITT G4"})
        EXPECT_TRUE(why.contains(QString::fromUtf8(part))) << part << " in " << why.toStdString();
    EXPECT_FALSE(why.contains(path)); // the name given is the one shown
    // A page that fits gives no text.
    const QString fits = testenv::NewFolder() + QStringLiteral("/fits.tif");
    ASSERT_TRUE(fixtures::WriteClaimTiff(fits, {8, 800, 4, 1, 1, 0, Bytes(100)}));
    EXPECT_TRUE(StoredDataRefusal(fits, 1).isEmpty());
}

// A JPEG file is held to its frame header's claim as a JPEG strip is: a Huffman-coded frame needs
// a bit for every MCU it claims, counted over the whole file; an arithmetic-coded one has no bound.
TEST(InputsCheckedHugeClaims, JpegFilesAreCheckedAgainstTheirFrameClaim) {
    const QString dir = testenv::NewFolder();
    // SOI, then a frame header of one component claiming width x height, padded to n bytes.
    auto file = [](uint8_t sof, uint16_t width, uint16_t height, int n) {
        QByteArray b;
        for (int v : {0xFF, 0xD8, 0xFF, int(sof), 0x00, 0x0B, 0x08, height >> 8, height & 0xFF, width >> 8,
                      width & 0xFF, 0x01, 0x01, 0x11, 0x00})
            b.append(char(v));
        b.append(Bytes(n - int(b.size())));
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool holds;
        uint64_t least; // 0: no bound
    };
    const Case cases[] = {
        {"Huffman above its bound", file(0xC0, 320, 320, 16), true, 13},
        {"Huffman, 320 x 320 in 16 bytes, progressive", file(0xC2, 320, 320, 16), true, 13},
        {"Huffman claiming 30000 x 30000 in 12 KB", file(0xC0, 30000, 30000, 12 * 1024), false, 109981},
        {"Huffman claiming 65500 x 65500 in 13 KB", file(0xC1, 65500, 65500, 13 * 1024), false, 523777},
        {"arithmetic claiming 30000 x 30000 in 12 KB", file(0xC9, 30000, 30000, 12 * 1024), true, 0},
        {"height left to a later DNL segment", file(0xC0, 30000, 0, 12 * 1024), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/%1.jpg").arg(&c - cases);
        ASSERT_TRUE(testenv::WriteFileBytes(path, c.bytes));
        CStoredDataCheck check;
        EXPECT_EQ(CheckPageStoredData(path, 1, &check), c.holds ? ImgOk : ImgErrDataShort);
        EXPECT_EQ(check.holds, c.holds);
        EXPECT_EQ(check.least, c.least);
        if (!c.holds) {
            EXPECT_EQ(check.stored, uint64_t(c.bytes.size()));
            EXPECT_TRUE(StoredDataShortReason(check).contains(QStringLiteral("%1×%1").arg(check.width)));
        }
    }
    // A real encoder's file of a blank page passes.
    const QString blank = dir + QStringLiteral("/blank.jpg");
    fixtures::Page page = fixtures::MakePage(fixtures::Kind::Grey, 2000, 2000);
    std::fill(page.pixels.begin(), page.pixels.end(), uint8_t(255));
    ASSERT_TRUE(fixtures::WriteJpeg(blank, page, 50));
    EXPECT_EQ(CheckPageStoredData(blank, 1), ImgOk);
}
