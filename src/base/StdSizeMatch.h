#pragma once

#include <QString>

class CStdSizeTable;

// Names, corrections and matching of the 77 standard sizes.

// The display name of size index 0..76 ("JIS-A0縦" ...), "" outside.
QString GetStdSizeName(int index);
// The string id of that name, 0 outside 0..76.
int StdSizeNameId(int index);

// The upright twin of a sideways index, or the index itself for an upright one (-1 outside).
int UprightTwinOfStdSize(int index);

// The four corrections of a size: width a, width b, length a, length b. A sideways size takes its
// upright twin's corrections turned by a quarter: twin's length a, length b, width b, width a.
// False (outputs untouched) for an index outside 0..76.
bool GetStdSizeCorrections(int index, const CStdSizeTable& table, int out[4]);

// The scan parameters that steer the matching (the fields of the same names of the scan
// parameter block).
struct StdSizeMatchParams {
    int m_copyMode = 0;
    int m_sizeMode = 0;
    int m_standardSeries = 0;
    int m_synchroSeries = 0;
    int m_specificSize = -1;
};

// Finds the standard size of a measured sheet (width and length in 0.1 mm). Copy mode 1: the
// first size within 2 mm either way. Otherwise size modes 0/1 look in their series for an exact
// size, mode 2 takes m_specificSize (an index outside 0..76 counts as unset), then all sizes for
// an exact size, then for one within 1 mm either way. `name` receives the size name ("" when
// none), `index` the index or -1; true when a size was found.
bool MatchStdSizeByWidthLength(const StdSizeMatchParams& params, const CStdSizeTable& table,
                               quint32 widthTenthMm, quint32 lengthTenthMm, QString& name, int& index);
// The same with the width alone (size modes 0/1 search the upright sizes of their series). The
// name without its orientation character followed by "シンクロ" is appended to `name`.
bool MatchStdSizeByWidth(const StdSizeMatchParams& params, const CStdSizeTable& table, quint32 widthTenthMm,
                         QString& name, int& index);
