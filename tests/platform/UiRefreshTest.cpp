/*
 * Checks the process-wide refresh signal, which is asked for by calls or events and delivered
 * later from the event loop. The fixture fetches the shared object and lets earlier requests run
 * out before each test, because a request left over from one test would count in the next. The
 * tests then raise requests by a direct call, by input events, by windows shown or hidden and from
 * a worker thread. They read the pending flag straight after the request and count the signals
 * once the event loop has run.
 */
#include "platform/UiRefresh.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QThread>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int kDeadlineMs = testenv::kWaitDeadlineMs;

class UiRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        refresh = CUiRefresh::Instance();
        // A failed ASSERT in Drain only leaves Drain; this wrapper makes SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(Drain());
    }
    // Whatever was asked for so far is delivered (the event loop that delivers it may bring
    // further requests, from the window system, which are delivered too).
    void Drain() {
        QSignalSpy spy(refresh, &CUiRefresh::Refresh);
        // The wait runs the event loop until one more signal arrives. It returns false at the
        // deadline, which ends the loop and leaves the verdict to the check below.
        while (refresh->IsPending() && spy.wait(kDeadlineMs)) {
        }
        ASSERT_FALSE(refresh->IsPending());
    }
    CUiRefresh* refresh = nullptr;
};

TEST_F(UiRefresh, OneObjectForTheProcess) {
    EXPECT_EQ(CUiRefresh::Instance(), refresh);
    EXPECT_EQ(refresh->parent(), QCoreApplication::instance());
}

TEST_F(UiRefresh, RequestsCoalesceIntoOneRefresh) {
    QSignalSpy spy(refresh, &CUiRefresh::Refresh);
    for (int i = 0; i < 5; ++i)
        CUiRefresh::Request();
    EXPECT_TRUE(refresh->IsPending());
    EXPECT_EQ(spy.count(), 0) << "delivered from the event loop, not from the call";
    ASSERT_TRUE(spy.wait(kDeadlineMs));
    // A second delivery still queued would arrive here and raise the count to 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(refresh->IsPending());
    // A request after the delivery brings another one.
    CUiRefresh::Request();
    ASSERT_TRUE(spy.wait(kDeadlineMs));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(UiRefresh, UserInputAsksForARefreshOtherEventsDoNot) {
    QWidget window;
    const QPointF at(5, 5);
    struct Case {
        const char* what;
        // Each case builds its event only when its turn comes; the base class pointer lets one
        // table hold different event classes.
        std::function<std::unique_ptr<QEvent>()> make;
        bool asks;
    };
    const Case cases[] = {
        {"mouse release",
         [&] {
             return std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, at, Qt::LeftButton,
                                                  Qt::NoButton, Qt::NoModifier);
         },
         true},
        {"double click",
         [&] {
             return std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, at, at, Qt::LeftButton,
                                                  Qt::LeftButton, Qt::NoModifier);
         },
         true},
        {"key release",
         [] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier); }, true},
        {"wheel",
         [&] {
             return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton,
                                                  Qt::NoModifier, Qt::NoScrollPhase, false);
         },
         true},
        {"mouse move",
         [&] {
             return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton,
                                                  Qt::NoModifier);
         },
         false},
        {"paint", [] { return std::make_unique<QPaintEvent>(QRect(0, 0, 4, 4)); }, false},
        {"timer", [] { return std::make_unique<QTimerEvent>(1); }, false},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(refresh, &CUiRefresh::Refresh);
        std::unique_ptr<QEvent> event = c.make();
        // sendEvent handles the event before it returns, so the flag can be read at once. The
        // event stays owned by the unique_ptr.
        QCoreApplication::sendEvent(&window, event.get());
        EXPECT_EQ(refresh->IsPending(), c.asks) << c.what;
        // Waiting for the delivery also clears the flag, so the next case starts with nothing
        // pending.
        if (c.asks) {
            EXPECT_TRUE(spy.wait(kDeadlineMs)) << c.what;
        }
    }
}

TEST_F(UiRefresh, WindowsThatComeOrGoAskChildWidgetsDoNot) {
    QWidget window;
    auto* child = new QWidget(&window);
    window.show();
    EXPECT_TRUE(refresh->IsPending()) << "a window shown";
    ASSERT_NO_FATAL_FAILURE(Drain());
    // Showing the window has shown the child too, so this hide is a real change of state.
    child->hide();
    EXPECT_FALSE(refresh->IsPending()) << "a child widget hidden";
    window.hide();
    EXPECT_TRUE(refresh->IsPending()) << "a window hidden";
}

TEST_F(UiRefresh, ARequestFromAnotherThreadIsDeliveredOnTheUiThread) {
    QSignalSpy spy(refresh, &CUiRefresh::Refresh);
    QThread* deliveredOn = nullptr;
    // Without a context object the lambda runs in the thread that emits the signal, which is what
    // the test wants to know.
    const QMetaObject::Connection c =
        QObject::connect(refresh, &CUiRefresh::Refresh, [&] { deliveredOn = QThread::currentThread(); });
    std::unique_ptr<QThread> worker(QThread::create([] { CUiRefresh::Request(); }));
    worker->start();
    ASSERT_TRUE(spy.wait(kDeadlineMs));
    // The thread must have ended before the unique_ptr destroys its QThread.
    worker->wait();
    QObject::disconnect(c);
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

} // namespace
