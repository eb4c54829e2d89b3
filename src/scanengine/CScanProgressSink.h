#pragma once

#include "formats/ProgressSink.h"

#include <atomic>

class CScanBridge;

// The progress of a file operation the scan thread runs for the owner (a page appended to a
// multipage file): each range and position goes to the owner's progress bar through the bridge,
// queued like the session's other progress, so no widget is touched off the UI thread.
class CScanProgressSink : public CProgressSink {
public:
    explicit CScanProgressSink(CScanBridge& bridge) : m_bridge(bridge) {}
    void SetRange(int low, int high) override;
    void SetPos(int pos) override;
    int Pos() const override { return m_pos.load(); }
    int RangeLow() const override { return m_low.load(); }
    int RangeHigh() const override { return m_high.load(); }

private:
    CScanBridge& m_bridge;
    std::atomic<int> m_low{0};
    std::atomic<int> m_high{100};
    std::atomic<int> m_pos{0};
};
