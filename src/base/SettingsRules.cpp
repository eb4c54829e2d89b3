#include "base/SettingsRules.h"

#include "base/AppPaths.h"
#include "base/CToken.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>
#include <algorithm>
#include <climits>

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
// The decimal value at the start of a part, as a C decimal conversion reads it: leading blanks,
// an optional sign, then digits ("2b" gives 2, "x" and "" give 0). Held inside the int range.
int DecimalPrefix(const QString& part) {
    qsizetype i = 0;
    while (i < part.size() && part[i].isSpace())
        ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == u'-' || part[i] == u'+'))
        negative = part[i++] == u'-';
    long long n = 0;
    for (; i < part.size() && part[i] >= u'0' && part[i] <= u'9'; ++i)
        n = std::min<long long>(n * 10 + (part[i].unicode() - u'0'), 1LL << 31);
    if (negative)
        n = -n;
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}
} // namespace

KvdVersion ParseKvdVersion(const QString& text) {
    // Cut at every "." as the tokenizer does: a text without a dot gives no part, two dots in a
    // row give an empty part (value 0), a dot at the end an empty last part.
    QStringList parts;
    CToken token(text);
    token.SetSeparators(QStringLiteral("."));
    while (token.MoreTokens())
        parts.append(token.NextToken());
    KvdVersion v;
    if (parts.size() < 2)
        return v;
    v.valid = true;
    v.major = DecimalPrefix(parts[0]);
    v.minor = DecimalPrefix(parts[1]);
    v.patch = parts.size() >= 3 ? DecimalPrefix(parts[2]) : 0;
    return v;
}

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
    if (QFileInfo::exists(local)) {
        lib.setFileName(local);
        if (lib.load())
            return true;
    }
    // A bare name: the dynamic loader searches the system library path only.
    lib.setFileName(QStringLiteral("kvdapi"));
    return lib.load();
}
