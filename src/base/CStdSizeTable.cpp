/*
 * Keeps the standard paper sizes in pixels, millimetres and tenths of a millimetre, and turns them
 * into a stored image and back. The constructor fills both tables from constants; later LoadImage
 * can replace the first table and FillSeriesSizes can overwrite its first 18 rows, while both
 * leave the second alone. The constants, the paper codes and the list of upright rows are tied
 * together by row index alone, so a change in row order must be made in all of them.
 */
#include "base/CStdSizeTable.h"

#include "base/CSheetTableMarloe.h"
#include "base/SizeUnits.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Width and length in pixels at 400 dpi, width and length in 0.1 mm.
constexpr int32_t kBuiltIn[CStdSizeTable::kCount][4] = {
    {13244, 18724, 8410, 11890}, {9354, 13244, 5940, 8410},   {6614, 9354, 4200, 5940},
    {4677, 6614, 2970, 4200},    {3307, 4677, 2100, 2970},    {13244, 9354, 8410, 5940},
    {9354, 6614, 5940, 4200},    {6614, 4677, 4200, 2970},    {4677, 3307, 2970, 2100},
    {11465, 16220, 7280, 10300}, {8110, 11465, 5150, 7280},   {5732, 8110, 3640, 5150},
    {4047, 5732, 2570, 3640},    {2866, 4047, 1820, 2570},    {11465, 8110, 7280, 5150},
    {8110, 5732, 5150, 3640},    {5732, 4047, 3640, 2570},    {4047, 2866, 2570, 1820},
    {11134, 15748, 7070, 10000}, {7874, 11134, 5000, 7070},   {5559, 7874, 3530, 5000},
    {3937, 5559, 2500, 3530},    {2772, 3937, 1760, 2500},    {11134, 7874, 7070, 5000},
    {7874, 5559, 5000, 3530},    {5559, 3937, 3530, 2500},    {3937, 2772, 2500, 1760},
    {13858, 19370, 8800, 12300}, {9843, 13858, 6250, 8800},   {6929, 9843, 4400, 6250},
    {4921, 6929, 3125, 4400},    {3464, 4921, 2200, 3125},    {13858, 9843, 8800, 6250},
    {9843, 6929, 6250, 4400},    {6929, 4921, 4400, 3125},    {4921, 3464, 3125, 2200},
    {13700, 19527, 8700, 12400}, {9763, 13700, 6200, 8700},   {6866, 9779, 4360, 6210},
    {4897, 6866, 3110, 4360},    {3433, 4881, 2180, 3100},    {13700, 9763, 8700, 6200},
    {9779, 6866, 6210, 4360},    {6866, 4897, 4360, 3110},    {4881, 3433, 3100, 2180},
    {13543, 19055, 8600, 12100}, {9764, 13717, 6200, 8710},   {6850, 9764, 4350, 6200},
    {4882, 6850, 3100, 4350},    {13717, 9764, 8710, 6200},   {9764, 6850, 6200, 4350},
    {6850, 4882, 4350, 3100},    {13600, 17600, 8636, 11176}, {8800, 13600, 5588, 8636},
    {6800, 8800, 4318, 5588},    {4400, 6800, 2794, 4318},    {3400, 4400, 2159, 2794},
    {13600, 8800, 8636, 5588},   {8800, 6800, 5588, 4318},    {6800, 4400, 4318, 2794},
    {4400, 3400, 2794, 2159},    {14400, 19200, 9144, 12192}, {9600, 14400, 6096, 9144},
    {7200, 9600, 4572, 6096},    {4800, 7200, 3048, 4572},    {3600, 4800, 2286, 3048},
    {14400, 9600, 9144, 6096},   {9600, 7200, 6096, 4572},    {7200, 4800, 4572, 3048},
    {4800, 3600, 3048, 2286},    {12000, 16800, 7620, 10668}, {8400, 12000, 5334, 7620},
    {6000, 8400, 3810, 5334},    {4200, 6000, 2667, 3810},    {12000, 8400, 7620, 5334},
    {8400, 6000, 5334, 3810},    {6000, 4200, 3810, 2667}};

