/*
 * Runs one scan session on a worker thread against the simulated scanner and records what the
 * session asks of its owner and preview. SetUp puts the simulator and the host values, which
 * outlive a single test, into a known state, and RunSession then builds the bridge, the worker and
 * the session. Owner and preview calls land in plain vectors with a tally of those made off the UI
 * thread. What the session itself did goes into the fixture's record, because the session object
 * is gone when the checks run.
 */
#include "EngineFixture.h"

#include "scanengine/CScanWorker.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QThread>

namespace enginetest {

namespace {
// Takes the thread the application object lives on as the UI thread, so a QCoreApplication must
// exist before an owner or preview method is called.
bool OnUiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}
} // namespace

bool TestPreview::IsPreviewVisible() const {
    if (!OnUiThread())
        ++*offUiThread;
    return visible;
}

void TestPreview::HidePreview() {
    if (!OnUiThread())
        ++*offUiThread;
    ++hides;
    visible = false;
}

void TestPreview::EnableControls(bool enable) {
    if (!OnUiThread())
        ++*offUiThread;
    enables.push_back(enable);
}

// The preview counts into the owner's counter, so RunSession checks a single number for both.
TestOwner::TestOwner() {
    preview.offUiThread = &offUiThread;
}

// Counts instead of asserting, as a wrong call comes from another thread. The counter is atomic
// for that reason, and mutable for the const callers.
void TestOwner::Check() const {
    if (!OnUiThread())
        ++offUiThread;
}

CScanParam* TestOwner::ViewScanParam() {
    Check();
    return kind == ScanOwnerKind::Calibration ? nullptr : &param;
}

QString TestOwner::DocumentTitle() const {
    Check();
    return title;
}

void TestOwner::ShowStatusText(int stringId, long) {
    Check();
    statuses.push_back(stringId);
}

// The count goes up after the text is stored, so a thread polling it never finds it ahead of the
// list.
void TestOwner::ShowStatusLine(const QString& text) {
    Check();
    statusLines.append(text);
    ++statusLinesShown;
}

void TestOwner::ControlSysMenu(int wParam, long) {
    Check();
    sysMenu.push_back(wParam);
}

// The position is stored before the callback, which therefore finds it as progress.back().
void TestOwner::SetProgressPos(int pos) {
    Check();
    progress.push_back(pos);
    if (onProgress)
        onProgress();
}

void TestOwner::SetProgressRange(int low, int high) {
    Check();
    progressRanges.emplace_back(low, high);
}

void TestOwner::SetBusyCursor(bool on) {
    Check();
    busyCursor.push_back(on);
}

void TestOwner::StorePageSettings(const tagScanParamBlock&) {
    Check();
    ++storedPages;
}

PreviewHost* TestOwner::Preview() {
    Check();
    return hasPreview ? &preview : nullptr;
}

// Counts the scan before anything can fail, so a failed read uses up a number: if the second of
// three fails, PostPage can record 1 and 3.
int TestSession::Read(int) {
    ++m_scanCount;
    ++m_record.reads;
    PageFateReading();
    ZscScanResultRec* result = nullptr;
    int r = ZSC_READY;
    // A record handed out is freed in the same pass, as RunSession expects no live driver records
    // at the end.
    while (r == ZSC_READY) {
        r = zscGetScanResult(m_hScanner, &result);
        if (result)
            zscFreeMemory(&result);
    }
    if (r != 0) {
        LogDriverCall(r, QStringLiteral("zscGetScanResult"));
        PageFateLost(CPageFate::Loss::Unread);
        return 0;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // The length is passed by pointer, so it is set to the full buffer size again for each
        // call. The data itself is overwritten unread.
        int length = static_cast<int>(buffer.size());
        r = zscRead(m_hScanner, buffer.data(), &length);
        if (r == 0 || r == ZSC_READY)
            continue;
        if (r == ZSC_END)
            return 1;
        LogDriverCall(r, QStringLiteral("zscRead"));
        PageFateLost(CPageFate::Loss::Unread);
        return 0;
    }
}

