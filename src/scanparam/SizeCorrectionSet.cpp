/*
 * Keeps the working rows of the size correction and converts them between resolutions, the
 * standard-size table and the file image. Rows enter through LoadRowsFromTable or FromFile, which
 * record an origin for each number; ComputeRows derives the shown rows from the origins at
 * m_resolution. Edits go straight into m_rows, and RescaleRows turns them into origins before it
 * changes the resolution. StoreCorrections and ToFile read the shown rows, not the origins.
 */
#include "scanparam/SizeCorrectionSet.h"

#include "base/CStdSizeTable.h"
#include "platform/StringTable.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {
// Row r takes its name from string 41000 + r, so the names are strings 41000 to 41042.
constexpr int kRowNameBase = 41000;
// Pixel counts of a loaded file beyond any sheet are held here, so rescaling cannot overflow.
constexpr qint32 kMaxPixels = 10000000;
} // namespace

// The index in this list is the row's number in m_rows, in the file and in the name strings, so a
// change of order would shift all three. A table passed in needs at least 74 entries, as the last
// index is 73.
const int CSizeCorrectionSet::kTableEntries[kRows] = {
    0,  1,  2,  3,  4,  9,  10, 11, 12, 13, 18, 19, 20, 21, 22, 27, 28, 29, 30, 31, 36, 37,
    38, 39, 40, 45, 46, 47, 48, 52, 53, 54, 55, 56, 61, 62, 63, 64, 65, 70, 71, 72, 73};

// The parameter is wider than the result so that the value is held before it is narrowed: 70000
// gives 100, where a plain cast to 16 bits would give 4464.
int16_t CSizeCorrectionSet::HoldCorrection(long value) {
    return int16_t(std::clamp(value, long(-kMaxCorrection), long(kMaxCorrection)));
}

// Field numbers 0 and 1 are pixel counts, 2 to 5 corrections. SetShown, Convert and the order of
// the origins in LoadRowsFromTable depend on the same numbering.
int32_t CSizeCorrectionSet::Shown(const sizeCorrectionRec& row, int field) {
    switch (field) {
    case 0:
        return row.m_widthPx;
    case 1:
        return row.m_lengthPx;
    case 2:
        return row.m_widthA;
    case 3:
        return row.m_widthB;
    case 4:
        return row.m_lengthA;
    default:
        return row.m_lengthB;
    }
}

void CSizeCorrectionSet::SetShown(sizeCorrectionRec& row, int field, int32_t value) {
    switch (field) {
    case 0:
        row.m_widthPx = value;
        break;
    case 1:
        row.m_lengthPx = value;
        break;
    case 2:
        row.m_widthA = HoldCorrection(value);
        break;
    case 3:
        row.m_widthB = HoldCorrection(value);
        break;
    case 4:
        row.m_lengthA = HoldCorrection(value);
        break;
    default:
        row.m_lengthB = HoldCorrection(value);
        break;
    }
}

// 3307 pixels at 400 dpi become (2 x 992100 + 400) / 800 = 2480 at 300 dpi; a correction of -7
// becomes -2100 / 400 = -5. Equal or non-positive resolutions leave the number unscaled. The
// product is 64 bits wide because 10000000 x 2400 does not fit 32.
int32_t CSizeCorrectionSet::Convert(const Origin& origin, int field, int resolution) {
    if (origin.resolution == resolution || origin.resolution <= 0 || resolution <= 0)
        return field < 2 ? origin.value : HoldCorrection(origin.value);
    const int64_t scaled = int64_t(origin.value) * resolution;
    if (field < 2) // pixel counts are never negative: rounded half up
        return int32_t(
            std::min<int64_t>((2 * scaled + origin.resolution) / (2 * origin.resolution), kMaxPixels));
    return HoldCorrection(long(scaled / origin.resolution)); // truncated towards zero
}

void CSizeCorrectionSet::ComputeRows() {
    for (int i = 0; i < kRows; ++i)
        for (int f = 0; f < kFields; ++f)
            SetShown(m_rows[i], f, Convert(m_origins[i][f], f, m_resolution));
}

// Must run while m_resolution is still the old one, since an edit is recognised by comparing the
// shown number with what its origin gives there. An untouched number keeps its finer origin.
void CSizeCorrectionSet::TakeChangedValuesAsOrigins() {
    for (int i = 0; i < kRows; ++i) {
        for (int f = 0; f < kFields; ++f) {
            Origin& o = m_origins[i][f];
            const int32_t shown = Shown(m_rows[i], f);
            if (shown != Convert(o, f, m_resolution))
                o = Origin{shown, m_resolution};
        }
    }
}

// The corrections are taken as numbers at m_resolution, so that must be set before the call. A
// standardRes of 0 or less makes the pixel counts count at m_resolution too.
void CSizeCorrectionSet::LoadRowsFromTable(const tagStdSizeEntry* table, int standardRes) {
    const int pixelRes = standardRes > 0 ? standardRes : m_resolution;
    for (int i = 0; i < kRows; ++i) {
        const tagStdSizeEntry& e = table[kTableEntries[i]];
        m_origins[i] = {Origin{e.widthPx, pixelRes},
                        Origin{e.lengthPx, pixelRes},
                        Origin{e.corrections[0], m_resolution},
                        Origin{e.corrections[1], m_resolution},
                        Origin{e.corrections[2], m_resolution},
                        Origin{e.corrections[3], m_resolution}};
    }
    ComputeRows();
}

