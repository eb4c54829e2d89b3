// The scan road under faults: a full disk under the page file or under the save folder, a
// read-only save folder, a scanner that loses power while reading ahead, a jam and an edit that
// cannot be written back, with and without preview, into single-page TIFF, multipage TIFF and
// multipage PDF. Every page that was read whole and answered "save" ends up on disk in order, no
// file that was there before changes, the log rows name the files, and one message tells.
//
// The full and read-only volumes are real tmpfs mounts: each case runs again in a child process
// inside its own user and mount namespace. Where the kernel refuses namespaces the case runs here
// with the free-space and write-probe seams instead.

#include "PageFixture.h"
#include "PagePixels.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/TIFFUty.h"
#include "imaging/ImagingTypes.h"
#include "platform/StringTable.h"
#include "scanengine/CPageReader.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <map>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <tuple>

using namespace pagetest;

namespace {

constexpr const char* kChildVariable = "VELMORA_SCANROAD_NAMESPACE";

enum class Fault { BandWriteFull, SaveFull, ReadOnlyFolder, UnitAttention, Jam, WriteBackFails };
enum class Mode { PreviewReadAhead, PreviewOff };
enum class Output { SingleTiff, MultipageTiff, MultipagePdf };
using RoadCase = std::tuple<Fault, Mode, Output>;

const char* FaultName(Fault f) {
    static const char* names[] = {"BandWriteFull", "SaveFull", "ReadOnlyFolder",
                                  "UnitAttention", "Jam",      "WriteBackFails"};
    return names[int(f)];
}

bool InChild() {
    return qEnvironmentVariableIsSet(kChildVariable);
}

// Sheets that differ (their number of text lines), so that the page order shows.
std::vector<praxssim::SheetDescription> DistinctSheets(int count) {
    std::vector<praxssim::SheetDescription> list;
    for (int i = 0; i < count; ++i) {
        praxssim::SheetDescription s = A6Sheet();
        s.generate.textLines = 1 + 2 * i;
        s.generate.redMarks = i;
        list.push_back(s);
    }
    return list;
}

// Fills a volume until it refuses more, then gives `leave` bytes back (whole 4 KiB pages).
void FillVolume(const QString& folder, qint64 leave = 0) {
    QFile filler(folder + "/filler");
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(65536, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    const QByteArray small(512, 'x');
    while (filler.write(small) > 0 && filler.flush()) {
    }
    filler.close();
    if (leave > 0)
        filler.resize(std::max<qint64>(0, filler.size() - leave));
}

// Runs the current test again in a child process inside a new user and mount namespace. Empty
// when it ran (the child's result is then checked); why not, when it could not.
QString RunInNamespace(int* exitCode, QByteArray* output) {
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        return "unshare (util-linux) is not on PATH";
    QProcess probe;
    probe.start(unshare, {"-r", "-m", "true"});
    if (!probe.waitForFinished(testenv::kWaitDeadlineMs) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return "the kernel refuses user namespaces to this user";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare, {"-r", "-m", QCoreApplication::applicationFilePath(), filter});
    testenv::FinishProcess(child);
    *output = child.readAll();
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return QString();
}

// The volumes, the save folder's content and the saved pages of a road test.
class RoadFixture : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        RegisterPdfPageFormats();
        owner.multipageNames.fill("Plan");
    }
    void TearDown() override {
        SetFolderWritableProbeForTest({});
        CPageReader::SetWriteOverForTest(true);
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
        owner.doc.ClearMultipageGroups();
        PageTest::TearDown();
    }

