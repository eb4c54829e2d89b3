// The hand-over of a read page on its own: page files the test made are handed over by a small
// host in place of the scan session, to the recording owner and scripted preview of the page
// tests, and the real saver writes the accepted pages into their targets. The sheets read ahead
// while a page waits for its answer are page files too, read into the page in hand as the
// reading does.

#include "PageFixture.h"

#include "formats/FormatSettings.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "scanengine/CPageHandOver.h"
#include "scanengine/CPageSaver.h"
#include "scanengine/CPageTextWriter.h"
#include "scanengine/PageHandOverHost.h"
#include "scanengine/PageSaverHost.h"
#include "scanengine/PageTextHost.h"
#include "scanengine/ScanEngineHost.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <deque>

using namespace pagetest;

namespace {

using Step = ScriptedPreview::Step;

// A sheet as its reading leaves it: its page file, the geometry the scanner gave and its row's
// note.
struct HandOverSheet {
    QString file;
    getWindowParamRec geometry{};
    QString note;
};

// The session's side: the page in hand is the test's, the owner and its preview are called at
// once (the test runs on the UI thread), the accepted pages go through the real saver into
// <save folder>/<name of the row>.tif, and the scanner's sheets come from `feeder`. The test's
// pages need no rotation or size correction and go into single-page files.
class HandOverHostStandIn final : public PageHandOverHost, private PageSaverHost, private PageTextHost {
public:
    HandOverHostStandIn(RecordingOwner& owner, enginetest::TestClock& clock, QString saveFolder)
        : owner(owner), clock(clock), saveFolder(std::move(saveFolder)) {
        settings.converterTimeoutMs = testenv::kWaitDeadlineMs;
        // As the session takes them when it starts.
        saver.Configure(settings.converterTimeoutMs, settings.tiffCompressionGray, settings.jpegQuality,
                        settings.tiffByteOrderIntel != 0);
    }
    ~HandOverHostStandIn() override {
        saver.StopSavesInFlight();
        DropReadAhead();
    }

    // The sheet becomes the page in hand, as its reading leaves it.
    void ReadIntoPageInHand(const HandOverSheet& sheet) {
        page.fate.Reading();
        page.fileName = sheet.file;
        page.geometry = sheet.geometry;
        page.note = sheet.note;
        page.pageWidth = sheet.geometry.width;
        page.pageLines = sheet.geometry.lines;
        page.widthTenthMm = sheet.geometry.windowWidth;
        page.lengthTenthMm = sheet.geometry.windowLength;
    }

    // ---- the page in hand ----
    PageInHandFields PageInHand() override {
        return {page.fileName,     page.geometry,      page.pageWidth,     page.pageLines,
                page.widthTenthMm, page.lengthTenthMm, page.pageRotation,  page.sizeCorrected,
                sizeCorrections,   page.deskewText,    page.despeckleText, page.hotFolderResult,
                page.note,         page.lastPageMark};
    }
    void KeepPageInHand(PageInHandState& state) const override { state = page; }
    const CPageFate& Fate() const override { return page.fate; }
    void PageRead() override { page.fate.Read(); }
    void PageConfirmed() override { page.fate.Confirmed(); }
    void PageSaved() override { page.fate.Saved(); }
    void PageWaitsForText() override { page.fate.WaitingForText(); }
    void PageInItsFile() override { page.fate.InFile(); }
    void PageFileDone() override { filesDone << page.fileName; }
    void PageToScanAgain() override { page.fate.ScanAgain(); }
    void PageRescanRefused() override { page.fate.RescanRefused(); }
    void PageNotSaved() override { page.fate.NotSaved(); }
    void PageStopped() override { page.fate.Stopped(); }
    void PutBackFate(const CPageFate& kept) override { page.fate = kept; }
    int RotationBySize() const override { return 0; }
    int CorrectSize() override { return 0; }
    void StorePageSettings() override { ++storedSettings; }

