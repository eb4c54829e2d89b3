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
    // How long a SANE device may send nothing during a sheet before the status line names it
    // (SCANNER_STALL_SECONDS): longer than a lamp's warm-up by default.
    static constexpr int kDefaultStallSeconds = 60;
    static constexpr int kMinStallSeconds = 1;
    static constexpr int kMaxStallSeconds = 3600;
    // A stored value within the range; anything else is the default.
    static int StallSeconds(int stored);

    // The most a SANE device name typed by hand may hold, in stored (UTF-8) bytes.
    static constexpr int kMaxTypedNameBytes = 255;
    // A device name typed by hand, trimmed: "" when it cannot name a device (empty, too long, or
    // with a control character).
    static QString TypedDevice(const QString& text);

    static std::vector<ScannerChoiceEntry> Entries(const std::vector<praxssane::DeviceEntry>& found,
                                                   const QString& stored);
    // Adds `device` to `devices` unless a device of its name is there (then that one is updated).
    static void AddDevice(std::vector<praxssane::DeviceEntry>* devices, const praxssane::DeviceEntry& device);
    // The entry of a SANE name ("" the simulated scanner); 0 when it is not among them.
    static int IndexOf(const std::vector<ScannerChoiceEntry>& entries, const QString& saneName);

    // Why a look-up or a typed device failed, in Japanese: the text of the SANE status (1 to 11,
    // SANE_Status) with its name in parentheses, so that it can still be looked up; without a
    // status (0) a text of its own with SANE's message in parentheses.
    static QString FailureText(int saneStatus, const QString& saneMessage);
};
