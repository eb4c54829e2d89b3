/*
 * Brings settings to permitted values, loads the kvdapi library, and parses a dotted version text
 * into the numbers that decide whether the newer interface is there.
 */
#include "app/SettingsRules.h"

#include "app/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

// Compared as unsigned, so a negative value counts as too large: with limit 5, -1 gives 5 and 3
// stays 3.
int ClampUnsignedSetting(int value, int limit) {
    return static_cast<unsigned>(value) > static_cast<unsigned>(limit) ? limit : value;
}

int NormaliseJpegQuality(int quality) {
    switch (quality) {
    case 10:
    case 40:
    case 60:
    case 80:
    case 100:
        return quality;
    default:
        return 60;
    }
}

namespace {
// The value of the leading decimal digits of a part ("2b" gives 2, "x" gives 0).
int LeadingNumber(const QString& part) {
    int n = 0;
    for (QChar c : part.trimmed()) {
        // Stopping above 100000000 keeps the next step within an int.
        if (!c.isDigit() || n > 100000000)
            break;
        n = n * 10 + c.digitValue();
    }
    return n;
}
} // namespace

KvdVersion ParseKvdVersion(const QString& text) {
    const QStringList parts = text.split(u'.', Qt::SkipEmptyParts);
    KvdVersion v;
    // Two parts are required: "7" stays invalid, "7.2" gets patch 0.
    if (parts.size() < 2)
        return v;
    v.valid = true;
    v.major = LeadingNumber(parts[0]);
    v.minor = LeadingNumber(parts[1]);
    v.patch = parts.size() >= 3 ? LeadingNumber(parts[2]) : 0;
    return v;
}

// New from 7.2.2 on: 7.2.1 fails, 7.3.0 passes.
bool KvdVersionHasNewApi(const KvdVersion& v) {
    if (!v.valid)
        return false;
    if (v.major >= 8)
        return true;
    if (v.major == 7)
        return v.minor >= 3 || (v.minor == 2 && v.patch >= 2);
    return false;
}

bool LoadKvdLibrary(QLibrary& lib) {
    const QString local = QDir(GetInstallPath()).filePath(QStringLiteral("libkvdapi.so"));
    // A local library that fails to load does not end the search.
    if (QFileInfo::exists(local)) {
        lib.setFileName(local);
        if (lib.load())
            return true;
    }
    // A bare name: the dynamic loader searches the system library path only.
    lib.setFileName(QStringLiteral("kvdapi"));
    return lib.load();
}