    // ---- the scan ----
    CScanParam& Param() override { return owner.param; }
    const CScanParam* PageParam() const override { return &owner.param; }
    ScanOwnerKind OwnerKind() const override { return owner.kind; }
    bool IsScanView() const override {
        return owner.kind == ScanOwnerKind::SettingsView || owner.kind == ScanOwnerKind::ColourCopyView;
    }
    int NameListRowCount() const override { return owner.param.m_nameCount; }
    const ScanEngineSettings& Settings() const override { return settings; }
    bool ScanRuns() const override { return scanning; }
    void EndScan() override {
        scanning = false;
        endedBySession = true;
    }
    void EndScanAfterThisPage() override { EndScan(); }
    void NamesUsedUp() override { namesUsedUp = true; }
    SessionClock& Clock() override { return clock; }
    bool PerformanceTest() const override { return false; }
    void LogPreviewTiming() override {}
    QString SaveTarget(int rowsAhead) override {
        return saveFolder + QLatin1Char('/') + owner.NameListText(owner.param.m_currentIndex + rowsAhead, 1) +
               owner.param.GetOutputExtension();
    }

    // ---- the owner and its preview ----
    void CallOwner(const std::function<void(ScanOwner&)>& f) override { f(owner); }
    void CallPreview(const std::function<void(PreviewHost&)>& f) override {
        if (PreviewHost* p = owner.Preview())
            f(*p);
    }
    bool HasPreview() const override { return owner.hasPreview; }
    bool PreviewShown() override { return owner.hasPreview && owner.scripted.IsPreviewVisible(); }
    PreviewAnswer& Answer() override { return owner.scripted.answer; }
    void SetPreviewWaiting(bool waiting) override { previewWaiting = waiting; }
    void ShowStatus(int stringId) override { owner.ShowStatusText(stringId, 0); }
    int ShowBox(int stringId, unsigned flags) override { return AppMessageBoxId(stringId, flags); }

    // ---- the saved page's files ----
    int AppendToMultipage() override { return 1; }
    void CopyOutputs() override { outputs.append(page.fileName); }
    const CHeldFile* MultipageTarget() const override { return nullptr; }

    // ---- the other parts of the page road ----
    CPageSaver& Saver() override { return saver; }
    CPageTextWriter& TextWriter() override { return text; }
    bool DecodePageStream() override { return true; }
    void DiscardPageStream() override {}
    void ReadAheadWhileWaiting(int& keepReading) override {
        if (feeder.empty()) {
            keepReading = 0; // no sheet waits in the feeder
            return;
        }
        ReadIntoPageInHand(feeder.front());
        feeder.pop_front();
        CPageReader::ReadAheadPage ahead;
        ahead.fileName = page.fileName;
        ahead.geometry = page.geometry;
        ahead.note = page.note;
        ahead.param = std::make_unique<CScanParam>(owner.param);
        readAhead.push_back(std::move(ahead));
        owner.doc.m_readAheadCount.store(int(readAhead.size()));
    }
    bool ReadingFailed() const override { return false; }
    void TellReadingStopped() override {}
    bool HasReadAhead() const override { return !readAhead.empty(); }
    CPageReader::ReadAheadPage TakeReadAhead() override {
        CPageReader::ReadAheadPage taken = std::move(readAhead.front());
        readAhead.pop_front();
        owner.doc.m_readAheadCount.store(int(readAhead.size()));
        return taken;
    }
    void DropReadAhead() override {
        for (const CPageReader::ReadAheadPage& p : readAhead)
            QFile::remove(p.fileName);
        readAhead.clear();
        owner.doc.m_readAheadCount.store(0);
    }

    // ---- the sheet read again ----
    void NoteScannerCall(bool inCall) override { inScannerCall = inCall; }
    bool RescanAccepted() override { return rescanAccepted; }
    bool ReadSheetAgain() override {
        if (feeder.empty())
            return false;
        ReadIntoPageInHand(feeder.front());
        feeder.pop_front();
        return true;
    }

