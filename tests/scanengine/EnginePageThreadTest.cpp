// The scan thread: a stop from the UI's pumped wait while the session is inside a preview request
// ends without a deadlock; finished threads are joined and replaced.

#include "PageFixture.h"

#include "platform/MessagePumpWait.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTimer>

using namespace pagetest;

namespace {

using EnginePageThread = PageTest;

// A preview whose Show asks the UI for a stop: the stop runs from the event loop while the
// session goes on making requests, and waits for the thread pumping.
class StoppingPreview : public ScriptedPreview {
public:
    std::unique_ptr<CScanThread>* thread = nullptr;
    int stops = 0;
    void ShowPreview() override {
        ScriptedPreview::ShowPreview();
        QTimer::singleShot(0, [this] {
            DefaultScanEngineHost().m_scanning = 0;
            bool busy = false;
            ++stops;
            WaitWithMessagePump([this] { return (*thread)->FinishedEvent().IsSet(); }, busy, -1, 200);
        });
    }
};

class StoppingOwner : public RecordingOwner {
public:
    StoppingPreview stopping;
    PreviewHost* Preview() override {
        RecordingOwner::Preview();
        return &stopping;
    }
};

} // namespace

TEST_F(EnginePageThread, StopFromAPumpedWaitDuringPreviewRequestsEndsEveryTime) {
    StoppingOwner stopOwner;
    stopOwner.param = owner.param;
    stopOwner.param.m_preview = 1;
    std::unique_ptr<CScanThread> current;
    stopOwner.stopping.thread = &current;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        Feed(2);
        stopOwner.param.m_currentIndex = 0;
        DefaultScanEngineHost().m_scanning = 1;
        CScanThread::Begin(current, stopOwner, [this](CScanThread& t) { t.SetClock(&clock); });
        ASSERT_TRUE(current->WaitForEnd());
        EXPECT_EQ(stopOwner.sysMenu.back(), 0);
    }
    EXPECT_EQ(stopOwner.stopping.stops, 50);
    CScanThread::Delete(current);
    EXPECT_FALSE(current);
    EXPECT_EQ(praxssim::LiveRecords(), 0);
    EXPECT_EQ(DefaultScanEngineHost().m_previewWaiting.load(), 0);
}

TEST_F(EnginePageThread, NewStartReplacesAFinishedThreadNobodyDeleted) {
    std::unique_ptr<CScanThread> current;
    DefaultScanEngineHost().m_scanning = 1;
    CScanThread* first = CScanThread::Begin(current, owner, [this](CScanThread& t) { t.SetClock(&clock); });
    ASSERT_TRUE(first->WaitForEnd());
    int finishedSignals = 0;
    Feed(1);
    DefaultScanEngineHost().m_scanning = 1;
    CScanThread* second = CScanThread::Begin(current, owner, [&](CScanThread& t) {
        t.SetClock(&clock);
        QObject::connect(&t, &CScanThread::finished, &t, [&] { ++finishedSignals; });
    });
    ASSERT_EQ(current.get(), second);
    ASSERT_TRUE(second->WaitForEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(finishedSignals, 1);
    EXPECT_EQ(SavedFiles(), (QStringList{"page001.tif", "page002.tif"}));
    CScanThread::Delete(current);
    EXPECT_FALSE(current);
}
