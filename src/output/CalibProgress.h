#pragma once

// Where the chart analysis shows its progress (the wizard's calibration bar). Called on the scan
// thread; an implementation hands the calls on to the UI thread without waiting.
class ICalibProgress {
public:
    virtual ~ICalibProgress() = default;
    virtual void StartAnimation() = 0;
    virtual void StopAnimation() = 0;
    virtual void SetRange(int lower, int upper) = 0;
    virtual void SetPos(int pos) = 0;
};