// Records the page fate before settling it, then takes the next scripted answer, or kPageSaved
// once the script is empty.
int TestSession::PostPage() {
    if (onPostPage)
        onPostPage(*this);
    m_record.postedScans.push_back(m_scanCount);
    m_record.postedResults.push_back(PageFate().Result());
    int next = kPageSaved;
    if (!answers.empty()) {
        next = answers.front();
        answers.pop_front();
    }
    if (next == kPageScanAgain)
        PageFateScanAgain();
    else
        PageFateSaved();
    // Scan-again posts count towards the limit but cannot end the session. With a limit of 1 and
    // the script {kPageScanAgain}, the first post goes on and the second, saved by default, stops
    // it.
    if (static_cast<int>(m_record.postedScans.size()) >= stopAfterPages && next != kPageScanAgain)
        SetScanning(0);
    return 1;
}

void PlainParams(CScanParam& p) {
    p.m_colorMode = 0;
    p.m_copyMode = 0;
    p.m_sizeMode = 3;
    p.m_customWidth = 210;
    p.m_customLength = 297;
    p.m_resolution = 200;
    p.m_scale = 100.0;
    p.m_fixedSaveSizeOn = 0;
    p.m_startMethod = 1;
    p.m_outputType = 0;
    p.m_frameEraseOn = 0;
    p.m_startOffsetX = p.m_startOffsetY = 0;
    p.m_synchroCut = 0;
    p.m_lowSpeed = 0;
    for (int i = 0; i < 8; ++i)
        p.m_colorCut[i] = 0;
}

praxssim::SheetDescription EngineTest::Sheet(praxssim::SheetFaults faults) {
    praxssim::SheetDescription s;
    s.name = "sheet";
    s.widthMm = 210;
    s.lengthMm = 297;
    s.generate.textLines = 2;
    s.faults = faults;
    return s;
}

void EngineTest::Feed(const std::vector<praxssim::SheetDescription>& sheets) {
    praxssim::SetRefillSheets(sheets, true);
    praxssim::SetFeeder(sheets);
}

void EngineTest::SetUp() {
    praxssim::ResetDevice();
    praxssim::Timing timing;
    timing.idlePollPauseMs = 0;
    praxssim::SetTiming(timing);
    // The simulator reads the same clock as the session, so both agree on the time when the
    // session sleeps.
    praxssim::SetClock([this] { return clock.now.load(); });
    Feed({Sheet(), Sheet(), Sheet()});
    SetScanEngineHost(nullptr);
    CScanEngineHostValues& host = DefaultScanEngineHost();
    host.m_settings = ScanEngineSettings{};
    host.m_scanning = 0;
    host.m_inScannerCall = 0;
    PlainParams(owner.param);
    testenv::ClearBoxes();
}

void EngineTest::TearDown() {
    // The clock function holds this fixture's address and must be gone before the fixture is.
    praxssim::SetClock(nullptr);
    praxssim::ResetDevice();
}

// Must be called on the UI thread. The worker's function refers to locals and members here, so
// they stay alive until WaitForEnd has returned, and only then are the results read.
void EngineTest::RunSession() {
    DefaultScanEngineHost().m_scanning = 1;
    CScanBridge bridge(owner);
    CScanWorker worker;
    worker.Start([&] {
        TestSession session(bridge, owner.kind, record);
        session.SetClock(clock);
        session.answers = answers;
        session.stopAfterPages = stopAfterPages;
        // Comes after the script fields are set, so a test's function can still override them.
        if (configure)
            configure(session);
        session.Init();
        session.RunSession();
        session.Stop();
    });
    ASSERT_TRUE(worker.WaitForEnd());
    EXPECT_EQ(praxssim::LiveRecords(), 0) << "driver records left after the session";
    EXPECT_EQ(owner.offUiThread.load(), 0) << "owner or preview called off the UI thread";
    EXPECT_EQ(DefaultScanEngineHost().m_inScannerCall.load(), 0);
}

// Keeps the trace's order, which lets LastRecord take the last entry as the latest call.
std::vector<praxssim::TraceEntry> EngineTest::Calls(const char* function) {
    std::vector<praxssim::TraceEntry> out;
    for (praxssim::TraceEntry& e : praxssim::Trace())
        if (e.function == function)
            out.push_back(std::move(e));
    return out;
}

} // namespace enginetest
