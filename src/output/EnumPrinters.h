#pragma once

#include <QString>
#include <QStringList>

// The printers the system offers, enumerated once at construction.
class CEnumPrinters {
public:
    CEnumPrinters();
    const QStringList& Names() const { return m_names; }
    bool Contains(const QString& name) const { return m_names.contains(name); }

private:
    QStringList m_names;
};
