#pragma once

#include "scanparam/ReadingSizeLimits.h"

#include <functional>

struct tagStdSizeEntry;

// What the scan-setting pages read of the application object, read again at every use: the
// quitting and scanning flags, the colour mode of the running scan, the KVD library generation,
// the speed-priority setting and the scanner's limits.
struct ScanPageSettings {
    int m_quitting = 0;
    int m_scanning = 0;
    int m_scanColorMode = 0;
    int m_kvdNewApi = 0;
    int m_ActionModeSpeed = 1;
    ReadingSizeScanner m_scanner;
};

// The values in force: an installed provider (tests, tools), else the application's provider,
// else the defaults above with the fixed scanner limits.
ScanPageSettings CurrentScanPageSettings();
// Installs a provider; an empty function goes back to the application's.
void SetScanPageSettingsProvider(std::function<ScanPageSettings()> provider);
// Installs the application object's provider (empty while there is no application object). The
// application sits above this library and reads its own fields in it.
void SetApplicationScanPageSettingsProvider(std::function<ScanPageSettings()> provider);

// The application's standard-size table (77 entries).
const tagStdSizeEntry* ScanPageSizeTable();
