#include "app/AppScanEngineHost.h"

#include "app/Velmora4App.h"

#include <algorithm>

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
    std::copy(std::begin(m_app.m_imgQualityFilterType), std::end(m_app.m_imgQualityFilterType),
              s.imgQualityFilterType.begin());
    s.baseResolution = m_app.m_baseResolution;
    s.stdSizes = m_app.m_stdSizes;
    return s;
}

void CAppScanEngineHost::ClearNameListFile() {
    m_app.m_pNameListFile = nullptr;
}
