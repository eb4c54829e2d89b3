#include "AppCoreTestSupport.h"
#include "app/Velmora4App.h"
#include "formats/CKVDDecoder.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "platform/SettingsStore.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

// After start-up the writers and page operations follow the application's settings, including
// changes made later in memory (as the settings dialogs make them).
TEST(AppFormatSettings, OperationsFollowTheApplicationSettings) {
    CSettingsStore store(CSettingsStore::User);
    store.PutInt(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"), 0);
    store.PutInt(QStringLiteral("Settings"), QStringLiteral("JPEG_COMPRESS_JPEGQ"), 80);
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));

    CVelmora4App app;
    AppStartOptions options;
    options.headless = true;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);

    EXPECT_EQ(GetFormatSettings().tiffByteOrderIntel, 0);
    EXPECT_EQ(GetFormatSettings().jpegCompressJpegQ, 80);
    EXPECT_EQ(CurrentImageOpsSettings().tiffByteOrderIntel, 0);
    EXPECT_EQ(CurrentImageOpsSettings().jpegQFactor, 80);

    // The save format of a grey PDF page follows the grey PDF setting: 0 LZW (179), 1 JPEG (150).
    app.m_PDF_COMPRESSIONTYPE_GRAY = 0;
    EXPECT_EQ(ChooseSaveFormat(QStringLiteral("/x/page.pdf"), 8, false), 179);
    app.m_PDF_COMPRESSIONTYPE_GRAY = 1;
    EXPECT_EQ(ChooseSaveFormat(QStringLiteral("/x/page.pdf"), 8, false), 150);

    app.m_KD6_COMPATIBLE = 0;
    app.m_kvdPref.values[4] = 210;
    app.ApplyFormatSettings();
    EXPECT_EQ(KVDCONVERTER::GetKvdSettings().kd6Compatible, 0);
    EXPECT_EQ(KVDCONVERTER::GetKvdSettings().paperWidthMm, 210);
    app.ExitInstance();
}

// After start-up the page operations read PDF files.
TEST(AppFormatSettings, StartUpConnectsPdfPages) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString dir = testenv::NewFolder();
    const QString tif = dir + QStringLiteral("/two.tif");
    const QString pdf = dir + QStringLiteral("/two.pdf");
    ASSERT_TRUE(fixtures::WriteTiff(tif, {fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 4),
                                          fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 4, 1)}));
    CVelmora4App app;
    AppStartOptions options;
    options.headless = true;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    EXPECT_EQ(ConvertImageFile(tif, nullptr, pdf), 1);
    EXPECT_EQ(GetImagePageCount(pdf), 2);
    app.ExitInstance();
}
