#include "scanparam/SizeCorrectionSet.h"

#include "base/CStdSizeTable.h"
#include "platform/StringTable.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {
constexpr int kRowNameBase = 41000;
// Pixel counts of a loaded file beyond any sheet are held here, so rescaling cannot overflow.
constexpr qint32 kMaxPixels = 10000000;
} // namespace

const int CSizeCorrectionSet::kTableEntries[kRows] = {
    0,  1,  2,  3,  4,  9,  10, 11, 12, 13, 18, 19, 20, 21, 22, 27, 28, 29, 30, 31, 36, 37,
    38, 39, 40, 45, 46, 47, 48, 52, 53, 54, 55, 56, 61, 62, 63, 64, 65, 70, 71, 72, 73};

int16_t CSizeCorrectionSet::HoldCorrection(long value) {
    return int16_t(std::clamp(value, long(-kMaxCorrection), long(kMaxCorrection)));
}

void CSizeCorrectionSet::LoadRowsFromTable(const tagStdSizeEntry* table, int standardRes) {
    for (int i = 0; i < kRows; ++i) {
        const tagStdSizeEntry& e = table[kTableEntries[i]];
        sizeCorrectionRec& r = m_rows[i];
        r.m_widthPx = e.widthPx;
        r.m_lengthPx = e.lengthPx;
        if (m_resolution != standardRes && standardRes > 0) {
            r.m_widthPx = int32_t(double(e.widthPx) * m_resolution / standardRes + 0.5);
            r.m_lengthPx = int32_t(double(e.lengthPx) * m_resolution / standardRes + 0.5);
        }
        r.m_widthA = e.corrections[0];
        r.m_widthB = e.corrections[1];
        r.m_lengthA = e.corrections[2];
        r.m_lengthB = e.corrections[3];
    }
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

void CSizeCorrectionSet::RescaleRows(int resolution) {
    if (resolution <= 0 || m_resolution <= 0)
        return;
    const double f = double(m_resolution) / resolution;
    for (sizeCorrectionRec& r : m_rows) {
        r.m_widthPx = int32_t(r.m_widthPx / f);
        r.m_lengthPx = int32_t(r.m_lengthPx / f);
        r.m_widthA = HoldCorrection(long(r.m_widthA / f));
        r.m_widthB = HoldCorrection(long(r.m_widthB / f));
        r.m_lengthA = HoldCorrection(long(r.m_lengthA / f));
        r.m_lengthB = HoldCorrection(long(r.m_lengthB / f));
    }
    m_resolution = resolution;
}

void CSizeCorrectionSet::ResetToFactory(const tagStdSizeEntry* table, int standardRes) {
    m_resolution = standardRes;
    LoadRowsFromTable(table, standardRes);
    for (sizeCorrectionRec& r : m_rows)
        r.m_widthA = r.m_widthB = r.m_lengthA = r.m_lengthB = 0;
}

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
    return true;
}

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
