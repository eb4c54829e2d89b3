/*
 * Runs the progress bar from a worker thread, by direct steps and by its painted pixels.
 * StartAnimation and StopAnimation may be called off the UI thread, but the position moves only
 * while the UI thread runs its event loop, so the tests wait with QTest and do not sleep.
 * Positions run from 0 to 50 and then start again.
 */
#include "controls/CMyProgressCtrl.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(ProgressCtrl, AnimatesWhileAWorkerRunsAndStopsCleanly) {
    CMyProgressCtrl bar;
    bar.resize(200, 16);
    bar.show();
    std::atomic<bool> workDone{false};
    std::atomic<bool> stopCalled{false};
    std::thread worker([&] {
        bar.StartAnimation();
        bar.StartAnimation(); // a second start is harmless
        while (!workDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bar.StopAnimation();
        stopCalled = true;
    });
    // The UI thread keeps running its event loop while the worker works.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.IsAnimating(); }, testenv::kWaitDeadlineMs));
    QList<int> seen;
    const bool stepped = QTest::qWaitFor(
        [&] {
            // Notes a position only when it differs from the last one, so four entries mean three
            // real steps.
            if (seen.isEmpty() || seen.last() != bar.value())
                seen << bar.value();
            return seen.size() >= 4;
        },
        testenv::kWaitDeadlineMs);
    EXPECT_TRUE(stepped) << "the position did not step";
    EXPECT_EQ(bar.maximum(), 50);
    // Has to come before the join, as the worker loops until it is set.
    workDone = true;
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.IsAnimating(); }, testenv::kWaitDeadlineMs));
    const int stoppedAt = bar.value();
    // Keeps the event loop running, so that a step still due would show up in the check below.
    QTest::qWait(350);
    EXPECT_EQ(bar.value(), stoppedAt) << "steps went on after the stop";
}

TEST(ProgressCtrl, StepWrapsAndStopWithoutStartOnlyClearsTheFlag) {
    CMyProgressCtrl bar;
    bar.StopAnimation();
    EXPECT_FALSE(bar.IsAnimating());
    bar.setRange(0, 50);
    bar.setValue(50);
    // From the maximum the next step goes to 0, not 51.
    bar.StepIt();
    EXPECT_EQ(bar.value(), 0);
    bar.StepIt();
    EXPECT_EQ(bar.value(), 1);
}

TEST(ProgressCtrl, PaintsBlockWhileAnimatingAndFilledBarAfterwards) {
    CMyProgressCtrl bar;
    bar.resize(100, 10);
    const QColor face = bar.palette().color(QPalette::Button);
    const QColor fill = bar.palette().color(QPalette::Active, QPalette::Highlight);
    bar.StartAnimation();
    // No events run between the start and the grab, so these 25 steps are the only ones.
    for (int i = 0; i < 25; ++i)
        bar.StepIt(); // position 25 of 50: block from x = 50 to 69
    QImage img = bar.grab().toImage();
    EXPECT_EQ(img.pixelColor(10, 5), face);
    EXPECT_EQ(img.pixelColor(55, 5), fill);
    EXPECT_EQ(img.pixelColor(75, 5), face);
    bar.StopAnimation();
    // Stopped: a filled bar from the left edge to the position.
    img = bar.grab().toImage();
    // At 25 of 50 the fill covers half of the 100 pixels: x = 10 and 45 lie inside, 75 outside.
    EXPECT_EQ(img.pixelColor(10, 5), fill);
    EXPECT_EQ(img.pixelColor(45, 5), fill);
    EXPECT_EQ(img.pixelColor(75, 5), face);
    // Vertical, not animating: from the bottom up.
    EXPECT_EQ(CMyProgressCtrl::BarRect(QRect(0, 0, 10, 100), 0, 100, 30, false, true), QRect(0, 70, 10, 30));
    // Destroying the bar while it animates leaves nothing running.
    auto* running = new CMyProgressCtrl;
    running->StartAnimation();
    delete running;
    QTest::qWait(150);
}