    // A small tmpfs of its own on the folder (in the child only).
    bool MountSmallVolume(const QString& folder) {
        QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(folder);
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=16m") != 0) {
            ADD_FAILURE() << "tmpfs on " << folder.toStdString() << ": " << strerror(errno);
            return false;
        }
        m_mounts.push_back(folder);
        return true;
    }
    // The folder becomes read-only: a read-only bind mount on it.
    void MakeReadOnly(const QString& folder) {
        const QByteArray path = QFile::encodeName(folder);
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ADD_FAILURE() << "read-only bind on " << folder.toStdString() << ": " << strerror(errno);
            return;
        }
        m_mounts.push_back(folder);
    }

    // The whole content of the save folder, file by file.
    std::map<QString, QByteArray> Snapshot() const {
        std::map<QString, QByteArray> files;
        for (const QString& f : SavedFiles())
            files[f] = testenv::ReadFileBytes(saveFolder + "/" + f);
        return files;
    }

    // The saved pages in order: one file per page, or the pages of the multipage file.
    QStringList SavedPages(Output output) {
        QStringList pages;
        if (output == Output::SingleTiff) {
            for (const QString& f : SavedFiles())
                if (f.startsWith("page"))
                    pages << saveFolder + "/" + f;
            return pages;
        }
        const QString out = testenv::NewFolder("pages");
        if (output == Output::MultipageTiff) {
            if (!QFileInfo::exists(saveFolder + "/Plan.tif"))
                return pages;
            EXPECT_EQ(testenv::RunTool("tiffsplit", {saveFolder + "/Plan.tif", out + "/p"}), 0);
            for (const QString& f : QDir(out).entryList({"p*.tif"}, QDir::Files, QDir::Name))
                pages << out + "/" + f;
            return pages;
        }
        const QString pdf = saveFolder + "/Plan.pdf";
        if (!QFileInfo::exists(pdf))
            return pages;
        QByteArray check;
        EXPECT_EQ(testenv::RunTool("qpdf", {"--check", pdf}, &check), 0) << check.toStdString();
        testenv::RunTool("pdfimages", {"-tiff", pdf, out + "/img"});
        for (const QString& f : QDir(out).entryList({"img-*.tif"}, QDir::Files, QDir::Name))
            pages << out + "/" + f;
        return pages;
    }

    // Outside the child: runs the current test again in a child with real volumes and checks
    // its result (true), or says why it cannot (false: the seams stand in here).
    static bool RanInChild() {
        int code = 0;
        QByteArray out;
        const QString why = RunInNamespace(&code, &out);
        if (why.isEmpty()) {
            EXPECT_EQ(code, 0) << out.toStdString();
            EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
            return true;
        }
        std::printf("real volumes unavailable (%s): the seams stand in\n", why.toUtf8().constData());
        return false;
    }

    std::vector<QString> m_mounts;
};

class ScanRoadFaults : public RoadFixture, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ScanRoadFaults, EveryPageReadWholeAndAnsweredSaveIsKept) {
    const auto [fault, mode, output] = GetParam();
    const bool realVolumes = InChild();
    if (!realVolumes && RanInChild())
        return;

