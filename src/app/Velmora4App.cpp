// The application object: construction, the start-up sequence, the installation check, direct
// printing, the single-instance handover and the shutdown.
#include "app/Velmora4App.h"
#include "app/AppCsvWizard.h"

#include "app/AppCommands.h"
#include "app/AppCsvViewsHost.h"
#include "app/AppDocPartsHost.h"
#include "app/AppImageDocHost.h"
#include "app/AppImagePrintHost.h"
#include "app/AppImageSubmitHost.h"
#include "app/AppImageViewCommands.h"
#include "app/AppPreviewDlgHost.h"
#include "app/AppScanEngineHost.h"
#include "app/AppScanParamHost.h"
#include "app/AppScanViewCommands.h"
#include "app/AppScanViewsHost.h"
#include "app/AppViewerFrameHost.h"
#include "app/AppViewerHost.h"
#include "app/ChildFrame.h"
#include "app/CommandLineServices.h"
#include "app/EntryPoint.h"
#include "app/MainFrame.h"
#include "app/ProgramIdentity.h"
#include "app/SessionEnd.h"
#include "app/SettingsCommands.h"
#include "app/TestImage.h"
#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/InstanceWorkFolder.h"
#include "base/RegisteredMessages.h"
#include "csvcore/colDialog.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "output/CalibCancel.h"
#include "output/OutputQueueWorker.h"
#include "outputcore/LprPrint.h"
#include "platform/ChildFrameBase.h"
#include "platform/ChildProcess.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/LocalInstanceServer.h"
#include "platform/MessageBox.h"
#include "platform/NamedLock.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/WidgetMessageBoxes.h"
#include "scanengine/CScsiTest.h"
#include "scanengine/CTextQueueLeftovers.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

CVelmora4App* g_pApp = nullptr;

namespace {
const QString kSettings = QStringLiteral("Settings");
const QString kStartupLockName = QStringLiteral("CVelmora3App");
const QString kInstanceLockName = QStringLiteral("CVelmora3AppDDE");
const QString kServiceName = QStringLiteral("VL3SCAN1_SERVER");
constexpr int kMsgSheetSizeTableReplaced = 6950;
constexpr int kMsgRuntimeFolderRefused = 7600;
constexpr int kMsgStartupLockCannotBeMade = 7601;
constexpr int kMsgCannotOpenToPrint = 7923;

// The five file kinds a handed-over command line may name, tested in this order.
struct HandoverKind {
    const char* extension;
    bool imageTemplate;
    bool kvd;
};
constexpr HandoverKind kHandoverKinds[] = {{".tif", true, false},
                                           {".pdf", true, false},
                                           {".jpg", true, false},
                                           {".kvd", true, true},
                                           {".vl3", false, false}};
} // namespace

CVelmora4App::CVelmora4App() {
    InitStringPatternRec(m_StringPatternRecViewer);
    InitStringPatternRec(m_StringPatternRecScan);
    // The correction words and tenth-millimetre columns start cleared; the start-up fills them.
    for (auto* table : {&m_stdSizes.m_stdSizeTable, &m_stdSizes.m_stdSizeTable2}) {
        for (tagStdSizeEntry& e : *table) {
            std::memset(e.corrections, 0, sizeof(e.corrections));
            e.widthTenthMm = 0;
            e.lengthTenthMm = 0;
        }
    }
    m_pszAppName = QStringLiteral("Velmora v2.2");
    g_pApp = this;
    InstallHosts();
}

CVelmora4App::~CVelmora4App() {
    // The worker never outlives the object, even when ExitInstance did not run.
    StopOutputWorker();
    delete m_pDefaultPrefSets;
    delete m_pDefaultPrefSetsCMS;
    m_pDefaultPrefSets = m_pDefaultPrefSetsCMS = nullptr;
    delete m_pMainFrame.data();
    m_scanTemplateOwner.reset();
    m_imageTemplateOwner.reset();
    if (g_pApp == this) {
        g_pApp = nullptr;
        RemoveHosts();
    }
}

