#pragma once

#include "viewer/ViewerFrameHost.h"

class CVelmora4App;

// The application object as the host of the image frame: "ENABLE_THUMBVIEW_FILENAMEDLG" and the
// main window. Installed by the application object for its lifetime.
class CAppViewerFrameHost : public IViewerFrameHost {
public:
    explicit CAppViewerFrameHost(CVelmora4App& app) : m_app(app) {}

    int ShowThumbnailsAtStart() const override;
    QWidget* MainWindow() const override;

private:
    CVelmora4App& m_app;
};