    RecordingOwner& owner;
    enginetest::TestClock& clock;
    QString saveFolder;
    ScanEngineSettings settings;
    PageInHandState page;
    int sizeCorrections[4] = {};
    std::deque<HandOverSheet> feeder; // the sheets the scanner reads next
    std::deque<CPageReader::ReadAheadPage> readAhead;
    QStringList outputs;   // the page files whose outputs were made
    QStringList filesDone; // the page files handed over whole, free to be written over
    bool scanning = true, endedBySession = false, namesUsedUp = false;
    bool previewWaiting = false, inScannerCall = false, rescanAccepted = true;
    int storedSettings = 0;

private:
    // ---- what the saver needs beyond the hand-over's (PageSaverHost) ----
    QString PageFile() const override { return page.fileName; }
    void SwapPageInHand(PageInHandState& state) override { std::swap(state, page); }
    void PageLost(CPageFate::Loss why) override { page.fate.Lost(why); }
    void PageDeclined() override { handOver.HandOverDeclinedPage(); }
    void HandOverSavedPage() override { handOver.HandOverSavedPage(); }
    bool PageStreamWaits() const override { return false; }
    QString TakePageStream() override { return {}; }
    quint64 PageFileBytes() const override { return quint64(QFileInfo(page.fileName).size()); }
    void TextQueueBeforeSave() override { text.ForgetTicket(); }
    bool QueuedForText(const QString&) override { return false; }
    CScanPrefDoc* Document() override { return &owner.doc; }
    void StartSaveTiming() override {}
    void LogSaveTiming() override {}
    bool EndedBySession() const override { return endedBySession; }
    void SetEndedBySession(bool ended) override { endedBySession = ended; }
    bool NoRoomTold() const override { return false; }
    bool NoRoomInFolder(const QString&, quint64) override { return false; }
    void StopForNoRoom(const QString&, const QString&) override { EndScan(); }
    bool OwnerHasCheckinJob() override { return owner.HasCheckinJob(); }
    void ResetProgress() override { owner.SetProgressPos(0); }
    void DisposePreview() override {
        CallPreview([](PreviewHost& v) { v.DisposePreview(); });
    }