void CVelmora4App::InstallHosts() {
    // The libraries below the application reach it only through these; see src/LAYERS.
    m_scanParamHost = std::make_unique<CAppScanParamHost>(*this);
    m_imageDocHost = std::make_unique<CAppImageDocHost>(*this);
    m_imageSubmitHost = std::make_unique<CAppImageSubmitHost>(*this);
    m_imagePrintHost = std::make_unique<CAppImagePrintHost>(*this);
    m_docPartsHost = std::make_unique<CAppDocPartsHost>(*this);
    m_viewerHost = std::make_unique<CAppViewerHost>(*this);
    m_viewerFrameHost = std::make_unique<CAppViewerFrameHost>(*this);
    SetApplicationScanParamHost(m_scanParamHost.get());
    SetApplicationScanPageSettingsProvider([host = m_scanParamHost.get()] { return host->PageSettings(); });
    SetImageDocHost(m_imageDocHost.get());
    SetImageSubmitHost(m_imageSubmitHost.get());
    SetImagePrintHost(m_imagePrintHost.get());
    SetDocPartsHost(m_docPartsHost.get());
    SetViewerHost(m_viewerHost.get());
    SetViewerFrameHost(m_viewerFrameHost.get());
    m_previewDlgHost = std::make_unique<CAppPreviewDlgHost>(*this);
    SetPreviewDlgHost(m_previewDlgHost.get());
    SetOutputQueue(this);
    m_scanEngineHost = std::make_unique<CAppScanEngineHost>(*this);
    SetScanEngineHost(m_scanEngineHost.get());
    SetCalibCancelFlag(&m_calibCancel);
    m_scanViewsHost = std::make_unique<CAppScanViewsHost>(*this);
    SetScanViewsHost(m_scanViewsHost.get());
    m_csvViewsHost = std::make_unique<CAppCsvViewsHost>(*this);
    SetCsvViewsHost(m_csvViewsHost.get());
    // The name column of a ".csv" file-name list is chosen in the CSV workflow's column dialog.
    CScanPrefDoc::SetColumnChooser([](const QStringList& lines, int& column, int& firstRow) {
        return colDialog::Choose(nullptr, lines, column, firstRow);
    });
    SettingsDialogs().scannerInfo = RunScannerInfoDialog;
    // "/p0" prints with the LPR settings loaded by the start, before the command line is analysed.
    SetCommandLineLprPrint(
        [this](const QString& file, int index) { return CommandLineLprPrint(file, index, m_lprServers); });
}

void CVelmora4App::RemoveHosts() {
    SetApplicationScanParamHost(nullptr);
    SetApplicationScanPageSettingsProvider({});
    SetImageDocHost(nullptr);
    SetImageSubmitHost(nullptr);
    SetImagePrintHost(nullptr);
    SetDocPartsHost(nullptr);
    SetViewerHost(nullptr);
    SetViewerFrameHost(nullptr);
    SetPreviewDlgHost(nullptr);
    SetOutputQueue(nullptr);
    SetScanEngineHost(nullptr);
    SetCalibCancelFlag(nullptr);
    SetScanViewsHost(nullptr);
    SetCsvViewsHost(nullptr);
    CScanPrefDoc::SetColumnChooser({});
    SetCommandLineLprPrint({});
}