// Indexed by table row, in the order of the first 18 rows of kBuiltIn: row 3, the sheet of 297 by
// 420 mm, has code 4.
constexpr int kPaperCodes[18] = {10, 9, 8, 4, 3, 73, 72, 68, 67, 13, 12, 11, 7, 6, 76, 75, 71, 70};

// These helpers move the caller's pointer past the value, so the order of calls is the layout of
// the image. They do no bounds check, and the byte order is little-endian on every host.
void Put32(char*& p, int32_t v) {
    qToLittleEndian<int32_t>(v, p);
    p += 4;
}
void Put16(char*& p, int16_t v) {
    qToLittleEndian<int16_t>(v, p);
    p += 2;
}
int32_t Get32(const char*& p) {
    const int32_t v = qFromLittleEndian<int32_t>(p);
    p += 4;
    return v;
}
int16_t Get16(const char*& p) {
    const int16_t v = qFromLittleEndian<int16_t>(p);
    p += 2;
    return v;
}

} // namespace

// The rows whose width is smaller than their length. The gaps are the turned forms: rows 5 to 8
// swap the sides of rows 1 to 4, so row 9 follows row 4 here.
const int kUprightStdSizeRows[CStdSizeTable::kSaveSizeCount] = {
    0,  1,  2,  3,  4,  9,  10, 11, 12, 13, 18, 19, 20, 21, 22, 27, 28, 29, 30, 31, 36, 37,
    38, 39, 40, 45, 46, 47, 48, 52, 53, 54, 55, 56, 61, 62, 63, 64, 65, 70, 71, 72, 73};

CStdSizeTable::CStdSizeTable() {
    InitStdSizeTable();
}

void CStdSizeTable::InitStdSizeTable() {
    for (int i = 0; i < kCount; ++i) {
        tagStdSizeEntry& e = m_stdSizeTable[i];
        std::memset(&e, 0, sizeof e);
        e.widthPx = kBuiltIn[i][0];
        e.lengthPx = kBuiltIn[i][1];
        e.widthTenthMm = kBuiltIn[i][2];
        e.lengthTenthMm = kBuiltIn[i][3];
        // Row 4 is 3307 pixels wide, and 3307 / 400 * 25.4 is about 210 mm. The tenth-millimetre
        // columns are not derived but taken from the constants.
        e.widthMm = PixelsToMm(static_cast<quint32>(e.widthPx), 400);
        e.lengthMm = PixelsToMm(static_cast<quint32>(e.lengthPx), 400);
    }
    std::memset(m_stdSizeTable2.data(), 0, sizeof(tagStdSizeEntry) * kCount);
    // Copies from the first table, which must therefore be filled by now. Slot 5 receives row 9,
    // for example, so an index into one table does not fit the other.
    for (int k = 0; k < kSaveSizeCount; ++k)
        m_stdSizeTable2[k] = m_stdSizeTable[kUprightStdSizeRows[k]];
}

QByteArray CStdSizeTable::ToImage() const {
    // Each entry writes six 32-bit and four 16-bit values, 24 + 8 = 32 bytes, so 77 entries and
    // the tag fill the 2468 bytes exactly. A new field would need the same change in LoadImage and
    // in kImageSize.
    QByteArray image(kImageSize, '\0');
    char* p = image.data();
    Put32(p, kImageTag);
    for (const tagStdSizeEntry& e : m_stdSizeTable) {
        Put32(p, e.widthMm);
        Put32(p, e.lengthMm);
        Put32(p, e.widthPx);
        Put32(p, e.lengthPx);
        for (int16_t c : e.corrections)
            Put16(p, c);
        Put32(p, e.widthTenthMm);
        Put32(p, e.lengthTenthMm);
    }
    return image;
}

