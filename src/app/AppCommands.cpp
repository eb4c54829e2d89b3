/*
 * Carries out the application-wide commands: creating and opening documents, printer setup, the
 * about box and the start-up command line. IsAppCommandEnabled holds the rule for each command,
 * and the handlers that CAppCommands installs in the main frame pass that rule along, so the frame
 * can ask it at any time. Paths given from outside go through AppOpenDocumentFile and the
 * File-Open choice through AppOpenChosenFile; both end in OpenWith, which adds to the recent files
 * only after a document was made. The lasting state sits in the application object, apart from two
 * globals here.
 */
#include "app/AppCommands.h"

#include "app/CAnalyzeCommandLine.h"
#include "app/CommandLineReport.h"
#include "app/EnvSettings.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "base/FileUtils.h"
#include "output/EnumPrinters.h"
#include "platform/DialogFolders.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QVBoxLayout>

namespace {

// Set by the CAppCommands constructor and cleared by its destructor, so it is null before
// installation and again once the frame has deleted the object.
CAppCommands* g_instance = nullptr;
// "No printer is installed."
constexpr int kMsgNoPrinter = 60019;
// File-Open remembers its folder as a kind of its own.
const QString kOpenDialogKind = QStringLiteral("open");
// Starts at 1, so the first File-Open preselects the image filter. AppOpenChosenFile changes it
// before the open is tried, so a failed open counts too.
int g_lastOpenWasImage = 1;

bool Busy(const CVelmora4App& app) {
    return app.m_scanning || app.m_printPreviewActive;
}

// A null area is passed on to the template as it is when there is no main frame.
QMdiArea* Area(const CVelmora4App& app) {
    return app.m_pMainFrame ? app.m_pMainFrame->MdiArea() : nullptr;
}

// The list is updated even without a main frame; only the menu refresh depends on one.
void Remember(CVelmora4App& app, const QString& path) {
    app.m_recentFiles.Add(path);
    if (app.m_pMainFrame)
        app.m_pMainFrame->RefreshRecentFiles();
}

// A missing template returns null without a message, and a failed open leaves the recent files
// untouched.
CDocument* OpenWith(CVelmora4App& app, CDocTemplate* tmpl, const QString& path) {
    if (!tmpl)
        return nullptr;
    CDocument* doc = tmpl->OpenDocumentFile(path, Area(app));
    if (doc)
        Remember(app, path);
    return doc;
}

} // namespace

// An id without a case here falls to the default and stays disabled, so a newly installed command
// needs its own entry.
bool IsAppCommandEnabled(const CVelmora4App& app, int id) {
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_NEW_CMS:
        // The limit counts settings documents already open: with four open a fifth may be made,
        // with five both New commands are refused.
        return !Busy(app) && app.m_scanDocCount < kMaxScanDocuments;
    case ID_FILE_OPEN:
    case ID_APP_EXIT:
    case ID_FILENAME_TOOL:
    case ID_CSV_WIZARD:
    case ID_COLOR_PROFILES:
    case ID_CALIBRATION:
    case ID_SCANNER_INFO:
    case ID_ENV_SETTINGS:
    case ID_STDSIZE_CORRECTION:
        return !Busy(app);
    // Print preview does not block these three, only a running scan does.
    case ID_FILE_PRINT_SETUP:
    case ID_PJSHEET_SETTINGS:
    case ID_CSV_LINK:
        return !app.m_scanning;
    case ID_APP_ABOUT:
    case ID_LPR_SETTINGS:
    case ID_CMS_SETTINGS:
        return true;
    case ID_FILE_MRU_FILE1:
        return !app.m_recentFiles.Entries().isEmpty();
    default:
        return false;
    }
}

