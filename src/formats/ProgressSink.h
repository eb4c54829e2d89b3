#pragma once

// A progress display driven by the file operations: a range, a position and a step. The
// operations run on the scan thread or the UI thread; an implementation that shows a widget
// hands the calls to the UI thread itself (see CProgressBarSink).
class CProgressSink {
public:
    virtual ~CProgressSink() = default;
    virtual void SetRange(int low, int high) = 0;
    virtual void SetPos(int pos) = 0;
    virtual int Pos() const = 0;
    virtual int RangeLow() const = 0;
    virtual int RangeHigh() const = 0;
    // Advances the position by one.
    virtual void StepIt() { SetPos(Pos() + 1); }
};
