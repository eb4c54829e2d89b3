/*
 * Calculations made from plain texts and numbers, with no shared state, so each can be called
 * alone and in any order. The duplicate search uses the name hash just to narrow the candidates
 * and decides by comparing the lower-cased names.
 */
#include "scanviews/ScanStartChecks.h"

#include <QHash>
#include <algorithm>
#include <cstdint>
#include <limits>

int HashFileName(const QByteArray& name) {
    uint32_t h = 0;
    for (char c : name)
        h = h * 37u + uint32_t(int32_t(static_cast<signed char>(c)));
    const int32_t v = int32_t(h);
    // Negating the lowest value would overflow int, which is undefined, so it goes back negative.
    return v == std::numeric_limits<int32_t>::min() ? v : (v < 0 ? -v : v);
}

bool FindDuplicateNames(const QStringList& names, int& k, int& i, const std::function<void(int)>& progress) {
    const int n = int(names.size());
    std::vector<QString> lower(n);
    QMultiHash<int, int> byHash;
    for (int r = 0; r < n; ++r) {
        lower[r] = names[r].toLower();
        byHash.insert(HashFileName(lower[r].toLocal8Bit()), r);
    }
    for (int a = 0; a < n; ++a) {
        if (progress && a % 100 == 0)
            progress(a);
        QList<int> same = byHash.values(HashFileName(lower[a].toLocal8Bit()));
        // values() lists the latest inserted row first; sorting makes i the lowest twin.
        std::sort(same.begin(), same.end());
        for (int b : same) {
            if (b != a && lower[b] == lower[a]) {
                k = a;
                i = b;
                return true;
            }
        }
    }
    return false;
}

int ScanStartRow(const QString& editText, int nameCount) {
    bool ok = false;
    long long v = editText.trimmed().toLongLong(&ok);
    if (!ok)
        v = 0;
    long long idx = v - 1;
    // Text that is no number gives v = 0 and idx = -1, which becomes row 0.
    idx = std::clamp<long long>(idx, 0, 9998);
    if (idx > nameCount - 1)
        idx = std::max(0, nameCount - 1);
    return int(idx);
}

int KvdPageHeight(int resolution, int lengthMm, int scalePercent) {
    long long lines = (long long)resolution * lengthMm * 10 / 254;
    // With 400, 297 and 50: 4677 lines, cut to 4672, then scaled to 2336.
    lines -= lines % 16;
    const double height = double(lines) * scalePercent / 100.0;
    return int(std::min<double>(height, std::numeric_limits<int>::max()));
}
