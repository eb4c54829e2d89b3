// Grey sheets from a real SANE device (the `test` backend of the installed libsane) into single-page
// TIFF files: each page's converter runs while the next sheet is read. The converter here is a
// stand-in that notes each run and then runs the real one; a run waits until the next sheet's page
// file has appeared, so a page converted only after the next sheet was read would be seen. Sheets
// are told apart by the pixels they lose at their lines' ends (ppl-loss = their number).

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/FormatSettings.h"
#include "platform/AtomicFileWriter.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/CPageReader.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/ScanEngineHost.h"
#include "support/SaneTestBackend.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <tiffio.h>

using namespace pagetest;

namespace {

constexpr int kResolution = 100;
constexpr int kWidthMm = 105, kLengthMm = 148;
constexpr int kSheets = 10;

// A bash line for the stand-in's `before`: the run of page n waits (at most a minute) until the
// file exists in the tools folder, and notes "n <file>" in waits.txt when it came.
QString WaitInRun(int n, const QString& file) {
    return QStringLiteral("if [ $n = %1 ]; then for i in $(seq 1200); do [ -e \"$t/%2\" ] && "
                          "{ echo \"$n %2\" >> \"$t/waits.txt\"; break; }; sleep 0.05; done; fi")
        .arg(n)
        .arg(file);
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct TiffPage {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0, bits = 0;
};

TiffPage PageOf(const QString& path) {
    TiffPage p;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return p;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFClose(t);
    return p;
}

class SaneScanRoadOverlap : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        sanetest::UseTestBackend();
        sanetest::DriveDevice("test:0");
        praxssane::ClearBackendOptions();
        praxssane::SetBackendOption("test-picture", "Grid");
        for (int sheet = 1; sheet <= kSheets; ++sheet)
            praxssane::SetBackendOption("ppl-loss", std::to_string(sheet), sheet, sheet);
        CScanParam& p = owner.param;
        p.m_colorMode = 2;
        p.m_resolution = kResolution;
        p.m_customWidth = kWidthMm;
        p.m_customLength = kLengthMm;
        p.m_multipage = 0;
        owner.names.clear();
        for (int i = 1; i <= kSheets + 1; ++i)
            owner.names << QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
        p.m_nameCount = kSheets + 1;
        DefaultScanEngineHost().m_settings.tiffCompressionGray = 3; // JPEG
        tools = testenv::NewFolder("tools");
        // These tests tell pages apart by their work files' names and read every page's work file
        // after the session: no page is written over an earlier one's file.
        CPageReader::SetWriteOverForTest(false);
        // The session waits for paper once the feeder is empty; the user stops it then.
        autoStop = false;
        onSleep = [this](int64_t) {
            CScanEngineHostValues& h = DefaultScanEngineHost();
            if (praxssane::FeederEmpty() && !h.m_previewWaiting.load() && !h.m_inScannerCall.load())
                h.m_scanning = 0;
        };
    }
    void TearDown() override {
        CScanPageSession::SetSavesInFlightForTest(0);
        CPageReader::SetWriteOverForTest(true);
        SetCopyWriteHookForTest(nullptr);
        praxssane::ClearBackendOptions();
        sanetest::DriveDevice("");
        PageTest::TearDown();
    }