AppStartEnd CVelmora4App::InitInstance(const AppStartOptions& options) {
    m_handoverArguments = HandoverArguments(options.rawArguments.isEmpty() && !options.arguments.isEmpty()
                                                ? EncodedArguments(options.arguments)
                                                : options.rawArguments);

    // 1. Numbers and dates are formatted the Japanese way.
    SetProgramLocale();

    // 2. Start-up serialisation: a later start waits here until this one has passed the handover.
    // Where the lock goes: a runtime folder someone else has taken is never used; the user is told
    // which folder is used instead.
    const CNamedLock::RuntimeFolderChoice runtime = CNamedLock::ChooseRuntimeFolder();
    if (!runtime.refused.isEmpty() && !runtime.folder.isEmpty())
        AppMessageBoxId(kMsgRuntimeFolderRefused, MB_OK | MB_ICONWARNING,
                        runtime.refused.join(QStringLiteral(", ")), runtime.folder);
    m_startupLock = std::make_unique<CNamedLock>(kStartupLockName);
    if (!m_startupLock->Lock(options.startupLockWaitMs)) {
        // A lock that cannot be made would never come free: the start ends and says why.
        if (m_startupLock->CannotBeMade())
            AppMessageBoxId(kMsgStartupLockCannotBeMade, MB_OK | MB_ICONERROR,
                            m_startupLock->FileName().isEmpty() ? runtime.refused.join(QStringLiteral(", "))
                                                                : m_startupLock->FileName());
        return AppStartEnd::Failed;
    }

    // 4. The program is no longer quitting.
    m_quitting = 0;

    // 6. Size tables and scanner capabilities.
    m_stdSizes.InitStdSizeTable();
    InitScannerInfoDefaults();

    // 7. Settings and the ICC profile store.
    LoadSettings();
    InstallCsvWizard(*this);
    ApplyFormatSettings();
    m_iccProfiles.Load();

    // 8. Command-line modes of their own.
    int mode = -1;
    const int result = options.analyseCommandLine ? options.analyseCommandLine(*this, &mode) : 0;
    if (result == 13) {
        m_startupLock->Unlock();
        return AppStartEnd::EndedNoWindow;
    }
    if (mode == 1 || mode == 2) {
        // A print that could not start ends with its result (its line has been said); one that
        // ran has set the code itself.
        if (result != 0)
            m_exitCode = result;
        m_startupLock->Unlock();
        return AppStartEnd::Failed;
    }
    if (mode != -1) {
        m_exitCode = result;
        m_startupLock->Unlock();
        return AppStartEnd::EndedNoWindow;
    }

    // 9. Installation check.
    if (!CheckInstallation()) {
        m_startupLock->Unlock();
        return AppStartEnd::Failed;
    }

    // 10. Hand the command line to a running instance, or become the running instance.
    if (!HandOverOrBecomeInstance())
        return AppStartEnd::Failed;

    // 12. The saved printer.
    LoadPrinterConfig(m_printers, nullptr, m_printer);

    // 13. The recent-file list and the context menus.
    m_recentFiles.Load();
    PreLoadState();

    // 14. Work folders of earlier runs: the folders of ended instances go, those of running ones
    // stay (CleanWorkFolders). A second full instance leaves the shared folders alone.
    if (m_runningInstance)
        CleanWorkFolders();

    // 15. Document templates: settings documents first, so a new document is a settings document.
    m_scanTemplateOwner = std::make_unique<CDocTemplate>(
        130, [] { return new CScanPrefDoc; }, [] { return new CChildFrame; }, nullptr);
    m_pScanDocTemplate = m_scanTemplateOwner.get();
    m_imageTemplateOwner = std::make_unique<CDocTemplate>(
        382, [] { return new CRQ9TIFFDoc; }, [] { return new CChildViewTIFF; },
        [](CDocument* doc) { return new CViewTIFF(doc); });
    m_pImageDocTemplate = m_imageTemplateOwner.get();

    // 16. The main frame and the shell command (new document, or the named file).
    auto* frame = new CMainFrame(this);
    if (!frame->OnCreate()) {
        delete frame;
        return AppStartEnd::Failed;
    }
    m_pMainFrame = frame;
    m_pMainWnd = frame;
    frame->setAcceptDrops(true);
    frame->SetCommandHandler(ID_FILE_NEW, [this] {
        if (m_pScanDocTemplate && m_pMainFrame)
            m_pScanDocTemplate->OpenDocumentFile(QString(), m_pMainFrame->MdiArea());
    });
    InstallAppCommands(*this, *frame);
    InstallImageViewCommands(*frame);
    InstallScanViewCommands(*frame);
    if (!ProcessShellCommand(options))
        return AppStartEnd::Failed;

    // 17. Window placement.
    ReadWindowPlacement();
    ApplyWindowPlacement(!options.headless);

    // 18. The output worker.
    StartOutputWorker();

    // The end from outside (signals, the session manager) keeps the work; work kept by an earlier
    // run is offered again (by the running instance, which owns the shared folders).
    m_sessionEnd = std::make_unique<CSessionEnd>(*this);
    if (m_runningInstance)
        m_sessionEnd->OfferRecovery();
    return AppStartEnd::Running;
}

