/*
 * Answers the scan views from the application object's fields and carries out their requests on
 * it. Nothing is cached here, so a value set through one call is what the matching getter returns
 * next. The state of a scan passes through as well: ScanThreadRunning asks the thread given to
 * SetScanThread, and the main frame is told whenever SetStopInProgress stores zero. EndProgram
 * only marks the program as quitting at once and leaves closing and quitting to the event loop.
 */
#include "app/AppScanViewsHost.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/SaveDialogHooks.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "output/CSelPageFTP.h"
#include "outputcore/RipMediaList.h"
#include "platform/Document.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "scanengine/CScanThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

bool CAppScanViewsHost::KvdAvailable() const {
    return m_app.m_kvdAvailable != 0;
}

bool CAppScanViewsHost::KvdNewApi() const {
    return m_app.m_kvdNewApi != 0;
}

bool CAppScanViewsHost::LprPrintEnabled() const {
    return m_app.m_ENABLEFTPPRINT != 0;
}

bool CAppScanViewsHost::PjSheetPrintEnabled() const {
    return m_app.m_ENABLEPJSHEETPRINT != 0;
}

bool CAppScanViewsHost::SelectAllNamesInMultipage() const {
    return m_app.m_SelectALLFnameInMultiPagemode != 0;
}

bool CAppScanViewsHost::ScanLogEnabled() const {
    return m_app.m_ENABLE_LOGFILE != 0;
}

int CAppScanViewsHost::OpenDocHint() const {
    return m_app.m_openDocHint;
}

// The page is narrowed to a short, so it must lie within -32768 to 32767 to come back unchanged
// from OpenDocHint.
void CAppScanViewsHost::SetOpenDocHint(int page) {
    m_app.m_openDocHint = static_cast<short>(page);
}

QString CAppScanViewsHost::ExternalViewer() const {
    return m_app.m_EXTERNAL_VIEWER;
}

void CAppScanViewsHost::SetExternalViewer(const QString& path) {
    m_app.m_EXTERNAL_VIEWER = path;
}

// Gives the application's own table, not a copy: a reference or iterator kept by the caller does
// not survive a change that reallocates the vector.
const std::vector<divFTPserverList>& CAppScanViewsHost::LprServers() const {
    return m_app.m_lprServers;
}

const std::vector<hotFolderServerList>& CAppScanViewsHost::HotFolders() const {
    return m_app.m_hotFolderServers;
}

const std::vector<pjSheetFolderList>& CAppScanViewsHost::PjSheetFolders() const {
    return m_app.m_pjSheetFolders;
}

// False also when no thread is set; the pointer is tested before the thread is asked.
bool CAppScanViewsHost::ScanThreadRunning() const {
    return m_app.m_pScanThread && m_app.m_pScanThread->Running();
}

void CAppScanViewsHost::SaveDefaultPrefSets(const CScanParam& param) {
    m_app.SaveDefaultPrefSets(param);
}

void CAppScanViewsHost::SaveDefaultPrefSetsCms(const CScanParam& param) {
    m_app.SaveDefaultPrefSetsCMS(param);
}

QStringList CAppScanViewsHost::OwnerNames() const {
    return m_app.m_ownerNames;
}

bool CAppScanViewsHost::RunHotFolderSettings(QWidget* parent) {
    return RunCmsSettingsCommand(m_app, parent);
}

int CAppScanViewsHost::LoadRipMediaList(hotFolderServerList& record) {
    // The leading :: is needed: without it the name finds this one-argument member instead of the
    // free function.
    return ::LoadRipMediaList(record, m_app.m_ripMediaKeys, m_app.m_ripMediaValues);
}

void CAppScanViewsHost::OpenDocumentFile(const QString& path) {
    AppOpenDocumentFile(m_app, path);
}

bool CAppScanViewsHost::RunPrintSettings(QWidget* parent, int32_t (&block)[25]) {
    // The dialog is reached through a hook that may be unset; the result is then false and block
    // stays untouched.
    return SettingsDialogs().printSettings && SettingsDialogs().printSettings(parent, m_app, block);
}

