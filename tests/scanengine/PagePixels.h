#pragma once
// What a saved page should show: the sheet as the simulated scanner renders it, turned into the
// page's colour mode the way the scanner does, compared with the pixels of a file.

#include "praxsdrv/PraxsSimControl.h"

#include <QString>
#include <string>

namespace pagetest {

// The page's pixels as RGB rows (any TIFF, or a JPEG file).
bool LoadPageRgb(const QString& path, praxssim::Raster* out, std::string* error);

// Compares a page with the sheet rendered at the window's resolution in colour mode `colourMode`
// (the threshold of the last window set). tolerance 0: every pixel equal; else the mean absolute
// difference per channel must stay within it. Returns "" when they match, else what differs.
std::string CompareWithSheet(const praxssim::Raster& page, const praxssim::SheetDescription& sheet,
                             int colourMode, double tolerance);

} // namespace pagetest
