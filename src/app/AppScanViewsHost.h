#pragma once

#include "scanviews/ScanViewsHost.h"

class CVelmora4App;

// The application object as the host of the scan views: the KVD and print settings, the
// destination tables, the scan thread, the standard settings, document opening, the print
// dialogs and the end of the program. Installed by the application object for its lifetime.
class CAppScanViewsHost : public IScanViewsHost {
public:
    explicit CAppScanViewsHost(CVelmora4App& app) : m_app(app) {}

    bool KvdAvailable() const override;
    bool KvdNewApi() const override;
    bool LprPrintEnabled() const override;
    bool PjSheetPrintEnabled() const override;
    bool SelectAllNamesInMultipage() const override;
    bool ScanLogEnabled() const override;
    int OpenDocHint() const override;
    void SetOpenDocHint(int page) override;
    QString ExternalViewer() const override;
    void SetExternalViewer(const QString& path) override;
    const std::vector<divFTPserverList>& LprServers() const override;
    const std::vector<hotFolderServerList>& HotFolders() const override;
    const std::vector<pjSheetFolderList>& PjSheetFolders() const override;
    bool ScanThreadRunning() const override;
    void SaveDefaultPrefSets(const CScanParam& param) override;
    void SaveDefaultPrefSetsCms(const CScanParam& param) override;
    QStringList OwnerNames() const override;
    bool RunHotFolderSettings(QWidget* parent) override;
    int LoadRipMediaList(hotFolderServerList& record) override;
    void OpenDocumentFile(const QString& path) override;
    bool RunPrintSettings(QWidget* parent, int32_t (&block)[25]) override;
    bool RunPjSheetSelect(QWidget* parent, int& row) override;
    LprPrintChoice RunLogLprPrintDialog(QWidget* parent) override;
    QString RunMultipageSaveDialog(QWidget* parent) override;
    int StopInProgress() const override;
    void EndProgram(CDocument* document) override;
    QString CsvFromFilePath() const override;
    void SetCsvFromFilePath(const QString& folder) override;
    void SetScanThread(CScanThread* thread) override;
    void SetStopInProgress(int value) override;
    void DisableIdleStartButtonsAllDocs() override;

private:
    CVelmora4App& m_app;
};
