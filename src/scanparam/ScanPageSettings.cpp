/*
 * Chooses the source of the settings at each call, so a provider installed later takes effect at
 * the next read. The two providers are plain globals without a lock, so installing one must not
 * overlap with a read on another thread.
 */
#include "scanparam/ScanPageSettings.h"

#include "base/CStdSizeTable.h"
#include "scanparam/ScanParamHost.h"

namespace {
std::function<ScanPageSettings()> g_provider;
std::function<ScanPageSettings()> g_appProvider;
} // namespace

ScanPageSettings CurrentScanPageSettings() {
    if (g_provider)
        return g_provider();
    if (g_appProvider)
        return g_appProvider();
    // The flags and modes keep the defaults of the struct; only the scanner limits are filled in.
    ScanPageSettings s;
    // Without the application object: the fixed values the start-up writes into the record.
    s.m_scanner.m_minResX = ScannerInfoDefaults::minResX;
    s.m_scanner.m_maxResX = ScannerInfoDefaults::maxResX;
    s.m_scanner.m_standardRes = ScannerInfoDefaults::standardRes;
    s.m_scanner.m_maxWidthPx = ScannerInfoDefaults::maxWidthPx;
    return s;
}

void SetScanPageSettingsProvider(std::function<ScanPageSettings()> provider) {
    g_provider = std::move(provider);
}

void SetApplicationScanPageSettingsProvider(std::function<ScanPageSettings()> provider) {
    g_appProvider = std::move(provider);
}

const tagStdSizeEntry* ScanPageSizeTable() {
    return ScanParamHost().StdSizeTable();
}