    // ---- the text queue's writes (PageTextHost): the test's pages never wait for their text ----
    bool PagesMayWaitForText() const override { return false; }
    bool OwnerGone() const override { return false; }
    void ShowWaitingForText(bool) override {}
    bool ShowTextQueueProgress(int, int) override { return true; }
    void NoteRowText(int, int, const QString&) override {}
    bool AppendToMultipage(const QString&, const QString&) override { return false; }
    bool WritePagePdf(const QString&, const QString&) override { return false; }
    bool PdfPageUnreadable() const override { return false; }
    void HoldInPlaceOfGuard(const QString& target) override { saver.HoldInPlaceOfGuard(target); }

public:
    CPageTextWriter text{*this};
    CPageSaver saver{*this};
    CPageHandOver handOver{*this};
};

class EnginePageHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::PlainParams(owner.param);
        owner.param.m_preview = 0;
        owner.param.m_autoDeskew = 0;
        owner.param.m_despeckle = 0;
        owner.param.m_multipage = 0;
        owner.param.m_saveToSubfolder = 0;
        owner.param.m_nameCount = 20;
        clock.onSleep = [this](int64_t) { owner.scripted.Poll(); };
        m_pages = testenv::NewFolder("pages");
        UseConverterIn(testenv::InstallDir() + "/tools");
        NewScan();
    }
    void TearDown() override {
        host.reset();
        UseConverterIn(testenv::InstallDir() + "/tools");
    }
    static void UseConverterIn(const QString& tools) {
        CFormatSettings f = GetFormatSettings();
        f.toolsFolder = tools;
        SetFormatSettings(f);
    }
    // A new scan into a new save folder, from the first name row, with what the owner recorded
    // forgotten.
    void NewScan() {
        host.reset();
        owner.rows.clear();
        owner.shownRows.clear();
        owner.statuses.clear();
        owner.scripted.calls.clear();
        owner.scripted.shows = 0;
        owner.param.m_currentIndex = 0;
        saveFolder = testenv::NewFolder("saved");
        CopyToFixed(owner.param.m_saveFolder, saveFolder);
        testenv::ClearBoxes();
        host = std::make_unique<HandOverHostStandIn>(owner, clock, saveFolder);
    }
    // A sheet read into a page file of its own: each is of another size and has another note.
    HandOverSheet Sheet(fixtures::Kind kind = fixtures::Kind::Bilevel) {
        ++m_made;
        const int width = 320 + 16 * m_made, lines = 240 + 8 * m_made;
        HandOverSheet s;
        s.file = m_pages + QStringLiteral("/vl%1.tif").arg(m_made);
        EXPECT_TRUE(fixtures::WriteTiff(s.file, {fixtures::MakePage(kind, width, lines, 1, m_made)}));
        const int bits = kind == fixtures::Kind::Bilevel ? 1 : kind == fixtures::Kind::Rgb ? 24 : 8;
        s.geometry = {width, lines, width, lines, 200, bits};
        s.note = QStringLiteral("sheet %1").arg(m_made);
        return s;
    }
    // Hands the sheet over as the session does once it is read.
    int HandOver(const HandOverSheet& sheet) {
        host->ReadIntoPageInHand(sheet);
        host->PageRead();
        return host->handOver.PostPage();
    }
    // The saves still running beside the reading are completed, as at the session's end.
    void FinishScan() { host->saver.CompleteOverlappedSaves(true); }
    QString SavedPath(int row) const { return saveFolder + "/" + owner.names[row] + ".tif"; }
    QStringList SavedFiles() const { return QDir(saveFolder).entryList(QDir::Files, QDir::Name); }
    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    RecordingOwner owner;
    enginetest::TestClock clock;
    QString saveFolder;
    std::unique_ptr<HandOverHostStandIn> host;

private:
    QString m_pages;
    int m_made = 0;
};

} // namespace

// The page shown stays the page in hand while the following sheets are read ahead into it: its
// file, row and note are its own, and the pages read ahead follow with theirs.
TEST_F(EnginePageHandOver, ScanAgainWithSheetsReadAheadIsRefusedAndAskedAgain) {
    owner.param.m_preview = 1;
    const std::vector<HandOverSheet> sheets = {Sheet(), Sheet(), Sheet()};
    host->feeder = {sheets[1], sheets[2]};
    owner.scripted.steps = {Step{2, 2}, Step{1, 0}, Step{1, 0}, Step{1, 0}};
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(HandOver(sheets[0]), 1);
    host->handOver.DrainReadAhead();
    FinishScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2041});
    EXPECT_EQ(owner.scripted.shows, 4) << "page 1 twice, then the two pages read ahead";
    EXPECT_EQ(SavedFiles(), (QStringList{"page001.tif", "page002.tif", "page003.tif"}));
    ASSERT_EQ(owner.rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(SavedPath(i)), Bytes(sheets[i].file));
        EXPECT_EQ(owner.rows[i].pageResult, 0);
        EXPECT_EQ(owner.rows[i].geometry[0], sheets[i].geometry.width);
        EXPECT_EQ(owner.rows[i].geometry[1], sheets[i].geometry.lines);
        EXPECT_EQ(owner.rows[i].note, sheets[i].note);
    }
    EXPECT_FALSE(host->HasReadAhead());
    EXPECT_EQ(owner.doc.m_readAheadCount.load(), 0);
}

