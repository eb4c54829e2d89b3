#pragma once

#include "outputcore/OutputRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

class CDocument;
class CScanParam;
class CScanThread;
class QWidget;

// The choice made in the LPR print dialog of the log rows: its result (1 OK, 2 Cancel), the copies
// and the destination (an LPR server, all zero for a hot folder; a hot folder, all zero for an LPR
// server).
struct LprPrintChoice {
    int result = 2;
    int copies = 0;
    divFTPserverList lprServer{};
    hotFolderServerList hotFolder{};
};

// What the scan views read of and ask from the application object.
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetScanViewsHost while it exists. Without one
// (tools, tests) a plain holder answers, CScanViewsHostValues. The scanning flags come from the
// scan engine's host.
class IScanViewsHost {
public:
    virtual ~IScanViewsHost() = default;

    virtual bool KvdAvailable() const = 0;
    virtual bool KvdNewApi() const = 0;
    // ENABLEFTPPRINT, ENABLEPJSHEETPRINT and SelectALLFnameInMultiPagemode.
    virtual bool LprPrintEnabled() const = 0;
    virtual bool PjSheetPrintEnabled() const = 0;
    virtual bool SelectAllNamesInMultipage() const = 0;
    // ENABLE_LOGFILE: the scan views write a scan log beside their output.
    virtual bool ScanLogEnabled() const = 0;
    // m_openDocHint: the page the next opened image document shows first (1: none pending).
    virtual int OpenDocHint() const = 0;
    virtual void SetOpenDocHint(int page) = 0;
    // EXTERNAL_VIEWER: the external viewer program; a program chosen in a view stays for the run.
    virtual QString ExternalViewer() const = 0;
    virtual void SetExternalViewer(const QString& path) = 0;
    // The application's 100-row destination tables.
    virtual const std::vector<divFTPserverList>& LprServers() const = 0;
    virtual const std::vector<hotFolderServerList>& HotFolders() const = 0;
    virtual const std::vector<pjSheetFolderList>& PjSheetFolders() const = 0;
    // True while a scan thread object exists and runs.
    virtual bool ScanThreadRunning() const = 0;
    // Makes a settings block the standard settings and writes it to the registry value
    // (defaultPrefSets), or the standard settings of simple colour copy (defaultPrefSetsCMS).
    virtual void SaveDefaultPrefSets(const CScanParam& param) = 0;
    virtual void SaveDefaultPrefSetsCms(const CScanParam& param) = 0;
    // The owner names offered for hot-folder jobs, in their order.
    virtual QStringList OwnerNames() const = 0;
    // The hot-folder settings dialog on the application's hot-folder table and paper aliases;
    // on OK the table is taken over and written to the per-user settings. True on OK.
    virtual bool RunHotFolderSettings(QWidget* parent) = 0;
    // The media list check of a hot folder (the application's media lists are refilled): 1 to go
    // on, 0 after its message. The record's isExternalCMS may be cleared.
    virtual int LoadRipMediaList(hotFolderServerList& record) = 0;
    // Opens a file as a document the way the application opens any path.
    virtual void OpenDocumentFile(const QString& path) = 0;
    // The print settings dialog on a copy of the 25-number LPR block; true on OK.
    virtual bool RunPrintSettings(QWidget* parent, int32_t (&block)[25]) = 0;
    // The print-sheet folder choice: the chosen row in and out; true on OK.
    virtual bool RunPjSheetSelect(QWidget* parent, int& row) = 0;
    // The LPR print dialog of the log rows (without its all-pages choice). Without an application
    // nothing is offered and the dialog counts as cancelled.
    virtual LprPrintChoice RunLogLprPrintDialog(QWidget* parent) {
        (void)parent;
        return {};
    }
    // The save dialog of the conversion to a multipage file: TIFF, PDF and, with the KVD features,
    // KVD, the extension kept in line with the chosen type and an overwrite asked for. The chosen
    // path, or "" when cancelled.
    virtual QString RunMultipageSaveDialog(QWidget* parent) {
        (void)parent;
        return QString();
    }
    // 1 while a scan view waits for a stopped scan to end (m_scanStopping).
    virtual int StopInProgress() const { return 0; }
    // The program cannot go on after a document's window failed to start: the application marks
    // itself as quitting, closes the document and ends.
    virtual void EndProgram(CDocument* document) = 0;
    // CSVFROMFILEPATH: the folder the name-list file dialog starts in; set to the folder of every
    // file chosen there.
    virtual QString CsvFromFilePath() const = 0;
    virtual void SetCsvFromFilePath(const QString& folder) = 0;
    // The scan thread a view started (null: none), and the stop in progress (the main window
    // refuses to close while it is 1).
    virtual void SetScanThread(CScanThread* thread) { (void)thread; }
    virtual void SetStopInProgress(int value) { (void)value; }
    // While a scan runs, the start buttons of every idle scan view of every document are disabled.
    virtual void DisableIdleStartButtonsAllDocs() {}
};

