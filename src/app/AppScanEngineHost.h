#pragma once

#include "scanengine/ScanEngineHost.h"

class CVelmora4App;

// The application object as the host of the scan engine: its scan flags, the settings a scan
// session reads and the page converter kept between scans; installed by the application object
// for its lifetime (made and destroyed on the UI thread).
class CAppScanEngineHost : public IScanEngineHost {
public:
    explicit CAppScanEngineHost(CVelmora4App& app);
    // Ends the kept converter's processes (no converter outlives the program).
    ~CAppScanEngineHost() override;
    CAppScanEngineHost(const CAppScanEngineHost&) = delete;
    CAppScanEngineHost& operator=(const CAppScanEngineHost&) = delete;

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
    std::shared_ptr<CPageConverterHost> KeptConverterHost() const override;

private:
    CVelmora4App& m_app;
    const std::shared_ptr<CPageConverterHost> m_converterHost;
};
