#include "output/EnumPrinters.h"

#include <QPrinterInfo>

CEnumPrinters::CEnumPrinters() : m_names(QPrinterInfo::availablePrinterNames()) {}
