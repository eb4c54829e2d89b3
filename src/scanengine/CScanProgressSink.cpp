/*
 * Records a file operation's progress values, then posts copies, so the getters can run ahead of
 * the owner's bar.
 */
#include "scanengine/CScanProgressSink.h"

#include "scanengine/CScanBridge.h"
#include "scanengine/ScanOwner.h"

void CScanProgressSink::SetRange(int low, int high) {
    m_low = low;
    m_high = high;
    m_bridge.Post([low, high](ScanOwner& o) { o.SetProgressRange(low, high); });
}

void CScanProgressSink::SetPos(int pos) {
    m_pos = pos;
    m_bridge.Post([pos](ScanOwner& o) { o.SetProgressPos(pos); });
}
