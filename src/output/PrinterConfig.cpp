/*
 * Carries the chosen printer between the settings store, a QPrinter and a CPrinterSelection.
 * LoadPrinterConfig reads the stored names, checks them against the enumerated printers, has
 * BuildPrinterHandles select the device and then applies the stored orientation and paper size.
 * SavePrinterConfig writes a valid selection back under the same keys. Paper sizes are stored as
 * numbers, which kPaperCodes translates to and from Qt page sizes.
 */
#include "output/PrinterConfig.h"

#include "output/EnumPrinters.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <memory>

namespace {
const QString kSection = QStringLiteral("PrinterConfig");

// The classic paper-size numbers the stored settings use, with their page sizes.
struct PaperCode {
    int code;
    QPageSize::PageSizeId id;
};
// Both look-ups take the first match, so a code or page size entered twice would hide the later
// entry.
constexpr PaperCode kPaperCodes[] = {
    {1, QPageSize::Letter},      {3, QPageSize::Tabloid},     {4, QPageSize::Ledger},
    {5, QPageSize::Legal},       {7, QPageSize::Executive},   {8, QPageSize::A3},
    {9, QPageSize::A4},          {11, QPageSize::A5},         {12, QPageSize::B4},
    {13, QPageSize::B5},         {20, QPageSize::Envelope10}, {27, QPageSize::EnvelopeDL},
    {28, QPageSize::EnvelopeC5}, {34, QPageSize::EnvelopeB5}, {66, QPageSize::A2},
    {70, QPageSize::A6},
};
} // namespace

void ApplyOrientationAndPaper(QPrinter& printer, int orientation, int paperSize) {
    for (const PaperCode& p : kPaperCodes) {
        if (p.code == paperSize) {
            printer.setPageSize(QPageSize(p.id));
            break;
        }
    }
    if (orientation == 1)
        printer.setPageOrientation(QPageLayout::Portrait);
    else if (orientation == 2)
        printer.setPageOrientation(QPageLayout::Landscape);
}

int PaperSizeCode(const QPrinter& printer) {
    const QPageSize::PageSizeId id = printer.pageLayout().pageSize().id();
    for (const PaperCode& p : kPaperCodes)
        if (p.id == id)
            return p.code;
    return 0;
}

bool BuildPrinterHandles(QPrinter& printer, CPrinterSelection& selection, const QString& driver,
                         const QString& port, const QString& printerName) {
    // Naming a valid printer switches a QPrinter to native output, so one that writes PDF is left
    // alone.
    if (printer.outputFormat() == QPrinter::NativeFormat) {
        const QString before = printer.printerName();
        printer.setPrinterName(printerName);
        // Qt ignores an unknown name and keeps the previous printer, which may well be valid, so
        // the name is compared too.
        if (!printer.isValid() || printer.printerName() != printerName) {
            printer.setPrinterName(before);
            return false;
        }
    }
    // The selection is written only after the last possible failure, so false leaves the earlier
    // choice whole.
    selection.valid = true;
    selection.printerName = printerName;
    selection.driver = driver;
    selection.port = port;
    selection.hasDeviceMode = true;
    selection.orientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 2 : 1;
    selection.paperSize = PaperSizeCode(printer);
    return true;
}

bool LoadPrinterConfig(const CEnumPrinters& printers, QPrinter* device, CPrinterSelection& selection) {
    CSettingsStore store;
    const QString name = store.GetString(kSection, QStringLiteral("PrinterName"));
    const QString driver = store.GetString(kSection, QStringLiteral("Spooler"));
    const QString port = store.GetString(kSection, QStringLiteral("Port"));
    const int orientation = store.GetInt(kSection, QStringLiteral("Landscape"), 1);
    const int paperSize = store.GetInt(kSection, QStringLiteral("Papersize"), 9);
    // One empty name is enough to count as no stored printer, and no message is shown.
    if (name.isEmpty() || driver.isEmpty() || port.isEmpty())
        return false; // the system's default printer stays
    if (!printers.Contains(name)) {
        AppMessageBoxId(1013, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    std::unique_ptr<QPrinter> own;
    // A printer made here lives only until the return; the selection alone carries the result out.
    if (!device)
        device = (own = std::make_unique<QPrinter>()).get();
    QPrinter& printer = *device;
    if (!BuildPrinterHandles(printer, selection, driver, port, name))
        return false;
    ApplyOrientationAndPaper(printer, orientation, paperSize);
    // BuildPrinterHandles recorded the printer's settings before the stored ones were applied, so
    // both codes are read again.
    selection.orientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 2 : 1;
    // The stored number is kept only if the resulting page size has no code. A stored 10 is not in
    // the table and changes nothing, so a printer set to A4 gives 9.
    selection.paperSize = PaperSizeCode(printer) != 0 ? PaperSizeCode(printer) : paperSize;
    return true;
}

bool SavePrinterConfig(const CPrinterSelection& selection) {
    if (!selection.valid)
        return false;
    CSettingsStore store;
    store.PutString(kSection, QStringLiteral("PrinterName"), selection.printerName);
    store.PutString(kSection, QStringLiteral("Spooler"), selection.driver);
    store.PutString(kSection, QStringLiteral("Port"), selection.port);
    // Without known settings, portrait and A4 are written, the same values LoadPrinterConfig
    // assumes for missing keys.
    store.PutInt(kSection, QStringLiteral("Landscape"), selection.hasDeviceMode ? selection.orientation : 1);
    store.PutInt(kSection, QStringLiteral("Papersize"), selection.hasDeviceMode ? selection.paperSize : 9);
    return true;
}
