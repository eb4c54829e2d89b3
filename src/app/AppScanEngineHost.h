#pragma once

#include "scanengine/ScanEngineHost.h"

class CVelmora4App;

// The application object as the host of the scan engine: its scan flags and the settings a scan
// session reads; installed by the application object for its lifetime.
class CAppScanEngineHost : public IScanEngineHost {
public:
    explicit CAppScanEngineHost(CVelmora4App& app) : m_app(app) {}

    std::atomic<int>& Scanning() override;
    std::atomic<int>& InScannerCall() override;
    std::atomic<int>& PreviewWaiting() override;
    ScanEngineSettings Settings() const override;
    void ClearNameListFile() override;
    void SetNameListFile(CHeldFile* file) override;
    CHeldFile* NameListFile() const override;
    divFTPserverList LprServer(int n) const override;
    hotFolderServerList HotFolderServer(int n) const override;
    QString CurrentOwnerName() const override;
    int SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job) override;

private:
    CVelmora4App& m_app;
};
