#pragma once

#include <QString>
#include <QStringList>

// The printers the system offers, enumerated once at construction.
class CEnumPrinters {
public:
    CEnumPrinters();
    // A given list in place of the system's (a machine without printers, tests).
    explicit CEnumPrinters(QStringList names) : m_names(std::move(names)) {}

    int GetCount() const { return static_cast<int>(m_names.size()); }
    // The name at a position; "Error" outside the list.
    QString GetPrinterName(int index) const;
    const QStringList& Names() const { return m_names; }
    // Exact, case-sensitive comparison.
    bool Contains(const QString& name) const { return m_names.contains(name, Qt::CaseSensitive); }

private:
    QStringList m_names;
};
