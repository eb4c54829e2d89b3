#pragma once
// The entries of the environment dialog's scanner choice: the simulated scanner first, then every
// device SANE found ("vendor model (SANE name)"), and a stored device that was not found, so that a
// choice is never dropped only because its scanner is switched off.

#include "praxsdrv/PraxsSaneControl.h"

#include <QString>
#include <vector>

struct ScannerChoiceEntry {
    QString text;
    QString saneName; // "" for the simulated scanner
};

class CScannerChoiceRules {
public:
    static std::vector<ScannerChoiceEntry> Entries(const std::vector<praxssane::DeviceEntry>& found,
                                                   const QString& stored);
    // The entry of a SANE name ("" the simulated scanner); 0 when it is not among them.
    static int IndexOf(const std::vector<ScannerChoiceEntry>& entries, const QString& saneName);
};