CDocument* AppFileNew(CVelmora4App& app, bool simpleColourCopy) {
    if (!IsAppCommandEnabled(app, simpleColourCopy ? int(ID_FILE_NEW_CMS) : int(ID_FILE_NEW)) ||
        !app.m_pScanDocTemplate)
        return nullptr;
    // The flag is what sets the two kinds apart, since both use the same template and an empty
    // path. It has to be set before OpenDocumentFile, which creates the document.
    if (simpleColourCopy)
        app.m_creatingCMS = 1;
    CDocument* doc = app.m_pScanDocTemplate->OpenDocumentFile(QString(), Area(app));
    app.m_creatingCMS = 0; // taken over by the document, or dropped when it could not be made
    return doc;
}

// The order of the checks matters: the busy test comes first and is silent, the missing and
// non-regular cases each show their message, and only then is an open document looked for. Null is
// also returned when an open document was merely activated, so it does not by itself mean failure.
CDocument* AppOpenDocumentFile(CVelmora4App& app, const QString& path) {
    if (Busy(app))
        return nullptr;
    const QFileInfo info(path);
    // A link whose target is gone counts as not existing for QFileInfo, so it ends here too. The
    // path is also taken out of the recent files, so that a dead entry is not offered again.
    if (path.isEmpty() || !info.exists()) {
        AppMessageBoxId(1043, MB_OK | MB_ICONERROR, path);
        app.m_recentFiles.Remove(path);
        return nullptr;
    }
    // Only a regular file is opened: reading a named pipe or a device would hold the window
    // thread for as long as the other end pleases.
    if (!info.isFile()) {
        AppMessageBoxId(61697, MB_OK | MB_ICONERROR, path);
        return nullptr;
    }
    // A relative path is made absolute against the current directory, so the search for an open
    // document and the template both get the full form.
    QString full = info.absoluteFilePath();
    if (app.ActivateOpenDocument(full))
        return nullptr;
    // A symbolic link stands for its target, whose extension decides.
    if (info.isSymLink()) {
        // ResolveShortcut clears its first argument before reading the second, so the two must be
        // different strings. A link named "scan.txt" that points to "page.tif" is opened as an
        // image.
        ResolveShortcut(full, path); // a failed resolution leaves an empty path (message 1000)
        if (full.isEmpty()) {
            AppMessageBoxId(1000, MB_OK | MB_ICONERROR, full);
            return nullptr;
        }
    }
    // Upper case makes the comparison independent of spelling, so "page.Tif" gives ".TIF". A .KVD
    // file without m_kvdAvailable leaves the template null and ends in message 1000.
    const QString extension = GetFileExtension(full).toUpper();
    CDocTemplate* tmpl = nullptr;
    if (extension == QLatin1String(".TIFF") || extension == QLatin1String(".TIF") ||
        extension == QLatin1String(".PDF") || extension == QLatin1String(".JPG") ||
        (extension == QLatin1String(".KVD") && app.m_kvdAvailable))
        tmpl = app.m_pImageDocTemplate;
    else if (extension == QLatin1String(".VL3"))
        tmpl = app.m_pScanDocTemplate;
    if (!tmpl) {
        AppMessageBoxId(1000, MB_OK | MB_ICONERROR, full);
        return nullptr;
    }
    return OpenWith(app, tmpl, full);
}

// The busy state is not tested here; OnFileOpen does that before it shows the dialog.
CDocument* AppOpenChosenFile(CVelmora4App& app, const QString& path) {
    if (app.ActivateOpenDocument(path))
        return nullptr;
    // Turns away what exists but is no regular file, such as a folder or a device.
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile()) {
        AppMessageBoxId(61697, MB_OK | MB_ICONERROR, path);
        return nullptr;
    }
    const QString kind = path.right(3).toUpper();
    if (kind == QLatin1String("TIF") || kind == QLatin1String("PDF") || kind == QLatin1String("JPG") ||
        (kind == QLatin1String("KVD") && app.m_kvdAvailable)) {
        g_lastOpenWasImage = 1;
        return OpenWith(app, app.m_pImageDocTemplate, path);
    }
    if (kind == QLatin1String("VL3")) {
        g_lastOpenWasImage = 0;
        return OpenWith(app, app.m_pScanDocTemplate, path);
    }
    AppMessageBoxId(1000, MB_OK | MB_ICONERROR, path);
    return nullptr;
}