bool CAppScanViewsHost::RunPjSheetSelect(QWidget* parent, int& row) {
    return SettingsDialogs().pjSheetSelect && SettingsDialogs().pjSheetSelect(parent, m_app, row);
}

LprPrintChoice CAppScanViewsHost::RunLogLprPrintDialog(QWidget* parent) {
    CSelPageFTP dialog(m_app.m_lprServers, m_app.m_hotFolderServers, m_app.m_ENABLEFTPPRINT != 0, false,
                       parent);
    LprPrintChoice choice;
    // On cancel the choice goes back as constructed; result becomes 1 only after the dialog is
    // accepted.
    if (dialog.exec() != QDialog::Accepted)
        return choice;
    choice.result = 1;
    choice.copies = dialog.copies;
    choice.lprServer = dialog.lprResult;
    choice.hotFolder = dialog.hotResult;
    return choice;
}

QString CAppScanViewsHost::RunMultipageSaveDialog(QWidget* parent) {
    // TIFF and PDF, and KVD only with the KVD features.
    QStringList filters = {LoadResString(500) + QStringLiteral(" (*.tif)"),
                           LoadResString(501) + QStringLiteral(" (*.pdf)")};
    // Runs parallel to filters: the same index must mean the same format in both lists, so KVD is
    // appended to both or to neither.
    QStringList extensions = {QStringLiteral("tif"), QStringLiteral("pdf")};
    if (m_app.m_kvdAvailable) {
        filters << LoadResString(502) + QStringLiteral(" (*.kvd)");
        extensions << QStringLiteral("kvd");
    }
    CSaveFileDialog dialog(parent, SaveHookKind::ThreeType, filters, QStringLiteral("tif"), QString(), true,
                           extensions);
    dialog.setWindowTitle(LoadResString(4508));
    dialog.selectNameFilter(filters.first());
    // An empty path tells the caller that the dialog was cancelled.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.SelectedPath();
}

int CAppScanViewsHost::StopInProgress() const {
    return m_app.m_scanStopping;
}

// Sets the quitting flag before returning, while the document is closed and the loop ended on a
// later pass of the event loop.
void CAppScanViewsHost::EndProgram(CDocument* document) {
    m_app.m_quitting = 1;
    // Posted: the document's window is still being made when this is asked for.
    QPointer<CDocument> doc(document);
    // The guarded pointer turns null if the document is destroyed before the timer fires. Quit is
    // posted after the close and also when there is no document left to close; the event queue
    // owns and deletes the event.
    QTimer::singleShot(0, QCoreApplication::instance(), [doc] {
        if (doc && !doc->IsClosing())
            doc->OnCloseDocument();
        // The quit request ends the main event loop (and any loop nested in it).
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    });
}

QString CAppScanViewsHost::CsvFromFilePath() const {
    return m_app.m_CSVFROMFILEPATH;
}

void CAppScanViewsHost::SetCsvFromFilePath(const QString& folder) {
    m_app.m_CSVFROMFILEPATH = folder;
    // Written to the settings store at once, besides the value in memory.
    CSettingsStore().PutString(QStringLiteral("Settings"), QStringLiteral("CSVFROMFILEPATH"), folder);
}

void CAppScanViewsHost::SetScanThread(CScanThread* thread) {
    m_app.m_pScanThread = thread;
}

// The value is stored before the frame is called, so code that asks StopInProgress during
// OnScanStopDone already gets 0.
void CAppScanViewsHost::SetStopInProgress(int value) {
    m_app.m_scanStopping = value;
    if (!value && m_app.m_pMainFrame)
        m_app.m_pMainFrame->OnScanStopDone();
}

void CAppScanViewsHost::DisableIdleStartButtonsAllDocs() {
    if (m_app.m_pMainFrame)
        m_app.m_pMainFrame->DisableIdleStartButtonsAllDocs();
}
