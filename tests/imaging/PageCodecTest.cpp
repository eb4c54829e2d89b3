/*
 * Pages are built by the fixture helpers, written as TIFF or JPEG files, and read through
 * CImageCodec::LoadPage or ReadImageFileInfo. Pages saved through CImageCodec::SavePage go the
 * other way and are read back with the fixture reader, so reading and writing are checked
 * separately. One test covers lossless round trips, one the file information and its error codes,
 * and one the inserting and replacing of pages in an existing TIFF. The codec counts pages from 1,
 * while the fixture reader counts them from 0.
 */
#include "imaging/ColourResolution.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/PageBitmap.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Kind;

namespace {

// The pixels of a bitmap as the fixture layout (rows without padding).
std::vector<uint8_t> Packed(const CPageBitmap& b) {
    // RowBytes() is the used length of a row, so filler between rows stays out of the comparison:
    // 61 pixels at 24 bits give 183 bytes.
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.Row(y), b.Row(y) + b.RowBytes());
    return out;
}

} // namespace

// Every depth the fixtures make, through each lossless codec, reads back as written.
TEST(PageCodec, LosslessRoundTripEveryDepthAndCodec) {
    const QString dir = testenv::NewFolder();
    struct Case {
        Kind kind;
        std::vector<uint16_t> compressions;
    };
    // These are values of the TIFF compression tag. The CCITT codings 2, 3 and 4 hold bilevel data
    // only, so they appear in the first case alone.
    const Case cases[] = {
        {Kind::Bilevel, {1, 4, 5, 8, 32773, 3, 2}},
        {Kind::Grey, {1, 5, 8, 32773}},
        {Kind::RedBlackPalette, {1, 5, 32773}},
        {Kind::Rgb, {1, 5, 8, 32773}},
    };
    for (const Case& c : cases) {
        for (uint16_t comp : c.compressions) {
            SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " compression " << comp);
            const QString path = dir + QStringLiteral("/src_%1_%2.tif").arg(int(c.kind)).arg(comp);
            // A width of 61 is no multiple of 8, so a bilevel row ends inside a byte: seven full
            // bytes, then five pixels and three padding bits.
            fixtures::Page page = fixtures::MakePage(c.kind, 61, 37, comp, 3, 300);
            ASSERT_TRUE(fixtures::WriteTiff(path, {page}));
            CImageFileInfo info;
            ASSERT_EQ(ReadImageFileInfo(path, 1, true, info), ImgOk);
            EXPECT_EQ(info.pageCount, 1);
            EXPECT_EQ(info.width, 61);
            EXPECT_EQ(info.height, 37);
            EXPECT_DOUBLE_EQ(info.xResolution, 300);
            CPageBitmap bmp;
            // Asking for 0 bits keeps the depth of the file; another value would convert on load
            // and the pixels could not match.
            ASSERT_EQ(CImageCodec::LoadPage(path, 1, 0, LoadNormal, bmp), ImgOk);
            EXPECT_EQ(Packed(bmp), page.pixels);
            EXPECT_EQ(bmp.BitsPerPixel(), c.kind == Kind::Bilevel ? 1 : c.kind == Kind::Rgb ? 24 : 8);
            // Save with each lossless format of the depth and read back with libtiff.
            std::vector<int> formats = {FmtTiffNone, FmtTiffLzw, FmtTiffPackBits, FmtTiffDeflate};
            // The fax formats need one bit per pixel, so they join the list only for the bilevel
            // page.
            if (c.kind == Kind::Bilevel)
                formats.insert(formats.end(), {FmtTiffFax4, FmtTiffFax3_1D, FmtTiffFax3_2D, FmtTiffCcittRle});
            for (int f : formats) {
                // Kind, source compression and target format all go into the name, so each save
                // starts a new file and none adds to an earlier one.
                const QString out =
                    dir + QStringLiteral("/out_%1_%2_%3.tif").arg(int(c.kind)).arg(comp).arg(f);
                const bool grey = c.kind == Kind::Grey;
                // The grey flag goes with the grey page only. The palette page is saved without it
                // and must come back with its palette, as the photometric checks below require.
                ASSERT_EQ(
                    CImageCodec::SavePage(out, bmp, f, 0, 0, grey ? unsigned(SaveFlagGrey) : 0u, nullptr),
                    ImgOk)
                    << f;
                fixtures::ReadPage back;
                ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, back));
                EXPECT_EQ(back.pixels, page.pixels) << f;
                EXPECT_FLOAT_EQ(back.xdpi, 300);
                if (c.kind == Kind::RedBlackPalette) {
                    EXPECT_EQ(back.photometric, PHOTOMETRIC_PALETTE);
                }
                if (grey) {
                    EXPECT_EQ(back.photometric, PHOTOMETRIC_MINISBLACK);
                }
            }
        }
    }
}

