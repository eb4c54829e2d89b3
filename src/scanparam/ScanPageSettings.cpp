#include "scanparam/ScanPageSettings.h"

#include "app/CStdSizeTable.h"
#include "app/Velmora4App.h"
#include "scanparam/ScanParamHost.h"

namespace {
std::function<ScanPageSettings()> g_provider;
} // namespace

ScanPageSettings CurrentScanPageSettings() {
    if (g_provider)
        return g_provider();
    ScanPageSettings s;
    // Without the application object: the fixed values the start-up writes into the record.
    s.m_scanner.m_minResX = ScannerInfoDefaults::minResX;
    s.m_scanner.m_maxResX = ScannerInfoDefaults::maxResX;
    s.m_scanner.m_standardRes = ScannerInfoDefaults::standardRes;
    s.m_scanner.m_maxWidthPx = ScannerInfoDefaults::maxWidthPx;
    if (g_pApp) {
        const CScannerInfo& info = g_pApp->m_scannerInfo;
        s.m_scanner.m_minResX = info.m_minResX;
        s.m_scanner.m_maxResX = info.m_maxResX;
        s.m_scanner.m_standardRes = info.m_standardRes;
        s.m_scanner.m_maxWidthPx = info.m_maxWidthPx;
        s.m_quitting = g_pApp->m_quitting;
        s.m_scanning = g_pApp->m_scanning;
        s.m_scanColorMode = g_pApp->m_scanColorMode;
        s.m_kvdNewApi = g_pApp->m_kvdNewApi;
        s.m_ActionModeSpeed = g_pApp->m_ActionModeSpeed;
    }
    return s;
}

void SetScanPageSettingsProvider(std::function<ScanPageSettings()> provider) {
    g_provider = std::move(provider);
}

const tagStdSizeEntry* ScanPageSizeTable() {
    return ScanParamHost().StdSizeTable();
}