    // The stand-in converter: the run of page n (its page file's place among the session's page
    // files in the work folder since the stand-in was made; runs beside each other may start in
    // any order) notes "n <source>"
    // in runs.txt, fails with `failWith` when n
    // is `failRun`, waits (for the first `waitRuns` runs) until a later page file is in the work
    // folder and notes whether it came, then runs the real converter and leaves "done<n>" in the
    // tools folder. `before` runs first.
    void StandIn(int failRun = 0, int failWith = 0, int waitRuns = kSheets - 1, const QString& before = {}) {
        // The stand-in counts page files by name (a page file's name is the time it was made): the
        // last name so far, not the file written last, which may be an earlier page's.
        const QFileInfoList made =
            QDir(GetLogWorkPath()).entryInfoList({"vl*.tif", "vl*.tif.jpg"}, QDir::Files, QDir::Name);
        QString since = made.isEmpty() ? QString() : made.last().filePath();
        if (since.endsWith(".jpg"))
            since.chop(4);
        ASSERT_TRUE(testenv::WriteFileBytes(tools + "/since", since.toUtf8()));
        ASSERT_TRUE(WriteConverterStandIn(tools, QStringLiteral(R"(#!/bin/bash
t='%1'
since=$(cat "$t/since")
dir=$(dirname "$1"); shopt -s nullglob
# A page file is there as its JPEG stream until its save has decoded it (the stream goes after the
# page file has come: looked for first, neither is missed).
n=$(for f in "$dir"/vl*.tif.jpg "$dir"/vl*.tif; do f=${f%.jpg}; [[ "$f" > "$1" || ! "$f" > "$since" ]] || echo "$f"; done | sort -u | wc -l)
echo "$n $1" >> "$t/runs.txt"
%2
[ $n = %3 ] && exit %4
if [ $n -le %5 ]; then
  seen=no
  for i in $(seq 1200); do
    for f in "$dir"/vl*; do
      [[ "$f" > "$1" && "$f" != "$1"* ]] && seen=yes
    done
    [ $seen = yes ] && break
    sleep 0.05
  done
  echo "$n $seen" >> "$t/overlap.txt"
fi
# The real converter; "done<n>" tells that the run of page n has ended.
'%6' "$@"; rc=$?
touch "$t/done$n"
exit $rc
)")
                                                     .arg(tools, before)
                                                     .arg(failRun)
                                                     .arg(failWith)
                                                     .arg(waitRuns)
                                                     .arg(testenv::InstallDir() + "/tools/vl3conv")));
        CFormatSettings f = GetFormatSettings();
        f.toolsFolder = tools;
        SetFormatSettings(f);
    }
    // Runs the scan; the user stops it, on the UI thread, once `when` holds, and then leaves the
    // file `released`. True when the stop was given.
    bool RunScanStoppedWhen(const std::function<bool()>& when, const QString& released) {
        bool stopped = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!stopped && when()) {
                stopped = true;
                DefaultScanEngineHost().m_scanning = 0;
                QFile(released).open(QIODevice::WriteOnly);
            }
        });
        user.start(10);
        RunScan();
        return stopped;
    }
    // The save folder has no room once the marker file exists.
    void FullOnceThere(const QString& marker) {
        const QString root = QDir::cleanPath(saveFolder);
        SetFreeSpaceQueryForTest([root, marker](const QString& folder, quint64& bytes) {
            const bool filled = QDir::cleanPath(folder).startsWith(root) && QFileInfo::exists(marker);
            bytes = filled ? 0 : quint64(1) << 40;
            return true;
        });
    }
    // The sheet comes slowly, so that a stop finds it in transfer.
    static void SlowSheet(int sheet) {
        praxssane::SetBackendOption("read-limit", "yes", sheet, sheet);
        praxssane::SetBackendOption("read-limit-size", "1000", sheet, sheet);
        praxssane::SetBackendOption("read-delay", "yes", sheet, sheet);
        praxssane::SetBackendOption("read-delay-duration", "200000", sheet, sheet);
    }
    // The lines of a file the stand-in wrote, by their page number.
    QStringList Lines(const char* file) const {
        QStringList lines = QString::fromUtf8(ReadAll(tools + "/" + file)).split('\n', Qt::SkipEmptyParts);
        std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
            return a.section(' ', 0, 0).toInt() < b.section(' ', 0, 0).toInt();
        });
        return lines;
    }

    // Row i of the log and file p<i+1> hold sheet sheets[i], converted by the real converter.
    void ExpectSavedSheets(const std::vector<int>& sheets) {
        ASSERT_EQ(owner.rows.size(), sheets.size());
        const int fullWidth = int(kWidthMm / 25.4 * kResolution);
        for (size_t i = 0; i < sheets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(owner.rows[i].pageResult, 0);
            EXPECT_EQ(owner.rows[i].filePath, SavedPath(int(i)));
            const TiffPage page = PageOf(SavedPath(int(i)));
            EXPECT_EQ(page.width, uint32_t(fullWidth - sheets[i]))
                << "not sheet " << sheets[i] << "; the stand-in's runs:\n"
                << ReadAll(tools + "/runs.txt").toStdString();
            EXPECT_NEAR(int(page.height), int(kLengthMm / 25.4 * kResolution), 1);
            EXPECT_EQ(page.compression, COMPRESSION_JPEG);
            EXPECT_EQ(page.bits, 8);
        }
        EXPECT_FALSE(QFileInfo::exists(SavedPath(int(sheets.size()))));
        for (const QString& f : SavedFiles())
            EXPECT_FALSE(CAtomicFileWriter::IsTemporaryName(f)) << "left behind: " << f.toStdString();
    }

    // The page files of the session, oldest first: those after `since` in the work folder.
    static QStringList WorkPagesAfter(const QString& since) {
        QStringList pages;
        for (const QFileInfo& f : QDir(GetLogWorkPath()).entryInfoList({"vl*.tif"}, QDir::Files, QDir::Name))
            if (f.filePath() > since)
                pages << f.filePath();
        return pages;
    }

    QString tools;
};

} // namespace

