// Cross-thread behaviour of messages, boxes and the pumping wait.
#include "platform/MessageBox.h"
#include "platform/MessagePumpWait.h"
#include "platform/RegisteredMessage.h"
#include "platform/SyncEvent.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace testenv {
int Respond(const MessageBoxRequest& req);
}

namespace {
// A UI-thread receiver: doubles wParam + lParam into the result after a short piece of work.
class Receiver : public QObject {
public:
    int message = 0;
    std::atomic<int> handled{0};
    QThread* handledOn = nullptr;
    int workMs = 0;
    bool event(QEvent* e) override {
        if (e->type() != message)
            return QObject::event(e);
        auto* m = static_cast<CMessageEvent*>(e);
        handledOn = QThread::currentThread();
        if (workMs)
            QThread::msleep(workMs);
        m->setResult(static_cast<qintptr>(m->wParam()) * 2 + m->lParam());
        ++handled;
        return true;
    }
};

// Runs fn on a worker thread while the UI thread keeps handling events; returns when it ended.
template <class Fn> void RunOnWorkerPumping(Fn fn) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        fn();
        finished = true;
    });
    QElapsedTimer t;
    t.start();
    while (!finished && t.elapsed() < testenv::kWaitDeadlineMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
}
} // namespace

TEST(RegisteredMessages, RegisteringANameTwiceGivesTheSameNumber) {
    const int a = RegisterWindowMessage(QStringLiteral("WM_TERMINATE_SCAN"));
    EXPECT_GE(a, QEvent::User);
    EXPECT_EQ(RegisterWindowMessage(QStringLiteral("WM_TERMINATE_SCAN")), a);
    EXPECT_NE(RegisterWindowMessage(QStringLiteral("WM_CHANGE_FORMVIEW")), a);
    EXPECT_EQ(RegisteredMessageNumber(QStringLiteral("WM_TERMINATE_SCAN")), a);
    EXPECT_EQ(RegisteredMessageNumber(QStringLiteral("never registered")), 0);
}

TEST(RegisteredMessages, SendFromWorkerBlocksUntilUiThreadHandledItAndReturnsResult) {
    Receiver receiver;
    receiver.message = RegisterWindowMessage(QStringLiteral("WM_CONTROLSYSMENU_RQ9"));
    receiver.workMs = 150;
    qintptr result = 0;
    int handledWhenReturned = -1;
    RunOnWorkerPumping([&] {
        result = SendRegisteredMessage(&receiver, receiver.message, 20, 3);
        handledWhenReturned = receiver.handled;
    });
    EXPECT_EQ(result, 43);
    EXPECT_EQ(handledWhenReturned, 1);
    EXPECT_EQ(receiver.handledOn, QCoreApplication::instance()->thread());

    // On the receiver's own thread the send is a direct call.
    EXPECT_EQ(SendRegisteredMessage(&receiver, receiver.message, 1, 0), 2);
    EXPECT_EQ(receiver.handled, 2);
}

TEST(RegisteredMessages, PostFromWorkerReturnsBeforeTheReceiverRuns) {
    Receiver receiver;
    receiver.message = RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execRotate"));
    // The UI thread handles no events until the worker has ended: a blocking post would hang here.
    bool posted = false;
    std::thread worker([&] { posted = PostRegisteredMessage(&receiver, receiver.message, 5, 0); });
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(receiver.handled, 0);
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.handled, 1);
    EXPECT_EQ(receiver.handledOn, QCoreApplication::instance()->thread());
}

TEST(MessageBoxes, BoxFromWorkerIsAnsweredOnUiThreadThroughResponder) {
    QThread* responderThread = nullptr;
    SetMessageBoxResponder([&](const MessageBoxRequest& req) {
        responderThread = QThread::currentThread();
        return testenv::Respond(req);
    });
    testenv::ExpectBoxes({IDNO});
    int answer = 0;
    RunOnWorkerPumping(
        [&] { answer = AppMessageBox(QStringLiteral("続けますか?"), MB_YESNO | MB_ICONQUESTION); });
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(responderThread, QCoreApplication::instance()->thread());
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::Boxes()[0].request.text, QStringLiteral("続けますか?"));
    EXPECT_EQ(testenv::Boxes()[0].request.flags, unsigned(MB_YESNO | MB_ICONQUESTION));
}

TEST(SyncEvent, AutoResetReleasesOneWaitManualStaysSet) {
    CSyncEvent autoEv(false, false);
    EXPECT_FALSE(autoEv.Wait(20));
    std::thread setter([&] {
        QThread::msleep(50);
        autoEv.Set();
    });
    EXPECT_TRUE(autoEv.Wait(testenv::kWaitDeadlineMs));
    setter.join();
    EXPECT_FALSE(autoEv.IsSet());
    EXPECT_FALSE(autoEv.Wait(0));

    CSyncEvent manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
}