TEST_F(EnginePageHandOver, DoNotSaveKeepsTheRowAndWritesNoLogRow) {
    owner.param.m_preview = 1;
    owner.scripted.steps = {Step{4, 0}, Step{1, 0}};
    const HandOverSheet declined = Sheet(), kept = Sheet();
    EXPECT_EQ(HandOver(declined), 1);
    EXPECT_EQ(HandOver(kept), 1);
    FinishScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(SavedFiles(), QStringList{"page001.tif"});
    EXPECT_EQ(Bytes(SavedPath(0)), Bytes(kept.file)) << "the page not to be saved took the row";
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(owner.rows[0].pageResult, 0);
    EXPECT_EQ(owner.shownRows, (std::vector<int>{0, 1}));
}

TEST_F(EnginePageHandOver, NameSavedEarlierInTheSessionIsRefusedWith2519) {
    owner.param.m_preview = 1;
    owner.names[1] = owner.names[0];
    owner.scripted.steps = {Step{1, 0}, Step{1, 0}, Step{4, 0}};
    testenv::ExpectBoxes({IDOK});
    const HandOverSheet first = Sheet();
    HandOver(first);
    HandOver(Sheet());
    FinishScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2519});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(SavedPath(0)));
    EXPECT_EQ(owner.scripted.shows, 3);
    EXPECT_EQ(SavedFiles(), QStringList{"page001.tif"});
    EXPECT_EQ(Bytes(SavedPath(0)), Bytes(first.file)) << "the page saved first was replaced";
    EXPECT_EQ(owner.rows.size(), 1u);
}

TEST_F(EnginePageHandOver, ExistingTargetDeclinedIsNotSavedAndTheNextRowFollows) {
    {
        QFile f(SavedPath(0));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier page");
    }
    testenv::ExpectBoxes({IDNO});
    HandOver(Sheet());
    FinishScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2120});
    EXPECT_EQ(Bytes(SavedPath(0)), QByteArray("earlier page"));
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(owner.rows[0].pageResult, 4);
    EXPECT_EQ(owner.shownRows, std::vector<int>{1});
    EXPECT_TRUE(host->outputs.isEmpty()) << "a page not saved was printed or copied";
}

TEST_F(EnginePageHandOver, WithoutPreviewOrCorrectionThePageIsSavedUnshown) {
    const HandOverSheet sheet = Sheet();
    HandOver(sheet);
    FinishScan();
    EXPECT_EQ(owner.scripted.shows, 0);
    EXPECT_EQ(std::count(owner.scripted.calls.begin(), owner.scripted.calls.end(), "PreparePreview"), 0);
    EXPECT_NE(std::find(owner.statuses.begin(), owner.statuses.end(), 61295), owner.statuses.end());
    EXPECT_EQ(SavedFiles(), QStringList{"page001.tif"});
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(owner.rows[0].deskewText, QStringLiteral("なし"));
    EXPECT_EQ(owner.rows[0].despeckleText, QStringLiteral("なし"));
    EXPECT_EQ(host->outputs, QStringList{sheet.file});
}

