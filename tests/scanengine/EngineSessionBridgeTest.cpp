// The bridge between the scan thread and the UI thread.

#include "EngineFixture.h"

#include "scanengine/CScanWorker.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

using namespace enginetest;

namespace {

// Puts status texts and progress positions into one list, since the order between the two kinds of
// call is what the test compares. The base versions still run first, so TestOwner keeps its own
// records of each call.
class OrderOwner : public TestOwner {
public:
    std::vector<QString> events;
    void ShowStatusText(int id, long l) override {
        TestOwner::ShowStatusText(id, l);
        events.push_back(QStringLiteral("status %1").arg(id));
    }
    void SetProgressPos(int pos) override {
        TestOwner::SetProgressPos(pos);
        events.push_back(QStringLiteral("progress %1").arg(pos));
    }
};

using EngineSessionBridge = EngineTest;

} // namespace

TEST(EngineSessionBridgeCalls, BlockingCallOnTheUiThreadIsRefused) {
    TestOwner owner;
    CScanBridge bridge(owner);
    bool ran = false;
    // A blocking call waits for the UI thread to run the function. Made on the UI thread it would
    // wait for itself, so it must return false at once, drop the function and count the refusal.
    EXPECT_FALSE(bridge.Call([&](ScanOwner&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(bridge.RefusedCalls(), 1);
}

TEST(EngineSessionBridgeCalls, CallsFromTheScanThreadRunInOrderOnTheUiThread) {
    OrderOwner owner;
    CScanBridge bridge(owner);
    CScanWorker worker;
    bool callAnswered = false;
    // Posts and blocking calls alternate, so a call that overtook the post before it would put
    // "status 1" ahead of "progress 10".
    worker.Start([&] {
        bridge.Post([](ScanOwner& o) { o.SetProgressPos(10); });
        callAnswered = bridge.Call([](ScanOwner& o) { o.ShowStatusText(1, 0); });
        bridge.Post([](ScanOwner& o) { o.SetProgressPos(20); });
        bridge.Call([](ScanOwner& o) { o.ShowStatusText(2, 0); });
        bridge.Post([](ScanOwner& o) { o.SetProgressPos(30); });
    });
    ASSERT_TRUE(worker.WaitForEnd());
    // Nobody waits for the last post, so it can still be queued when the worker has ended. Without
    // this step "progress 30" could be absent from the list.
    QCoreApplication::processEvents();
    EXPECT_TRUE(callAnswered);
    EXPECT_EQ(owner.events, (std::vector<QString>{QStringLiteral("progress 10"), QStringLiteral("status 1"),
                                                  QStringLiteral("progress 20"), QStringLiteral("status 2"),
                                                  QStringLiteral("progress 30")}));
    EXPECT_EQ(owner.offUiThread.load(), 0);
}

TEST_F(EngineSessionBridge, SessionTellsItsOwnerEachStepInOrder) {
    RunSession();
    ASSERT_EQ(record.postedScans.size(), 1u);
    EXPECT_EQ(owner.statuses, (std::vector<int>{3512, 3519, 2203, 3513, 600}));
    EXPECT_EQ(owner.storedPages, 1);
    EXPECT_EQ(owner.preview.hides, 0);                  // hidden already: nothing to hide
    EXPECT_EQ(praxssim::CallCount("zscScanCancel"), 0); // copy mode 0 cancels nothing
    EXPECT_EQ(praxssim::CallCount("zscClose"), 1);
}

TEST_F(EngineSessionBridge, StopHidesAShownPreview) {
    // The counterpart of the ordered-steps test above, where the preview starts hidden and gets no
    // hide call.
    owner.preview.visible = true;
    RunSession();
    EXPECT_EQ(owner.preview.hides, 1);
    EXPECT_FALSE(owner.preview.visible);
}