void CSizeCorrectionSet::StoreCorrections(tagStdSizeEntry* table) const {
    for (int i = 0; i < kRows; ++i) {
        tagStdSizeEntry& e = table[kTableEntries[i]];
        const sizeCorrectionRec& r = m_rows[i];
        e.corrections[0] = r.m_widthA;
        e.corrections[1] = r.m_widthB;
        e.corrections[2] = r.m_lengthA;
        e.corrections[3] = r.m_lengthB;
    }
}

// 3307 pixels at 400 dpi show as 827 at 100 dpi and come back as 3307; scaling the shown 827 back
// would give 3308.
void CSizeCorrectionSet::RescaleRows(int resolution) {
    if (resolution <= 0 || m_resolution <= 0)
        return;
    TakeChangedValuesAsOrigins();
    m_resolution = resolution;
    ComputeRows();
}

void CSizeCorrectionSet::ResetToFactory(const tagStdSizeEntry* table, int standardRes) {
    // Set first, so that the load finds equal resolutions and takes the pixel counts over
    // unscaled.
    m_resolution = standardRes;
    LoadRowsFromTable(table, standardRes);
    for (auto& origins : m_origins)
        for (int f = 2; f < kFields; ++f)
            origins[f] = Origin{0, m_resolution};
    ComputeRows();
}

// 4 bytes of signature, 4 of resolution and 43 rows of 24 bytes make the 1040. The two reserved
// numbers are written as 0, whatever was loaded.
QByteArray CSizeCorrectionSet::ToFile() const {
    QByteArray out(kFileSize, '\0');
    char* d = out.data();
    qToLittleEndian<quint32>(kSignature, d);
    qToLittleEndian<qint32>(m_resolution, d + 4);
    char* row = d + 8;
    for (const sizeCorrectionRec& r : m_rows) {
        qToLittleEndian<qint32>(0, row);
        qToLittleEndian<qint32>(0, row + 4);
        qToLittleEndian<qint32>(r.m_widthPx, row + 8);
        qToLittleEndian<qint32>(r.m_lengthPx, row + 12);
        qToLittleEndian<qint16>(r.m_widthA, row + 16);
        qToLittleEndian<qint16>(r.m_widthB, row + 18);
        qToLittleEndian<qint16>(r.m_lengthA, row + 20);
        qToLittleEndian<qint16>(r.m_lengthB, row + 22);
        row += sizeof(sizeCorrectionRec);
    }
    return out;
}

bool CSizeCorrectionSet::FromFile(const QByteArray& image, int minRes, int maxRes) {
    if (image.size() != kFileSize)
        return false;
    const char* d = image.constData();
    if (qFromLittleEndian<quint32>(d) != kSignature)
        return false;
    // The upper limit is raised to minRes if it lies below it, because std::clamp needs its limits
    // in order.
    m_resolution = std::clamp(int(qFromLittleEndian<qint32>(d + 4)), minRes, std::max(minRes, maxRes));
    const char* row = d + 8;
    for (sizeCorrectionRec& r : m_rows) {
        r.m_reserved0 = qFromLittleEndian<qint32>(row);
        r.m_reserved1 = qFromLittleEndian<qint32>(row + 4);
        r.m_widthPx = std::clamp(qFromLittleEndian<qint32>(row + 8), 0, kMaxPixels);
        r.m_lengthPx = std::clamp(qFromLittleEndian<qint32>(row + 12), 0, kMaxPixels);
        r.m_widthA = HoldCorrection(qFromLittleEndian<qint16>(row + 16));
        r.m_widthB = HoldCorrection(qFromLittleEndian<qint16>(row + 18));
        r.m_lengthA = HoldCorrection(qFromLittleEndian<qint16>(row + 20));
        r.m_lengthB = HoldCorrection(qFromLittleEndian<qint16>(row + 22));
        row += sizeof(sizeCorrectionRec);
    }
    // The file's numbers are the new origins, at the resolution they are shown at.
    for (int i = 0; i < kRows; ++i)
        for (int f = 0; f < kFields; ++f)
            m_origins[i][f] = Origin{Shown(m_rows[i], f), m_resolution};
    return true;
}

// row must be 0 to 42; it is not checked. The totals add both corrections to the pixel count, and
// a pixel is 25.4 / resolution millimetres: 3307 pixels at 400 dpi show as 209.99.
QStringList CSizeCorrectionSet::RowTexts(int row) const {
    const sizeCorrectionRec& r = m_rows[row];
    const qint64 width = qint64(r.m_widthPx) + r.m_widthA + r.m_widthB;
    const qint64 length = qint64(r.m_lengthPx) + r.m_lengthA + r.m_lengthB;
    const double mmPerPixel = m_resolution > 0 ? 25.4 / m_resolution : 0.0;
    return {LoadResString(kRowNameBase + row),
            QString::number(width),
            QString::asprintf("%.2f", mmPerPixel * double(width)),
            QString::number(r.m_widthA),
            QString::number(r.m_widthB),
            QString::number(length),
            QString::asprintf("%.2f", mmPerPixel * double(length)),
            QString::number(r.m_lengthA),
            QString::number(r.m_lengthB)};
}
