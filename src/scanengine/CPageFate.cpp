/*
 * Keeps the latest stage noted for a page and turns it into one result code. Each setter
 * overwrites the stage without checking the one before, so the last call decides. The reason for a
 * loss counts only while the stage is Lost.
 */
#include "scanengine/CPageFate.h"

#include "scanengine/CUSBKESTRA.h"

int CPageFate::Result() const {
    switch (m_stage) {
    case Stage::None:
    // Stages on the way give the same result as a finished page: one still at Reading yields
    // kPageSaved.
    case Stage::Reading:
    case Stage::Read:
    case Stage::Confirmed:
    case Stage::Saved:
    case Stage::WaitingForText:
    case Stage::InFile:
        return kPageSaved;
    case Stage::ScanAgain:
        return kPageScanAgain;
    case Stage::RescanRefused:
        return kPageRescanFailed;
    case Stage::NotSaved:
        return kPageNotSaved;
    case Stage::Stopped:
        return kPageStopped;
    case Stage::Lost:
        switch (m_loss) {
        case Loss::Unwritten:
            return kPageWriteFailed;
        case Loss::Unread:
            return kPageReadError;
        case Loss::Unsaved:
            return kPageSaveFailed;
        }
    }
    // A stage or loss with no case above counts as saved.
    return kPageSaved;
}

void CPageFate::Reading() {
    m_stage = Stage::Reading;
}
void CPageFate::Read() {
    m_stage = Stage::Read;
}
void CPageFate::Confirmed() {
    m_stage = Stage::Confirmed;
}
void CPageFate::Saved() {
    m_stage = Stage::Saved;
}
void CPageFate::WaitingForText() {
    m_stage = Stage::WaitingForText;
}
void CPageFate::InFile() {
    m_stage = Stage::InFile;
}
void CPageFate::ScanAgain() {
    m_stage = Stage::ScanAgain;
}
void CPageFate::RescanRefused() {
    m_stage = Stage::RescanRefused;
}
void CPageFate::NotSaved() {
    m_stage = Stage::NotSaved;
}
void CPageFate::Stopped() {
    m_stage = Stage::Stopped;
}

void CPageFate::Lost(Loss why) {
    m_stage = Stage::Lost;
    // Later setters leave this reason in place, and Result then ignores it.
    m_loss = why;
}
