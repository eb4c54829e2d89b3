/*
 * Checks the JPEG-to-TIFF conversion and the completeness test of CJTConv against files built on
 * the spot. A helper encodes a synthetic page with libjpeg at a chosen density, the converter
 * turns it into a TIFF, and libtiff or the fixture reader inspects the result. The fixture gives
 * each test a new folder and default format settings, which are shared state that the converter
 * reads. A test that needs other settings must therefore install them before it converts.
 */
#include "formats/JTConv.h"
#include "FormatsTestSupport.h"
#include "formats/FormatSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/file.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

using fixtures::Kind;
using fixtures::MakePage;

// A JPEG of the page with the given JFIF density.
bool WriteJpeg(const QString& path, const fixtures::Page& page, int unit, int xd, int yd, int quality = 95) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f)
        return false;
    // The standard error manager ends the process on a libjpeg error, so false is returned only
    // for a failed open or close of the file.
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(page.width);
    c.image_height = JDIMENSION(page.height);
    c.input_components = page.Channels();
    c.in_color_space = page.Channels() == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Reads in_color_space, so it must follow the input fields. It also resets the density, so the
    // density is set after it and before the start call.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.density_unit = UINT8(unit);
    c.X_density = UINT16(xd);
    c.Y_density = UINT16(yd);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row =
            const_cast<uint8_t*>(page.pixels.data() + size_t(c.next_scanline) * page.BytesPerRow());
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Writes the last buffered bytes to the FILE but doesn't close it, so fclose comes last and
    // its result also covers a failed final flush.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

class JTConvTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = testenv::NewFolder("jpeg");
        SetFormatSettings(CFormatSettings());
    }
    // Restores the defaults even after a failed assertion, so changed settings don't leak into the
    // next test.
    void TearDown() override { SetFormatSettings(CFormatSettings()); }
    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }
    QString m_dir;
};

TEST_F(JTConvTest, JpegBecomesTiffWithItsDensityAndColour) {
    struct Case {
        Kind kind;
        int unit, xd, yd;
        float expectDpi;
    };
    // Unit 2 is dots per centimetre: 160 * 2.54 = 406.4 dpi. Unit 0 carries no resolution, and
    // 1200 dpi or an uneven 1 by 300 isn't taken over either; these three expect 400. A plain 300
    // dpi is kept.
    const Case cases[] = {
        {Kind::Grey, 2, 160, 160, 406.4f},   {Kind::Rgb, 0, 72, 72, 400.0f},
        {Kind::Grey, 1, 1200, 1200, 400.0f}, {Kind::Rgb, 1, 300, 300, 300.0f},
        {Kind::Grey, 1, 1, 300, 400.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " density " << c.xd);
        const fixtures::Page page = MakePage(c.kind, 40, 30, 1, 3);
        ASSERT_TRUE(WriteJpeg(Path("in.jpg"), page, c.unit, c.xd, c.yd));
        CJTConv conv;
        ASSERT_EQ(conv.JpegToTIFF(nullptr, Path("in.jpg"), Path("out.tif"), 1, nullptr), 0);
        fixtures::ReadPage back;
        ASSERT_TRUE(fixtures::ReadTiffPage(Path("out.tif"), 0, back));
        EXPECT_NEAR(back.xdpi, c.expectDpi, 0.01);
        EXPECT_NEAR(back.ydpi, c.expectDpi, 0.01);
        EXPECT_EQ(back.samplesPerPixel, c.kind == Kind::Rgb ? 3 : 1);
        EXPECT_EQ(back.photometric, c.kind == Kind::Rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(back.compression, COMPRESSION_NONE);
        fmt_test::DecodedJpeg direct; // the rows libjpeg itself decodes from the file
        ASSERT_TRUE(fmt_test::ReadJpeg(Path("in.jpg"), direct));
        // JPEG is lossy, so the pixels are compared with a direct decode of the same file, not
        // with the original page.
        EXPECT_EQ(back.pixels, direct.pixels);
    }
}

TEST_F(JTConvTest, GreySettingAndByteOrderChooseTheTiffLayout) {
    CFormatSettings s;
    s.tiffCompressionTypeGray = 1;
    SetFormatSettings(s);
    ASSERT_TRUE(WriteJpeg(Path("in.jpg"), MakePage(Kind::Grey, 16, 16), 1, 200, 200));
    CJTConv conv;
    // The fourth argument is 0 here, and the big-endian check below depends on it.
    ASSERT_EQ(conv.JpegToTIFF(nullptr, Path("in.jpg"), Path("out.tif"), 0, nullptr), 0);
    TIFF* tif = TIFFOpen(QFile::encodeName(Path("out.tif")).constData(), "r");
    ASSERT_TRUE(tif);
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, COMPRESSION_PACKBITS);
    EXPECT_TRUE(TIFFIsBigEndian(tif));
    TIFFClose(tif);
}

TEST_F(JTConvTest, UnreadableJpegIsReportedAndLeavesNoTiff) {
    CJTConv conv;
    EXPECT_EQ(conv.JpegToTIFF(nullptr, Path("missing.jpg"), Path("a.tif"), 1, nullptr), 1);
    ASSERT_TRUE(WriteJpeg(Path("in.jpg"), MakePage(Kind::Grey, 16, 16), 1, 200, 200));
    EXPECT_EQ(conv.JpegToTIFF(nullptr, Path("in.jpg"), Path("no/folder/a.tif"), 1, nullptr), 1);
    QFile bad(Path("bad.jpg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A start marker, then a frame header whose length of 3 is too short. The file opens but can't
    // be decoded, hence result 5 instead of 1.
    bad.write(QByteArray("\xFF\xD8\xFF\xC0\x00\x03garbage that is no JPEG header", 36));
    bad.close();
    EXPECT_EQ(conv.JpegToTIFF(nullptr, Path("bad.jpg"), Path("b.tif"), 1, nullptr), 5);
    EXPECT_FALSE(QFile::exists(Path("a.tif")));
    EXPECT_FALSE(QFile::exists(Path("b.tif")));
}

TEST_F(JTConvTest, CompleteJpegHasBothMarkersAndNoWriter) {
    auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(Path(name));
        f.open(QIODevice::WriteOnly);
        f.write(data);
    };
    // Start and end marker would have to share the single FF, so three bytes aren't enough.
    write("three.jpg", QByteArray("\xFF\xD8\xD9", 3));
    write("whole.jpg", QByteArray("\xFF\xD8xyz\xFF\xD9", 7));
    write("cut.jpg", QByteArray("\xFF\xD8xyz\xFF", 6));
    EXPECT_FALSE(CJTConv::IsCompleteJpeg(Path("three.jpg")));
    EXPECT_TRUE(CJTConv::IsCompleteJpeg(Path("whole.jpg")));
    EXPECT_FALSE(CJTConv::IsCompleteJpeg(Path("cut.jpg")));
    EXPECT_FALSE(CJTConv::IsCompleteJpeg(Path("missing.jpg")));
    // An flock lock belongs to the open file description, so it conflicts with a second open even
    // within this process. Closing the descriptor releases it.
    const int fd = ::open(QFile::encodeName(Path("whole.jpg")).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // a writer still holds it
    EXPECT_FALSE(CJTConv::IsCompleteJpeg(Path("whole.jpg")));
    ::close(fd);
    EXPECT_TRUE(CJTConv::IsCompleteJpeg(Path("whole.jpg")));
}

} // namespace
