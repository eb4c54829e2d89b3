/*
 * Passes the status text, progress and thumbnail size requests of the image-document pieces on to
 * the main frame and the application object. The status calls look the frame up each time and do
 * nothing without it, so callers need no test of their own.
 */
#include "app/AppDocPartsHost.h"

#include "app/MainFrame.h"
#include "app/Velmora4App.h"

#include <QProgressBar>
#include <QStatusBar>

namespace {
// Pane 2 at rest: an empty bar over 0..100.
constexpr int kRestingTotal = 100;
} // namespace

void CAppDocPartsHost::SetStatusText(const QString& text) {
    if (CMainFrame* frame = m_app.m_pMainFrame)
        frame->SetPaneText(1, text);
}

void CAppDocPartsHost::BeginStatusProgress(int total) {
    if (CMainFrame* frame = m_app.m_pMainFrame; frame && frame->PaneProgressBar()) {
        // A negative total is raised to 0; a range of 0 to 0 makes QProgressBar show a busy
        // indicator instead of a percentage.
        frame->PaneProgressBar()->setRange(0, qMax(0, total));
        frame->PaneProgressBar()->setValue(0);
    }
}

void CAppDocPartsHost::SetStatusProgress(int position) {
    if (CMainFrame* frame = m_app.m_pMainFrame; frame && frame->PaneProgressBar())
        frame->PaneProgressBar()->setValue(position);
}

void CAppDocPartsHost::EndStatusProgress() {
    // The frame keeps its pane 2 bar; taking the progress away leaves it empty.
    if (CMainFrame* frame = m_app.m_pMainFrame; frame && frame->PaneProgressBar()) {
        frame->PaneProgressBar()->setRange(0, kRestingTotal);
        frame->PaneProgressBar()->setValue(0);
    }
}

void CAppDocPartsHost::RepaintStatusBar() {
    // Unlike update(), repaint() draws at once, so the bar changes even while long work holds up
    // the event loop.
    if (CMainFrame* frame = m_app.m_pMainFrame; frame && frame->statusBar())
        frame->statusBar()->repaint();
}

// Returns the application's own pointer by reference, so the caller can set it as well as read it.
QPointer<QWidget>& CAppDocPartsHost::BusyProgressControl() {
    return m_app.m_pBusyProgressCtrl;
}

QPointer<QWidget>& CAppDocPartsHost::ToolProgressControl() {
    return m_app.m_pToolProgressCtrl;
}

QSize CAppDocPartsHost::ThumbnailSize() const {
    return QSize(m_app.m_thumbnailSize[0], m_app.m_thumbnailSize[1]);
}
