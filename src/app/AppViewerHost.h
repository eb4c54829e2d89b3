#pragma once

#include "viewer/ViewerHost.h"

class CVelmora4App;

// The application object as the host of the page viewer: display settings, the scan
// session's scanner-call flag, the settings of the page edits and the viewer toolbar. Installed by the
// application object for its lifetime.
class CAppViewerHost : public IViewerHost {
public:
    explicit CAppViewerHost(CVelmora4App& app) : m_app(app) {}

    int DisplayMode() const override;
    bool DisplayHighRes(int hostKind) const override;
    bool InScannerCall() const override;
    int TrimFrameWidthMm() const override;
    TextStampRecord ScanStampRecord() const override;
    bool CanEditImage() const override;
    bool KvdNewApi() const override;
    void SetDisplayHighRes(int hostKind, bool on) override;
    bool DisplayHighResThumb(int hostKind) const override;
    void SetDisplayHighResThumb(int hostKind, bool on) override;
    StringPatternRec ScanStampPattern() const override;
    void SetScanStampPattern(const StringPatternRec& rec) override;
    QWidget* ViewerToolbar() const override;

private:
    CVelmora4App& m_app;
};
