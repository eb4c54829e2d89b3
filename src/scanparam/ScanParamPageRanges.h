#pragma once

#include "scanparam/ScanParamBlock.h"

#include <QString>
#include <vector>

// The values the setting pages and scan views let the user choose, applied to a block read from
// a settings document: a value outside them is set to the nearest allowed one, so the block holds
// what the form shows and a scan or a save never takes a value no page could have set.

// One value that was outside its range and what it became.
struct ScanParamCorrection {
    QString setting; // the setting as its page names it
    double was = 0;  // whole numbers but for the scale
    double now = 0;
};

// Holds every field of the block to its page's range (a custom size of 0 and a name count of 0,
// never set, stay as unset). ownerCount is the number of owner names (-1 when unknown: the index
// is then only kept from being negative). Returns what changed, in block order.
std::vector<ScanParamCorrection> HoldScanParamToPages(tagScanParamBlock& block, int ownerCount);

// The corrections as lines "setting: was → now" for a message.
QString CorrectionLines(const std::vector<ScanParamCorrection>& corrections);