    const bool preview = mode == Mode::PreviewReadAhead;
    // A page written over an earlier page's work file needs no new room on the volume: the fault
    // is a page that needs a new file and finds none.
    if (fault == Fault::BandWriteFull)
        CPageReader::SetWriteOverForTest(false);
    owner.param.m_preview = preview ? 1 : 0;
    owner.param.m_multipage = output == Output::SingleTiff ? 0 : 1;
    owner.param.m_outputType = output == Output::MultipagePdf ? 1 : 0;
    const char* ext = output == Output::MultipagePdf ? ".pdf" : ".tif";
    // The volume goes under the log work folder: the scan makes its page folder on it.
    const QString workFolder = QDir::cleanPath(GetLogWorkRoot());
    if (realVolumes) {
        ASSERT_TRUE(MountSmallVolume(saveFolder));
        ASSERT_TRUE(MountSmallVolume(workFolder));
    }
    // A file of an earlier scan, which nothing may touch.
    ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + "/earlier.tif", "an earlier scan"));

    const auto sheets = DistinctSheets(5);
    std::vector<praxssim::SheetDescription> feed = sheets;
    if (fault == Fault::Jam)
        feed[2].faults.jamAtBand = 1;
    praxssim::SetRefillSheets(feed, true);
    praxssim::SetFeeder(feed);

    // The fault strikes at the third sheet: while page 1 waits and page 2 has been read ahead
    // (preview), or once page 2 has been saved (no preview, and the save faults).
    std::atomic<bool> fired{false};
    std::map<QString, QByteArray> atFault;
    auto strike = [&] {
        if (fired.exchange(true))
            return;
        switch (fault) {
        case Fault::BandWriteFull:
            // Room for a new page file's header, none for its first band.
            if (realVolumes)
                FillVolume(workFolder, 4096);
            else
                CTIFFUty::SetFreeSpaceProbe([](const QString&) -> uint64_t { return 0; });
            break;
        case Fault::SaveFull:
            if (realVolumes) {
                FillVolume(saveFolder);
            } else {
                const QString root = QDir::cleanPath(saveFolder);
                SetFreeSpaceQueryForTest([root](const QString& folder, quint64& bytes) {
                    struct statvfs v {};
                    if (QDir::cleanPath(folder).startsWith(root))
                        bytes = 0;
                    else if (::statvfs(QFile::encodeName(folder).constData(), &v) == 0)
                        bytes = quint64(v.f_bavail) * v.f_frsize;
                    else
                        return false;
                    return true;
                });
            }
            break;
        case Fault::ReadOnlyFolder:
            if (realVolumes) {
                MakeReadOnly(saveFolder);
            } else {
                const QString root = QDir::cleanPath(saveFolder);
                SetFolderWritableProbeForTest(
                    [root](const QString& folder) { return !QDir::cleanPath(folder).startsWith(root); });
            }
            break;
        case Fault::UnitAttention:
            praxssim::AddScriptedResult({"zscScanReady", 0, 1, ZSC_ERR_IIT_UNITATTENTION, 0});
            break;
        case Fault::WriteBackFails:
            owner.scripted.failWriteBacks = 1;
            break;
        case Fault::Jam:
            break;
        }
    };
    const bool readingFault = fault == Fault::BandWriteFull || fault == Fault::UnitAttention;
    const bool whileReadingAhead = preview && readingFault;
    if (whileReadingAhead) {
        onSleep = [&](int64_t) {
            if (owner.doc.m_readAheadCount.load() >= 1 && DefaultScanEngineHost().m_previewWaiting.load())
                strike();
        };
    } else if (readingFault) {
        // Sheet 2 has been read and its page goes to be saved (the saving side resets the
        // progress bar outside the scanner calls). Its log row may come only after sheet 3 has
        // been read, while the page is saved beside the reading.
        owner.onProgress = [&] {
            if (praxssim::CallCount("zscScan") >= 2 && !DefaultScanEngineHost().m_inScannerCall.load())
                strike();
        };
    } else {
        owner.onLogRow = [&] {
            if (owner.rows.size() == 1) { // the row of page 2 is being added
                if (fault == Fault::WriteBackFails) {
                    strike();
                    return;
                }
                atFault = Snapshot();
                strike();
            }
        };
    }
    if (fault == Fault::WriteBackFails)
        owner.param.m_autoDeskew = 1; // every page is edited, so every page is written back

    // Preview: page 1 is answered once the fault has done its work while it waited (reading has
    // stopped, or the jammed sheet has been passed), every later page at once.
    using Step = ScriptedPreview::Step;
    if (preview) {
        Step first{1, 1};
        // The user answers a while after reading stopped, as a person would.
        if (whileReadingAhead)
            owner.scripted.answerWhen = [polls = 0]() mutable {
                return DefaultScanEngineHost().m_scanning.load() == 0 && ++polls > 3;
            };
        else if (fault == Fault::Jam)
            first.afterReadAhead = 2; // pages 2 and 4
        owner.scripted.steps = {first};
        for (int i = 0; i < 8; ++i)
            owner.scripted.steps.push_back(Step{1, 0});
    }

    // A full volume refuses the pages whose files are written after it filled. With several
    // saves in flight, page 3's file may already be whole when page 2 completes: one save beside
    // the reading makes page 3 the first page written after the volume filled.
    if (fault == Fault::SaveFull)
        CScanPageSession::SetSavesInFlightForTest(1);
    const auto savesInFlight = qScopeGuard([] { CScanPageSession::SetSavesInFlightForTest(0); });

    std::vector<int> kept = {0, 1}; // the sheets expected on disk, in order
    int message = 0;
    switch (fault) {
    case Fault::BandWriteFull:
        message = 2021;
        break;
    case Fault::SaveFull:
    case Fault::ReadOnlyFolder:
        message = 2046;
        break;
    case Fault::UnitAttention:
        message = 1039;
        break;
    case Fault::Jam:
        message = 1035;
        kept = {0, 1, 3, 4};
        break;
    case Fault::WriteBackFails:
        message = 2003;
        if (preview)
            kept = {0, 1, 2, 3, 4}; // the page waits for another answer, and is saved then
        break;
    }
    testenv::ExpectBoxes({IDOK});
    RunScan();

    EXPECT_TRUE(fired.load() || fault == Fault::Jam) << "the fault never struck";
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{message}) << "one message ends the scan";
    if (message == 2046) {
        const QString text = testenv::Boxes()[0].request.text;
        EXPECT_TRUE(text.contains(saveFolder)) << text.toStdString();
        const QString page = output == Output::SingleTiff
                                 ? "page003.tif"
                                 : LoadResString(2025, QString("Plan") + ext, QStringLiteral("3"));
        EXPECT_TRUE(text.contains(page)) << text.toStdString();
    }

    // Every kept page is on disk, whole and in order.
    const QStringList pages = SavedPages(output);
    ASSERT_EQ(pages.size(), int(kept.size()));
    for (int i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        praxssim::Raster page;
        std::string error;
        ASSERT_TRUE(LoadPageRgb(pages[i], &page, &error)) << error;
        EXPECT_EQ(CompareWithSheet(page, sheets[size_t(kept[size_t(i)])], 0, 0.0), "");
    }
    // Nothing that was there before changed: the earlier scan's file, and what was saved before a
    // save fault.
    EXPECT_EQ(testenv::ReadFileBytes(saveFolder + "/earlier.tif"), QByteArray("an earlier scan"));
    if (fault == Fault::SaveFull || fault == Fault::ReadOnlyFolder) {
        std::map<QString, QByteArray> now = Snapshot();
        now.erase("filler");
        EXPECT_TRUE(now == atFault) << "a file saved before the fault changed";
    }
    // The log rows name the files: one saved row per kept page.
    ASSERT_EQ(owner.rows.size(), kept.size());
    for (size_t i = 0; i < owner.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner.rows[i].pageResult, 0);
        const QString file = output == Output::SingleTiff ? SavedPath(int(i)) : saveFolder + "/Plan" + ext;
        EXPECT_EQ(owner.rows[i].filePath, file);
    }
    if (fault == Fault::WriteBackFails && preview) {
        EXPECT_EQ(owner.scripted.shows, 6) << "the page whose edit was not written back was not asked again";
    }
    EXPECT_EQ(owner.sysMenu.back(), 0);
}

