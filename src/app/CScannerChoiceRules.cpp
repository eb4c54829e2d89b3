#include "app/CScannerChoiceRules.h"

std::vector<ScannerChoiceEntry> CScannerChoiceRules::Entries(const std::vector<praxssane::DeviceEntry>& found,
                                                             const QString& stored) {
    std::vector<ScannerChoiceEntry> entries;
    entries.push_back({QStringLiteral("シミュレーター（既定）"), QString()});
    bool storedFound = stored.isEmpty();
    for (const praxssane::DeviceEntry& d : found) {
        const QString name = QString::fromStdString(d.name);
        const QString title = QStringLiteral("%1 %2")
                                  .arg(QString::fromStdString(d.vendor), QString::fromStdString(d.model))
                                  .trimmed();
        entries.push_back({QStringLiteral("%1 (%2)").arg(title, name), name});
        storedFound = storedFound || name == stored;
    }
    if (!storedFound)
        entries.push_back({QStringLiteral("%1（見つかりません）").arg(stored), stored});
    return entries;
}

int CScannerChoiceRules::IndexOf(const std::vector<ScannerChoiceEntry>& entries, const QString& saneName) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].saneName == saneName)
            return int(i);
    return 0;
}
