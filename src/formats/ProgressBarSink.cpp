/*
 * Passes each call on to a QProgressBar in the thread that owns it and waits until it has run;
 * once the bar is gone, setters do nothing and getters return 0.
 */
#include "formats/ProgressBarSink.h"

#include <QMetaObject>
#include <QProgressBar>
#include <QThread>

CProgressBarSink::CProgressBarSink(QProgressBar* bar) : m_bar(bar) {}

// f and the getters' locals are captured by reference, which needs the call to block until f has
// run.
template <class F> void CProgressBarSink::RunOnBarThread(F&& f) const {
    QProgressBar* bar = m_bar.data();
    if (!bar)
        return;
    // A blocking queued call from the bar's own thread would wait for itself, so f runs directly
    // there.
    if (QThread::currentThread() == bar->thread())
        f(bar);
    else
        QMetaObject::invokeMethod(
            bar, [bar, &f]() { f(bar); }, Qt::BlockingQueuedConnection);
}

void CProgressBarSink::SetRange(int low, int high) {
    RunOnBarThread([=](QProgressBar* bar) { bar->setRange(low, high); });
}

void CProgressBarSink::SetPos(int pos) {
    RunOnBarThread([=](QProgressBar* bar) { bar->setValue(pos); });
}

int CProgressBarSink::Pos() const {
    int value = 0;
    RunOnBarThread([&](QProgressBar* bar) { value = bar->value(); });
    return value;
}

int CProgressBarSink::RangeLow() const {
    int value = 0;
    RunOnBarThread([&](QProgressBar* bar) { value = bar->minimum(); });
    return value;
}

int CProgressBarSink::RangeHigh() const {
    int value = 0;
    RunOnBarThread([&](QProgressBar* bar) { value = bar->maximum(); });
    return value;
}