TEST_F(SaneScanRoadOverlap, PagesConvertedWhileTheNextSheetIsReadKeepTheirOrderAndBytes) {
    StandIn();
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    std::vector<int> sheets;
    for (int s = 1; s <= kSheets; ++s)
        sheets.push_back(s);
    ExpectSavedSheets(sheets);
    std::vector<int> shown;
    for (int row = 1; row <= kSheets; ++row)
        shown.push_back(row);
    EXPECT_EQ(owner.shownRows, shown) << "the name rows advance once per page, in order";
    QStringList overlapped;
    for (int n = 1; n < kSheets; ++n)
        overlapped << QStringLiteral("%1 yes").arg(n);
    EXPECT_EQ(Lines("overlap.txt"), overlapped) << "a page was converted only after the next sheet";
    // Each file holds exactly what the converter writes for its page file on its own.
    const QStringList runs = Lines("runs.txt");
    ASSERT_EQ(runs.size(), kSheets);
    for (int n = 0; n < kSheets; ++n) {
        SCOPED_TRACE(n);
        const QString source = runs[n].section(' ', 1);
        const QString alone = testenv::NewFolder("alone") + "/page.tif";
        ASSERT_EQ(testenv::RunTool(testenv::InstallDir() + "/tools/vl3conv", {source, alone, "JPEG", "60"}),
                  0);
        EXPECT_EQ(ReadAll(SavedPath(n)), ReadAll(alone));
    }
}

