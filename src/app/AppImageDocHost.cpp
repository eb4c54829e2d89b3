/*
 * Gives the image documents their view of the application: flags are read from integers and
 * written back as 0 or 1, and opening, saving and toolbar updates are passed on to the command
 * code, the save dialog and the main frame.
 */
#include "app/AppImageDocHost.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/SaveDialogHooks.h"
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"

#include <QByteArray>
#include <QSize>
#include <QToolBar>
#include <cstdint>

// Reading uses the hint up: it falls back to 1, so a second call gets 1 unless a new hint was set
// in between.
short CAppImageDocHost::TakeOpenDocHint() {
    const short hint = m_app.m_openDocHint;
    m_app.m_openDocHint = 1;
    return hint;
}

// No lower limit is kept here, so callers must balance their additions and subtractions.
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

void CAppImageDocHost::SetEnableThumbView(bool on) {
    m_app.m_ENABLE_THUMBVIEW = on ? 1 : 0;
}

int CAppImageDocHost::DisplayMode() const {
    return m_app.m_displayMode;
}

bool CAppImageDocHost::DisplayHighRes() const {
    return m_app.m_DisplayHighRes != 0;
}

void CAppImageDocHost::SetDisplayHighRes(bool on) {
    m_app.m_DisplayHighRes = on ? 1 : 0;
}

bool CAppImageDocHost::DisplayHighResThumb() const {
    return m_app.m_DisplayHighResThumb != 0;
}

void CAppImageDocHost::SetDisplayHighResThumb(bool on) {
    m_app.m_DisplayHighResThumb = on ? 1 : 0;
}

void CAppImageDocHost::SetThumbnailSize(const QSize& size) {
    m_app.m_thumbnailSize[0] = size.width();
    m_app.m_thumbnailSize[1] = size.height();
    // Stored as width then height, two 32-bit integers in the machine's byte order, eight bytes in
    // all; whoever reads the value must expect the same layout.
    const int32_t wh[2] = {int32_t(size.width()), int32_t(size.height())};
    CSettingsStore().PutBinary(QStringLiteral("Settings"), QStringLiteral("thumbnailSize"),
                               QByteArray(reinterpret_cast<const char*>(wh), sizeof(wh)));
}

QToolBar* CAppImageDocHost::ImageToolBar() const {
    return m_app.m_pImageToolBar;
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

void CAppImageDocHost::ToolbarStateChanged() {
    if (CMainFrame* frame = m_app.m_pMainFrame)
        frame->RequestCommandUIUpdate();
}

bool CAppImageDocHost::OpenDocumentFile(const QString& path) {
    // False also comes back when the file was already open and only its window was activated.
    return AppOpenDocumentFile(m_app, path) != nullptr;
}

QString CAppImageDocHost::RunSaveAsDialog(const ImageSaveAsRequest& request) {
    // The requested filter counts from 1 and is clamped to the list: with four extensions, 3 gives
    // index 2, 0 gives index 0 and 9 gives index 3. Filters and extensions must run in the same
    // order, as one index serves both.
    const int index = qBound(1, request.initialFilter, int(request.extensions.size())) - 1;
    CSaveFileDialog dlg(MainWindow(), SaveHookKind::FourType, request.filters,
                        request.extensions.value(index), request.initialPath, true, request.extensions);
    dlg.selectNameFilter(request.filters.value(index));
    if (!request.title.isEmpty())
        dlg.setWindowTitle(request.title);
    // An empty string tells the caller that the user cancelled.
    if (dlg.exec() != QDialog::Accepted)
        return QString();
    return dlg.SelectedPath();
}
