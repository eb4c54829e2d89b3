#pragma once

#include <QProgressBar>
#include <atomic>

class QTimer;

// The program's progress bar: painted flicker-free as a bar on the button face, and able to run
// as a busy indicator whose 20-pixel block travels from left to right while work of unknown
// length goes on. The animation steps on a timer of the UI thread; StartAnimation and
// StopAnimation may be called from any thread.
class CMyProgressCtrl : public QProgressBar {
    Q_OBJECT
public:
    explicit CMyProgressCtrl(QWidget* parent = nullptr);
    ~CMyProgressCtrl() override;

    static constexpr int kAnimationInterval = 100; // milliseconds between two steps
    static constexpr int kAnimationRange = 50;
    static constexpr int kBlockWidth = 20;

    // Range 0..50, step 1, position 0, then a step every 100 ms. Starting again while the
    // animation runs only restarts it from 0.
    void StartAnimation();
    // Ends the animation; the bar then paints as a filled bar at its current position.
    void StopAnimation();
    // True from StartAnimation until StopAnimation (as seen by the UI thread).
    bool IsAnimating() const { return m_animating.load(); }
    // One animation step: the position moves on by one and wraps to the minimum after the maximum.
    void StepIt();

    // The painted bar inside a client rectangle for a range and position.
    static QRect BarRect(const QRect& client, int lower, int upper, int pos, bool animating, bool vertical);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DoStart();
    void DoStop();

    QTimer* m_timer;
    std::atomic<bool> m_animating{false};
};
