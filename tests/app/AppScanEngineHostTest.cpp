// The application object's scan-engine host keeps one page converter for the program's run and
// leaves no converter process behind when the application ends.

#include "AppCoreTestSupport.h"
#include "app/Velmora4App.h"
#include "scanengine/CPageConverterHost.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(AppScanEngineHost, KeptConverterServesEveryScanAndEndsWithTheApplication) {
    const QString folder = testenv::NewFolder("keptconverter");
    const QString source = QDir(folder).filePath("page.tif");
    appcoretest::WriteImageFile(source);
    const CPageConverterHost::Settings settings{testenv::InstallDir() + "/tools/vl3conv",
                                                testenv::kWaitDeadlineMs, 1};
    int converter = 0;
    {
        CVelmora4App app;
        const std::shared_ptr<CPageConverterHost> kept = ScanEngineHost().KeptConverterHost();
        ASSERT_TRUE(kept);
        EXPECT_EQ(ScanEngineHost().KeptConverterHost(), kept) << "each scan would get a converter of its own";
        ASSERT_EQ(kept->Convert({source, QDir(folder).filePath("out.tif"), "LZW", "60"}, settings)->Finish(),
                  0);
        converter = kept->ProcessId();
        ASSERT_GT(converter, 0);
        EXPECT_EQ(::kill(converter, 0), 0) << "the converter did not run on between pages";
    }
    EXPECT_FALSE(ScanEngineHost().KeptConverterHost());
    // Ended and reaped: neither running nor left a zombie.
    const bool gone = ::kill(converter, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "the converter outlived the application";
}

} // namespace
