#pragma once

#include "viewer/ViewerHost.h"

class CVelmora4App;

// The application object as the host of the page viewer: display settings and the scan
// session's scanner-call flag. Installed by the application object for its lifetime.
class CAppViewerHost : public IViewerHost {
public:
    explicit CAppViewerHost(CVelmora4App& app) : m_app(app) {}

    int DisplayMode() const override;
    bool DisplayHighRes(int hostKind) const override;
    bool InScannerCall() const override;

private:
    CVelmora4App& m_app;
};
