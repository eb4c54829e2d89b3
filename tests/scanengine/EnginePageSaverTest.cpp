// The save of an accepted page on its own: a page file handed to the saver by a small stand-in
// for the scan session, copied or converted (the real converter, or a stand-in for it that notes
// its arguments) into its target, with the failures' messages and what they leave behind.

#include "PageFixture.h"

#include "formats/FormatSettings.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "scanengine/CPageSaver.h"
#include "scanengine/PageSaverHost.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QByteArray SavedBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The session's side: the page in hand is a page file of the test, the name rows give
// <folder>/page<row>.tif, and what the saver asked for is kept.
class SaverHostStandIn : public PageSaverHost {
public:
    explicit SaverHostStandIn(QString folder) : folder(std::move(folder)) {
        param.m_multipage = 0;
        param.m_currentIndex = 0;
    }

    QString PageFile() const override { return page.fileName; }
    void KeepPageInHand(PageInHandState& state) const override { state = page; }
    void SwapPageInHand(PageInHandState& state) override { std::swap(state, page); }
    void PageLost(CPageFate::Loss why) override { page.fate.Lost(why); }
    void PageDeclined() override { ++declined; }
    // As the hand-over does: the saved page's row is written and the next name row follows.
    void HandOverSavedPage() override {
        handedOver.push_back(page.fileName + " " + page.note);
        ++param.m_currentIndex;
    }
    bool PageStreamWaits() const override { return false; }
    bool DecodePageStream() override { return true; }
    void DiscardPageStream() override {}
    QString TakePageStream() override { return {}; }
    quint64 PageFileBytes() const override { return quint64(QFileInfo(page.fileName).size()); }
    void TextQueueBeforeSave() override {}
    bool QueuedForText(const QString&) override { return false; }
    CScanParam& Param() override { return param; }
    CScanPrefDoc* Document() override { return &doc; }
    ScanOwnerKind OwnerKind() const override { return ScanOwnerKind::SettingsView; }
    SessionClock& Clock() override { return SteadySessionClock(); }
    QString SaveTarget(int rowsAhead) override { return Target(param.m_currentIndex + rowsAhead); }
    int NameListRowCount() const override { return 100; }
    bool ScanRuns() const override { return true; }
    bool PerformanceTest() const override { return false; }
    void StartSaveTiming() override {}
    void LogSaveTiming() override {}
    void EndScan() override { ++endedScans; }
    bool EndedBySession() const override { return endedScans > 0; }
    void SetEndedBySession(bool) override {}
    bool NoRoomTold() const override { return !stopsForNoRoom.empty(); }
    bool NoRoomInFolder(const QString&, quint64) override { return false; }
    void StopForNoRoom(const QString& f, const QString& p) override { stopsForNoRoom.push_back({f, p}); }
    bool OwnerHasCheckinJob() override { return false; }
    void ResetProgress() override {}
    void DisposePreview() override {}

    QString Target(int row) const { return folder + QStringLiteral("/page%1.tif").arg(row); }

    QString folder;
    PageInHandState page;
    CScanParam param;
    CScanPrefDoc doc;
    QStringList handedOver; // the page in hand's file and note at each hand-over
    int declined = 0, endedScans = 0;
    std::vector<std::pair<QString, QString>> stopsForNoRoom;
};

class EnginePageSaver : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = testenv::NewFolder("saver");
        m_pages = testenv::NewFolder("pages");
        UseConverterIn(testenv::InstallDir() + "/tools");
        testenv::ClearBoxes();
    }
    // The converters' folder goes back to the real one for the tests after this.
    void TearDown() override {
        UseConverterIn(testenv::InstallDir() + "/tools");
        CPageSaver::SetSavesInFlightForTest(0);
    }
    static void UseConverterIn(const QString& tools) {
        CFormatSettings f = GetFormatSettings();
        f.toolsFolder = tools;
        SetFormatSettings(f);
    }

    // A page file as the reader leaves it.
    QString PageFile(fixtures::Kind kind, uint16_t compression = 1) {
        const QString path = m_pages + QStringLiteral("/page%1.tif").arg(++m_made);
        EXPECT_TRUE(fixtures::WriteTiff(path, {fixtures::MakePage(kind, 320, 240, compression, m_made)}));
        return path;
    }
    std::unique_ptr<SaverHostStandIn> Session(const QString& pageFile) {
        auto s = std::make_unique<SaverHostStandIn>(m_folder);
        s->page.fileName = pageFile;
        return s;
    }
    // The converter's settings: no time limit to meet unless given, PackBits, quality 60.
    static void Configure(CPageSaver& saver, int compression = 1, int jpegQuality = 60,
                          int timeoutMs = 600000) {
        saver.Configure(timeoutMs, compression, jpegQuality, true);
    }
    QStringList StagedLeft() const {
        return QDir(m_folder).entryList({".vlstg-*"}, QDir::Files | QDir::Hidden);
    }

    QString m_folder;
    QString m_pages;
    int m_made = 0;
};

} // namespace

