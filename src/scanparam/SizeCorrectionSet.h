#pragma once

#include <QByteArray>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>

struct tagStdSizeEntry;

// One row of the standard-size correction: the pixel counts of a portrait standard size at the
// applied resolution and the corrections of its width and length. The same 24 bytes are a row of
// the correction file.
struct sizeCorrectionRec {
    int32_t m_reserved0;
    int32_t m_reserved1;
    int32_t m_widthPx;
    int32_t m_lengthPx;
    int16_t m_widthA;
    int16_t m_widthB;
    int16_t m_lengthA;
    int16_t m_lengthB;
};
static_assert(sizeof(sizeCorrectionRec) == 24);
static_assert(offsetof(sizeCorrectionRec, m_widthPx) == 8);
static_assert(offsetof(sizeCorrectionRec, m_widthA) == 16);
static_assert(offsetof(sizeCorrectionRec, m_lengthB) == 22);

// The 43 working rows of the standard-size correction dialog and their applied resolution, with
// the arithmetic of the dialog and the correction file (".dat", 1040 bytes: signature 0xAA55AA55,
// the applied resolution, the 43 rows; little-endian).
//
// `m_rows` are the rows as shown at `m_resolution`. Each of their six numbers is computed from an
// origin, the value it had at the resolution where it was last set (the table, a loaded file, or
// the user's edit), never from the previous shown value: a change of resolution that is undone
// gives back exactly the numbers it started from.
class CSizeCorrectionSet {
public:
    static constexpr int kRows = 43;
    static constexpr int kFileSize = 1040;
    static constexpr uint32_t kSignature = 0xAA55AA55u;
    static constexpr int kMaxCorrection = 100;
    // The standard-size table entry of each row (the portrait sizes, in table order).
    static const int kTableEntries[kRows];

    // Rows from the table, whose pixel counts hold at `standardRes`, scaled to the applied
    // resolution (rounded half up); corrections taken unchanged.
    void LoadRowsFromTable(const tagStdSizeEntry* table, int standardRes);
    // The four corrections of each row into its table entry; pixel counts are not copied back.
    void StoreCorrections(tagStdSizeEntry* table) const;
    // A new applied resolution. Values changed in `m_rows` since the last computation become
    // origins at the old resolution first. Pixel counts are then origin x new / origin resolution,
    // rounded half up (as the table's are when the rows are loaded); corrections the same,
    // truncated towards zero and held to -100..100.
    void RescaleRows(int resolution);
    // Standard resolution, the table's pixel counts, every correction 0.
    void ResetToFactory(const tagStdSizeEntry* table, int standardRes);

    // The file image (1040 bytes).
    QByteArray ToFile() const;
    // Takes a file image only when it is exactly 1040 bytes with the signature. The resolution is
    // held to minRes..maxRes and every correction to -100..100. False, with nothing changed,
    // otherwise.
    bool FromFile(const QByteArray& image, int minRes, int maxRes);

    // The nine column texts of a row for its list line (the name from the string table).
    QStringList RowTexts(int row) const;

    // A correction held to -100..100.
    static int16_t HoldCorrection(long value);

    std::array<sizeCorrectionRec, kRows> m_rows{};
    int m_resolution = 400;

private:
    // The six numbers of a row: width and length pixels, then the four corrections.
    static constexpr int kFields = 6;
    struct Origin {
        int32_t value = 0;
        int resolution = 0;
    };
    static int32_t Shown(const sizeCorrectionRec& row, int field);
    static void SetShown(sizeCorrectionRec& row, int field, int32_t value);
    static int32_t Convert(const Origin& origin, int field, int resolution);
    // Every shown value as its origins give it at the applied resolution.
    void ComputeRows();
    // Shown values that differ from what their origins give become origins themselves.
    void TakeChangedValuesAsOrigins();

    std::array<std::array<Origin, kFields>, kRows> m_origins{};
};
