#pragma once

#include <QPointer>

class QWidget;

// What the image frame reads from the application besides the viewer host (ViewerHost.h): whether
// it starts with its thumbnail column shown, and the main window it repaints when the column is
// shown or hidden.
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetViewerFrameHost while it exists. Without one
// (tools, tests) a plain holder answers, CViewerFrameHostValues.
class IViewerFrameHost {
public:
    virtual ~IViewerFrameHost() = default;

    // The setting "ENABLE_THUMBVIEW_FILENAMEDLG".
    virtual int ShowThumbnailsAtStart() const = 0;
    // The main window (may be null).
    virtual QWidget* MainWindow() const = 0;
};

// A plain holder: thumbnails shown, no main window.
class CViewerFrameHostValues : public IViewerFrameHost {
public:
    int m_showThumbnails = 1;
    QPointer<QWidget> m_mainWindow;

    int ShowThumbnailsAtStart() const override { return m_showThumbnails; }
    QWidget* MainWindow() const override { return m_mainWindow; }
};

// The host in force: the installed one, else the built-in holder.
IViewerFrameHost& ViewerFrameHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetViewerFrameHost(IViewerFrameHost* host);
// The built-in holder, for set-up and tests.
CViewerFrameHostValues& DefaultViewerFrameHost();
