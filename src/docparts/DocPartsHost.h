#pragma once

#include <QPointer>
#include <QSize>
#include <QString>

class QWidget;

// What the early image-document pieces read from and show in the application: the main window's
// status bar (pane 1 a text, pane 2 a progress bar), the progress controls of the running busy
// bracket and of the file-name tool, and the thumbnail size.
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetDocPartsHost while it exists. Without one
// (tools, tests) a plain holder answers, CDocPartsHostValues: no status bar, 128 x 128 thumbnails.
class IDocPartsHost {
public:
    virtual ~IDocPartsHost() = default;

    // Status bar pane 1.
    virtual void SetStatusText(const QString& text) = 0;
    // Pane 2's progress bar: shown with a total, moved, taken away again.
    virtual void BeginStatusProgress(int total) = 0;
    virtual void SetStatusProgress(int position) = 0;
    virtual void EndStatusProgress() = 0;
    // Paints the status bar at once (no event loop runs inside a page operation).
    virtual void RepaintStatusBar() = 0;
    // m_pBusyProgressCtrl and m_pToolProgressCtrl of the application.
    virtual QPointer<QWidget>& BusyProgressControl() = 0;
    virtual QPointer<QWidget>& ToolProgressControl() = 0;
    // m_thumbnailSize of the application.
    virtual QSize ThumbnailSize() const = 0;
};

// A plain holder: the status bar calls do nothing.
class CDocPartsHostValues : public IDocPartsHost {
public:
    QPointer<QWidget> m_busyProgressCtrl;
    QPointer<QWidget> m_toolProgressCtrl;
    QSize m_thumbnailSize{128, 128};

    void SetStatusText(const QString&) override {}
    void BeginStatusProgress(int) override {}
    void SetStatusProgress(int) override {}
    void EndStatusProgress() override {}
    void RepaintStatusBar() override {}
    QPointer<QWidget>& BusyProgressControl() override { return m_busyProgressCtrl; }
    QPointer<QWidget>& ToolProgressControl() override { return m_toolProgressCtrl; }
    QSize ThumbnailSize() const override { return m_thumbnailSize; }
};

// The host in force: the installed one, else the built-in holder.
IDocPartsHost& DocPartsHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetDocPartsHost(IDocPartsHost* host);
// The built-in holder, for set-up and tests.
CDocPartsHostValues& DefaultDocPartsHost();