bool CVelmora4App::HandOverOrBecomeInstance() {
    m_instanceLock = std::make_unique<CNamedLock>(kInstanceLockName);
    const bool first = m_instanceLock->TryLock();
    // Later starts may now go on to their own handover.
    m_startupLock->Unlock();
    if (!first) {
        if (CLocalInstanceClient::Send(kServiceName, m_handoverArguments))
            return false;
        // The running instance does not answer: go on as a second full instance.
        m_instanceLock.reset();
    }
    m_runningInstance = first;
    m_instanceServer = std::make_unique<CLocalInstanceServer>(kServiceName);
    connect(m_instanceServer.get(), &CLocalInstanceServer::argumentsReceived, this,
            &CVelmora4App::OnHandoverArguments);
    m_instanceServer->Listen();
    return true;
}

bool CVelmora4App::ProcessShellCommand(const AppStartOptions& options) {
    const QString file = options.arguments.isEmpty() ? QString() : options.arguments.first();
    if (file.isEmpty()) {
        m_pMainFrame->SendCommand(ID_FILE_NEW);
        return true;
    }
    // The file goes through the program's own document opening: routing by extension, the
    // refusals and messages, activation of an open document and the recent-file list.
    return AppOpenDocumentFile(*this, QFileInfo(file).absoluteFilePath()) != nullptr;
}

void CVelmora4App::ReadWindowPlacement() {
    CSettingsStore store;
    const QByteArray stored = store.GetBinary(kSettings, QStringLiteral("WindowPosition"));
    if (stored.size() == static_cast<qsizetype>(sizeof(tagWindowPlacement))) {
        std::memcpy(&m_WindowPosition, stored.constData(), sizeof(m_WindowPosition));
    } else {
        // No placement yet: the frame's own, which is the whole available area; it is stored once
        // the frame is shown.
        m_WindowPosition = tagWindowPlacement{sizeof(tagWindowPlacement), 0, 1, -1, -1, -1, -1, 0, 0, 0, 0};
    }
    if (m_WindowPosition.showCmd == 2)
        m_WindowPosition.showCmd = 1;
}

