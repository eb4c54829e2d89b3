/*
 * Takes the system's printer names once at construction and answers look-ups from that list.
 */
#include "output/EnumPrinters.h"

#include <QPrinterInfo>

CEnumPrinters::CEnumPrinters() : m_names(QPrinterInfo::availablePrinterNames()) {}

QString CEnumPrinters::GetPrinterName(int index) const {
    if (index < 0 || index >= GetCount())
        return QStringLiteral("Error");
    return m_names[index];
}
