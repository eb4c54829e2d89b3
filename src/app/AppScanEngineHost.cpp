/*
 * Gives scans access to the application's state in two ways. The flags are handed out as
 * references to the application's own atomics, so a change made on either side is seen by the
 * other, while the settings are copied into a separate structure on each call. The page converter
 * host is made together with this object, shared out by pointer and ended in the destructor.
 */
#include "app/AppScanEngineHost.h"

#include "app/Velmora4App.h"
#include "outputcore/HotFolderSend.h"
#include "scanengine/CPageConverterHost.h"

#include <algorithm>

CAppScanEngineHost::CAppScanEngineHost(CVelmora4App& app)
    : m_app(app), m_converterHost(std::make_shared<CPageConverterHost>()) {}

CAppScanEngineHost::~CAppScanEngineHost() {
    // Here rather than wherever the last scan lets go of the host: its threads are joined and its
    // converters waited for on the thread that made it, after every scan has ended.
    m_converterHost->End();
}

// The caller becomes a co-owner, so the object may live on after this host is gone, but by then it
// has been ended.
std::shared_ptr<CPageConverterHost> CAppScanEngineHost::KeptConverterHost() const {
    return m_converterHost;
}

std::atomic<int>& CAppScanEngineHost::Scanning() {
    return m_app.m_scanning;
}

std::atomic<int>& CAppScanEngineHost::InScannerCall() {
    return m_app.m_inScannerCall;
}

std::atomic<int>& CAppScanEngineHost::PreviewWaiting() {
    return m_app.m_previewWaiting;
}

ScanEngineSettings CAppScanEngineHost::Settings() const {
    ScanEngineSettings s;
    s.enableRelease = m_app.m_ENABLE_RELEASE;
    s.releaseTimeMin = m_app.m_RELEASE_TIME;
    s.compressionLevel = m_app.m_nCompressionLeve;
    s.enableRawTransfer = m_app.m_enableRawTrasnfer;
    // Copies as many elements as the application's array has without checking the target, so the
    // target must be at least as long.
    std::copy(std::begin(m_app.m_imgQualityFilterType), std::end(m_app.m_imgQualityFilterType),
              s.imgQualityFilterType.begin());
    s.baseResolution = m_app.m_baseResolution;
    s.stdSizes = m_app.m_stdSizes;
    s.autosavePreview = m_app.m_ENABLE_AUTOSAVE_PREVIEW;
    s.strpatOnScan = m_app.m_StrpatOnScan;
    s.strpatPreview = m_app.m_StrpatPreview;
    s.kvdNewApi = m_app.m_kvdNewApi;
    s.tiffCompressionGray = m_app.m_TIFF_COMPRESSIONTYPE_GRAY;
    s.jpegQuality = m_app.m_JPEG_COMPRESS_JPEGQ;
    s.tiffByteOrderIntel = m_app.m_TIFF_BYTE_ORDER_INTEL;
    s.enablePjSheetPrint = m_app.m_ENABLEPJSHEETPRINT;
    s.scannerDevice = m_app.m_scannerDevice;
    s.scannerStallSeconds = m_app.m_scannerStallSeconds;
    return s;
}

void CAppScanEngineHost::ClearNameListFile() {
    m_app.m_pNameListFile = nullptr;
}

// Only the pointer is kept; a file set before is neither closed nor deleted here.
void CAppScanEngineHost::SetNameListFile(CHeldFile* file) {
    m_app.m_pNameListFile = file;
}

CHeldFile* CAppScanEngineHost::NameListFile() const {
    return m_app.m_pNameListFile;
}

divFTPserverList CAppScanEngineHost::LprServer(int n) const {
    return m_app.GetLprServer(n);
}

hotFolderServerList CAppScanEngineHost::HotFolderServer(int n) const {
    return m_app.GetHotFolderServer(n);
}

QString CAppScanEngineHost::CurrentOwnerName() const {
    return m_app.GetCurrentOwnerName();
}

int CAppScanEngineHost::SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job) {
    // The leading :: selects the free function; without it the name would find this two-parameter
    // member and the call would not compile.
    return ::SendToHotFolder(folder, job, &m_app);
}