void CVelmora4App::ApplyWindowPlacement(bool show) {
    const tagWindowPlacement& p = m_WindowPosition;
    const QRect r(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
    // The stored rectangle is the frame's, title bar included. A placement saved on a larger
    // screen never opens larger than the screen or off it.
    m_pMainFrame->PlaceOnScreen(r.width() > 0 && r.height() > 0 ? r : QRect());
    if (!show)
        return;
    if (p.showCmd == 3)
        m_pMainFrame->showMaximized();
    else
        m_pMainFrame->showNormal();
    m_mainWindowShown = true;
}

int CVelmora4App::CheckInstallation() {
    const QDir install(GetInstallPath());
    const QString tool = install.filePath(QStringLiteral("tolvex"));
    for (const QString& path : {tool, install.filePath(QStringLiteral("tvx/libtolvexbasic.so")),
                                install.filePath(QStringLiteral("libkvdapi.so"))}) {
        if (!QFileInfo(path).isFile()) {
            AppMessageBoxId(105, MB_OK | MB_ICONERROR);
            return 0;
        }
    }
    // A blank bilevel page for the tool's test run; deleted whatever the result.
    const QString workFile = CreateWorkTempFile();
    const QString testImage = workFile.isEmpty() ? QString() : workFile + QStringLiteral(".tif");
    int exitCode = -1;
    if (!testImage.isEmpty() && WriteBlankBilevelTiff(testImage, 100, 100))
        exitCode = RunHiddenProcess(tool, {testImage, QStringLiteral("TEST")});
    if (!testImage.isEmpty())
        QFile::remove(testImage);
    if (!workFile.isEmpty())
        QFile::remove(workFile);
    if (exitCode != 0) {
        AppMessageBoxId(106, MB_OK | MB_ICONERROR);
        return 0;
    }
    return 1;
}

int CVelmora4App::RunHiddenProcess(const QString& program, const QStringList& arguments) {
    return RunChildProcess(program, arguments, nullptr, -1);
}

int CVelmora4App::StartDirectPrint(const CCommandLineInfo& info) {
    if (!m_imageTemplateOwner) {
        m_imageTemplateOwner = std::make_unique<CDocTemplate>(
            382, [] { return new CRQ9TIFFDoc; }, [] { return new CChildViewTIFF; },
            [](CDocument* doc) { return new CViewTIFF(doc); });
        m_pImageDocTemplate = m_imageTemplateOwner.get();
    }
    auto* frame = new CMainFrame(this);
    if (!frame->OnCreate()) {
        delete frame;
        return 0;
    }
    m_pMainFrame = frame;
    m_pMainWnd = frame;
    m_directPrint = 1;
    const QString kind = info.fileName.right(3).toUpper();
    CDocument* doc = nullptr;
    // On a window platform that shows nothing (offscreen, minimal) nobody could answer a box the
    // opening shows: what it would say becomes the reason on the run's line instead.
    const QString platform = QGuiApplication::platformName();
    const bool invisible = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    QStringList told;
    if (invisible)
        SetMessageBoxPresenter([&told](const MessageBoxRequest& box) {
            told << box.text.simplified();
            return MessageBoxClosedAnswer(box.flags);
        });
    if (kind == QLatin1String("TIF") || kind == QLatin1String("PDF") || kind == QLatin1String("JPG") ||
        (kind == QLatin1String("KVD") && m_kvdAvailable))
        doc = m_pImageDocTemplate->OpenDocumentFile(info.fileName, frame->MdiArea());
    if (invisible)
        InstallWidgetMessageBoxes();
    if (!doc) {
        // Nothing to print: the run ends as a failure, with the line that says why.
        m_exitCode = 1;
        QString line = LoadResString(kMsgCannotOpenToPrint, info.fileName);
        if (!told.isEmpty())
            line += QStringLiteral(" (") + told.join(u' ') + u')';
        std::fprintf(stderr, "velmora: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
        return 1;
    }
    m_cmdInfo.shellCommand = info.shellCommand;
    m_cmdInfo.fileName = info.fileName;
    m_cmdInfo.driverName = QStringLiteral("WINSPOOL");
    m_cmdInfo.printerName = info.printerName;
    m_cmdInfo.portName = info.portName;
    frame->SendCommand(WM_DO_DIRECT_PRINT);
    return 1;
}

void CVelmora4App::InitScannerInfoDefaults() {
    ScannerInfoRec& r = m_scannerInfo;
    r.m_unused0 = 0;
    std::memset(r.m_unusedName, 0, sizeof(r.m_unusedName));
    std::memset(r.m_unused1, 0, sizeof(r.m_unused1));
    r.m_unusedRes[0] = ScannerInfoDefaults::kUnnamedA[0];
    r.m_unusedRes[1] = ScannerInfoDefaults::kUnnamedA[1];
    r.m_unusedFlags[0] = ScannerInfoDefaults::kUnnamedB[0];
    r.m_unusedFlags[1] = ScannerInfoDefaults::kUnnamedB[1];
    r.m_maxResX = ScannerInfoDefaults::maxResX;
    r.m_maxResY = ScannerInfoDefaults::maxResY;
    r.m_minResX = ScannerInfoDefaults::minResX;
    r.m_minResY = ScannerInfoDefaults::minResY;
    r.m_standardRes = ScannerInfoDefaults::standardRes;
    r.m_maxWidthPx = ScannerInfoDefaults::maxWidthPx;
    r.m_maxLengthPx = ScannerInfoDefaults::maxLengthPx;
    std::vector<SeriesPaper> papers;
    for (const PaperInfoRec& p : m_scannerInfo.m_papers)
        papers.push_back({p.m_code, p.m_widthPx, p.m_lengthPx});
    m_stdSizes.FillSeriesSizes(papers, r.m_standardRes, &m_sheetTable);
}

void CVelmora4App::PreLoadState() {
    m_contextMenus.clear();
    m_contextMenus.append({LoadResString(306), {119}});
    m_contextMenus.append({QStringLiteral("My menu"), {316, 318, 379, 380}});
}

void CVelmora4App::CleanWorkFolders() {
    // Pages an ended scan left waiting for their text go into their files first; then the page
    // files of ended instances go. The work of running instances (held folders) stays theirs.
    const QString logWorkRoot = GetLogWorkRoot();
    const QString finished = CTextQueueLeftovers::Message(CTextQueueLeftovers::FinishUnheld(logWorkRoot));
    if (!finished.isEmpty())
        AppMessageBox(finished, MB_OK | MB_ICONINFORMATION);
    CInstanceWorkFolder::RemoveUnheld(logWorkRoot);
    DeleteFolderTree(GetLogWorkPath());
    QStringList lowres;
    ListFilesByExtension(lowres, GetLogFolder(), QStringLiteral("tif-lowres.tif"));
    for (const QString& f : lowres)
        QFile::remove(f);
    // This instance's own work folder holds only what this start made so far; the folders of
    // other instances go only when no running process holds them.
    DeleteFolderTree(GetTempWorkPath());
    CInstanceWorkFolder::RemoveUnheld(GetWorkRoot());
}

QString CVelmora4App::EnsureAdditionalIni() {
    const QString path = QDir(GetUserDataFolder()).filePath(QStringLiteral("additional.ini"));
    if (QFileInfo::exists(path))
        return path;
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write("[XML]\r\n"
                "rotation=Auto\r\n"
                "ignorepapermargins=On\r\n"
                "justification=Center\r\n"
                "ifoffline=Wait\r\n"
                "ifmismatch=Block\r\n");
        f.commit();
    }
    return path;
}

void CVelmora4App::LoadSheetSizeTable(const CSettingsStore& store) {
    const QByteArray stored = store.GetBinary(kSettings, QStringLiteral("SheetSizeTable"));
    // A value of another size is no table of this program and is passed over.
    if (stored.size() != CStdSizeTable::kImageSize || m_stdSizes.LoadImage(stored))
        return;
    // A stored table whose entries cannot be sizes (all zero, say) would make every scan fail:
    // the built-in table, which the refused image left in place, goes into the store too, and
    // the user is told.
    CSettingsStore(CSettingsStore::User)
        .PutBinary(kSettings, QStringLiteral("SheetSizeTable"), m_stdSizes.ToImage());
    AppMessageBoxId(kMsgSheetSizeTableReplaced, MB_OK | MB_ICONWARNING);
}

void CVelmora4App::LoadStringPatternRecs(const CSettingsStore& store) {
    StringPatternRecFromBytes(store.GetBinary(kSettings, QStringLiteral("StringPatternRecScan")),
                              m_StringPatternRecScan);
    StringPatternRecFromBytes(store.GetBinary(kSettings, QStringLiteral("StringPatternRecViewer")),
                              m_StringPatternRecViewer);
}

// ---- output queue ----

void CVelmora4App::StartOutputWorker() {
    if (m_outputThread.joinable())
        return;
    m_outputBusy = 0;
    m_outputThreadEnded = 0;
    // The flag is set before the thread starts, so the worker never sees it clear at its start.
    m_outputThreadRun = 1;
    m_outputThread = std::thread(OutputQueueThreadProc, static_cast<COutputQueue*>(this));
}

void CVelmora4App::StopOutputWorker() {
    if (!m_outputThread.joinable())
        return;
    // The worker sees the cleared flag in its waits and in a send: an LPR client still running is
    // stopped. It is always joined, never left running behind the program.
    m_outputThreadRun = 0;
    m_outputWake.Set();
    m_outputThread.join();
    m_outputWake.Reset();
}

// ---- shutdown ----

int CVelmora4App::ExitInstance() {
    StopOutputWorker();
    delete m_pDefaultPrefSets;
    delete m_pDefaultPrefSetsCMS;
    m_pDefaultPrefSets = m_pDefaultPrefSetsCMS = nullptr;
    if (m_printer.valid)
        SavePrinterConfig(m_printer);
    // Only a full run writes its window and view settings back: a start that ended early
    // (usage text, conversion, printing, handover) would replace them with what it never used.
    if (m_settingsLoaded && m_mainWindowShown)
        WriteBackSettings();
    return m_exitCode;
}

void CVelmora4App::WriteBackSettings() {
    CSettingsStore store;
    auto putInt = [&](const char* key, int v) { store.PutInt(kSettings, QString::fromLatin1(key), v); };
    putInt("TRIM_IMAGE_FRAME_WIDTH", m_TRIM_IMAGE_FRAME_WIDTH);
    putInt("ENABLE_THUMBVIEW", m_ENABLE_THUMBVIEW);
    putInt("ENABLE_THUMBVIEW_FILENAMEDLG", m_ENABLE_THUMBVIEW_FILENAMEDLG);
    store.PutString(kSettings, QStringLiteral("FILERENAME_FOLDERPATH"), m_FILERENAME_FOLDERPATH);
    store.PutString(kSettings, QStringLiteral("CONVERT_FOLDERPATH"), m_CONVERT_FOLDERPATH);
    putInt("DISPLAY_PREVIEW_TABVIEW", m_DISPLAY_PREVIEW_TABVIEW);
    putInt("DISPLAY_CHECKIN_TABVIEW", m_DISPLAY_CHECKIN_TABVIEW);
    putInt("EnableShrinkPrint", m_EnableShrinkPrint);
    store.PutBinary(kSettings, QStringLiteral("WindowPosition"),
                    QByteArray(reinterpret_cast<const char*>(&m_WindowPosition), sizeof(m_WindowPosition)));
    putInt("FillpatPreview", m_FillpatPreview);
    putInt("StrpatPreview", m_StrpatPreview);
    putInt("StrpatOnScan", m_StrpatOnScan);
    putInt("ActionModeSpeed", m_ActionModeSpeed);
    for (int i = 0; i < 8; ++i)
        store.PutInt(kSettings, QStringLiteral("imgQualityFilterType%1").arg(i + 1),
                     m_imgQualityFilterType[i]);
    putInt("imgDotRemovalBR", m_imgDotRemovalBR);
    putInt("imgDotRemovalGC", m_imgDotRemovalGC);
    putInt("DisplayHighResCheckout", m_DisplayHighResCheckout);
    putInt("DisplayHighResCheckoutThumb", m_DisplayHighResCheckoutThumb);
    putInt("DisplayHighResFileRename", m_DisplayHighResFileRename);
    putInt("DisplayHighResFileRenameThumb", m_DisplayHighResFileRenameThumb);
    putInt("DisplayHighResPreview", m_DisplayHighResPreview);
    putInt("DisplayHighRes", m_DisplayHighRes);
    putInt("DisplayHighResThumb", m_DisplayHighResThumb);
    SaveOwnerNames();
    m_recentFiles.Save();
}

// ---- single-instance handover, server side ----

void CVelmora4App::OpenRecentFile(const QString& path) {
    AppOpenDocumentFile(*this, path);
}

bool CVelmora4App::ActivateOpenDocument(const QString& path) {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty() || !m_pMainFrame)
        return false;
    for (CDocTemplate* tmpl : {m_pImageDocTemplate, m_pScanDocTemplate}) {
        if (!tmpl)
            continue;
        for (CDocument* doc : tmpl->GetDocuments()) {
            if (QFileInfo(doc->GetPathName()).canonicalFilePath() != wanted)
                continue;
            for (QMdiSubWindow* w : m_pMainFrame->MdiArea()->subWindowList())
                if (auto* frame = qobject_cast<CChildFrameBase*>(w); frame && frame->GetDocument() == doc)
                    m_pMainFrame->MdiArea()->setActiveSubWindow(frame);
            return true;
        }
    }
    return false;
}