std::string RoadCaseName(const ::testing::TestParamInfo<RoadCase>& info) {
    static const char* modes[] = {"Preview", "NoPreview"};
    static const char* outputs[] = {"SingleTiff", "MultipageTiff", "MultipagePdf"};
    return std::string(FaultName(std::get<0>(info.param))) + "_" + modes[int(std::get<1>(info.param))] + "_" +
           outputs[int(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Road, ScanRoadFaults,
    ::testing::Combine(::testing::Values(Fault::BandWriteFull, Fault::SaveFull, Fault::ReadOnlyFolder,
                                         Fault::UnitAttention, Fault::Jam, Fault::WriteBackFails),
                       ::testing::Values(Mode::PreviewReadAhead, Mode::PreviewOff),
                       ::testing::Values(Output::SingleTiff, Output::MultipageTiff, Output::MultipagePdf)),
    RoadCaseName);

// Grey and colour pages into a multipage TIFF whose pages are stored otherwise than the scanned
// pages (PackBits work pages, JPEG in the file) while the save folder fills: the folder is full,
// or has room for one more work page but not for a copy of the file. Each page goes into the
// file in place while it fits; the first that does not ends the scan with one message, and the
// file holds every page before it.
enum class Room { None, OneWorkPage };
using DeepCase = std::tuple<int, Room>; // colour mode (2 grey, 3 colour), room left

class ScanRoadFaultsDeepTiff : public RoadFixture, public ::testing::WithParamInterface<DeepCase> {
protected:
    void TearDown() override {
        SetSaveFormatChooser({});
        RoadFixture::TearDown();
    }
};

TEST_P(ScanRoadFaultsDeepTiff, FullFolderGivesOneMessageAndEndsTheScan) {
    const auto [colourMode, room] = GetParam();
    const bool realVolumes = InChild();
    if (!realVolumes && RanInChild())
        return;
    owner.param.m_colorMode = colourMode;
    owner.param.m_multipage = 1;
    owner.param.m_outputType = 0;
    // Pages come uncompressed and are kept in PackBits while they are worked on; the file
    // stores its grey and colour pages in JPEG.
    DefaultScanEngineHost().m_settings.enableRawTransfer = 1;
    DefaultScanEngineHost().m_settings.tiffCompressionGray = 1;
    SetSaveFormatChooser([](const QString&, int bpp, bool) { return bpp == 1 ? FmtTiffFax4 : FmtTiffJpeg; });
    if (realVolumes) {
        ASSERT_TRUE(MountSmallVolume(saveFolder));
    }
    ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + "/earlier.tif", "an earlier scan"));

    // A JPEG page takes a few percent of its work page: a file larger than a work page and the
    // room of one more work page hold dozens of pages.
    const int kSheets = room == Room::None ? 5 : 250;
    std::vector<praxssim::SheetDescription> sheets;
    for (int i = 0; i < kSheets; ++i) {
        praxssim::SheetDescription sheet = A6Sheet();
        sheet.generate.textLines = 1 + 2 * (i % 12);
        sheet.generate.redMarks = i % 5;
        sheets.push_back(sheet);
    }
    praxssim::SetRefillSheets(sheets, true);
    praxssim::SetFeeder(sheets);
    // A row of the name list for every sheet, and one more.
    while (owner.names.size() <= kSheets) {
        owner.names.append(QStringLiteral("page%1").arg(owner.names.size() + 1, 3, 10, QLatin1Char('0')));
        owner.multipageNames.append(QStringLiteral("Plan"));
    }
    owner.param.m_nameCount = kSheets + 1;

    // The folder fills once page 2 is in the file; with room for one work page left, once the
    // file has grown larger than a work page (a copy of the file would not fit any more).
    std::map<QString, QByteArray> atFault;
    qint64 left = -1;
    owner.onLogRow = [&] {
        const qint64 workPage = QFileInfo(NewestWorkPage()).size();
        if (left >= 0 || owner.rows.empty() ||
            (room == Room::OneWorkPage && QFileInfo(saveFolder + "/Plan.tif").size() <= workPage))
            return;
        atFault = Snapshot();
        left = room == Room::None ? 0 : workPage + 4096;
        if (realVolumes) {
            FillVolume(saveFolder, left);
        } else {
            // What the folder's files grow by from here takes up the room left.
            const QString root = QDir::cleanPath(saveFolder);
            auto used = [root] {
                qint64 sum = 0;
                for (const QFileInfo& f : QDir(root).entryInfoList(QDir::Files))
                    sum += f.size();
                return sum;
            };
            const qint64 usedAtFault = used();
            SetFreeSpaceQueryForTest([root, used, usedAtFault, left](const QString& folder, quint64& bytes) {
                struct statvfs v {};
                if (QDir::cleanPath(folder).startsWith(root))
                    bytes = quint64(std::max<qint64>(0, left - (used() - usedAtFault)));
                else if (::statvfs(QFile::encodeName(folder).constData(), &v) == 0)
                    bytes = quint64(v.f_bavail) * v.f_frsize;
                else
                    return false;
                return true;
            });
        }
    };
    testenv::AnswerAllBoxes(IDOK);
    RunScan();

    ASSERT_GE(left, 0) << "the folder was never filled";
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2046}) << "one message ends the scan";
    const QStringList pages = SavedPages(Output::MultipageTiff);
    ASSERT_GE(pages.size(), 2);
    ASSERT_LT(pages.size(), kSheets) << "the folder never filled";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(saveFolder)) << text.toStdString();
    EXPECT_TRUE(text.contains(LoadResString(2025, "Plan.tif", QString::number(pages.size() + 1))))
        << text.toStdString();
    // No sheet was read after the page that did not fit.
    EXPECT_EQ(praxssim::SheetsInFeeder(), kSheets - pages.size() - 1);

    for (int i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        praxssim::Raster page;
        std::string error;
        ASSERT_TRUE(LoadPageRgb(pages[i], &page, &error)) << error;
        EXPECT_EQ(CompareWithSheet(page, sheets[size_t(i)], colourMode, 8.0), "");
    }
    ASSERT_EQ(owner.rows.size(), size_t(pages.size()));
    for (const auto& row : owner.rows) {
        EXPECT_EQ(row.pageResult, 0);
        EXPECT_EQ(row.filePath, saveFolder + "/Plan.tif");
    }
    // The earlier scan's file is untouched, and of the multipage file the pages stored before the
    // folder filled stayed where they were: the file only grew after them.
    EXPECT_EQ(testenv::ReadFileBytes(saveFolder + "/earlier.tif"), QByteArray("an earlier scan"));
    const QByteArray before = atFault[QStringLiteral("Plan.tif")];
    const QByteArray now = testenv::ReadFileBytes(saveFolder + "/Plan.tif");
    ASSERT_FALSE(before.isEmpty());
    ASSERT_GE(now.size(), before.size());
    int changed = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        changed += before[i] != now[i];
    EXPECT_LE(changed, 4) << "the pages already in the file were written again";
    EXPECT_EQ(owner.sysMenu.back(), 0);
}

