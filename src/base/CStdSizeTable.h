#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CSheetTableMarloe;

// One standard paper size. 32 bytes, little-endian, no gaps: the stored table image holds these
// records as they are.
struct tagStdSizeEntry {
    int32_t widthMm;
    int32_t lengthMm;
    int32_t widthPx; // at 400 dpi
    int32_t lengthPx;
    int16_t corrections[4]; // width a, width b, length a, length b (standard-size correction dialog)
    int32_t widthTenthMm;
    int32_t lengthTenthMm;
};
static_assert(sizeof(tagStdSizeEntry) == 32);
static_assert(offsetof(tagStdSizeEntry, widthMm) == 0);
static_assert(offsetof(tagStdSizeEntry, lengthMm) == 4);
static_assert(offsetof(tagStdSizeEntry, widthPx) == 8);
static_assert(offsetof(tagStdSizeEntry, lengthPx) == 12);
static_assert(offsetof(tagStdSizeEntry, corrections) == 16);
static_assert(offsetof(tagStdSizeEntry, widthTenthMm) == 24);
static_assert(offsetof(tagStdSizeEntry, lengthTenthMm) == 28);
static_assert(sizeof(std::array<tagStdSizeEntry, 77>) == 77 * 32);

// A paper of the scanner's paper list (code, size in pixels at the standard resolution).
struct SeriesPaper {
    int code;
    int widthPx;
    int lengthPx;
};

// The fixed scanner capability values written over the record's constructor values at start-up.
struct ScannerInfoDefaults {
    static constexpr int kUnnamedA[2] = {400, 400};
    static constexpr int kUnnamedB[2] = {1, 1};
    static constexpr int maxResX = 600, maxResY = 600;
    static constexpr int minResX = 100, minResY = 100;
    static constexpr int standardRes = 400;
    static constexpr int maxWidthPx = 21600;
    static constexpr int maxLengthPx = 354330;
};

// The 77 standard sizes (nine series; the index is the size index of the reading-size setting)
// and the 43 upright sizes that serve as fixed save sizes (entries 43..76 of the second table
// are zero).
class CStdSizeTable {
public:
    static constexpr int kCount = 77;
    static constexpr int kSaveSizeCount = 43;
    static constexpr int kImageSize = 4 + kCount * 32; // 2468
    static constexpr int32_t kImageTag = 129;

    CStdSizeTable(); // built-in values
    virtual ~CStdSizeTable() = default;

    // Writes the built-in values into both tables (corrections 0; millimetres from the pixel
    // columns at 400 dpi). The base resolution of the corrections is the application's
    // m_baseResolution, stored beside the table image.
    void InitStdSizeTable();

    // The stored image "SheetSizeTable": tag 129 followed by the 77 entries of m_stdSizeTable.
    QByteArray ToImage() const;
    // Replaces m_stdSizeTable by a stored image of exactly 2468 bytes with tag 129 whose every
    // entry can be a size (IsPlausibleEntry); anything else is refused and the table stays.
    // m_stdSizeTable2 never changes.
    bool LoadImage(const QByteArray& image);
    // True when every millimetre and pixel value of the entry is above 0 and at most a side of
    // kMaxSideMm (kMaxSidePx pixels); the tenth-millimetre values may also be 0.
    static bool IsPlausibleEntry(const tagStdSizeEntry& entry);
    static constexpr int32_t kMaxSideMm = 10000;
    static constexpr int32_t kMaxSidePx = ScannerInfoDefaults::maxLengthPx;

    // Index 0..76 of m_stdSizeTable (nullptr outside).
    const tagStdSizeEntry* Entry(int index) const;

    // The first paper of the list with that code gives its size in pixels; false when none has it.
    static bool FindPaperInfo(int code, const std::vector<SeriesPaper>& papers, int& widthPx, int& lengthPx);
    // The scanner paper code for rows 0..17 (JIS-A and JIS-B), -1 for other rows.
    static int SeriesPaperCode(int row);
    // For each JIS-A and JIS-B row whose paper code is in the list: the row takes the paper's
    // pixels, its millimetres at the standard resolution, and the sheet table row of that code
    // (when it exists) the same pixels.
    void FillSeriesSizes(const std::vector<SeriesPaper>& papers, int standardRes,
                         CSheetTableMarloe* sheetTable);

    std::array<tagStdSizeEntry, kCount> m_stdSizeTable{};
    std::array<tagStdSizeEntry, kCount> m_stdSizeTable2{};
};

// The fixed save size index (0..42) of every upright row, in order.
extern const int kUprightStdSizeRows[CStdSizeTable::kSaveSizeCount];
