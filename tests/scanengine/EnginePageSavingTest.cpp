// Saving an accepted page: copies of 1-bit pages, the converter for deeper TIFF pages with its
// words, quality and exit codes, and targets held by others.

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "formats/FormatSettings.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

using namespace pagetest;

namespace {

using EnginePageSaving = PageTest;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(EnginePageSaving, OneBitPageIsCopiedByteForByte) {
    RunScan();
    const QString page = NewestWorkPage();
    ASSERT_FALSE(page.isEmpty());
    const QByteArray saved = ReadAll(SavedPath(0));
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(saved, ReadAll(page));
}

TEST_F(EnginePageSaving, DeepTiffPageGoesThroughTheConverterWithItsWordAndQuality) {
    struct Case {
        int compression;
        int jpegQuality;
        QString word;
        QString quality;
        bool raw = true;
    } cases[] = {{2, 80, "LZW", "40"},
                 // (A raw page stored uncompressed is written without the converter; a page decoded
                 // from its JPEG stream still goes through it.)
                 {0, 7, "NONE", "60", false},
                 {1, 10, "PB", "100"},
                 {3, 60, "JPEG", "60"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        SetUp();
        owner.rows.clear();
        owner.param.m_colorMode = 2;
        DefaultScanEngineHost().m_settings.enableRawTransfer = c.raw ? 1 : 0;
        DefaultScanEngineHost().m_settings.tiffCompressionGray = c.compression;
        DefaultScanEngineHost().m_settings.jpegQuality = c.jpegQuality;
        const QString args = testenv::NewFolder("args") + "/args.txt";
        StandInConverter(args,
                         QStringLiteral("exec '%1' \"$@\"").arg(testenv::InstallDir() + "/tools/vl3conv"));
        RunScan();
        const QStringList got = QString::fromUtf8(ReadAll(args)).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(got.size(), 4);
        EXPECT_EQ(got[0], NewestWorkPage());
        // The converter writes a temporary file beside the target (same extension); the whole file
        // then replaces it.
        const QFileInfo staged(got[1]);
        EXPECT_EQ(staged.absolutePath(), QFileInfo(SavedPath(0)).absolutePath());
        EXPECT_TRUE(CAtomicFileWriter::IsTemporaryName(staged.fileName()) && got[1].endsWith(".tif"))
            << got[1].toStdString();
        EXPECT_FALSE(QFileInfo::exists(got[1]));
        EXPECT_EQ(got[2], c.word);
        EXPECT_EQ(got[3], c.quality);
        EXPECT_GT(QFileInfo(SavedPath(0)).size(), 0);
        EXPECT_EQ(owner.rows.size(), 1u);
    }
}

TEST_F(EnginePageSaving, ConverterFailuresLoseThePageWithTheirMessage) {
    const QString real = QStringLiteral("'%1' \"$@\"").arg(testenv::InstallDir() + "/tools/vl3conv");
    struct Case {
        const char* name;
        QString body;
        int box;
    } cases[] = {
        {"exit 1: no memory", "exit 1", 2020},
        {"exit 3: cannot write", "exit 3", 2021},
        // The converter's own failures name the conversion.
        {"hangs: killed at the limit", "sleep 60", 7410},
        {"crashes amid its writing", R"(: > "$2.vl3convAb12Cd"; kill -9 $$)", 7410},
        {"exit 0 without a page", "exit 0", 7411},
        {"exit 0 with no TIFF", R"(printf 'not a page' > "$2"; exit 0)", 7411},
        {"exit 0 with the page cut short", real + R"( && truncate -s -64 "$2"; exit 0)", 7411},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        owner.rows.clear();
        owner.param.m_colorMode = 2;
        DefaultScanEngineHost().m_settings.enableRawTransfer = 1;
        // Only the hanging converter meets the time limit; the others have all the time they need.
        DefaultScanEngineHost().m_settings.converterTimeoutMs = c.body == "sleep 60" ? 1500 : 600000;
        StandInConverter(testenv::NewFolder("args") + "/args.txt", c.body);
        testenv::ExpectBoxes({IDOK});
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box});
        if (c.box >= 7410 && !testenv::Boxes().empty()) {
            const QString text = testenv::Boxes()[0].request.text;
            EXPECT_TRUE(text.contains(QStringLiteral("vl3conv")) && text.contains(SavedPath(0)))
                << text.toStdString();
        }
        EXPECT_FALSE(QFile::exists(SavedPath(0)));
        // Nothing of the staged page, or of what the converter wrote beside it, is left.
        EXPECT_TRUE(QDir(saveFolder).entryList({".vlstg-*"}, QDir::Files | QDir::Hidden).isEmpty())
            << QDir(saveFolder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        EXPECT_TRUE(owner.rows.empty()) << "a page that failed to save got a log row";
        EXPECT_TRUE(owner.shownRows.empty());
        owner.shownRows.clear();
    }
}

TEST_F(EnginePageSaving, TargetLockedByAnotherProcessIsNeitherAskedAboutNorTouched) {
    {
        QFile f(SavedPath(0));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("held elsewhere");
    }
    QProcess holder;
    holder.start("flock", {"-x", SavedPath(0), "sleep", "60"});
    ASSERT_TRUE(holder.waitForStarted(testenv::kWaitDeadlineMs));
    ASSERT_TRUE(testenv::WaitUntil([&] { return CFileLock::IsHeldElsewhere(SavedPath(0)); }));
    testenv::ExpectBoxes({IDOK});
    RunScan();
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2021});
    EXPECT_EQ(ReadAll(SavedPath(0)), QByteArray("held elsewhere"));
    EXPECT_TRUE(owner.rows.empty());
}

