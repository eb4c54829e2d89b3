// Scans in a row with the converter host the program keeps between them: a later scan uses the
// converter process still running from the scan before, and one that died in between is started
// again for the later scan's first page, which is kept.

#include "PageFixture.h"

#include "platform/TextCodec.h"
#include "scanengine/CPageConverterHost.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <csignal>
#include <tiffio.h>

using namespace pagetest;

namespace {

constexpr int kSheets = 3;

uint16_t PageCompression(const QString& path) {
    uint16_t compression = 0;
    if (TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r")) {
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
    }
    return compression;
}

class EngineKeptConverter : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Grey pages that come as they were read, stored by the converter as JPEG-compressed TIFF.
        owner.param.m_colorMode = 2;
        CScanEngineHostValues& host = DefaultScanEngineHost();
        host.m_settings.enableRawTransfer = 1;
        host.m_settings.tiffCompressionGray = 3;
        kept = std::make_shared<CPageConverterHost>();
        host.m_keptConverterHost = kept;
    }
    void TearDown() override {
        DefaultScanEngineHost().m_keptConverterHost.reset();
        kept->End();
        PageTest::TearDown();
    }

    std::shared_ptr<CPageConverterHost> kept;
};

} // namespace

TEST_F(EngineKeptConverter, SecondScanUsesTheRunningConverterOrReplacesOneThatDied) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "converter killed between the scans" : "converter left running");
        owner.rows.clear();
        owner.param.m_currentIndex = 0;
        saveFolder = testenv::NewFolder("saved");
        CopyToFixed(owner.param.m_saveFolder, saveFolder);
        kept->End();
        kept = std::make_shared<CPageConverterHost>();
        DefaultScanEngineHost().m_keptConverterHost = kept;
        testenv::ClearBoxes();

        Feed(kSheets);
        RunScan();
        ASSERT_EQ(owner.rows.size(), size_t(kSheets));
        const int first = kept->ProcessId();
        ASSERT_GT(first, 0) << "the scan's converter did not outlive the scan";
        ASSERT_EQ(kept->Starts(), 1);
        const QByteArray firstScansPage = testenv::ReadFileBytes(owner.rows[0].filePath);
        ASSERT_FALSE(firstScansPage.isEmpty());
        if (killed) {
            ASSERT_EQ(::kill(first, SIGKILL), 0);
        }

        Feed(kSheets);
        RunScan();
        EXPECT_TRUE(testenv::BoxIds().empty()) << "a page of the second scan was lost";
        ASSERT_EQ(owner.rows.size(), size_t(2 * kSheets));
        for (size_t i = kSheets; i < owner.rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(owner.rows[i].pageResult, 0);
            EXPECT_EQ(PageCompression(owner.rows[i].filePath), COMPRESSION_JPEG);
            // The sheets are alike: each page is the first scan's byte for byte.
            EXPECT_EQ(testenv::ReadFileBytes(owner.rows[i].filePath), firstScansPage);
        }
        if (killed) {
            EXPECT_EQ(kept->Starts(), 2);
            EXPECT_NE(kept->ProcessId(), first);
        } else {
            EXPECT_EQ(kept->Starts(), 1);
            EXPECT_EQ(kept->ProcessId(), first);
        }
    }
}

// A scan's own settings go with its pages: a later scan with another compression gets its pages
// in that compression from the same converter.
TEST_F(EngineKeptConverter, LaterScanWithOtherSettingsGetsItsOwnFromTheSameConverter) {
    Feed(1);
    RunScan();
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(PageCompression(owner.rows[0].filePath), COMPRESSION_JPEG);
    const int first = kept->ProcessId();
    ASSERT_GT(first, 0);
    DefaultScanEngineHost().m_settings.tiffCompressionGray = 2; // LZW
    Feed(1);
    RunScan();
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_EQ(PageCompression(owner.rows[1].filePath), COMPRESSION_LZW);
    EXPECT_EQ(kept->ProcessId(), first);
    EXPECT_EQ(kept->Starts(), 1);
    EXPECT_TRUE(testenv::BoxIds().empty());
}
