#pragma once

#include <QString>

class CEnumPrinters;

// The application's chosen printer: what the device-mode and device-names handles carried.
struct CPrinterSelection {
    bool valid = false;
    QString printerName;
    QString driver;
    QString port;
    int landscape = 0;
    int paperSize = 0;
};

// Reads section "PrinterConfig"; when name, driver and port are set and that printer is still
// offered, fills the selection; otherwise leaves it unchanged.
void LoadPrinterConfig(const CEnumPrinters& printers, CPrinterSelection* selection);
// Writes section "PrinterConfig" from a valid selection.
void SavePrinterConfig(const CPrinterSelection& selection);