// A page's work file may be written over by a later page only once the page is handed over whole,
// and never once the preview has held a page of the session (it may read its file again).
TEST_F(EnginePageHandOver, WorkFilesAreFreedAfterTheirHandOverAndNotOnceThePreviewHadAPage) {
    struct Case {
        const char* name;
        bool autoDeskew;   // every page goes through the preview for its correction
        bool targetExists; // the first page's target is there and the user keeps it
        int freed;         // of the saved pages' files, the first n are told free, in page order
    } cases[] = {
        {"saved unshown", false, false, 2},
        {"corrected in the preview", true, false, 0},
        {"first page declined", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewScan();
        owner.param.m_autoDeskew = c.autoDeskew ? 1 : 0;
        if (c.targetExists) {
            QFile f(SavedPath(0));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("earlier page");
            testenv::ExpectBoxes({IDNO});
        }
        const HandOverSheet first = Sheet(), second = Sheet();
        HandOver(first);
        HandOver(second);
        FinishScan();
        // (a page not saved keeps its work file: only the second one is told free then)
        const QStringList saved =
            c.targetExists ? QStringList{second.file} : QStringList{first.file, second.file};
        EXPECT_EQ(host->filesDone, saved.mid(0, c.freed));
    }
    owner.param.m_autoDeskew = 0;
}

TEST_F(EnginePageHandOver, AutomaticDeskewWritesABlackAndWhitePageBackFirst) {
    struct Case {
        int colourMode;
        fixtures::Kind kind;
        bool deskewed;
    } cases[] = {{0, fixtures::Kind::Bilevel, true}, {2, fixtures::Kind::Grey, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colourMode);
        NewScan();
        owner.param.m_autoDeskew = 1;
        owner.param.m_colorMode = c.colourMode;
        HandOver(Sheet(c.kind));
        FinishScan();
        const auto& calls = owner.scripted.calls;
        const auto deskew = std::find(calls.begin(), calls.end(), "AutoDeskew");
        const auto save = std::find(calls.begin(), calls.end(), "SaveToFile");
        EXPECT_EQ(deskew != calls.end(), c.deskewed);
        EXPECT_EQ(save != calls.end(), c.deskewed);
        if (c.deskewed) {
            EXPECT_LT(deskew - calls.begin(), save - calls.begin());
        }
        EXPECT_EQ(owner.scripted.shows, 0);
        ASSERT_EQ(owner.rows.size(), 1u);
        EXPECT_EQ(owner.rows[0].deskewText, c.deskewed ? QStringLiteral("あり") : QStringLiteral("なし"));
    }
}

// A page whose save failed is told once and gets no log row.
TEST_F(EnginePageHandOver, PageThatFailsToSaveGetsNoLogRow) {
    owner.param.m_colorMode = 2;
    StandInConverter(testenv::NewFolder("args") + "/args.txt", "exit 3");
    NewScan(); // the scan's converter is the stand-in
    testenv::ExpectBoxes({IDOK});
    HandOver(Sheet(fixtures::Kind::Grey));
    FinishScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2021});
    EXPECT_FALSE(QFile::exists(SavedPath(0)));
    EXPECT_TRUE(owner.rows.empty()) << "a page that failed to save got a log row";
    EXPECT_TRUE(owner.shownRows.empty());
    EXPECT_TRUE(host->outputs.isEmpty());
}

// A page read ahead that the user wants scanned again: a scanner that will not take the sheet back
// offers the page as it was read once more; one that does reads it again, and the new reading is
// saved in its row.
TEST_F(EnginePageHandOver, PageReadAheadScannedAgainIsReadAgainOrOfferedAsItWas) {
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "rescan accepted" : "rescan refused");
        NewScan();
        owner.param.m_preview = 1;
        const HandOverSheet first = Sheet(), ahead = Sheet(), again = Sheet();
        host->feeder = {ahead};
        host->rescanAccepted = accepted;
        owner.scripted.steps = {Step{1, 1}, Step{2, 0}, Step{1, 0}};
        EXPECT_EQ(HandOver(first), 1);
        host->feeder = {again};
        host->handOver.DrainReadAhead();
        FinishScan();
        EXPECT_TRUE(testenv::BoxIds().empty());
        EXPECT_EQ(owner.scripted.shows, 3);
        EXPECT_EQ(host->storedSettings, 1);
        EXPECT_FALSE(host->inScannerCall);
        EXPECT_EQ(host->feeder.empty(), accepted) << "the sheet was read again, or not, against the scanner";
        EXPECT_EQ(SavedFiles(), (QStringList{"page001.tif", "page002.tif"}));
        EXPECT_EQ(Bytes(SavedPath(0)), Bytes(first.file));
        EXPECT_EQ(Bytes(SavedPath(1)), Bytes(accepted ? again.file : ahead.file));
        ASSERT_EQ(owner.rows.size(), 2u);
        EXPECT_EQ(owner.rows[1].pageResult, 0);
        EXPECT_EQ(owner.rows[1].geometry[0], accepted ? again.geometry.width : ahead.geometry.width);
    }
}
