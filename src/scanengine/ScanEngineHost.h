#pragma once

#include "base/CStdSizeTable.h"
#include "outputcore/OutputRecords.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CHeldFile;
class CPageConverterHost;

// The colour mode of the page being scanned, written by the scan session; the application's
// m_scanColorMode and the setting pages read it.
extern std::atomic<int> g_scanColorMode;

// The application values a scan session reads, taken once as the session starts.
struct ScanEngineSettings {
    int enableRelease = 0;                     // ENABLE_RELEASE
    int releaseTimeMin = 5;                    // RELEASE_TIME, minutes
    int compressionLevel = 128;                // nCompressionLeve: JPEG quality of the transfer
    int enableRawTransfer = 0;                 // grey and colour pages transferred uncompressed
    std::array<int, 8> imgQualityFilterType{}; // thin-line emphasis per original type
    int baseResolution = 400;                  // resolution of the standard-size table
    CStdSizeTable stdSizes;                    // the standard sizes with their corrections
    int autosavePreview = 0;                   // ENABLE_AUTOSAVE_PREVIEW
    int strpatOnScan = 0;                      // StrpatOnScan: text stamp on every scanned page
    int strpatPreview = 0;                     // StrpatPreview: stamp colour 0 black, 1 red, 2 grey
    int kvdNewApi = 0;                         // the newer KVD interface is in use
    int tiffCompressionGray = 3;               // TIFF_COMPRESSIONTYPE_GRAY: 0 none .. 3 JPEG
    int jpegQuality = 60;                      // JPEG_COMPRESS_JPEGQ (10, 40, 60, 80, 100)
    int tiffByteOrderIntel = 1;                // TIFF_BYTE_ORDER_INTEL
    int converterTimeoutMs = 0;                // the TIFF converter's limit; 0: the machine setting
    int enablePjSheetPrint = 0;                // ENABLEPJSHEETPRINT: print-sheet output offered
    QString scannerDevice;                     // SCANNER_DEVICE: the chosen SANE device, "" the simulator
    int scannerStallSeconds = 60;              // SCANNER_STALL_SECONDS: a silent SANE device is named after
};

// What the scan engine needs of the application object. The application implements it and
// installs it at its construction; without it (tools, tests) a plain holder answers,
// CScanEngineHostValues. The flags are the application's own atomic words, read and written by
// the scan thread directly; Settings() and ClearNameListFile() run on the UI thread (the session
// calls them through its bridge).
class IScanEngineHost {
public:
    virtual ~IScanEngineHost() = default;
    // Non-zero while a scan session runs; cleared by the UI to stop it.
    virtual std::atomic<int>& Scanning() = 0;
    // 1 while the session is inside a window-setting or reading sequence with the driver.
    virtual std::atomic<int>& InScannerCall() = 0;
    // 1 while a scanned page waits in the preview for the user's answer.
    virtual std::atomic<int>& PreviewWaiting() = 0;
    virtual ScanEngineSettings Settings() const = 0;
    // Forgets the multipage target of an earlier session (m_pNameListFile).
    virtual void ClearNameListFile() = 0;
    // The multipage target the running session holds (m_pNameListFile; null: none). The session
    // owns the object; the views close it at the end of the scan.
    virtual void SetNameListFile(CHeldFile* file) = 0;
    virtual CHeldFile* NameListFile() const = 0;
    // The output destinations: LPR server and hot folder number n of the application's lists, and
    // the current owner name (UI thread).
    virtual divFTPserverList LprServer(int n) const = 0;
    virtual hotFolderServerList HotFolderServer(int n) const = 0;
    virtual QString CurrentOwnerName() const = 0;
    // Sends a job's file into a hot folder with its job ticket now, on the calling thread: 0 sent,
    // else the output result. The job's file is consumed.
    virtual int SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job) = 0;
    // The page converter kept from scan to scan, so that a scan finds its converter running
    // (null: each scan has one of its own). Any thread; the host is made before the first scan
    // and ended after the last, on the thread that made it.
    virtual std::shared_ptr<CPageConverterHost> KeptConverterHost() const = 0;
};

class CScanEngineHostValues : public IScanEngineHost {
public:
    std::atomic<int> m_scanning{0};
    std::atomic<int> m_inScannerCall{0};
    std::atomic<int> m_previewWaiting{0};
    ScanEngineSettings m_settings;
    int m_nameListFileCleared = 0;

    std::atomic<int>& Scanning() override { return m_scanning; }
    std::atomic<int>& InScannerCall() override { return m_inScannerCall; }
    std::atomic<int>& PreviewWaiting() override { return m_previewWaiting; }
    ScanEngineSettings Settings() const override { return m_settings; }
    CHeldFile* m_nameListFile = nullptr;
    divFTPserverList m_lprServer{};
    hotFolderServerList m_hotFolderServer{};
    QString m_ownerName;
    mutable int m_destinationAsked = -1; // the destination number asked for last
    // The hot-folder send; empty sends through the output library's own.
    std::function<int(const hotFolderServerList&, ftpQueryList&)> m_hotFolderSend;
    std::shared_ptr<CPageConverterHost> m_keptConverterHost;

    void ClearNameListFile() override {
        ++m_nameListFileCleared;
        m_nameListFile = nullptr;
    }
    void SetNameListFile(CHeldFile* file) override { m_nameListFile = file; }
    CHeldFile* NameListFile() const override { return m_nameListFile; }
    divFTPserverList LprServer(int n) const override {
        m_destinationAsked = n;
        return m_lprServer;
    }
    hotFolderServerList HotFolderServer(int n) const override {
        m_destinationAsked = n;
        return m_hotFolderServer;
    }
    QString CurrentOwnerName() const override { return m_ownerName; }
    std::shared_ptr<CPageConverterHost> KeptConverterHost() const override { return m_keptConverterHost; }
    int SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job) override;
};

// The host in force: an installed one, else the built-in holder.
IScanEngineHost& ScanEngineHost();
// Installs a host (null restores the built-in holder). The caller keeps ownership.
void SetScanEngineHost(IScanEngineHost* host);
// The built-in holder, for set-up and tests.
CScanEngineHostValues& DefaultScanEngineHost();
