/*
 * Loads a file, finds its first two parts through the offset table at the start, and replaces the
 * middle of the first with noise before saving the copy.
 */
#include "support/LanguageData.h"

#include <QByteArray>
#include <QFile>
#include <cstdint>
#include <cstring>

namespace fixtures {

bool WriteCorruptLanguageData(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = in.readAll();
    if (data.size() < 8)
        return false;
    int32_t entries = 0;
    std::memcpy(&entries, data.constData(), 4);
    // Three entries, for example, need 4 + 24 = 28 bytes.
    if (entries <= 0 || 4 + 8 * qsizetype(entries) > data.size())
        return false;
    // The first two parts the table names: the noise goes inside the first.
    int64_t first = -1, second = -1;
    for (int32_t i = 0; i < entries && second < 0; ++i) {
        int64_t at = 0;
        std::memcpy(&at, data.constData() + 4 + 8 * i, 8);
        if (at >= 0 && first < 0)
            first = at;
        else if (at >= 0)
            second = at;
    }
    // Leaves 100 bytes untouched at both ends: parts at 1000 and 1500 get noise from 1100 to 1399.
    if (first < 0 || second <= first + 200 || second > data.size())
        return false;
    // A fixed seed makes the damage identical on each run.
    uint32_t noise = 7;
    for (int64_t i = first + 100; i < second - 100; ++i) {
        noise = noise * 1103515245u + 12345u;
        data[qsizetype(i)] = char(noise >> 24);
    }
    QFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
}

} // namespace fixtures
