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

int CScannerChoiceRules::StallSeconds(int stored) {
    return stored >= kMinStallSeconds && stored <= kMaxStallSeconds ? stored : kDefaultStallSeconds;
}

QString CScannerChoiceRules::TypedDevice(const QString& text) {
    const QString name = text.trimmed();
    if (name.isEmpty() || name.toUtf8().size() > kMaxTypedNameBytes)
        return QString();
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return QString();
    return name;
}

void CScannerChoiceRules::AddDevice(std::vector<praxssane::DeviceEntry>* devices,
                                    const praxssane::DeviceEntry& device) {
    for (praxssane::DeviceEntry& d : *devices) {
        if (d.name == device.name) {
            if (!device.vendor.empty() || !device.model.empty())
                d = device;
            return;
        }
    }
    devices->push_back(device);
}

int CScannerChoiceRules::IndexOf(const std::vector<ScannerChoiceEntry>& entries, const QString& saneName) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].saneName == saneName)
            return int(i);
    return 0;
}
