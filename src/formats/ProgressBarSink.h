#pragma once

#include "formats/ProgressSink.h"

#include <QPointer>

class QProgressBar;

// Drives a QProgressBar from any thread: calls from another thread are carried out by the
// bar's thread with a blocking queued call, as a synchronous progress message would be.
class CProgressBarSink : public CProgressSink {
public:
    explicit CProgressBarSink(QProgressBar* bar);
    void SetRange(int low, int high) override;
    void SetPos(int pos) override;
    int Pos() const override;
    int RangeLow() const override;
    int RangeHigh() const override;

private:
    template <class F> void RunOnBarThread(F&& f) const;
    QPointer<QProgressBar> m_bar;
};