// Each kind of failure has its own code: a missing file, a file that is no image, and a page
// number past the end must stay distinguishable.
TEST(PageCodec, FileInformationOfJpegAndErrors) {
    const QString dir = testenv::NewFolder();
    const QString jpg = dir + QStringLiteral("/a.jpg");
    fixtures::Page rgb = fixtures::MakePage(Kind::Rgb, 40, 30, 1, 0, 150);
    ASSERT_TRUE(fixtures::WriteJpeg(jpg, rgb));
    CImageFileInfo info;
    ASSERT_EQ(ReadImageFileInfo(jpg, 1, true, info), ImgOk);
    EXPECT_EQ(info.format, FmtJpegFile);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.pageCount, 1);
    EXPECT_DOUBLE_EQ(info.xResolution, 150);
    EXPECT_EQ(ReadImageFileInfo(dir + QStringLiteral("/missing.tif"), 1, true, info), ImgErrNotFound);
    QFile text(dir + QStringLiteral("/t.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello, not an image");
    // Closing writes out what QFile still buffers, so the reader finds the text on disk.
    text.close();
    EXPECT_EQ(ReadImageFileInfo(text.fileName(), 1, true, info), ImgErrNotImage);
    const QString tif = dir + QStringLiteral("/p.tif");
    ASSERT_TRUE(fixtures::WriteTiff(
        tif, {fixtures::MakePage(Kind::Grey, 8, 8), fixtures::MakePage(Kind::Bilevel, 8, 8)}));
    // Pages count from 1, so 3 is the first number past the end of this two-page file.
    EXPECT_EQ(ReadImageFileInfo(tif, 3, false, info), ImgErrBadPage);
    ASSERT_EQ(ReadImageFileInfo(tif, 1, true, info), ImgOk);
    EXPECT_EQ(info.pageCount, 2);
    EXPECT_EQ(info.order, kOrderGrey);
}

// Pages kept by an insert or a replace are copied as stored: codecs, JPEG tables, colour
// profiles and descriptions survive, and the page written goes where it was asked for.
TEST(PageCodec, InsertAndReplaceKeepTheOtherPagesAsStored) {
    const QString dir = testenv::NewFolder();
    const QString path = dir + QStringLiteral("/doc.tif");
    fixtures::Page g4 = fixtures::MakePage(Kind::Bilevel, 50, 30, COMPRESSION_CCITTFAX4, 1);
    // JPEG loses detail, so decoding and encoding this page again would be likely to change its
    // pixels; that makes it a good witness for copying as stored.
    fixtures::Page jpeg = fixtures::MakePage(Kind::Rgb, 32, 32, COMPRESSION_JPEG, 2);
    ASSERT_TRUE(fixtures::WriteTiff(path, {g4, jpeg}));
    {
        // Opening with "r+" makes the first page current, so both tags land on the fax page.
        // TIFFRewriteDirectory then stores the enlarged directory at the end of the file and
        // relinks it.
        TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r+");
        ASSERT_NE(t, nullptr);
        const char profile[] = "not a real profile, but bytes to keep";
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(sizeof profile), profile);
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "first page");
        TIFFRewriteDirectory(t);
        TIFFClose(t);
    }
    // Taken before any edit, as the reference for the JPEG page, which moves from index 1 to index
    // 2 with the insert.
    fixtures::ReadPage jpegBefore;
    ASSERT_TRUE(fixtures::ReadTiffPage(path, 1, jpegBefore));

    CPageBitmap grey;
    ASSERT_TRUE(grey.Allocate(20, 10, 8));
    // One marked pixel identifies the new page: row 3, column 4 of a page 20 wide is byte 3 * 20 +
    // 4 = 64 of the packed pixels.
    grey.Row(3)[4] = 17;
    CImageSaveOptions insert;
    insert.flags = SaveOptPageNumber;
    // The new page becomes page 2 and the old page 2 becomes page 3, so the file grows from two
    // pages to three.
    insert.pageNumber = 2;
    ASSERT_EQ(CImageCodec::SavePage(path, grey, FmtTiffLzw, 0, 0, SaveFlagGrey, &insert), ImgOk);
    ASSERT_EQ(fixtures::TiffPageCount(path), 3);
    fixtures::ReadPage p;
    ASSERT_TRUE(fixtures::ReadTiffPage(path, 1, p));
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(p.pixels[3 * 20 + 4], 17);
    ASSERT_TRUE(fixtures::ReadTiffPage(path, 2, p));
    EXPECT_EQ(p.compression, COMPRESSION_JPEG);
    EXPECT_EQ(p.pixels, jpegBefore.pixels); // not decoded and encoded again
    ASSERT_TRUE(fixtures::ReadTiffPage(path, 0, p));
    EXPECT_EQ(p.pixels, g4.pixels);
    // A file opened for reading starts at its first page, which is where the tags were set.
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t iccSize = 0;
    void* icc = nullptr;
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc));
    const char* description = nullptr;
    // libtiff owns the string it hands back, so it has to be compared before TIFFClose.
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
    EXPECT_STREQ(description, "first page");
    TIFFClose(t);

    // Replace page 1: three pages still, the new one first.
    CImageSaveOptions replace;
    replace.flags = SaveOptReplacePage;
    replace.pageNumber = 1;
    // PackBits differs from the LZW of the inserted page, so the compression found at index 0
    // shows that this save put it there.
    ASSERT_EQ(CImageCodec::SavePage(path, grey, FmtTiffPackBits, 0, 0, SaveFlagGrey, &replace), ImgOk);
    ASSERT_EQ(fixtures::TiffPageCount(path), 3);
    ASSERT_TRUE(fixtures::ReadTiffPage(path, 0, p));
    EXPECT_EQ(p.compression, COMPRESSION_PACKBITS);
    ASSERT_TRUE(fixtures::ReadTiffPage(path, 2, p));
    EXPECT_EQ(p.pixels, jpegBefore.pixels);
}
