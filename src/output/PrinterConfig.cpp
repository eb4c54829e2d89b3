#include "output/PrinterConfig.h"

#include "output/EnumPrinters.h"
#include "platform/SettingsStore.h"

namespace {
const QString kSection = QStringLiteral("PrinterConfig");
}

void LoadPrinterConfig(const CEnumPrinters& printers, CPrinterSelection* selection) {
    CSettingsStore store;
    const QString name = store.GetString(kSection, QStringLiteral("PrinterName"));
    const QString driver = store.GetString(kSection, QStringLiteral("Spooler"));
    const QString port = store.GetString(kSection, QStringLiteral("Port"));
    if (name.isEmpty() || driver.isEmpty() || port.isEmpty() || !printers.Contains(name))
        return;
    selection->valid = true;
    selection->printerName = name;
    selection->driver = driver;
    selection->port = port;
    selection->landscape = store.GetInt(kSection, QStringLiteral("Landscape"), 0);
    selection->paperSize = store.GetInt(kSection, QStringLiteral("Papersize"), 0);
}

void SavePrinterConfig(const CPrinterSelection& selection) {
    if (!selection.valid)
        return;
    CSettingsStore store;
    store.PutString(kSection, QStringLiteral("PrinterName"), selection.printerName);
    store.PutString(kSection, QStringLiteral("Spooler"), selection.driver);
    store.PutString(kSection, QStringLiteral("Port"), selection.port);
    store.PutInt(kSection, QStringLiteral("Landscape"), selection.landscape);
    store.PutInt(kSection, QStringLiteral("Papersize"), selection.paperSize);
}