// A failure of page 3's save, or of the reading of sheet 4 while page 3 is converted, costs only
// that page: the message once, the session goes on, and the pages after it take the name rows
// from there as they do when each page is saved before the next sheet is read.
TEST_F(SaneScanRoadOverlap, FailureWhileTheNextSheetIsReadLosesOnlyItsOwnPage) {
    struct Case {
        const char* name;
        int failRun, failWith;
        const char* readFault; // read-return-value of sheet 4
        int box;
        std::vector<int> sheets;
        const char* before = nullptr; // the stand-in's first command for every page
    } cases[] = {
        {"converter cannot write page 3", 3, 3, nullptr, 2021, {1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {"converter out of memory on page 3", 3, 1, nullptr, 2020, {1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {"sheet 4 fails while page 3 is converted",
         0,
         0,
         "SANE_STATUS_IO_ERROR",
         1037,
         {1, 2, 3, 5, 6, 7, 8, 9, 10}},
        {"converter crashes on page 3",
         0,
         0,
         nullptr,
         7410,
         {1, 2, 4, 5, 6, 7, 8, 9, 10},
         R"([ $n = 3 ] && { : > "$2.vl3convAb12Cd"; kill -9 $$; })"},
        {"converter exits 0 with page 3 unreadable",
         0,
         0,
         nullptr,
         7411,
         {1, 2, 4, 5, 6, 7, 8, 9, 10},
         R"([ $n = 3 ] && { printf 'II*\0garbage' > "$2"; exit 0; })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        owner.rows.clear();
        owner.shownRows.clear();
        if (c.readFault)
            praxssane::SetBackendOption("read-return-value", c.readFault, 4, 4);
        StandIn(c.failRun, c.failWith, 0, c.before ? QString::fromLatin1(c.before) : QString());
        testenv::ExpectBoxes({IDOK});
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box}) << "one message";
        if (c.box == 7410 || c.box == 7411) {
            // The message names the conversion: the converter and the page's file.
            const QString text = testenv::Boxes().empty() ? QString() : testenv::Boxes()[0].request.text;
            EXPECT_TRUE(text.contains(QStringLiteral("vl3conv"))) << text.toStdString();
            EXPECT_TRUE(text.contains(SavedPath(2))) << text.toStdString();
        }
        // Nothing of a staged page, or of the converter's own writing, is left beside the pages.
        EXPECT_TRUE(QDir(saveFolder).entryList({".vlstg-*"}, QDir::Files | QDir::Hidden).isEmpty())
            << QDir(saveFolder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        ExpectSavedSheets(c.sheets);
        TearDown();
    }
}

TEST_F(SaneScanRoadOverlap, StopWhilePageThreeIsConvertedKeepsItAndReadsNoMore) {
    // Sheet 4 comes slowly, so the stop normally finds it in transfer; page 3's converter holds on
    // until the stop has been given.
    SlowSheet(4);
    const QString converting = tools + "/converting3", released = tools + "/released";
    StandIn(0, 0, 0,
            QStringLiteral("if [ $n = 3 ]; then touch '%1'; for i in $(seq 1200); do [ -e '%2' ] && break; "
                           "sleep 0.05; done; fi")
                .arg(converting, released));
    // The user's stop, on the UI thread, once page 3's converter runs.
    int startedAtStop = 0;
    ASSERT_TRUE(RunScanStoppedWhen(
        [&] {
            if (!QFileInfo::exists(converting))
                return false;
            startedAtStop = praxssane::SheetsStarted();
            return true;
        },
        released));
    EXPECT_TRUE(testenv::BoxIds().empty());
    // Page 3, in its converter at the stop, is kept. Sheet 4 (a second or two of transfer) is
    // normally still in transfer at the stop and goes with it; on a loaded machine the converter
    // may only start once sheet 4 has been read whole, and that page is kept too. Either way the
    // one sheet the feeder had begun after the last page kept is the only sheet started that is
    // not saved, and no sheet started after the stop is saved.
    const int kept = int(owner.rows.size());
    ASSERT_GE(kept, 3) << "page 3 was lost";
    std::vector<int> sheets;
    for (int s = 1; s <= kept; ++s)
        sheets.push_back(s);
    ExpectSavedSheets(sheets);
    EXPECT_EQ(praxssane::SheetsStarted(), kept + 1) << "a sheet after the stop was started";
    EXPECT_LE(kept, startedAtStop) << "a sheet started after the stop was read";
}

TEST_F(SaneScanRoadOverlap, FolderFullWhenPageThreeIsCompletedEndsTheScanAfterPageTwo) {
    // Page 3's converter fails because the save folder has filled up meanwhile: the scan ends
    // with the one message, and sheet 4, read while page 3 was converted, is not saved.
    const QString full = tools + "/full";
    StandIn(3, 3, 0, QStringLiteral("[ $n = 3 ] && touch '%1'").arg(full));
    FullOnceThere(full);
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2046}) << "one message";
    ExpectSavedSheets({1, 2});
    // Pages 3 to 2 + K are saved beside the reading, page 3 + K is in hand when page 3 ends the
    // scan, and the driver may have started the sheet after it.
    EXPECT_LE(praxssane::SheetsStarted(), 4 + CScanPageSession::SavesInFlightLimit())
        << "the scan went on after the full folder";
}

// ---------------------------------------------------------------- several saves at once

// Three pages saved at once: page 2's converter ends only after page 4's has ended, and a while
// later. The pages are still completed in page order (files, log rows, name rows), and no more
// than three converters run at any time.
TEST_F(SaneScanRoadOverlap, SeveralSavesInFlightCompleteInPageOrder) {
    CScanPageSession::SetSavesInFlightForTest(3);
    // The page width the document holds for each log row (the sheets differ in width).
    std::vector<int> loggedWidths;
    owner.onLogRow = [&] { loggedWidths.push_back(owner.doc.m_savedPageInfo[0]); };
    StandIn(0, 0, 0,
            QStringLiteral("touch \"$t/running$n\"; ls \"$t\"/running* | wc -l >> \"$t/concurrent.txt\"\n") +
                WaitInRun(2, "done4") + QStringLiteral("\n[ $n = 2 ] && sleep 0.5\nrm \"$t/running$n\""));
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(Lines("waits.txt"), QStringList{"2 done4"}) << "pages 2 to 4 were not converted at once";
    std::vector<int> sheets;
    std::vector<int> shown;
    for (int s = 1; s <= kSheets; ++s) {
        sheets.push_back(s);
        shown.push_back(s);
    }
    ExpectSavedSheets(sheets);
    EXPECT_EQ(owner.shownRows, shown) << "the name rows advance once per page, in order";
    std::vector<int> widths;
    for (int s = 1; s <= kSheets; ++s)
        widths.push_back(int(kWidthMm / 25.4 * kResolution) - s);
    EXPECT_EQ(loggedWidths, widths) << "a log row showed another page's size";
    int most = 0;
    for (const QString& line : Lines("concurrent.txt"))
        most = std::max(most, line.trimmed().toInt());
    EXPECT_GE(most, 2);
    EXPECT_LE(most, 3) << "more saves ran at once than allowed";
}

// Page 3's save fails once pages 4 and 5 have been converted beside it: only page 3 is lost, with
// its one message, and the pages after it take the name rows from its row on, as they do when
// each page is saved before the next sheet is read.
TEST_F(SaneScanRoadOverlap, FailedSaveWithLaterPagesInFlightLosesOnlyItsOwnPage) {
    struct Case {
        const char* name;
        int failWith, box;
    } cases[] = {{"converter cannot write", 3, 2021}, {"converter out of memory", 1, 2020}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CScanPageSession::SetSavesInFlightForTest(3);
        owner.rows.clear();
        owner.shownRows.clear();
        StandIn(3, c.failWith, 0, WaitInRun(3, "done5"));
        testenv::ExpectBoxes({IDOK});
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box}) << "one message";
        EXPECT_EQ(Lines("waits.txt"), QStringList{"3 done5"}) << "pages 4 and 5 were not in flight";
        ExpectSavedSheets({1, 2, 4, 5, 6, 7, 8, 9, 10});
        EXPECT_EQ(owner.shownRows, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        TearDown();
    }
}

// The user stops while pages 3 and 4 are being converted and sheet 5 is in transfer: pages 3 and
// 4, read whole before the stop, are kept, and no sheet follows the one in transfer.
TEST_F(SaneScanRoadOverlap, StopWithSeveralSavesInFlightKeepsEveryPageReadWhole) {
    CScanPageSession::SetSavesInFlightForTest(3);
    SlowSheet(5);
    const QString released = tools + "/released";
    StandIn(
        0, 0, 0,
        QStringLiteral("if [ $n = 3 ] || [ $n = 4 ]; then touch \"$t/converting$n\"; for i in $(seq 1200); "
                       "do [ -e '%1' ] && break; sleep 0.05; done; fi")
            .arg(released));
    ASSERT_TRUE(RunScanStoppedWhen(
        [&] {
            return QFileInfo::exists(tools + "/converting3") && QFileInfo::exists(tools + "/converting4");
        },
        released));
    EXPECT_TRUE(testenv::BoxIds().empty());
    // Sheet 5 is normally still in transfer at the stop; on a loaded machine it may have been read
    // whole before it (and is then kept too). Either way nothing after it is read.
    const int kept = int(owner.rows.size());
    ASSERT_GE(kept, 4) << "a page being saved at the stop was lost";
    std::vector<int> sheets;
    for (int s = 1; s <= kept; ++s)
        sheets.push_back(s);
    ExpectSavedSheets(sheets);
    EXPECT_LE(praxssane::SheetsStarted(), kept + 1) << "a sheet after the stop was started";
}

// The save folder fills up while pages 3 to 5 are being converted, and page 3 meets it: the scan
// ends with the one message, and pages 4 and 5, converted meanwhile, are not stored.
TEST_F(SaneScanRoadOverlap, FolderFullWithPagesInFlightEndsTheScanAfterTheLastStoredPage) {
    CScanPageSession::SetSavesInFlightForTest(3);
    const QString full = tools + "/full";
    StandIn(3, 3, 0, WaitInRun(3, "done5") + QStringLiteral("\n[ $n = 3 ] && touch '%1'").arg(full));
    FullOnceThere(full);
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2046}) << "one message";
    EXPECT_EQ(Lines("waits.txt"), QStringList{"3 done5"}) << "pages 4 and 5 were not in flight";
    ExpectSavedSheets({1, 2});
    EXPECT_EQ(SavedFiles(), QStringList({"p01.tif", "p02.tif"})) << "a page after the full folder was stored";
}

