/*
 * Serves the page viewer from the application object's current fields, without keeping copies. The
 * high-resolution switches are stored per host kind, and two lookup functions turn a kind into the
 * address of its field, so getter and setter cannot disagree about which one is meant.
 */
#include "app/AppViewerHost.h"

#include "app/Velmora4App.h"

#include <QToolBar>

int CAppViewerHost::DisplayMode() const {
    return m_app.m_displayMode;
}

namespace {

// The application value behind a host kind's high-resolution display, null for other kinds.
int* HighResValue(CVelmora4App& app, int hostKind) {
    switch (hostKind) {
    case 0:
        return &app.m_DisplayHighResPreview;
    case 1:
        return &app.m_DisplayHighResFileRename;
    case 2:
        return &app.m_DisplayHighResCheckout;
    default:
        return nullptr;
    }
}

// Kind 0 has a page value but no thumbnail value: SetDisplayHighResThumb(0, true) stores nothing
// and DisplayHighResThumb(0) stays false.
int* HighResThumbValue(CVelmora4App& app, int hostKind) {
    switch (hostKind) {
    case 1:
        return &app.m_DisplayHighResFileRenameThumb;
    case 2:
        return &app.m_DisplayHighResCheckoutThumb;
    default:
        return nullptr;
    }
}

} // namespace

bool CAppViewerHost::DisplayHighRes(int hostKind) const {
    const int* value = HighResValue(m_app, hostKind);
    return value && *value != 0;
}

void CAppViewerHost::SetDisplayHighRes(int hostKind, bool on) {
    // A kind without a field is ignored silently.
    if (int* value = HighResValue(m_app, hostKind))
        *value = on ? 1 : 0;
}

bool CAppViewerHost::DisplayHighResThumb(int hostKind) const {
    const int* value = HighResThumbValue(m_app, hostKind);
    return value && *value != 0;
}

void CAppViewerHost::SetDisplayHighResThumb(int hostKind, bool on) {
    if (int* value = HighResThumbValue(m_app, hostKind))
        *value = on ? 1 : 0;
}

bool CAppViewerHost::InScannerCall() const {
    return m_app.m_inScannerCall != 0;
}

int CAppViewerHost::TrimFrameWidthMm() const {
    return m_app.m_TRIM_IMAGE_FRAME_WIDTH;
}

// Converted anew on each call from the pattern that SetScanStampPattern stores, so a changed
// pattern shows in the next record.
TextStampRecord CAppViewerHost::ScanStampRecord() const {
    return TextStampRecordFrom(m_app.m_StringPatternRecScan);
}

bool CAppViewerHost::CanEditImage() const {
    return m_app.m_canEditImage != 0;
}

bool CAppViewerHost::KvdNewApi() const {
    return m_app.m_kvdNewApi != 0;
}

StringPatternRec CAppViewerHost::ScanStampPattern() const {
    return m_app.m_StringPatternRecScan;
}

void CAppViewerHost::SetScanStampPattern(const StringPatternRec& rec) {
    m_app.m_StringPatternRecScan = rec;
}

// Null when the application has no image toolbar, so callers must test it.
QWidget* CAppViewerHost::ViewerToolbar() const {
    return m_app.m_pImageToolBar.data();
}