bool CStdSizeTable::LoadImage(const QByteArray& image) {
    // Must come before any read: the exact size is what keeps all the unchecked Get32 and Get16
    // calls below inside the image.
    if (image.size() != kImageSize)
        return false;
    const char* p = image.constData();
    if (Get32(p) != kImageTag)
        return false;
    // Read into a copy: a table whose entries cannot be sizes leaves the current one as it is.
    std::array<tagStdSizeEntry, kCount> read{};
    for (tagStdSizeEntry& e : read) {
        e.widthMm = Get32(p);
        e.lengthMm = Get32(p);
        e.widthPx = Get32(p);
        e.lengthPx = Get32(p);
        for (int16_t& c : e.corrections)
            c = Get16(p);
        e.widthTenthMm = Get32(p);
        e.lengthTenthMm = Get32(p);
        if (!IsPlausibleEntry(e))
            return false;
    }
    std::copy(read.begin(), read.end(), m_stdSizeTable.begin());
    return true;
}

bool CStdSizeTable::IsPlausibleEntry(const tagStdSizeEntry& e) {
    // Every size of the table is a sheet between a few millimetres and a few metres: zero,
    // negative or absurd values would make every scan of that size fail.
    // The tenth-millimetre columns are 0 in tables that never had them filled in.
    auto within = [](int32_t v, int32_t high) { return v > 0 && v <= high; };
    // The same 10 m limit in tenths, 10000 * 10 = 100000, but with 0 allowed.
    auto tenths = [](int32_t v) { return v >= 0 && v <= kMaxSideMm * 10; };
    // The corrections take no part in this test, so they never cause an image to be refused.
    return within(e.widthMm, kMaxSideMm) && within(e.lengthMm, kMaxSideMm) && within(e.widthPx, kMaxSidePx) &&
           within(e.lengthPx, kMaxSidePx) && tenths(e.widthTenthMm) && tenths(e.lengthTenthMm);
}

const tagStdSizeEntry* CStdSizeTable::Entry(int index) const {
    // The pointer leads into the table itself, so its holder sees later changes by LoadImage or
    // FillSeriesSizes and must not outlive this object.
    return index >= 0 && index < kCount ? &m_stdSizeTable[index] : nullptr;
}

int CStdSizeTable::SeriesPaperCode(int row) {
    return row >= 0 && row < 18 ? kPaperCodes[row] : -1;
}

bool CStdSizeTable::FindPaperInfo(int code, const std::vector<SeriesPaper>& papers, int& widthPx,
                                  int& lengthPx) {
    // When no paper matches, the two outputs keep the values the caller gave them.
    for (const SeriesPaper& paper : papers) {
        if (paper.code == code) {
            widthPx = paper.widthPx;
            lengthPx = paper.lengthPx;
            return true;
        }
    }
    return false;
}

void CStdSizeTable::FillSeriesSizes(const std::vector<SeriesPaper>& papers, int standardRes,
                                    CSheetTableMarloe* sheetTable) {
    // No millimetre size follows from such a resolution, and a negative one would become a huge
    // unsigned number in the casts below.
    if (standardRes <= 0)
        return;
    for (int row = 0; row < 18; ++row) {
        const int code = SeriesPaperCode(row);
        int width = 0, length = 0;
        if (!FindPaperInfo(code, papers, width, length))
            continue;
        // Only pixels and millimetres are replaced; the corrections and the tenth-millimetre
        // columns of the row keep their values.
        tagStdSizeEntry& e = m_stdSizeTable[row];
        e.widthPx = width;
        e.lengthPx = length;
        e.widthMm = PixelsToMm(static_cast<quint32>(width), static_cast<quint32>(standardRes));
        e.lengthMm = PixelsToMm(static_cast<quint32>(length), static_cast<quint32>(standardRes));
        // The code is used directly as row index, so code 73 needs a sheet table of at least 74
        // rows. With a shorter one, only the standard size row is updated.
        if (sheetTable && code >= 0 && code < sheetTable->m_rows.size()) {
            sheetTable->m_rows[code].width = width;
            sheetTable->m_rows[code].length = length;
        }
    }
}