// The order is fixed: images at index 0 and settings at index 1, because AppFileOpenInitialFilter
// returns an index into this list.
QStringList AppFileOpenFilters(const CVelmora4App& app) {
    const QString images = app.m_kvdAvailable
                               ? LoadResString(505) + QStringLiteral(" (*.tif *.pdf *.jpg *.kvd)")
                               : LoadResString(504) + QStringLiteral(" (*.tif *.pdf *.jpg)");
    return {images, LoadResString(508) + QStringLiteral(" (*.vl3)")};
}

int AppFileOpenInitialFilter(const CVelmora4App&) {
    return g_lastOpenWasImage ? 0 : 1;
}

bool ResolveShortcut(QString& target, const QString& linkPath) {
    target.clear();
    const QFileInfo info(linkPath);
    if (!info.isSymLink())
        return false;
    target = info.canonicalFilePath(); // empty when the target does not exist
    return !target.isEmpty();
}

bool SetAppPrinter(CVelmora4App& app, const QString& printerName, const QString& port) {
    // Both tests come before the first write, so a refusal changes nothing. On success the
    // orientation, the paper size and hasDeviceMode keep their earlier values.
    if (printerName.isEmpty() || !app.m_printers.Contains(printerName))
        return false;
    app.m_printer.valid = true;
    app.m_printer.printerName = printerName;
    app.m_printer.driver = QStringLiteral("winspool");
    app.m_printer.port = port;
    return true;
}