// A plain holder; records what the views asked of it. The three dialogs end as Cancel unless a
// function is given.
class CScanViewsHostValues : public IScanViewsHost {
public:
    CScanViewsHostValues();

    bool m_kvdAvailable = false;
    bool m_kvdNewApi = false;
    bool m_lprPrintEnabled = false;
    bool m_pjSheetPrintEnabled = false;
    bool m_selectAllInMultipage = false;
    bool m_scanLogEnabled = false;
    int m_openDocHint = 1;
    QString m_externalViewer;
    QList<int> m_openedHints; // the hint in force at each document opening
    bool m_scanThreadRunning = false;
    std::vector<divFTPserverList> m_lprServers;
    std::vector<hotFolderServerList> m_hotFolders;
    std::vector<pjSheetFolderList> m_pjSheetFolders;
    QStringList m_openedDocuments;
    int m_endProgramCalls = 0;
    QByteArray m_savedDefaults;    // the block last made the standard settings
    QByteArray m_savedDefaultsCms; // the block last made the simple colour copy standard
    QStringList m_ownerNames;
    std::function<bool()> m_hotFolderSettings; // none: the dialog ends as Cancel
    QStringList m_ripMediaKeys, m_ripMediaValues;
    std::function<bool(int32_t (&)[25])> m_printSettings;
    std::function<bool(int&)> m_pjSheetSelect;

    bool KvdAvailable() const override { return m_kvdAvailable; }
    bool KvdNewApi() const override { return m_kvdNewApi; }
    bool LprPrintEnabled() const override { return m_lprPrintEnabled; }
    bool PjSheetPrintEnabled() const override { return m_pjSheetPrintEnabled; }
    bool SelectAllNamesInMultipage() const override { return m_selectAllInMultipage; }
    bool ScanLogEnabled() const override { return m_scanLogEnabled; }
    int OpenDocHint() const override { return m_openDocHint; }
    void SetOpenDocHint(int page) override { m_openDocHint = page; }
    QString ExternalViewer() const override { return m_externalViewer; }
    void SetExternalViewer(const QString& path) override { m_externalViewer = path; }
    const std::vector<divFTPserverList>& LprServers() const override { return m_lprServers; }
    const std::vector<hotFolderServerList>& HotFolders() const override { return m_hotFolders; }
    const std::vector<pjSheetFolderList>& PjSheetFolders() const override { return m_pjSheetFolders; }
    bool ScanThreadRunning() const override { return m_scanThreadRunning; }
    void SaveDefaultPrefSets(const CScanParam& param) override;
    void SaveDefaultPrefSetsCms(const CScanParam& param) override;
    QStringList OwnerNames() const override { return m_ownerNames; }
    bool RunHotFolderSettings(QWidget*) override { return m_hotFolderSettings && m_hotFolderSettings(); }
    int LoadRipMediaList(hotFolderServerList& record) override;
    void OpenDocumentFile(const QString& path) override {
        m_openedDocuments << path;
        m_openedHints << m_openDocHint;
    }
    bool RunPrintSettings(QWidget*, int32_t (&block)[25]) override {
        return m_printSettings && m_printSettings(block);
    }
    bool RunPjSheetSelect(QWidget*, int& row) override { return m_pjSheetSelect && m_pjSheetSelect(row); }
    // The two dialogs of the log commands answer through these (unset: cancelled).
    std::function<LprPrintChoice()> m_logLprPrintDialog;
    std::function<QString()> m_multipageSaveDialog;
    int m_logLprPrintDialogRuns = 0;
    LprPrintChoice RunLogLprPrintDialog(QWidget*) override {
        ++m_logLprPrintDialogRuns;
        return m_logLprPrintDialog ? m_logLprPrintDialog() : LprPrintChoice{};
    }
    QString RunMultipageSaveDialog(QWidget*) override {
        return m_multipageSaveDialog ? m_multipageSaveDialog() : QString();
    }
    int StopInProgress() const override { return m_stopInProgress; }
    void EndProgram(CDocument*) override { ++m_endProgramCalls; }
    QString CsvFromFilePath() const override { return m_csvFromFilePath; }
    void SetCsvFromFilePath(const QString& folder) override { m_csvFromFilePath = folder; }
    QString m_csvFromFilePath;
    CScanThread* m_scanThread = nullptr;
    int m_stopInProgress = 0;
    int m_maxStopInProgress = 0; // the highest value set (a stop took place)
    void SetScanThread(CScanThread* thread) override { m_scanThread = thread; }
    void SetStopInProgress(int value) override {
        m_stopInProgress = value;
        m_maxStopInProgress = std::max(m_maxStopInProgress, value);
    }
};

// The host in force: the installed one, else the built-in holder.
IScanViewsHost& ScanViewsHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetScanViewsHost(IScanViewsHost* host);
// The built-in holder, for set-up and tests.
CScanViewsHostValues& DefaultScanViewsHost();