void CVelmora4App::ActivateMainWindow() {
    QWidget* w = m_pMainWnd;
    if (!w)
        return;
    if (w->isMinimized())
        w->showNormal();
    w->raise();
    w->activateWindow();
}

void CVelmora4App::OnHandoverArguments(const QList<QByteArray>& arguments) {
    // A later start always brings the running instance to the front, with or without files.
    ActivateMainWindow();
    m_pendingHandovers.append(arguments);
    RunPendingHandovers();
}

void CVelmora4App::RunPendingHandovers() {
    // The socket is served from inside every nested event loop, so a handover can arrive while a
    // box is up: from an earlier handover (which then takes this one in turn when it is done) or
    // from anything else (then this one waits until no modal window is left). Nothing opens or
    // activates documents under a box that may still be about one of them.
    if (m_takingHandovers)
        return;
    if (OpenMessageBoxCount() > 0 || QApplication::activeModalWidget()) {
        if (!m_handoverRetryQueued) {
            m_handoverRetryQueued = true;
            QTimer::singleShot(100, this, [this] {
                m_handoverRetryQueued = false;
                RunPendingHandovers();
            });
        }
        return;
    }
    m_takingHandovers = true;
    while (!m_pendingHandovers.isEmpty())
        OpenHandedOverFiles(m_pendingHandovers.takeFirst());
    m_takingHandovers = false;
}