TEST_F(EnginePageSaving, SavedPagesAreHeldUntilTheSessionEnds) {
    owner.param.m_preview = 1;
    Feed(2);
    owner.scripted.steps = {ScriptedPreview::Step{1, 0}, ScriptedPreview::Step{1, 0}};
    bool heldDuringScan = false;
    onSleep = [&](int64_t) {
        if (!heldDuringScan && QFile::exists(SavedPath(0)))
            heldDuringScan = CFileLock::IsHeldElsewhere(SavedPath(0));
    };
    RunScan();
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_TRUE(heldDuringScan);
    // The session is over: the holds are gone and the rows' references with them.
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(SavedPath(0)));
    EXPECT_TRUE(owner.rows[0].heldFile.expired());
    EXPECT_EQ(owner.rows[0].filePath, SavedPath(0));
}

// What a killed program's converter finished after that program's next start had looked (a
// staged page without its reservation, the converter's temporary file) goes at the next scan into
// the folder, in the same process too; a live writer's staged file stays.
TEST_F(EnginePageSaving, EachScanClearsItsFolderOfWhatKilledWritersLeft) {
    owner.param.m_colorMode = 2;
    DefaultScanEngineHost().m_settings.enableRawTransfer = 1;
    RunScan(); // this process has written into the folder already
    ASSERT_EQ(owner.rows.size(), 1u);
    const QStringList stale = {".vlstg-Zz9y8x.tif", ".vlstg-Zz9y8x.tif.vl3convAb12Cd", ".vlstg-q0q0q0"};
    for (const QString& name : stale)
        ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + "/" + name, "left"));
    CAtomicFileWriter live(saveFolder + "/other.tif");
    ASSERT_TRUE(live.OpenStaged());
    ASSERT_TRUE(testenv::WriteFileBytes(live.TempPath(), "being written"));
    QFile::remove(SavedPath(0));
    owner.rows.clear();
    Feed(1);
    RunScan();
    EXPECT_EQ(owner.rows.size(), 1u);
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(saveFolder + "/" + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(live.TempPath()));
    live.Abort();
}
