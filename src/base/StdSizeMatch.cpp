/*
 * Turns a measured sheet into one of the entries of a fixed size table, and turns a table index
 * into a name and four correction values. The two match functions share one plan: a narrow search
 * or a preset index chosen by the mode, then an exact search over the whole table, then a tolerant
 * one. An index of -1 means nothing was found and passes harmlessly through the name lookup. The
 * two range tables must stay in step with the order of the entries.
 */
#include "base/StdSizeMatch.h"

#include "base/CStdSizeTable.h"
#include "platform/StringTable.h"

#include <cstdint>

namespace {

// All three are inclusive indices; lastUpright + 1..last are the sideways entries, which kSideways
// lists again.
struct SeriesRange {
    int first;
    int lastUpright;
    int last;
};

// Per series: its upright entries first..lastUpright, the whole series first..last.
constexpr SeriesRange kSeries[9] = {{0, 4, 8},    {9, 13, 17},  {18, 22, 26}, {27, 31, 35}, {36, 40, 44},
                                    {45, 48, 51}, {52, 56, 60}, {61, 65, 69}, {70, 73, 76}};

// Twins run in parallel from firstTwin. The first upright entry of a series has no sideways
// partner, so 5..8 pair with 1..4 and not with 0.
struct SidewaysRange {
    int first;
    int last;
    int firstTwin;
};

constexpr SidewaysRange kSideways[9] = {{5, 8, 1},    {14, 17, 10}, {23, 26, 19}, {32, 35, 28}, {41, 44, 37},
                                        {49, 51, 46}, {57, 60, 53}, {66, 69, 62}, {74, 76, 71}};

// Strictly between target - distance and target + distance, compared as unsigned 32-bit numbers
// the way the measured sizes are: below the distance the lower bound wraps round, so a sheet
// narrower than the distance matches nothing, and a negative stored size never matches.
bool Near(int32_t value, quint32 target, quint32 distance) {
    // With target 210 and distance 3 the values 208..212 pass. With target 2 the lower bound wraps
    // to 4294967295, which no value exceeds.
    const quint32 v = static_cast<quint32>(value);
    return v > target - distance && v < target + distance;
}

bool Equal(int32_t value, quint32 target) {
    return static_cast<quint32>(value) == target;
}

// The first index in [first, last] that satisfies the test, or -1.
template <class Test> int FindFirst(const CStdSizeTable& table, int first, int last, Test test) {
    for (int i = first; i <= last; ++i) {
        if (test(table.m_stdSizeTable[i]))
            return i;
    }
    return -1;
}

// The chosen index is taken without comparing it with the sheet; -1 sends the caller on to the
// searches by size.
int SpecificSize(const StdSizeMatchParams& p) {
    return p.m_specificSize >= 0 && p.m_specificSize < CStdSizeTable::kCount ? p.m_specificSize : -1;
}

} // namespace

int StdSizeNameId(int index) {
    if (index < 0 || index > 76)
        return 0;
    if (index <= 44)
        return 33001 + index;
    if (index <= 48)
        return 33072 + (index - 45);
    if (index <= 51)
        return 33077 + (index - 49);
    return 33046 + (index - 52);
}

QString GetStdSizeName(int index) {
    const int id = StdSizeNameId(index);
    return id ? LoadResString(id) : QString();
}

int UprightTwinOfStdSize(int index) {
    if (index < 0 || index >= CStdSizeTable::kCount)
        return -1;
    for (const SidewaysRange& r : kSideways) {
        // Index 6 lies in 5..8 and gives 1 + (6 - 5) = 2.
        if (index >= r.first && index <= r.last)
            return r.firstTwin + (index - r.first);
    }
    return index;
}