TEST_F(EnginePageSaver, OneBitPageIsCopiedByteForByteAndHeld) {
    auto s = Session(PageFile(fixtures::Kind::Bilevel));
    CPageSaver saver(*s);
    Configure(saver);
    EXPECT_EQ(saver.SavePage(), 1);
    const QByteArray saved = SavedBytes(s->Target(0));
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(saved, SavedBytes(s->page.fileName));
    EXPECT_EQ(s->page.fate.Result(), kPageSaved);
    ASSERT_TRUE(saver.LastSavedFile());
    EXPECT_EQ(saver.LastSavedFile()->path, s->Target(0));
    EXPECT_TRUE(saver.SavedInSession(s->Target(0)));
    EXPECT_TRUE(CFileLock::IsHeldElsewhere(s->Target(0)));
    const std::weak_ptr<SavedPageHold> hold = saver.LastSavedFile();
    saver.ReleaseSavedFiles();
    EXPECT_TRUE(hold.expired());
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(s->Target(0)));
}

// Pages handed over without confirmation are copied while the next sheets are read; each is
// completed in page order with its own state (its file, its note), under the row it was saved for,
// and the page in hand gets its own state back.
TEST_F(EnginePageSaver, SavesBesideTheReadingAreCompletedInPageOrderWithTheirOwnState) {
    CPageSaver::SetSavesInFlightForTest(3);
    auto s = Session(QString());
    CPageSaver saver(*s);
    Configure(saver);
    saver.SetMayOverlap(true);
    QStringList pages, expected;
    for (int i = 0; i < 3; ++i) {
        s->page.fileName = PageFile(fixtures::Kind::Bilevel);
        s->page.note = QStringLiteral("note %1").arg(i);
        pages << s->page.fileName;
        expected << s->page.fileName + " " + s->page.note;
        ASSERT_EQ(saver.SavePage(), CPageSaver::kSaveInFlight) << i;
    }
    EXPECT_TRUE(s->handedOver.isEmpty());
    s->page.fileName = QStringLiteral("in hand");
    s->page.note = QStringLiteral("its note");
    EXPECT_FALSE(saver.CompleteOverlappedSaves(true));
    EXPECT_EQ(s->handedOver, expected);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SavedBytes(s->Target(i)), SavedBytes(pages[i])) << i;
        EXPECT_TRUE(saver.SavedInSession(s->Target(i))) << i;
    }
    EXPECT_EQ(s->page.fileName, QStringLiteral("in hand"));
    EXPECT_EQ(s->page.note, QStringLiteral("its note"));
    EXPECT_TRUE(StagedLeft().isEmpty()) << StagedLeft().join(' ').toStdString();
}

