/*
 * Turns a bitmap block held in memory into a .bmp stream or file. The file header is derived from
 * the block's own information header, read at fixed byte offsets, so callers pass nothing but the
 * block. Writing to a path goes through the device writer, which puts that header in front of the
 * unchanged block.
 */
#include "imaging/BmpFile.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

namespace {

void PutU32(QByteArray& out, int offset, uint32_t v) {
    qToLittleEndian<quint32>(v, out.data() + offset);
}
uint32_t GetU32(const QByteArray& in, int offset) {
    return qFromLittleEndian<quint32>(in.constData() + offset);
}
uint16_t GetU16(const QByteArray& in, int offset) {
    return qFromLittleEndian<quint16>(in.constData() + offset);
}

template <typename T> void Append(QByteArray& out, T value) {
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof(T));
}

} // namespace

QByteArray DibInfoHeaderBytes(const BitmapInfoHeader& h) {
    QByteArray out;
    out.reserve(kDibInfoHeaderSize);
    // The call order and each field's width make the layout; BmpFileHeader reads bitCount back at
    // 14, compression at 16 and clrUsed at 32.
    Append(out, h.size);
    Append(out, h.width);
    Append(out, h.height);
    Append(out, h.planes);
    Append(out, h.bitCount);
    Append(out, h.compression);
    Append(out, h.sizeImage);
    Append(out, h.xPelsPerMeter);
    Append(out, h.yPelsPerMeter);
    Append(out, h.clrUsed);
    Append(out, h.clrImportant);
    return out;
}

QByteArray BmpFileHeader(const QByteArray& dib) {
    if (dib.size() < kDibInfoHeaderSize)
        return {};
    const uint32_t headerSize = GetU32(dib, 0);
    const uint16_t bitCount = GetU16(dib, 14);
    const uint32_t compression = GetU32(dib, 16);
    const uint32_t used = GetU32(dib, 32);
    uint32_t entries = used;
    // A zero count means a full table up to 8 bits: 8 bits give 256 entries, so the rows start at
    // 14 + 40 + 1024 = 1078; with 24 bits, at 54.
    if (entries == 0 && bitCount <= 8)
        entries = 1u << bitCount;
    uint32_t offset = kBmpFileHeaderSize + headerSize + entries * 4;
    if (compression == 3) // bit fields: three colour masks follow the header
        offset += 12;
    QByteArray header(kBmpFileHeaderSize, '\0');
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header, 2, uint32_t(dib.size()) + kBmpFileHeaderSize);
    PutU32(header, 10, offset);
    return header;
}

bool WriteDibToDevice(const QByteArray& dib, QIODevice& device) {
    const QByteArray header = BmpFileHeader(dib);
    if (header.isEmpty())
        return false;
    // A short write fails too, not just an error result.
    return device.write(header) == header.size() && device.write(dib) == dib.size();
}

int WriteDibAsBmp(const QByteArray& dib, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    // Flushing brings out errors of buffered writes while they can still change the result.
    const bool ok = WriteDibToDevice(dib, file) && file.flush();
    file.close();
    if (!ok || file.error() != QFileDevice::NoError) {
        QFile::remove(path);
        return 0;
    }
    return 1;
}
