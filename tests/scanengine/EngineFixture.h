#pragma once
// A scan session against the simulated scanner: a test owner and preview on the UI thread, a test
// clock that runs session time at once, and a session whose Read reads the sheet away and whose
// PostPage answers from a script.

#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanengine/PreviewHost.h"
#include "scanengine/ScanOwner.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace enginetest {

// Session time: starts at 1 000 000 ms and moves only when the session sleeps.
class TestClock : public SessionClock {
public:
    static constexpr int64_t kStart = 1000000;
    std::atomic<int64_t> now{kStart};
    std::function<void(int64_t elapsed)> onSleep; // runs on the scan thread after each sleep
    int64_t NowMs() override { return now.load(); }
    void SleepMs(int ms) override {
        now += ms;
        if (onSleep)
            onSleep(now.load() - kStart);
    }
    int64_t Elapsed() const { return now.load() - kStart; }
};

class TestPreview : public PreviewHost {
public:
    bool visible = false;
    int hides = 0;
    std::vector<bool> enables;
    PreviewAnswer answer;
    std::atomic<int>* offUiThread = nullptr;

    bool IsPreviewVisible() const override;
    void HidePreview() override;
    void EnableControls(bool enable) override;
    PreviewAnswer& Answer() override { return answer; }
};

class TestOwner : public ScanOwner {
public:
    TestOwner();
    ScanOwnerKind kind = ScanOwnerKind::SettingsView;
    CScanParam param;
    bool hasPreview = true;
    TestPreview preview;
    QString title = QStringLiteral("Drawings");
    std::vector<int> statuses;
    QStringList statusLines;              // ShowStatusLine texts, in order
    std::atomic<int> statusLinesShown{0}; // their count, for the scan thread
    std::vector<int> sysMenu;
    std::vector<int> progress;
    std::vector<std::pair<int, int>> progressRanges;
    std::vector<bool> busyCursor;     // SetBusyCursor calls, in order
    std::function<void()> onProgress; // runs after each progress position (UI thread)
    int storedPages = 0;
    mutable std::atomic<int> offUiThread{0};

    ScanOwnerKind Kind() const override { return kind; }
    CScanParam* ViewScanParam() override;
    QString DocumentTitle() const override;
    void ShowStatusText(int stringId, long lParam) override;
    void ShowStatusLine(const QString& text) override;
    void ControlSysMenu(int wParam, long lParam) override;
    void SetProgressPos(int pos) override;
    void SetProgressRange(int low, int high) override;
    void SetBusyCursor(bool on) override;
    void StorePageSettings(const tagScanParamBlock& block) override;
    PreviewHost* Preview() override;

private:
    void Check() const;
};

// What a session did, kept beyond its end.
struct SessionRecord {
    std::vector<int> postedScans;   // which scan (1-based count of Read calls) reached PostPage
    std::vector<int> postedResults; // the page fate's row result as PostPage saw it
    int reads = 0;
};

class TestSession : public CUSBKESTRA {
public:
    TestSession(CScanBridge& bridge, ScanOwnerKind kind, SessionRecord& record)
        : CUSBKESTRA(bridge, kind), m_record(record) {}
    // Page results PostPage sets in turn (then 0); the session stops after stopAfterPages posts.
    std::deque<int> answers;
    int stopAfterPages = 1;
    // Runs on the scan thread at the start of each PostPage, with the scanner open.
    std::function<void(TestSession&)> onPostPage;

    int Read(int) override;
    int PostPage() override;
    ScanEngineSettings& Settings() { return m_settings; }

private:
    SessionRecord& m_record;
    int m_scanCount = 0;
};

// Runs sessions on a worker thread while the test's UI thread pumps.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A generated A4 sheet.
    static praxssim::SheetDescription Sheet(praxssim::SheetFaults faults = {});
    void Feed(const std::vector<praxssim::SheetDescription>& sheets);
    // Init, RunSession and Stop on a scan thread; the UI waits pumping.
    void RunSession();
    // The record bytes of the last call of a Set function, as the record type.
    template <typename T> bool LastRecord(const char* function, T& out) const;
    static std::vector<praxssim::TraceEntry> Calls(const char* function);

    TestOwner owner;
    TestClock clock;
    SessionRecord record;
    std::function<void(TestSession&)> configure; // runs on the scan thread before Init
    std::deque<int> answers;
    int stopAfterPages = 1;
};

template <typename T> bool EngineTest::LastRecord(const char* function, T& out) const {
    const auto calls = Calls(function);
    if (calls.empty() || calls.back().record.size() < sizeof(T))
        return false;
    std::memcpy(&out, calls.back().record.data(), sizeof(T));
    return true;
}

// The scan parameters of a plain test scan: black and white, custom A4 at 200 dpi, copy mode 0.
void PlainParams(CScanParam& p);

} // namespace enginetest
