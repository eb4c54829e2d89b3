#include "app/AppViewerHost.h"

#include "app/Velmora4App.h"

int CAppViewerHost::DisplayMode() const {
    return m_app.m_displayMode;
}

bool CAppViewerHost::DisplayHighRes(int hostKind) const {
    switch (hostKind) {
    case 0:
        return m_app.m_DisplayHighResPreview != 0;
    case 1:
        return m_app.m_DisplayHighResFileRename != 0;
    case 2:
        return m_app.m_DisplayHighResCheckout != 0;
    default:
        return false;
    }
}

bool CAppViewerHost::InScannerCall() const {
    return m_app.m_inScannerCall != 0;
}