// Black-and-white pages are stored as they were read: their copies run beside the reading too,
// three at once (the second holds until the fourth has begun), and every file is its page file,
// in page order.
TEST_F(SaneScanRoadOverlap, BlackAndWhitePagesAreCopiedBesideTheReadingInPageOrder) {
    CScanPageSession::SetSavesInFlightForTest(3);
    owner.param.m_colorMode = 0;
    static std::atomic<int> copies{0};
    static std::atomic<bool> held{false};
    static QString since;
    copies = 0;
    held = false;
    since = NewestWorkPage();
    // Page 2's copy, known by its page file (the copies' threads may reach their first write in
    // any order), waits until four copies have begun: page 1's completes meanwhile, making room
    // for page 4's beside those of pages 2 and 3.
    SetCopyWriteHookForTest([](const QString& source, qint64 bytesSoFar) {
        if (bytesSoFar != 0)
            return true;
        ++copies;
        const QStringList pages = WorkPagesAfter(since);
        if (pages.size() > 1 && QFileInfo(pages[1]).fileName() == QFileInfo(source).fileName())
            held = testenv::WaitUntil([&] { return copies.load() >= 4; });
        return true;
    });
    // The user stops the scan once every page's copy has begun. The reader may empty the feeder
    // while the second copy holds: a stop then would have the pages still waiting saved one after
    // the other, the oldest completed first, and the second copy would wait for a fourth that
    // cannot start beside it.
    onSleep = [](int64_t) {
        CScanEngineHostValues& h = DefaultScanEngineHost();
        if (praxssane::FeederEmpty() && copies.load() >= kSheets && !h.m_previewWaiting.load() &&
            !h.m_inScannerCall.load())
            h.m_scanning = 0;
    };
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_TRUE(held.load()) << "the copies of pages 2 to 4 did not run at once";
    const QStringList pages = WorkPagesAfter(since);
    ASSERT_EQ(pages.size(), kSheets);
    ASSERT_EQ(owner.rows.size(), size_t(kSheets));
    for (int i = 0; i < kSheets; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner.rows[size_t(i)].pageResult, 0);
        EXPECT_EQ(owner.rows[size_t(i)].filePath, SavedPath(i));
        EXPECT_EQ(ReadAll(SavedPath(i)), ReadAll(pages[i]));
        EXPECT_EQ(PageOf(SavedPath(i)).bits, 1);
    }
    for (const QString& f : SavedFiles())
        EXPECT_FALSE(CAtomicFileWriter::IsTemporaryName(f)) << "left behind: " << f.toStdString();
}