bool GetStdSizeCorrections(int index, const CStdSizeTable& table, int out[4]) {
    const int twin = UprightTwinOfStdSize(index);
    if (twin < 0)
        return false;
    const int16_t* c = table.m_stdSizeTable[twin].corrections;
    if (twin == index) {
        for (int k = 0; k < 4; ++k)
            out[k] = c[k];
    } else {
        // Twin values 1, 2, 3, 4 come out as 3, 4, 2, 1: the last pair also changes places.
        out[0] = c[2];
        out[1] = c[3];
        out[2] = c[1];
        out[3] = c[0];
    }
    return true;
}

bool MatchStdSizeByWidthLength(const StdSizeMatchParams& p, const CStdSizeTable& table, quint32 widthTenthMm,
                               quint32 lengthTenthMm, QString& name, int& index) {
    // The division drops the tenths, so 2100..2109 all count as 210 mm.
    const quint32 w = widthTenthMm / 10;
    const quint32 l = lengthTenthMm / 10;
    auto exact = [w, l](const tagStdSizeEntry& e) { return Equal(e.widthMm, w) && Equal(e.lengthMm, l); };
    int found = -1;
    if (p.m_copyMode == 1) {
        found = FindFirst(table, 0, 76, [w, l](const tagStdSizeEntry& e) {
            return Near(e.widthMm, w, 3) && Near(e.lengthMm, l, 3);
        });
    } else {
        if (p.m_sizeMode == 0 || p.m_sizeMode == 1) {
            const int series = p.m_sizeMode == 0 ? p.m_standardSeries : p.m_synchroSeries;
            if (series >= 0 && series <= 8)
                found = FindFirst(table, kSeries[series].first, kSeries[series].last, exact);
        } else if (p.m_sizeMode == 2) {
            found = SpecificSize(p);
        }
        // Exact matches are tried over the whole table before tolerant ones, so a near entry with
        // a lower index cannot win over an exact one.
        if (found < 0)
            found = FindFirst(table, 0, 76, exact);
        if (found < 0)
            found = FindFirst(table, 0, 76, [w, l](const tagStdSizeEntry& e) {
                return Near(e.widthMm, w, 2) && Near(e.lengthMm, l, 2);
            });
    }
    name = GetStdSizeName(found);
    index = found;
    return found >= 0;
}

bool MatchStdSizeByWidth(const StdSizeMatchParams& p, const CStdSizeTable& table, quint32 widthTenthMm,
                         QString& name, int& index) {
    const quint32 w = widthTenthMm / 10;
    auto exact = [w](const tagStdSizeEntry& e) { return Equal(e.widthMm, w); };
    int found = -1;
    if (p.m_copyMode == 1) {
        found = FindFirst(table, 0, 76, [w](const tagStdSizeEntry& e) { return Near(e.widthMm, w, 3); });
    } else {
        if (p.m_sizeMode == 0 || p.m_sizeMode == 1) {
            const int series = p.m_sizeMode == 0 ? p.m_standardSeries : p.m_synchroSeries;
            if (series >= 0 && series <= 8)
                found = FindFirst(table, kSeries[series].first, kSeries[series].lastUpright, exact);
        } else if (p.m_sizeMode == 2) {
            found = SpecificSize(p);
        }
        if (found < 0)
            found = FindFirst(table, 0, 76, exact);
        if (found < 0)
            found = FindFirst(table, 0, 76, [w](const tagStdSizeEntry& e) { return Near(e.widthMm, w, 2); });
    }
    QString sizeName = GetStdSizeName(found);
    // The search starts at 1, so a leading blank does not cut the name to nothing. Without a later
    // blank the last character goes: "JIS-A0縦" becomes "JIS-A0".
    const qsizetype blank = sizeName.indexOf(u' ', 1);
    if (blank > 0)
        sizeName.truncate(blank);
    else if (!sizeName.isEmpty())
        sizeName.chop(1);
    // Text already in name stays in front, whereas MatchStdSizeByWidthLength replaces it.
    name += sizeName + LoadResString(57346);
    index = found;
    return found >= 0;
}
