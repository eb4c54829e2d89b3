#pragma once

#include <QString>

// Data folders of the program and the installation settings.
//
// Paths use forward slashes. Folders named with a trailing "/" below are returned with it.
// C = the common data folder (GenericDataLocation + "/Quillmere/Velmora2.0"),
// U = the user data folder (GenericConfigLocation + "/Quillmere/Velmora2.0"),
// I = the installation folder.

// The installation settings, read from the machine-wide settings store. A snapshot is a copy:
// a reader never sees a half-refreshed set while another thread refreshes.
struct InstallSettings {
    QString installPath;          // "installpath"; kept when the value goes missing
    int onPreviewEnterKeyForSave; // "OnPreviewEnterKeyForSave": 1 or 0
    int usbiflog;                 // "usbiflog": driver call log level
    int enableMEMThroughTransfer; // "EnableMEMThroughTransfer"
    int sheetsizeMargin;          // "sheetsizeMargin": 1..30 mm, 5 when missing
    int lprPort;                  // "lprport": TCP port of the LPD servers, 1..65535, else 515
};

// Re-reads the machine settings and returns the refreshed snapshot. When the machine store does
// not exist, every value keeps what it had (all 0 and an empty path before the first read).
InstallSettings ReadInstallSettings();
// The last snapshot read, without reading again.
InstallSettings CurrentInstallSettings();

// Shortcuts that refresh and return one value.
int GetSheetsizeMargin();
int GetUsbIfLogLevel();
int GetOnPreviewEnterKeyForSave();
int GetEnableMEMThroughTransfer();
// The LPD port as the LPR client can use it: the stored "lprport" from 1 to 32767 (515 when it is
// missing). A stored value that is no port, and a port from 32768 (rlpr reads its port as a
// signed 16-bit number), is refused: 0, with the message naming the value in `refusal`.
int GetLprPort(QString* refusal = nullptr);
// The LPR port as messages name it: the port in use, or the stored value that is refused.
QString LprPortText();

// The per-user "Settings/CreateTIFFMultipageOnScanEnd" value (default 0), read again at every
// call and remembered for CreateTIFFMultipageOnScanEnd().
int LoadCreateTIFFMultipageOnScanEnd();
int CreateTIFFMultipageOnScanEnd();

// Creates every missing level of a folder path; the result is ignored by most callers.
bool MakeSureDirectoryPathExists(const QString& folder);

QString GetCommonDataFolder();           // C, created
QString GetUserDataFolder();             // U, created
QString GetUserProfilesFolder();         // C/profiles (only C is created)
QString GetHotFolderTempMultipagePath(); // C/hotfoldertemp/tempmultipage.tif (folder created)
QString GetDriverLogPath();              // C/log/zscErrorLog.log (folder created)
QString GetLogFolder();                  // C/log/ (created)
QString GetLogWorkRoot();                // C/log/work/ (created)
QString GetLogWorkPath();                // C/log/work/inst-<pid>-XXXXXX/: this instance's (created, 0700)
QString GetJobTemplateFolder();          // C/job/template/ (created)
QString GetJobLabelFolder();             // C/job/label/ (created)
QString GetJobInProgressFolder();        // C/job/inprogress/ (created)
// The next template file name ("%04d.tpl", name only) in the template folder.
QString GetNextJobTemplatePath();
// "%04d.tpl" of the largest existing number 1..9999 in the folder plus 1; gaps are not reused.
// From 10000 on the first number whose file does not exist.
QString NextTemplateFileName(const QString& folder);

// The installation folder: the stored "installpath", or the folder of the running program when
// none was ever read. Refreshes the installation settings.
QString GetInstallPath();
QString GetToolsFolder(); // I/tools

// Installation files, from the last read installation folder (no refresh).
QString GetTestChartImagePath();   // I/testchart/testchart.tif
QString GetTestChartProfilePath(); // I/testchart/scanner.icc
QString GetTestChartDataPath();    // I/testchart/testchart.txt
QString GetTestChartMarkerPath();  // I/testchart/marker.tif
// The ICC profile maker: I/argyll/colprof when present, else "colprof" found on the system path,
// else I/argyll/colprof (so the caller's error names the expected place).
QString GetColprofPath();