// Grey sheets read raw and stored uncompressed: the page file already holds what the converter
// would store for "NONE", so each page is written as the converter writes it, beside the reading,
// without running the converter; every stored file is the converter's file of its page, byte for
// byte.
TEST_F(SaneScanRoadOverlap, UncompressedGreyPagesAreStoredAsTheConverterWouldWithoutRunningIt) {
    DefaultScanEngineHost().m_settings.enableRawTransfer = 1;
    DefaultScanEngineHost().m_settings.tiffCompressionGray = 0; // "NONE"
    StandIn(0, 0, 0);
    const QString since = NewestWorkPage();
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_FALSE(QFileInfo::exists(tools + "/runs.txt")) << "the converter ran:\n"
                                                         << ReadAll(tools + "/runs.txt").toStdString();
    const QStringList pages = WorkPagesAfter(since);
    ASSERT_EQ(pages.size(), kSheets);
    ASSERT_EQ(owner.rows.size(), size_t(kSheets));
    const int fullWidth = int(kWidthMm / 25.4 * kResolution);
    for (int i = 0; i < kSheets; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner.rows[size_t(i)].pageResult, 0);
        EXPECT_EQ(owner.rows[size_t(i)].filePath, SavedPath(i));
        const TiffPage page = PageOf(SavedPath(i));
        EXPECT_EQ(page.width, uint32_t(fullWidth - (i + 1))) << "not sheet " << i + 1;
        EXPECT_EQ(page.compression, COMPRESSION_NONE);
        EXPECT_EQ(page.bits, 8);
        const QString alone = testenv::NewFolder("alone") + "/page.tif";
        ASSERT_EQ(testenv::RunTool(testenv::InstallDir() + "/tools/vl3conv", {pages[i], alone, "NONE", "60"}),
                  0);
        EXPECT_TRUE(ReadAll(SavedPath(i)) == ReadAll(alone));
    }
    for (const QString& f : SavedFiles())
        EXPECT_FALSE(CAtomicFileWriter::IsTemporaryName(f)) << "left behind: " << f.toStdString();
}