TEST(MessagePumpWait, EventsFlowDuringTheWaitAndAWorkerCanSendIntoIt) {
    // The situation of a scan stop: the UI waits for the worker, which meanwhile sends the UI a
    // message synchronously. Without the pump this would deadlock.
    Receiver receiver;
    receiver.message = RegisterWindowMessage(QStringLiteral("WM_SCANJOB_DISPLAY_MESSAGE"));
    CSyncEvent finished(true);
    qintptr sent = 0;
    std::thread worker([&] {
        sent = SendRegisteredMessage(&receiver, receiver.message, 7, 0);
        QThread::msleep(100);
        finished.Set();
        WakeMessagePumpWaits();
    });
    bool busy = false;
    QElapsedTimer t;
    t.start();
    // One slice as long as the deadline and no time limit: only the wake ends the wait before it.
    EXPECT_EQ(WaitWithMessagePump(finished, busy, -1, testenv::kWaitDeadlineMs), PumpWaitResult::Done);
    worker.join();
    EXPECT_LT(t.elapsed(), testenv::kWaitDeadlineMs) << "the wake did not end the slice";
    EXPECT_EQ(sent, 14);
    EXPECT_FALSE(busy);
}

TEST(MessagePumpWait, AWaitWhenTheProgramExitsGoesOnHandlingEventsUntilItsWorkerEnds) {
    // The situation of a stop waiting for the scan when the program's exit is asked for (an end
    // from outside, the last window closed): the nested loops no longer run, yet the worker's
    // synchronous message must still be handled, and the wait must end at the worker's wake
    // without going round at once again and again.
    Receiver receiver;
    receiver.message = RegisterWindowMessage(QStringLiteral("WM_SCANJOB_DISPLAY_MESSAGE"));
    std::atomic<bool> exitAsked{false};
    std::atomic<bool> finished{false};
    std::atomic<qintptr> sent{0};
    PumpWaitResult result = PumpWaitResult::WaitReentered;
    int rounds = 0;
    std::thread worker;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(20, [&] {
            QCoreApplication::exit(0);
            exitAsked = true;
        });
        worker = std::thread([&] {
            while (!exitAsked.load())
                QThread::msleep(5);
            QThread::msleep(100);
            sent = SendRegisteredMessage(&receiver, receiver.message, 7, 0);
            finished = true;
            WakeMessagePumpWaits();
        });
        bool busy = false;
        // One slice longer than the whole wait: only the worker's wake ends it in time. A wait
        // that goes round without waiting is cut short here, before it has eaten the memory.
        result = WaitWithMessagePump(
            [&] {
                ++rounds;
                return finished.load() || rounds > 1000;
            },
            busy, testenv::kWaitDeadlineMs, 10 * testenv::kWaitDeadlineMs);
        // A worker still blocked in its message is let go before it is joined.
        const QDeadlineTimer deadline(testenv::kWaitDeadlineMs);
        while (!finished.load() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    worker.join();
    EXPECT_EQ(result, PumpWaitResult::Done);
    EXPECT_EQ(sent.load(), 14);
    EXPECT_LT(rounds, 100) << "the wait went round without waiting";
}

TEST(MessagePumpWait, APollingWaitWhenTheProgramExitsHandlesEventsTurnByTurn) {
    // A wait that polls in short turns (a save waiting for its pages' text) when the program's
    // exit is asked for: each turn still lasts its length and handles what a worker queued to the
    // window thread, instead of returning at once round after round.
    QObject receiver;
    std::atomic<bool> handled{false};
    int rounds = 0;
    qint64 elapsedMs = 0;
    QTimer::singleShot(0, [&] {
        QCoreApplication::exit(0);
        std::thread worker([&] {
            QThread::msleep(200);
            QMetaObject::invokeMethod(
                &receiver, [&] { handled = true; }, Qt::QueuedConnection);
        });
        QElapsedTimer t;
        t.start();
        const QDeadlineTimer deadline(testenv::kWaitDeadlineMs);
        while (!handled.load() && !deadline.hasExpired() && rounds < 100000) {
            ++rounds;
            PumpEventsFor(20, QEventLoop::ExcludeUserInputEvents);
        }
        elapsedMs = t.elapsed();
        worker.join();
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(handled.load()) << "the worker's call was not handled";
    // Each turn lasts its 20 ms (the last may be cut short by the test's end).
    EXPECT_LE(rounds, elapsedMs / 15 + 2) << rounds << " turns in " << elapsedMs << " ms";
}

TEST(MessagePumpWait, ReentryIsRefusedAndTimeoutEndsTheWait) {
    bool busy = false;
    PumpWaitResult inner = PumpWaitResult::Done;
    int innerRuns = 0;
    // An event handled inside the pump asks for the same wait again.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            ++innerRuns;
            inner = WaitWithMessagePump([] { return true; }, busy);
        },
        Qt::QueuedConnection);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(WaitWithMessagePump([] { return false; }, busy, 300, 50), PumpWaitResult::TimedOut);
    EXPECT_GE(t.elapsed(), 300);
    EXPECT_EQ(innerRuns, 1);
    EXPECT_EQ(inner, PumpWaitResult::WaitReentered);
    EXPECT_FALSE(busy);
    // Once the first wait is over the flag is free again.
    EXPECT_EQ(WaitWithMessagePump([] { return true; }, busy), PumpWaitResult::Done);
}
