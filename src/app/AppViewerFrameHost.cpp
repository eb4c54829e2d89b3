/*
 * Gives the image frame a setting and the main window, null when there is none.
 */
#include "app/AppViewerFrameHost.h"

#include "app/MainFrame.h"
#include "app/Velmora4App.h"

int CAppViewerFrameHost::ShowThumbnailsAtStart() const {
    return m_app.m_ENABLE_THUMBVIEW_FILENAMEDLG;
}

QWidget* CAppViewerFrameHost::MainWindow() const {
    return m_app.m_pMainFrame.data();
}