TEST_F(EnginePageSaver, DeepTiffPageGoesThroughTheConverterWithItsWordAndQuality) {
    struct Case {
        int compression;
        int jpegQuality;
        QString word;
        QString quality;
        uint16_t pageCompression = 1;
    } cases[] = {{2, 80, "LZW", "40"},
                 // (An uncompressed page stored uncompressed is written without the converter; a
                 // page in any other layout, as one decoded from its JPEG stream, goes through it.)
                 {0, 7, "NONE", "60", 5},
                 {1, 10, "PB", "100"},
                 {3, 60, "JPEG", "60"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        m_folder = testenv::NewFolder("saver"); // each case saves into a folder of its own
        auto s = Session(PageFile(fixtures::Kind::Grey, c.pageCompression));
        const QString args = testenv::NewFolder("args") + "/args.txt";
        pagetest::StandInConverter(
            args, QStringLiteral("exec '%1' \"$@\"").arg(testenv::InstallDir() + "/tools/vl3conv"));
        CPageSaver saver(*s);
        Configure(saver, c.compression, c.jpegQuality);
        EXPECT_EQ(saver.SavePage(), 1);
        const QStringList got = QString::fromUtf8(SavedBytes(args)).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(got.size(), 4);
        EXPECT_EQ(got[0], s->page.fileName);
        // The converter writes a temporary file beside the target (same extension); the whole file
        // then replaces it.
        const QFileInfo staged(got[1]);
        EXPECT_EQ(staged.absolutePath(), m_folder);
        EXPECT_TRUE(CAtomicFileWriter::IsTemporaryName(staged.fileName()) && got[1].endsWith(".tif"))
            << got[1].toStdString();
        EXPECT_FALSE(QFileInfo::exists(got[1]));
        EXPECT_EQ(got[2], c.word);
        EXPECT_EQ(got[3], c.quality);
        EXPECT_GT(QFileInfo(s->Target(0)).size(), 0);
        EXPECT_EQ(s->page.fate.Result(), kPageSaved);
    }
}

TEST_F(EnginePageSaver, UncompressedPageStoredUncompressedIsWrittenWithoutTheConverter) {
    auto s = Session(PageFile(fixtures::Kind::Grey));
    const QString args = testenv::NewFolder("args") + "/args.txt";
    pagetest::StandInConverter(args, "exit 3");
    CPageSaver saver(*s);
    Configure(saver, 0);
    EXPECT_EQ(saver.SavePage(), 1);
    EXPECT_FALSE(QFileInfo::exists(args)) << "the converter ran";
    fixtures::ReadPage saved, page;
    ASSERT_TRUE(fixtures::ReadTiffPage(s->Target(0), 0, saved));
    ASSERT_TRUE(fixtures::ReadTiffPage(s->page.fileName, 0, page));
    EXPECT_EQ(saved.pixels, page.pixels);
}

TEST_F(EnginePageSaver, ConverterFailuresLoseThePageWithTheirMessage) {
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
        m_folder = testenv::NewFolder("saver");
        testenv::ClearBoxes();
        auto s = Session(PageFile(fixtures::Kind::Grey));
        pagetest::StandInConverter(testenv::NewFolder("args") + "/args.txt", c.body);
        CPageSaver saver(*s);
        // Only the hanging converter meets the time limit; the others have all the time they need.
        Configure(saver, 1, 60, c.body == "sleep 60" ? 1500 : 600000);
        testenv::ExpectBoxes({IDOK});
        EXPECT_EQ(saver.SavePage(), 0);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box});
        if (c.box >= 7410 && !testenv::Boxes().empty()) {
            const QString text = testenv::Boxes()[0].request.text;
            EXPECT_TRUE(text.contains(QStringLiteral("vl3conv")) && text.contains(s->Target(0)))
                << text.toStdString();
        }
        EXPECT_EQ(s->page.fate.Result(), kPageSaveFailed);
        EXPECT_FALSE(QFile::exists(s->Target(0)));
        EXPECT_FALSE(saver.LastSavedFile());
        // Nothing of the staged page, or of what the converter wrote beside it, is left.
        EXPECT_TRUE(StagedLeft().isEmpty()) << StagedLeft().join(' ').toStdString();
    }
}

TEST_F(EnginePageSaver, TargetLockedByAnotherProcessIsNeitherAskedAboutNorTouched) {
    auto s = Session(PageFile(fixtures::Kind::Bilevel));
    ASSERT_TRUE(testenv::WriteFileBytes(s->Target(0), "held elsewhere"));
    QProcess holder;
    holder.start("flock", {"-x", s->Target(0), "sleep", "60"});
    ASSERT_TRUE(holder.waitForStarted(testenv::kWaitDeadlineMs));
    ASSERT_TRUE(testenv::WaitUntil([&] { return CFileLock::IsHeldElsewhere(s->Target(0)); }));
    CPageSaver saver(*s);
    Configure(saver);
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(saver.SavePage(), 0);
    holder.kill();
    holder.waitForFinished(testenv::kWaitDeadlineMs);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2021});
    EXPECT_EQ(SavedBytes(s->Target(0)), QByteArray("held elsewhere"));
    EXPECT_EQ(s->page.fate.Result(), kPageSaveFailed);
}

// What a killed program's converter finished after that program's next start had looked (a
// staged page without its reservation, the converter's temporary file) goes at the next scan into
// the folder, in the same process too; a live writer's staged file stays.
TEST_F(EnginePageSaver, EachScanClearsItsFolderOfWhatKilledWritersLeft) {
    auto s = Session(PageFile(fixtures::Kind::Bilevel));
    {
        CPageSaver firstScan(*s);
        Configure(firstScan);
        ASSERT_EQ(firstScan.SavePage(), 1); // this process has written into the folder already
    }
    const QStringList stale = {".vlstg-Zz9y8x.tif", ".vlstg-Zz9y8x.tif.vl3convAb12Cd", ".vlstg-q0q0q0"};
    for (const QString& name : stale)
        ASSERT_TRUE(testenv::WriteFileBytes(m_folder + "/" + name, "left"));
    CAtomicFileWriter live(m_folder + "/other.tif");
    ASSERT_TRUE(live.OpenStaged());
    ASSERT_TRUE(testenv::WriteFileBytes(live.TempPath(), "being written"));
    QFile::remove(s->Target(0));
    CPageSaver nextScan(*s);
    Configure(nextScan);
    EXPECT_EQ(nextScan.SavePage(), 1);
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(m_folder + "/" + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(live.TempPath()));
    live.Abort();
}