void CVelmora4App::OpenHandedOverFiles(const QList<QByteArray>& arguments) {
    for (const QByteArray& raw : arguments) {
        if (raw.isEmpty())
            continue;
        // A name that is no text of this system (not UTF-8) cannot be carried by the program's
        // paths: it is reported as such, never taken for the look-alike name it decodes to.
        const QString name = QFile::decodeName(raw);
        const bool usable = QFile::encodeName(name) == raw;
        const QString path = QFileInfo(name).isRelative() ? name : QFileInfo(name).absoluteFilePath();
        const QString lower = path.toLower();
        for (const HandoverKind& kind : kHandoverKinds) {
            if (lower.indexOf(QLatin1String(kind.extension), 1) < 1)
                continue;
            // A named file that is not there is reported once, as when it is chosen from the
            // recent-file list, instead of being passed over without a word.
            struct stat st {};
            if (usable ? !QFileInfo::exists(path) : ::stat(raw.constData(), &st) != 0) {
                AppMessageBoxId(1043, MB_OK | MB_ICONERROR, path);
                break;
            }
            if (!usable) {
                AppMessageBoxId(1046, MB_OK | MB_ICONERROR, path);
                break;
            }
            // A named pipe or a device would hold the window thread in its read.
            if (!QFileInfo(path).isFile()) {
                AppMessageBoxId(61697, MB_OK | MB_ICONERROR, path);
                break;
            }
            if (kind.kvd && !m_kvdAvailable) {
                AppMessageBoxId(1000, MB_OK | MB_ICONERROR, path);
                continue;
            }
            // Without a main window (also one closed while a box was up) nothing opens.
            if (!m_pMainWnd)
                continue;
            ActivateMainWindow();
            CDocTemplate* tmpl = kind.imageTemplate ? m_pImageDocTemplate : m_pScanDocTemplate;
            // Open documents are looked up afresh for every name: one may have closed meanwhile.
            const bool open =
                m_activateOpenDocument ? m_activateOpenDocument(path) : ActivateOpenDocument(path);
            if (open || !tmpl)
                continue;
            if (m_openDocumentWithTemplate)
                m_openDocumentWithTemplate(tmpl, path);
            else if (m_pMainFrame && tmpl->OpenDocumentFile(path, m_pMainFrame->MdiArea()))
                m_recentFiles.Add(path);
        }
    }
}