// Exactly three numeric parts are accepted: "3.1.7" becomes "Ver 3.1.07", while "3.1" or "3.x.7"
// gives the unknown text. The loop stops at the first part that is not a number.
QString AboutVersionText() {
    const QStringList parts = QStringLiteral(VELMORA_VERSION_STRING).split(u'.');
    bool ok = parts.size() == 3;
    int numbers[3] = {};
    for (int i = 0; ok && i < 3; ++i)
        numbers[i] = parts.at(i).toInt(&ok);
    if (!ok)
        return QStringLiteral("Ver unknown version");
    return QString::asprintf("Ver %d.%d.%02d", numbers[0], numbers[1], numbers[2]);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog100"));
    // Takes what follows the first line break of the string; without a line break the title would
    // be empty.
    setWindowTitle(LoadResString(57664).section(u'\n', 1));
    auto* layout = new QVBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    layout->addWidget(icon);
    layout->addWidget(new QLabel(QStringLiteral("Velmora"), this));
    layout->addWidget(new QLabel(QStringLiteral("Copyright (C) Quillmere. All rights reserved."), this));
    auto* version = new QLabel(AboutVersionText(), this);
    version->setObjectName(QStringLiteral("ctl1053"));
    layout->addWidget(version);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// ---- the installed commands ----

CAppCommands::CAppCommands(CVelmora4App& app, CMainFrame& frame)
    : QObject(&frame), m_app(app), m_frame(&frame) {
    // The frame is the QObject parent and so deletes this object; nobody else needs to.
    g_instance = this;
    CMainFrame* f = &frame;
    // Builds the enabling test for one id. The id is captured by value and the application is read
    // at each call, so the answer follows the current state.
    auto rule = [this](int id) { return [this, id] { return IsAppCommandEnabled(m_app, id); }; };

    f->SetCommandHandler(
        ID_FILE_NEW, [this] { AppFileNew(m_app, false); }, rule(ID_FILE_NEW));
    f->SetCommandHandler(
        ID_FILE_NEW_CMS, [this] { AppFileNew(m_app, true); }, rule(ID_FILE_NEW_CMS));
    f->SetCommandHandler(
        ID_FILE_OPEN, [this] { OnFileOpen(); }, rule(ID_FILE_OPEN));
    f->SetCommandHandler(
        ID_FILE_PRINT_SETUP, [this] { OnPrinterSetup(); }, rule(ID_FILE_PRINT_SETUP));
    f->SetCommandHandler(
        ID_APP_ABOUT, [this] { OnAbout(); }, rule(ID_APP_ABOUT));
    f->SetCommandHandler(
        ID_APP_EXIT, [f] { f->close(); }, rule(ID_APP_EXIT));
    f->SetCommandHandler(
        ID_LPR_SETTINGS, [this, f] { RunLprSettingsCommand(m_app, f); }, rule(ID_LPR_SETTINGS));
    f->SetCommandHandler(
        ID_CMS_SETTINGS, [this, f] { RunCmsSettingsCommand(m_app, f); }, rule(ID_CMS_SETTINGS));
    f->SetCommandHandler(
        ID_PJSHEET_SETTINGS, [this, f] { RunPjSheetSettingsCommand(m_app, f); }, rule(ID_PJSHEET_SETTINGS));
    f->SetCommandHandler(
        ID_STDSIZE_CORRECTION, [this, f] { RunCustomSizeCommand(m_app, f); }, rule(ID_STDSIZE_CORRECTION));
    f->SetCommandHandler(
        ID_CSV_WIZARD, [this, f] { RunCsvWizardCommand(m_app, f); }, rule(ID_CSV_WIZARD));
    f->SetCommandHandler(
        ID_SCANNER_INFO, [this, f] { RunScannerInfoCommand(m_app, f); }, rule(ID_SCANNER_INFO));
    f->SetCommandHandler(
        ID_COLOR_PROFILES, [this, f] { RunColourProfilesCommand(m_app, f); }, rule(ID_COLOR_PROFILES));
    f->SetCommandHandler(
        ID_CALIBRATION, [this, f] { RunCalibrationCommand(m_app, f); }, rule(ID_CALIBRATION));
    f->SetCommandHandler(
        ID_FILENAME_TOOL, [this, f] { RunFileNameToolCommand(m_app, f); }, rule(ID_FILENAME_TOOL));
    f->SetCommandHandler(
        ID_ENV_SETTINGS, [this, f] { RunEnvSettingsCommand(m_app, f); }, rule(ID_ENV_SETTINGS));

    // The File menu gains the commands the frame does not list itself.
    QAction* newAction = f->Command(ID_FILE_NEW);
    // The menu is recognised by holding the New action, not by its title, so the wording of the
    // title does not matter. If no menu holds it, nothing is inserted.
    QMenu* fileMenu = nullptr;
    for (QAction* a : f->menuBar()->actions()) {
        if (a->menu() && a->menu()->actions().contains(newAction)) {
            fileMenu = a->menu();
            break;
        }
    }
    if (fileMenu) {
        const QList<QAction*> items = fileMenu->actions();
        // When New is the last item, value() past the end gives null and insertAction then
        // appends.
        fileMenu->insertAction(items.value(items.indexOf(newAction) + 1), f->Command(ID_FILE_NEW_CMS));
        // Read again because the insertion above has shifted the positions.
        const QList<QAction*> now = fileMenu->actions();
        QAction* afterPrint = now.value(now.indexOf(f->Command(ID_FILE_PRINT)) + 1);
        // Each item goes in front of the same action, so the four appear in the order listed.
        for (int id : {ID_FILE_PRINT_SETUP, ID_LPR_SETTINGS, ID_PJSHEET_SETTINGS, ID_CMS_SETTINGS})
            fileMenu->insertAction(afterPrint, f->Command(id));
    }
}

CAppCommands::~CAppCommands() {
    // An object that is no longer the registered one must not clear its successor's entry.
    if (g_instance == this)
        g_instance = nullptr;
}

CAppCommands* CAppCommands::Instance() {
    return g_instance;
}

void CAppCommands::OnFileOpen() {
    // The method is public and reachable through Instance(), so it repeats the refusal that the
    // frame applies to the menu command.
    if (Busy(m_app))
        return;
    QFileDialog dialog(m_frame);
    dialog.setObjectName(QStringLiteral("fileOpenDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = AppFileOpenFilters(m_app);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.at(AppFileOpenInitialFilter(m_app)));
    dialog.setDirectory(CDialogFolders::StartFolder(kOpenDialogKind));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The choice is remembered before the open is tried, so the next dialog starts there even if
    // the file is refused.
    CDialogFolders::Remember(kOpenDialogKind, dialog.selectedFiles().first());
    AppOpenChosenFile(m_app, dialog.selectedFiles().first());
}

void CAppCommands::OnPrinterSetup() {
    if (m_app.m_scanning)
        return;
    // The page setup serves the system's printers only: without one there is nothing to set up.
    const CEnumPrinters printers;
    if (printers.GetCount() == 0) {
        AppMessageBoxId(kMsgNoPrinter, MB_OK | MB_ICONWARNING);
        return;
    }
    // A default QPrinter takes the system's default printer, or writes PDF when there is none. The
    // stored printer is preferred if it still exists; if the format is still not native, the first
    // listed printer is used, which the count test above guarantees to exist.
    QPrinter printer;
    if (m_app.m_printer.valid && printers.Contains(m_app.m_printer.printerName))
        printer.setPrinterName(m_app.m_printer.printerName);
    if (printer.outputFormat() != QPrinter::NativeFormat)
        printer.setPrinterName(printers.GetPrinterName(0));
    // Applied after the printer is settled, so that the dialog opens with the stored page settings
    // on that printer.
    if (m_app.m_printer.hasDeviceMode)
        ApplyOrientationAndPaper(printer, m_app.m_printer.orientation, m_app.m_printer.paperSize);
    QPageSetupDialog dialog(&printer, m_frame);
    // The dialog works on the local printer object, so cancelling leaves the stored settings as
    // they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_app.m_printer.printerName = printer.printerName();
    // The stored orientation is 1 portrait, 2 landscape.
    m_app.m_printer.orientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 2 : 1;
    // A code of 0 keeps the paper size stored before.
    if (const int code = PaperSizeCode(printer))
        m_app.m_printer.paperSize = code;
    m_app.m_printer.valid = !m_app.m_printer.printerName.isEmpty();
    // From now on the next setup applies the stored orientation and paper again.
    m_app.m_printer.hasDeviceMode = m_app.m_printer.valid;
}

void CAppCommands::OnAbout() {
    CAboutDlg dialog(m_frame);
    dialog.exec();
}

void InstallAppCommands(CVelmora4App& app, CMainFrame& frame) {
    new CAppCommands(app, frame);
}

// The analyser does the work through two hooks, then the outcome is shown and reported. The mode
// is written after every result, the usage case included, and a null pointer skips it.
int AnalyzeStartCommandLine(CVelmora4App& app, const QStringList& arguments, int* mode) {
    CommandLineServices services;
    services.lprPrint = CommandLineLprPrintHook();
    services.directPrint = [&app](const QString& file, const QString& printer, const QString& driver,
                                  const QString& port, bool printTo) {
        CCommandLineInfo info;
        info.fileName = file;
        info.printerName = printer;
        info.driverName = driver;
        info.portName = port;
        // Printing to a named printer is passed on as 2, plain printing as 1.
        info.shellCommand = printTo ? 2 : 1;
        app.StartDirectPrint(info);
    };
    CAnalyzeCommandLine analyzer(arguments, services);
    const int result = analyzer.Analyze();
    if (result == CAnalyzeCommandLine::Usage) {
        PrintUsageText();
        AppMessageBox(CAnalyzeCommandLine::UsageText(), MB_OK | MB_ICONINFORMATION);
    }
    ReportCommandLineResult(analyzer, result);
    if (!analyzer.Message().isEmpty())
        AppMessageBox(analyzer.Message(), MB_OK | MB_ICONWARNING);
    if (mode)
        *mode = analyzer.Mode();
    return result;
}
