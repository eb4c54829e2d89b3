#include "app/AppImageDocHost.h"

#include "app/MainFrame.h"
#include "app/SaveDialogHooks.h"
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

bool CAppImageDocHost::IsScanning() const {
    return m_app.m_scanning != 0;
}

bool CAppImageDocHost::EnableThumbView() const {
    return m_app.m_ENABLE_THUMBVIEW != 0;
}

bool CAppImageDocHost::CanEditImage() const {
    return m_app.m_canEditImage != 0;
}

bool CAppImageDocHost::KvdAvailable() const {
    return m_app.m_kvdAvailable != 0;
}

bool CAppImageDocHost::KvdNewApi() const {
    return m_app.m_kvdNewApi != 0;
}

QWidget* CAppImageDocHost::MainWindow() const {
    return m_app.m_pMainFrame.data();
}

QString CAppImageDocHost::RunSaveAsDialog(const ImageSaveAsRequest& request) {
    const int index = qBound(1, request.initialFilter, int(request.extensions.size())) - 1;
    CSaveFileDialog dlg(MainWindow(), SaveHookKind::FourType, request.filters,
                        request.extensions.value(index), request.initialPath, true, request.extensions);
    dlg.selectNameFilter(request.filters.value(index));
    if (!request.title.isEmpty())
        dlg.setWindowTitle(request.title);
    if (dlg.exec() != QDialog::Accepted)
        return QString();
    return dlg.SelectedPath();
}
