/*
 * Holds the rules behind the scanner choice, without any widget or state: it builds the entries,
 * finds one by its SANE name, checks typed input and words failures. An empty name has two
 * meanings here: the simulated scanner in an entry, and a refused input from TypedDevice.
 */
#include "app/CScannerChoiceRules.h"

#include "platform/StringTable.h"

#include <iterator>

namespace {
// The texts of SANE's statuses 1 to 11 are 7961 to 7971; 7960 is a failure that no status tells,
// 7972 a status SANE did not have when this was written.
constexpr int kStrNoStatus = 7960;
constexpr int kStrFirstStatus = 7961;
constexpr int kStrUnknownStatus = 7972;

// SANE_Status names, by value.
constexpr const char* kStatusNames[] = {
    "SANE_STATUS_GOOD",        "SANE_STATUS_UNSUPPORTED", "SANE_STATUS_CANCELLED",
    "SANE_STATUS_DEVICE_BUSY", "SANE_STATUS_INVAL",       "SANE_STATUS_EOF",
    "SANE_STATUS_JAMMED",      "SANE_STATUS_NO_DOCS",     "SANE_STATUS_COVER_OPEN",
    "SANE_STATUS_IO_ERROR",    "SANE_STATUS_NO_MEM",      "SANE_STATUS_ACCESS_DENIED"};
} // namespace

std::vector<ScannerChoiceEntry> CScannerChoiceRules::Entries(const std::vector<praxssane::DeviceEntry>& found,
                                                             const QString& stored) {
    std::vector<ScannerChoiceEntry> entries;
    entries.push_back({QStringLiteral("シミュレーター（既定）"), QString()});
    // An empty stored name is the simulator, which is already listed, so it needs no "not found"
    // entry.
    bool storedFound = stored.isEmpty();
    for (const praxssane::DeviceEntry& d : found) {
        const QString name = QString::fromStdString(d.name);
        const QString title = QStringLiteral("%1 %2")
                                  .arg(QString::fromStdString(d.vendor), QString::fromStdString(d.model))
                                  .trimmed();
        entries.push_back({QStringLiteral("%1 (%2)").arg(title, name), name});
        storedFound = storedFound || name == stored;
    }
    // A device that is missing now stays selectable at the end, with its plain name as the value.
    if (!storedFound)
        entries.push_back({QStringLiteral("%1（見つかりません）").arg(stored), stored});
    return entries;
}

int CScannerChoiceRules::StallSeconds(int stored) {
    // Out-of-range values are not clamped: 0 or 5000 gives 60, not 1 or 3600.
    return stored >= kMinStallSeconds && stored <= kMaxStallSeconds ? stored : kDefaultStallSeconds;
}

QString CScannerChoiceRules::TypedDevice(const QString& text) {
    const QString name = text.trimmed();
    // The limit counts UTF-8 bytes, not characters: 100 kanji of 3 bytes each make 300 and are
    // refused.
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
            // An entry with neither vendor nor model must not wipe out a description already
            // known.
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
    // Falls back to the simulator, which Entries puts first.
    return 0;
}

QString CScannerChoiceRules::FailureText(int saneStatus, const QString& saneMessage) {
    if (saneStatus == 0)
        return QStringLiteral("%1 (%2)").arg(LoadResString(kStrNoStatus), saneMessage);
    // Status 3 gives text 7961 + 3 - 1 = 7963 with SANE_STATUS_DEVICE_BUSY. Negative values and
    // those past the table go to the last return.
    if (saneStatus > 0 && saneStatus < int(std::size(kStatusNames)))
        return QStringLiteral("%1 (%2)").arg(LoadResString(kStrFirstStatus + saneStatus - 1),
                                             QLatin1String(kStatusNames[saneStatus]));
    return QStringLiteral("%1 (SANE_Status %2)").arg(LoadResString(kStrUnknownStatus)).arg(saneStatus);
}
