// Grey sheets from a real SANE device (the `test` backend of the installed libsane) into single-page
// TIFF files: each page's converter runs while the next sheet is read. The converter here is a
// stand-in that notes each run and then runs the real one; a run waits until the next sheet's page
// file has appeared, so a page converted only after the next sheet was read would be seen. Sheets
// are told apart by the pixels they lose at their lines' ends (ppl-loss = their number).

#include "PageFixture.h"

#include "base/DiskUtils.h"
#include "formats/FormatSettings.h"
#include "platform/AtomicFileWriter.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/ScanEngineHost.h"
#include "support/SaneTestBackend.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <tiffio.h>

using namespace pagetest;

namespace {

constexpr int kResolution = 100;
constexpr int kWidthMm = 105, kLengthMm = 148;
constexpr int kSheets = 10;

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
        // The session waits for paper once the feeder is empty; the user stops it then.
        autoStop = false;
        onSleep = [this](int64_t) {
            CScanEngineHostValues& h = DefaultScanEngineHost();
            if (praxssane::FeederEmpty() && !h.m_previewWaiting.load() && !h.m_inScannerCall.load())
                h.m_scanning = 0;
        };
    }
    void TearDown() override {
        praxssane::ClearBackendOptions();
        sanetest::DriveDevice("");
        PageTest::TearDown();
    }

    // The stand-in converter: run n notes "n <source>" in runs.txt, fails with `failWith` when n
    // is `failRun`, waits (for the first `waitRuns` runs) until a later page file is in the work
    // folder and notes whether it came, then runs the real converter. `before` runs first.
    void StandIn(int failRun = 0, int failWith = 0, int waitRuns = kSheets - 1, const QString& before = {}) {
        QFile script(tools + "/vl3conv");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral(R"(#!/bin/bash
t='%1'
n=$(( $(cat "$t/count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$t/count"
echo "$n $1" >> "$t/runs.txt"
%2
[ $n = %3 ] && exit %4
if [ $n -le %5 ]; then
  dir=$(dirname "$1"); seen=no
  for i in $(seq 1200); do
    for f in "$dir"/vl*; do
      [[ "$f" > "$1" && "$f" != "$1"* ]] && seen=yes
    done
    [ $seen = yes ] && break
    sleep 0.05
  done
  echo "$n $seen" >> "$t/overlap.txt"
fi
exec '%6' "$@"
)")
                         .arg(tools, before)
                         .arg(failRun)
                         .arg(failWith)
                         .arg(waitRuns)
                         .arg(testenv::InstallDir() + "/tools/vl3conv")
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        CFormatSettings f = GetFormatSettings();
        f.toolsFolder = tools;
        SetFormatSettings(f);
    }
    QStringList Lines(const char* file) const {
        return QString::fromUtf8(ReadAll(tools + "/" + file)).split('\n', Qt::SkipEmptyParts);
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
            EXPECT_EQ(page.width, uint32_t(fullWidth - sheets[i])) << "not sheet " << sheets[i];
            EXPECT_NEAR(int(page.height), int(kLengthMm / 25.4 * kResolution), 1);
            EXPECT_EQ(page.compression, COMPRESSION_JPEG);
            EXPECT_EQ(page.bits, 8);
        }
        EXPECT_FALSE(QFileInfo::exists(SavedPath(int(sheets.size()))));
        for (const QString& f : SavedFiles())
            EXPECT_FALSE(CAtomicFileWriter::IsTemporaryName(f)) << "left behind: " << f.toStdString();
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
    } cases[] = {
        {"converter cannot write page 3", 3, 3, nullptr, 2021, {1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {"converter out of memory on page 3", 3, 1, nullptr, 2020, {1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {"sheet 4 fails while page 3 is converted",
         0,
         0,
         "SANE_STATUS_IO_ERROR",
         1037,
         {1, 2, 3, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        owner.rows.clear();
        owner.shownRows.clear();
        if (c.readFault)
            praxssane::SetBackendOption("read-return-value", c.readFault, 4, 4);
        StandIn(c.failRun, c.failWith, 0);
        testenv::ExpectBoxes({IDOK});
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box}) << "one message";
        ExpectSavedSheets(c.sheets);
        TearDown();
    }
}

TEST_F(SaneScanRoadOverlap, StopWhilePageThreeIsConvertedKeepsItAndReadsNoMore) {
    // Sheet 4 comes slowly, so the stop finds it in transfer; page 3's converter holds on until
    // the stop has been given.
    praxssane::SetBackendOption("read-limit", "yes", 4, 4);
    praxssane::SetBackendOption("read-limit-size", "1000", 4, 4);
    praxssane::SetBackendOption("read-delay", "yes", 4, 4);
    praxssane::SetBackendOption("read-delay-duration", "200000", 4, 4);
    const QString converting = tools + "/converting3", released = tools + "/released";
    StandIn(0, 0, 0,
            QStringLiteral("if [ $n = 3 ]; then touch '%1'; for i in $(seq 1200); do [ -e '%2' ] && break; "
                           "sleep 0.05; done; fi")
                .arg(converting, released));
    // The user's stop, on the UI thread, once page 3's converter runs.
    bool stopped = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!stopped && QFileInfo::exists(converting)) {
            stopped = true;
            DefaultScanEngineHost().m_scanning = 0;
            QFile(released).open(QIODevice::WriteOnly);
        }
    });
    user.start(10);
    RunScan();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(testenv::BoxIds().empty());
    ExpectSavedSheets({1, 2, 3});
    EXPECT_EQ(praxssane::SheetsStarted(), 4) << "a sheet after the stop was started";
}

TEST_F(SaneScanRoadOverlap, FolderFullWhenPageThreeIsCompletedEndsTheScanAfterPageTwo) {
    // Page 3's converter fails because the save folder has filled up meanwhile: the scan ends
    // with the one message, and sheet 4, read while page 3 was converted, is not saved.
    const QString full = tools + "/full";
    StandIn(3, 3, 0, QStringLiteral("[ $n = 3 ] && touch '%1'").arg(full));
    const QString root = QDir::cleanPath(saveFolder);
    SetFreeSpaceQueryForTest([root, full](const QString& folder, quint64& bytes) {
        const bool filled = QDir::cleanPath(folder).startsWith(root) && QFileInfo::exists(full);
        bytes = filled ? 0 : quint64(1) << 40;
        return true;
    });
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2046}) << "one message";
    ExpectSavedSheets({1, 2});
    EXPECT_LE(praxssane::SheetsStarted(), 5) << "the scan went on after the full folder";
}
