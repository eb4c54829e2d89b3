#include "app/AppImagePrintHost.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "output/PrinterConfig.h"

#include <QPrinter>

bool CAppImagePrintHost::ShrinkPrint() const {
    return m_app.m_EnableShrinkPrint != 0;
}

void CAppImagePrintHost::SetShrinkPrint(bool on) {
    m_app.m_EnableShrinkPrint = on ? 1 : 0;
}

void CAppImagePrintHost::ConfigurePrinter(QPrinter& printer) {
    if (m_app.m_printer.valid && !m_app.m_printer.printerName.isEmpty())
        printer.setPrinterName(m_app.m_printer.printerName);
    if (m_app.m_printer.hasDeviceMode)
        ApplyOrientationAndPaper(printer, m_app.m_printer.orientation, m_app.m_printer.paperSize);
}

bool CAppImagePrintHost::SelectNamedPrinter(QPrinter& printer, const QString& name) {
    if (!SetAppPrinter(m_app, name, m_app.m_cmdInfo.portName))
        return false;
    printer.setPrinterName(name);
    return printer.isValid();
}

void CAppImagePrintHost::DirectPrintFailed() {
    m_app.m_exitCode = 1;
}

void CAppImagePrintHost::BeginPrinting(bool preview) {
    m_app.m_printPreviewActive = 1;
    if (preview && m_app.m_pMainFrame)
        m_app.m_pMainFrame->EnableBars(false);
}

void CAppImagePrintHost::EndPrinting(bool preview) {
    m_app.m_printPreviewActive = 0;
    if (preview && m_app.m_pMainFrame)
        m_app.m_pMainFrame->EnableBars(true);
}
