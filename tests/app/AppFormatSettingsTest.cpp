/*
 * Checks that the image writers and page operations work from the application object's settings,
 * whether these came from the settings store at start-up or were changed in memory afterwards. Two
 * tests start the application headless on a fake installation and end it with ExitInstance. The
 * banding test does without start-up: it sets fields on a bare application object, hands them over
 * with SetFormatSettings and reads the resulting TIFF back with libtiff.
 */
#include "AppCoreTestSupport.h"
#include "app/Velmora4App.h"
#include "formats/CKVDDecoder.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/TIFFUty.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <vector>

// After start-up the writers and page operations follow the application's settings, including
// changes made later in memory (as the settings dialogs make them).
TEST(AppFormatSettings, OperationsFollowTheApplicationSettings) {
    // These values must be in the store before StartHeadless, because start-up is what reads them.
    // They then have to show in both the format settings and the page operation settings.
    CSettingsStore store(CSettingsStore::User);
    store.PutInt(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"), 0);
    store.PutInt(QStringLiteral("Settings"), QStringLiteral("JPEG_COMPRESS_JPEGQ"), 80);

    CVelmora4App app;
    ASSERT_TRUE(appcoretest::StartHeadless(app));

    EXPECT_EQ(GetFormatSettings().tiffByteOrderIntel, 0);
    EXPECT_EQ(GetFormatSettings().jpegCompressJpegQ, 80);
    EXPECT_EQ(CurrentImageOpsSettings().tiffByteOrderIntel, 0);
    EXPECT_EQ(CurrentImageOpsSettings().jpegQFactor, 80);

    // The save format of a grey PDF page follows the grey PDF setting: 0 LZW (179), 1 JPEG (150).
    app.m_PDF_COMPRESSIONTYPE_GRAY = 0;
    EXPECT_EQ(ChooseSaveFormat(QStringLiteral("/x/page.pdf"), 8, false), 179);
    app.m_PDF_COMPRESSIONTYPE_GRAY = 1;
    EXPECT_EQ(ChooseSaveFormat(QStringLiteral("/x/page.pdf"), 8, false), 150);

    // The grey PDF setting above took effect by assignment alone, while these KVD values are
    // checked after ApplyFormatSettings has passed them on. Element 4 of the preference values
    // comes back as paperWidthMm.
    app.m_KD6_COMPATIBLE = 0;
    app.m_kvdPref.values[4] = 210;
    app.ApplyFormatSettings();
    EXPECT_EQ(KVDCONVERTER::GetKvdSettings().kd6Compatible, 0);
    EXPECT_EQ(KVDCONVERTER::GetKvdSettings().paperWidthMm, 210);
    app.ExitInstance();
}

// After start-up the page operations read PDF files.
TEST(AppFormatSettings, StartUpConnectsPdfPages) {
    const QString dir = testenv::NewFolder();
    const QString tif = dir + QStringLiteral("/two.tif");
    const QString pdf = dir + QStringLiteral("/two.pdf");
    // Two pages, so that the count read from the PDF shows that the conversion went beyond the
    // first page.
    ASSERT_TRUE(fixtures::WriteTiff(tif, {fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 4),
                                          fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 4, 1)}));
    CVelmora4App app;
    ASSERT_TRUE(appcoretest::StartHeadless(app));
    EXPECT_EQ(ConvertImageFile(tif, nullptr, pdf), 1);
    EXPECT_EQ(GetImagePageCount(pdf), 2);
    app.ExitInstance();
}

// The banding writer follows the application's byte order and PDF compression settings and the
// scan parameters it is handed.
TEST(AppFormatSettings, ApplicationSettingsAndScanParametersDriveThePage) {
    const QString path = QDir(testenv::NewFolder()).filePath(QStringLiteral("be.tif"));
    CVelmora4App app;
    app.m_TIFF_BYTE_ORDER_INTEL = 0;
    app.m_PDF_COMPRESSIONTYPE = 3;
    SetFormatSettings(FormatSettingsFrom(app));
    CScanParam param;
    param.m_outputType = 1;
    param.m_colorMode = 0;
    param.m_resolution = 240;
    // 16 pixels at one bit make 2 bytes a row, so four rows take 8 bytes.
    std::vector<uint8_t> rows(2 * 4, 0x5A);
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, 16, param, nullptr), 0);
    ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 4, 0, 0, false), 0);
    // The image length is settled at closing: the 4 given here is what TIFFTAG_IMAGELENGTH returns
    // below.
    ASSERT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, 4), 0);

    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_TRUE(tif);
    uint16_t compression = 0;
    uint32_t group3 = 0, height = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &group3);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    EXPECT_TRUE(TIFFIsBigEndian(tif));
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX3);
    EXPECT_EQ(group3, 4u);
    EXPECT_EQ(xres, 240.0f);
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    std::vector<uint8_t> back(size_t(rowBytes) * height);
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(TIFFReadScanline(tif, back.data() + size_t(rowBytes) * y, y, 0), 1);
    TIFFClose(tif);
    // The sizes must agree as well as the bytes, so a scanline size other than 2 or a height other
    // than 4 would fail here too.
    EXPECT_EQ(back, rows);
}
