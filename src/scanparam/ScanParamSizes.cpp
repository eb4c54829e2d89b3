// Standard-size lookups of the scan parameters: which sizes a scan announces, which lengths a
// sheet of a standard width can have, and which standard width a detected width stands for.
#include "base/AppPaths.h"
#include "base/CStdSizeTable.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanParamHost.h"

namespace {

// Each series lists its upright sizes, largest first, then the same sizes turned sideways.
struct SeriesRange {
    int first;       // first (largest) upright entry
    int lastUpright; // last (smallest) upright entry
    int lastEntry;   // last entry of the series
};
constexpr SeriesRange kSeries[9] = {{0, 4, 8},    {9, 13, 17},  {18, 22, 26}, {27, 31, 35}, {36, 40, 44},
                                    {45, 48, 51}, {52, 56, 60}, {61, 65, 69}, {70, 73, 76}};
constexpr int kSpecialSeries = 5; // 特A860: sheets 867..875 mm wide are 871 mm (A1 sideways)
constexpr int kSpecialWidthMm = 871;
constexpr int kSpecialWidthTenth = 8710;
constexpr int kSpecialLengthMm = 620;

bool IsSpecialWidth(int series, long long widthMm) {
    return series == kSpecialSeries && widthMm >= 867 && widthMm <= 875;
}

// The series the size mode reads from: the synchro series in mode 1, else the standard one.
int SeriesInForce(const tagScanParamBlock& b) {
    return b.m_sizeMode == 1 ? b.m_synchroSeries : b.m_standardSeries;
}

SeriesRange UprightRange(int series) {
    if (series < 0 || series > 8)
        return {0, 0, 0};
    return kSeries[series];
}

} // namespace

int CScanParam::GetPaperList(PaperRow* rows) const {
    const tagStdSizeEntry* table = ScanParamHost().StdSizeTable();
    if (!table || !rows)
        return 0;
    auto row = [](const tagStdSizeEntry& e) {
        return PaperRow{e.widthMm * 10, e.lengthMm * 10, e.lengthMm * 10};
    };
    if (m_sizeMode == 2) {
        if (m_specificSize < 0 || m_specificSize >= CStdSizeTable::kCount)
            return 0;
        rows[0] = row(table[m_specificSize]);
        return 1;
    }
    const int series = SeriesInForce(*this);
    if (series < 0 || series > 8)
        return 0;
    int count = 0;
    for (int i = kSeries[series].first; i <= kSeries[series].lastEntry; ++i)
        rows[count++] = row(table[i]);
    return count;
}

void CScanParam::GetStandardLengths(int widthMm, int& length1Mm, int& length2Mm, int& length1Tenth,
                                    int& length2Tenth) const {
    const tagStdSizeEntry* table = ScanParamHost().StdSizeTable();
    if (!table)
        return;
    if (IsSpecialWidth(m_standardSeries, widthMm)) {
        length1Mm = length2Mm = kSpecialLengthMm;
        length1Tenth = length2Tenth = kSpecialLengthMm * 10;
        return;
    }
    const SeriesRange range = UprightRange(m_standardSeries);
    for (int i = range.first; i <= range.lastUpright; ++i) {
        const int diff = table[i].widthMm - widthMm;
        if (diff > -2 && diff < 2) {
            length1Mm = length2Mm = table[i].lengthMm;
            length1Tenth = length2Tenth = table[i].lengthTenthMm;
            // A sheet of this width is either this size upright or the next smaller one sideways.
            if (i != range.lastUpright) {
                length2Mm = table[i + 1].widthMm;
                length2Tenth = table[i + 1].widthTenthMm;
            }
            return;
        }
    }
}

void CScanParam::SnapToStandardWidth(unsigned detectedMm, int& widthMm, int& widthTenth) const {
    const tagStdSizeEntry* table = ScanParamHost().StdSizeTable();
    if (!table)
        return;
    const int series = SeriesInForce(*this);
    const SeriesRange range = UprightRange(series);
    const long long m = GetSheetsizeMargin();
    const long long d = detectedMm;
    auto width = [&](int i) { return static_cast<long long>(table[i].widthMm); };

    if (width(range.first) < d) {
        widthMm = table[range.first].widthMm;
        widthTenth = table[range.first].widthTenthMm;
        if (IsSpecialWidth(series, d))
            widthMm = kSpecialWidthMm;
        return;
    }
    if (IsSpecialWidth(series, d)) {
        widthMm = kSpecialWidthMm;
        widthTenth = kSpecialWidthTenth;
        return;
    }
    int result = -1;
    for (int j = range.first; j < range.lastUpright && result < 0; ++j)
        if (width(j) - m < d && d <= width(j) + m)
            result = j;
    for (int i = range.first; i < range.lastUpright && result < 0; ++i)
        if (width(i + 1) + m < d && d <= width(i) + m)
            result = i;
    if (result < 0)
        result = range.lastUpright;
    widthMm = table[result].widthMm;
    widthTenth = table[result].widthTenthMm;
}
