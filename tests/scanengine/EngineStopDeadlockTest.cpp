// Ending a scan thread from inside a wait for it: a Delete entered from the stop's pumped wait, an
// owner that lets go of its session while the stop waits, and a session that no longer answers.
// Each must end, never block the UI thread on the scan thread, and leave the owner
// alone once it has let go.

#include "EngineFixture.h"

#include "scanengine/CScanThread.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

using namespace enginetest;

namespace {

// A stop must end: the common deadline only ends one that hangs.
constexpr qint64 kBoundMs = testenv::kWaitDeadlineMs;

// A session that keeps calling its owner (a slow stop, step after step) until its owner lets go
// of it or the test releases it; with `silent` it makes no call at all meanwhile, as a driver
// call that does not return.
class StubbornSession : public TestSession {
public:
    StubbornSession(CScanBridge& bridge, ScanOwnerKind kind, SessionRecord& record,
                    std::atomic<bool>& release, bool silent)
        : TestSession(bridge, kind, record), m_release(release), m_silent(silent) {}
    int Open() override {
        while (!m_bridge.Detached() && !m_release.load()) {
            if (!m_silent)
                Status(3512);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }

private:
    std::atomic<bool>& m_release;
    bool m_silent;
};

// An owner that counts the calls it gets once it has let go of its session.
class LettingGoOwner : public TestOwner {
public:
    bool closed = false;
    int callsAfterClose = 0;
    void ShowStatusText(int stringId, long lParam) override {
        callsAfterClose += closed ? 1 : 0;
        TestOwner::ShowStatusText(stringId, lParam);
    }
    void ControlSysMenu(int wParam, long lParam) override {
        callsAfterClose += closed ? 1 : 0;
        TestOwner::ControlSysMenu(wParam, lParam);
    }
    void SetProgressPos(int pos) override {
        callsAfterClose += closed ? 1 : 0;
        TestOwner::SetProgressPos(pos);
    }
};

class EngineStopDeadlock : public EngineTest {
protected:
    void TearDown() override {
        release = true;
        CScanThread::SetStopSilenceLimitForTest(0);
        DefaultScanEngineHost().m_scanning = 0;
        EngineTest::TearDown();
    }
    CScanThread* Start(std::unique_ptr<CScanThread>& slot, bool silent) {
        DefaultScanEngineHost().m_scanning = 1;
        return CScanThread::Begin(slot, lettingGo, [this, silent](CScanThread& t) {
            t.SetClock(&clock);
            t.SetSessionFactory([this, silent](CScanBridge& bridge, ScanOwnerKind kind) {
                return std::make_unique<StubbornSession>(bridge, kind, record, release, silent);
            });
        });
    }
    // Runs the event loop until the object has gone, within the bound.
    static bool GoneWithin(const QPointer<CScanThread>& watch, qint64 ms) {
        QElapsedTimer t;
        t.start();
        while (!watch.isNull() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return watch.isNull();
    }

    LettingGoOwner lettingGo;
    std::atomic<bool> release{false};
};

} // namespace

TEST_F(EngineStopDeadlock, DeleteFromThePumpedWaitIsCarriedOutWhenTheWaitEnds) {
    enum class Outer { WaitForEnd, StopWait };
    for (const Outer outer : {Outer::WaitForEnd, Outer::StopWait}) {
        SCOPED_TRACE(outer == Outer::WaitForEnd ? "WaitForEnd" : "stop wait");
        lettingGo.closed = false;
        lettingGo.callsAfterClose = 0;
        std::unique_ptr<CScanThread> slot;
        CScanThread* thread = Start(slot, false);
        const QPointer<CScanThread> watch(thread);
        bool innerReturned = false;
        // A timer of the UI (or a view going away) deletes the thread while the wait pumps.
        QTimer::singleShot(100, [&] {
            lettingGo.closed = true;
            CScanThread::Delete(slot);
            innerReturned = true;
        });
        QElapsedTimer t;
        t.start();
        if (outer == Outer::WaitForEnd)
            EXPECT_TRUE(thread->WaitForEnd());
        else
            EXPECT_EQ(thread->WaitForStop(60000), CScanThread::StopWait::Ended);
        EXPECT_LT(t.elapsed(), kBoundMs);
        EXPECT_TRUE(innerReturned);
        EXPECT_FALSE(slot);
        EXPECT_EQ(lettingGo.callsAfterClose, 0) << "the session called an owner that had let go";
        EXPECT_TRUE(GoneWithin(watch, kBoundMs)) << "the deferred delete never happened";
    }
}

TEST_F(EngineStopDeadlock, OwnerClosedWhileItsScanStopsEndsWithinABound) {
    std::unique_ptr<CScanThread> slot;
    CScanThread* thread = Start(slot, false);
    const QPointer<CScanThread> watch(thread);
    // The view's stop: the flag goes, then the pumped wait; the view is closed meanwhile, and its
    // destructor deletes the thread it owns.
    DefaultScanEngineHost().m_scanning = 0;
    QTimer::singleShot(100, [&] {
        lettingGo.closed = true;
        CScanThread::Delete(slot);
    });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(thread->WaitForStop(60000), CScanThread::StopWait::Ended);
    EXPECT_LT(t.elapsed(), kBoundMs);
    EXPECT_EQ(lettingGo.callsAfterClose, 0);
    EXPECT_TRUE(GoneWithin(watch, kBoundMs));
}

TEST_F(EngineStopDeadlock, SilentSessionIsAbandonedAfterTheLimitAndGoesWhenItEnds) {
    std::unique_ptr<CScanThread> slot;
    CScanThread* thread = Start(slot, true);
    const QPointer<CScanThread> watch(thread);
    DefaultScanEngineHost().m_scanning = 0;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(thread->WaitForStop(300), CScanThread::StopWait::Silent);
    EXPECT_GE(t.elapsed(), 300);
    EXPECT_LT(t.elapsed(), kBoundMs);
    CScanThread::Abandon(slot);
    lettingGo.closed = true;
    EXPECT_FALSE(slot);
    EXPECT_FALSE(watch.isNull()) << "deleted while its session still ran";
    // A new scan runs by now; the abandoned session, once its driver call returns, neither stops
    // it nor calls the owner.
    DefaultScanEngineHost().m_scanning = 1;
    release = true;
    EXPECT_TRUE(GoneWithin(watch, kBoundMs));
    EXPECT_EQ(DefaultScanEngineHost().m_scanning.load(), 1);
    EXPECT_EQ(lettingGo.callsAfterClose, 0);
}
