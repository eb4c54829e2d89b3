#pragma once

#include <QPointer>

class QToolBar;
class QWidget;

// What the image frame and its thumbnail strip read from and change in the application: whether
// the frame starts with its thumbnail column shown, the high-resolution thumbnail settings of the
// hosts, the viewer toolbar (its zoom box "zoomBox", page box "pageBox", despeckle combo
// "despeckleSizeBox" and the actions of commands 32200 and 32201) and the main window.
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetViewerFrameHost while it exists. Without one
// (tools, tests) a plain holder answers, CViewerFrameHostValues.
class IViewerFrameHost {
public:
    virtual ~IViewerFrameHost() = default;

    // The setting "ENABLE_THUMBVIEW_FILENAMEDLG".
    virtual int ShowThumbnailsAtStart() const = 0;
    // The high-resolution thumbnails of a host kind: 1 "DisplayHighResFileRenameThumb",
    // 2 "DisplayHighResCheckoutThumb"; every other kind 0 (and setting it does nothing).
    virtual int DisplayHighResThumb(int hostKind) const = 0;
    virtual void SetDisplayHighResThumb(int hostKind, int value) = 0;
    // The viewer toolbar (null when there is none) and the main window (may be null).
    virtual QToolBar* ViewerToolbar() const = 0;
    virtual QWidget* MainWindow() const = 0;
};

// A plain holder: thumbnails shown, no high-resolution thumbnails, no toolbar, no main window.
class CViewerFrameHostValues : public IViewerFrameHost {
public:
    int m_showThumbnails = 1;
    int m_highResThumb[3] = {0, 0, 0};
    QPointer<QToolBar> m_toolbar;
    QPointer<QWidget> m_mainWindow;

    int ShowThumbnailsAtStart() const override { return m_showThumbnails; }
    int DisplayHighResThumb(int hostKind) const override {
        return hostKind == 1 || hostKind == 2 ? m_highResThumb[hostKind] : 0;
    }
    void SetDisplayHighResThumb(int hostKind, int value) override {
        if (hostKind == 1 || hostKind == 2)
            m_highResThumb[hostKind] = value;
    }
    QToolBar* ViewerToolbar() const override { return m_toolbar; }
    QWidget* MainWindow() const override { return m_mainWindow; }
};

// The host in force: the installed one, else the built-in holder.
IViewerFrameHost& ViewerFrameHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetViewerFrameHost(IViewerFrameHost* host);
// The built-in holder, for set-up and tests.
CViewerFrameHostValues& DefaultViewerFrameHost();
