#pragma once

#include <QString>

class CEnumPrinters;
class QPrinter;

// The application's chosen printer. `valid` says that a printer was chosen (its names: device,
// driver, port); `hasDeviceMode` that its settings are known. Orientation and paper size keep
// the stored codes: orientation 1 portrait, 2 landscape; paper size the classic paper-size
// number (9 A4, 8 A3 ...). Driver and port are kept as opaque text.
struct CPrinterSelection {
    bool valid = false;
    QString printerName;
    QString driver;
    QString port;
    bool hasDeviceMode = false;
    int orientation = 1;
    int paperSize = 9;
};

// Writes the paper size into the printer's page layout (a code without a page size leaves the
// layout's); the orientation only when it is 1 (portrait) or 2 (landscape).
void ApplyOrientationAndPaper(QPrinter& printer, int orientation, int paperSize);
// The classic paper-size number of the printer's page size; 0 when it has none.
int PaperSizeCode(const QPrinter& printer);

// Points the printer at the named printer with its current settings and stores the choice in
// the selection. A native printer that cannot be opened leaves printer and selection as they
// were: false. A printer writing to a PDF file keeps its output and takes the name.
bool BuildPrinterHandles(QPrinter& printer, CPrinterSelection& selection, const QString& driver,
                         const QString& port, const QString& printerName);

// Reads section "PrinterConfig". With name, driver and port set and the printer in the list
// (exact comparison), configures the printer and the selection with the stored orientation and
// paper size: true. A stored printer that is no longer offered: message 1013, false. Without a
// printer given, one of the system's is made for the look-up when a printer is stored.
bool LoadPrinterConfig(const CEnumPrinters& printers, QPrinter* printer, CPrinterSelection& selection);
// Writes section "PrinterConfig" from a chosen printer; false, and nothing written, without one.
bool SavePrinterConfig(const CPrinterSelection& selection);
