// A scan by the engine with the installed driver library and tools: the program is run with the
// installation's library folder as its only place to find libpraxsdrv.so (it carries no build
// RUNPATH), takes the page converter from the installation's tools folder and writes its pages
// into a folder outside the installation, which the test runner has made read-only.

#include "PageFixture.h"

#include "formats/FormatSettings.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <dlfcn.h>
#include <tiffio.h>

using namespace pagetest;

namespace {

// The installation's program folder, named by the runner.
QString InstalledFolder() {
    return QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLED_DIR"));
}

// The file the driver library was loaded from.
QString DriverLibraryFile() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&praxssim::ResetDevice), &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

struct TiffPage {
    uint32_t width = 0, length = 0;
    uint16_t bits = 0, samples = 0;
};

bool ReadFirstPage(const QString& path, TiffPage& page) {
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tif)
        return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFClose(tif);
    return true;
}

class InstalledScan : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        CFormatSettings f = GetFormatSettings();
        f.toolsFolder = InstalledFolder() + QStringLiteral("/tools");
        SetFormatSettings(f);
    }
};

} // namespace

TEST_F(InstalledScan, DriverLibraryIsTheInstalledOne) {
    const QString installed = QFileInfo(InstalledFolder()).canonicalFilePath();
    ASSERT_FALSE(installed.isEmpty()) << "VELMORA_INSTALLED_DIR names no folder";
    EXPECT_EQ(DriverLibraryFile(), installed + QStringLiteral("/libpraxsdrv.so"));
}

// Black-and-white pages are copied as the device sent them; grey and colour pages go through
// the installed converter.
TEST_F(InstalledScan, PagesOfEveryColourModeLandInTheSaveFolder) {
    const struct {
        int colourMode;
        uint16_t bits, samples;
    } cases[] = {{0, 1, 1}, {2, 8, 1}, {3, 8, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colourMode);
        SetUp();
        owner.rows.clear();
        owner.param.m_colorMode = c.colourMode;
        DefaultScanEngineHost().m_settings.tiffCompressionGray = 2; // LZW, written by the converter
        Feed(2);
        RunScan();
        ASSERT_EQ(SavedFiles().size(), 2) << SavedFiles().join(u' ').toStdString();
        ASSERT_FALSE(saveFolder.startsWith(InstalledFolder()));
        for (int row = 0; row < 2; ++row) {
            TiffPage page;
            ASSERT_TRUE(ReadFirstPage(SavedPath(row), page)) << SavedPath(row).toStdString();
            EXPECT_EQ(page.bits, c.bits);
            EXPECT_EQ(page.samples, c.samples);
            EXPECT_GT(page.width, 0u);
            EXPECT_GT(page.length, 0u);
        }
        EXPECT_EQ(owner.rows.size(), 2u);
    }
}
