#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class CDocument;
class CMainFrame;
class CVelmora4App;

// Command ids of the application's commands beside those the main frame names.
enum AppCommandId : int {
    ID_FILE_NEW_CMS = 32880,
    ID_FILE_PRINT_SETUP = 57606,
    ID_LPR_SETTINGS = 32818,
    ID_PJSHEET_SETTINGS = 32884,
    ID_CMS_SETTINGS = 32881,
    ID_FILE_MRU_FILE1 = 57616,
};

// The most settings documents open at once.
inline constexpr int kMaxScanDocuments = 5;

// The enabling rule of a command of the application's table (also the handlers' refusals).
bool IsAppCommandEnabled(const CVelmora4App& app, int id);

// New settings document (57600) or simple colour copy document (32880); null when refused.
CDocument* AppFileNew(CVelmora4App& app, bool simpleColourCopy);

// Every path-based open (recent files, a start with a file, a handed-over command line):
// refused while scanning or in print preview, message 1043 for a missing file, the open
// document activated instead of a second open, a symbolic link followed, then the template
// chosen by the extension (message 1000 for any other). Null when nothing was opened.
CDocument* AppOpenDocumentFile(CVelmora4App& app, const QString& path);

// What File-Open does with the chosen path: the open document is activated, else the last
// three characters decide the template (message 1000 for any other). Null when nothing opened.
CDocument* AppOpenChosenFile(CVelmora4App& app, const QString& path);

// The two filters of File-Open ("text (*.tif *.pdf *.jpg)" and the settings filter), and which
// one is preselected.
QStringList AppFileOpenFilters(const CVelmora4App& app);
int AppFileOpenInitialFilter(const CVelmora4App& app);

// The target of a symbolic link (the stand-in of a shell shortcut here), with every further link
// followed; false and an empty target when the path is no link or its target does not exist.
bool ResolveShortcut(QString& target, const QString& linkPath);

// The application's printer by name and port (driver "winspool"); false, and the printer left
// as it was, when the system offers no printer of that name.
bool SetAppPrinter(CVelmora4App& app, const QString& printerName, const QString& port);

// "Ver 2.2.00": the version compiled from the build, the third part given with two digits.
QString AboutVersionText();

// The about box (dialog 100).
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The command handlers of the application: installed into the main frame at start-up, they keep
// the state File-Open and the recent-file list need.
class CAppCommands : public QObject {
    Q_OBJECT
public:
    CAppCommands(CVelmora4App& app, CMainFrame& frame);
    ~CAppCommands() override;

    static CAppCommands* Instance();

    void OnFileOpen();
    void OnPrinterSetup();
    void OnAbout();

private:
    CVelmora4App& m_app;
    QPointer<CMainFrame> m_frame;
};

// Installs the command table into the main frame.
void InstallAppCommands(CVelmora4App& app, CMainFrame& frame);

// The command line at start-up: runs the analyser with the program's converters and print paths
// and shows the usage box for "/?". Returns the analyser's result and sets the mode.
int AnalyzeStartCommandLine(CVelmora4App& app, const QStringList& arguments, int* mode);