std::string DeepCaseName(const ::testing::TestParamInfo<DeepCase>& info) {
    return std::string(std::get<0>(info.param) == 2 ? "Grey" : "Colour") +
           (std::get<1>(info.param) == Room::None ? "_Full" : "_RoomForOneWorkPage");
}

INSTANTIATE_TEST_SUITE_P(Deep, ScanRoadFaultsDeepTiff,
                         ::testing::Combine(::testing::Values(2, 3),
                                            ::testing::Values(Room::None, Room::OneWorkPage)),
                         DeepCaseName);

// The user's stop while the scanner transfers a sheet (the view takes it during a transfer): that
// sheet is saved and no further sheet is read.
using ScanRoadFaultsStop = PageTest;

TEST_F(ScanRoadFaultsStop, StopDuringATransferSavesTheSheetInHandAndEndsThere) {
    const auto sheets = DistinctSheets(40);
    praxssim::SetRefillSheets(sheets, true);
    praxssim::SetFeeder(sheets);
    bool stopped = false;
    // The reading of sheet 6 has begun (its progress bar is reset inside the transfer). Pages
    // before it may still be being saved.
    owner.onProgress = [&] {
        CScanEngineHostValues& h = DefaultScanEngineHost();
        if (!stopped && praxssim::CallCount("zscScan") == 6 && h.m_inScannerCall.load()) {
            stopped = true;
            h.m_scanning = 0;
        }
    };
    RunScan();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(testenv::BoxIds().empty());
    ASSERT_EQ(owner.rows.size(), 6u) << "the sheet in hand was not saved, or the scan went on";
    EXPECT_EQ(SavedFiles().size(), 6);
    EXPECT_EQ(praxssim::SheetsInFeeder(), 34);
}

