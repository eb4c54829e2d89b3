#include "app/AppImageDocHost.h"

#include "app/Velmora4App.h"

short CAppImageDocHost::TakeOpenDocHint() {
    const short hint = m_app.m_openDocHint;
    m_app.m_openDocHint = 1;
    return hint;
}

void CAppImageDocHost::CountImageDocument(int delta) {
    m_app.m_imageDocCount += delta;
}

bool CAppImageDocHost::DirectPrint() const {
    return m_app.m_directPrint != 0;
}

QString CAppImageDocHost::DirectPrintPrinterName() const {
    return m_app.m_cmdInfo.printerName;
}
