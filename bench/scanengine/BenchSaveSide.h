#pragma once
// The save side every scan engine benchmark session sets up alike: the name rows it scans into,
// a new folder for the saved pages, and the page converter from the installed tools.

#include "formats/FormatSettings.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParam.h"
#include "support/TestEnvironment.h"

#include <QString>

namespace enginebench {

// Pages are saved from the first of `rows` name rows into a new folder, which is answered.
inline QString SaveIntoNewFolder(CScanParam& p, int rows) {
    p.m_saveToSubfolder = 0;
    p.m_currentIndex = 0;
    p.m_nameCount = rows;
    const QString folder = testenv::NewFolder("saved");
    CopyToFixed(p.m_saveFolder, folder);
    return folder;
}

// The format settings with the installed converter and Group 4 for 1-bit pages.
inline CFormatSettings InstalledToolsFormat() {
    CFormatSettings f = GetFormatSettings();
    f.toolsFolder = testenv::InstallDir() + "/tools";
    f.tiffCompressionType = 5; // Group 4
    return f;
}

} // namespace enginebench