// A split name that a later row of the name list holds is not taken: the pages of two documents
// never share a file.
using ScanRoadFaultsSplit = PageTest;

TEST_F(ScanRoadFaultsSplit, SplitSkipsANameTheNameListHolds) {
    owner.param.m_multipage = 1;
    owner.multipageNames.fill("Plan");
    owner.multipageNames[2] = "Plan-01";
    const auto sheets = DistinctSheets(3);
    praxssim::SetRefillSheets(sheets, true);
    praxssim::SetFeeder(sheets);
    CScanPageSession::SetMultipageSplitLimitForTest(1);
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2024});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.endsWith("Plan-02"));
    EXPECT_EQ(SavedFiles(), QStringList({"Plan-01.tif", "Plan-02.tif", "Plan.tif"}));
    for (const char* name : {"Plan", "Plan-01", "Plan-02"})
        EXPECT_EQ(GetImagePageCount(saveFolder + "/" + name + ".tif"), 1) << name;
    EXPECT_EQ(owner.multipageNames[1], "Plan-02");
    EXPECT_EQ(owner.multipageNames[2], "Plan-01");
}

} // namespace

namespace {

// "Overwrite?" answered Yes, then the write fails: the old file stays byte for byte.
using ScanRoadFaultsOverwrite = PageTest;

TEST_F(ScanRoadFaultsOverwrite, FailedWriteAfterYesKeepsTheOldFile) {
    ASSERT_TRUE(testenv::WriteFileBytes(SavedPath(0), "the earlier page"));
    SetCopyWriteHookForTest([](const QString&, qint64) { return false; }); // every write of the copy fails
    testenv::ExpectBoxes({IDYES, IDOK});
    RunScan();
    SetCopyWriteHookForTest(nullptr);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{2120, 2021}));
    EXPECT_EQ(testenv::ReadFileBytes(SavedPath(0)), QByteArray("the earlier page"));
    EXPECT_EQ(SavedFiles(), QStringList{"page001.tif"}) << "a staged file was left beside the target";
    EXPECT_TRUE(owner.rows.empty());
}

} // namespace
