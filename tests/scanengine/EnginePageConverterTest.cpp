// The page converter on its own, without a session: the arguments it is given, and what a
// conversion answers, run at once or beside the scan (the two must agree), including a converter
// that crashes, hangs past its limit or is given up.

#include "PageFixture.h"

#include "platform/AtomicFileWriter.h"
#include "scanengine/CPageConverter.h"
#include "scanengine/CPageConverterHost.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <thread>

using namespace pagetest;

namespace {

using EnginePageConverter = PageTest;

TEST(EnginePageConverterWords, ArgumentsCarryTheCompressionWordAndQuality) {
    struct Case {
        int compression, jpegQuality;
        const char* word;
        const char* quality;
    } cases[] = {{0, 7, "NONE", "60"},
                 {1, 10, "PB", "100"},
                 {2, 80, "LZW", "40"},
                 {3, 60, "JPEG", "60"},
                 {3, 101, "JPEG", "60"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        CPageConverter converter;
        converter.Configure(1000, c.compression, c.jpegQuality, 1);
        EXPECT_EQ(converter.Arguments("/w/page.tif", "/out/p.tif"),
                  (QStringList{"/w/page.tif", "/out/p.tif", c.word, c.quality}));
        EXPECT_EQ(converter.StoresUncompressed(), QString(c.word) == "NONE");
    }
}

TEST_F(EnginePageConverter, RunAndStartAnswerAlike) {
    const QString page = testenv::NewFolder("page") + "/page.tif";
    ASSERT_TRUE(fixtures::WriteTiff(page, {fixtures::MakePage(fixtures::Kind::Grey, 64, 48)}));
    const QString real = QStringLiteral("exec '%1' \"$@\"").arg(testenv::InstallDir() + "/tools/vl3conv");
    // A converter that must answer gets the tests' common deadline as its limit, however long a
    // busy machine takes to start it; only the one that hangs gets a limit short enough to pass.
    constexpr int kAnswers = testenv::kWaitDeadlineMs;
    constexpr int kHangs = 1500;
    struct Case {
        const char* name;
        QString body;
        int limitMs;
        int answer;
    } cases[] = {
        {"converts", real, kAnswers, 0},
        {"exit 1", "exit 1", kAnswers, 1},
        {"exit 3", "exit 3", kAnswers, 3},
        {"crashes", "kill -9 $$", kAnswers, -1},
        {"hangs past its limit", "sleep 60", kHangs, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString args = testenv::NewFolder("args") + "/args.txt";
        StandInConverter(args, c.body);
        CPageConverter converter;
        converter.Configure(c.limitMs, 0, 80, 1);
        const QString target = testenv::NewFolder("out") + "/p.tif";
        EXPECT_EQ(converter.Run(page, target), c.answer) << "at once";
        QFile::remove(target);
        std::unique_ptr<CPageConverterHost::Page> run = converter.Start(page, target);
        ASSERT_TRUE(run);
        EXPECT_EQ(converter.Finish(*run), c.answer) << "beside the scan";
        std::atomic<bool> abandon{false};
        QFile::remove(target);
        EXPECT_EQ(converter.RunAbandonable(page, target, abandon), c.answer) << "on a save thread";
        if (c.answer == 0) {
            EXPECT_GT(QFileInfo(target).size(), 0);
        }
    }
}

TEST_F(EnginePageConverter, ConversionGivenUpIsEndedAtOnce) {
    const QString page = testenv::NewFolder("page") + "/page.tif";
    ASSERT_TRUE(fixtures::WriteTiff(page, {fixtures::MakePage(fixtures::Kind::Grey, 64, 48)}));
    const QString args = testenv::NewFolder("args") + "/args.txt";
    StandInConverter(args, "sleep 60");
    CPageConverter converter;
    converter.Configure(600000, 0, 80, 1);
    std::atomic<bool> abandon{false};
    std::atomic<int> answer{1};
    std::thread save(
        [&] { answer = converter.RunAbandonable(page, testenv::NewFolder("out") + "/p.tif", abandon); });
    // Given up once the converter has started (it has noted its arguments).
    EXPECT_TRUE(testenv::WaitUntil([&] { return QFileInfo(args).size() > 0; }));
    abandon = true;
    save.join(); // a run not ended by the abandon would hold this for the converter's minutes
    EXPECT_EQ(answer.load(), -1);
}

} // namespace
