#include "app/AppImagePrintHost.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "output/PrinterConfig.h"
#include "platform/StringTable.h"

#include <QPrinter>
#include <cstdio>

namespace {
constexpr int kMsgNoSuchPrinter = 7604;
} // namespace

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
    bool selected = SetAppPrinter(m_app, name, m_app.m_cmdInfo.portName);
    if (selected) {
        printer.setPrinterName(name);
        selected = printer.isValid();
    }
    // The printer is named on the command line ("/pt"): the run ends without a window, so the
    // one line on standard error says which printer is missing.
    if (!selected) {
        std::fprintf(stderr, "velmora: %s\n", LoadResString(kMsgNoSuchPrinter, name).toUtf8().constData());
        std::fflush(stderr);
    }
    return selected;
}

void CAppImagePrintHost::DirectPrintFailed(const QString& reason) {
    m_app.m_exitCode = 1;
    // The run ends without a window: the line on standard error says why nothing was printed.
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "velmora: %s\n", QString(reason).replace(u'\n', u' ').toUtf8().constData());
        std::fflush(stderr);
    }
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
