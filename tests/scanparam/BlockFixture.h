#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>

// Builds block images byte by byte at the documented offsets, independent of the structs.
namespace blockfixture {

inline void Put32(QByteArray& b, int offset, int32_t v) {
    std::memcpy(b.data() + offset, &v, 4);
}
inline void PutDouble(QByteArray& b, int offset, double v) {
    std::memcpy(b.data() + offset, &v, 8);
}
inline int32_t Get32(const QByteArray& b, int offset) {
    int32_t v;
    std::memcpy(&v, b.constData() + offset, 4);
    return v;
}
inline void PutText(QByteArray& b, int offset, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::memcpy(b.data() + offset, utf8.constData(), size_t(utf8.size()));
}

// The factory block with the given save folder, output type and owner index.
inline QByteArray FactoryBlock(const QString& saveFolder, int outputType = 0, int ownerIndex = 0) {
    QByteArray b(1820, '\0');
    Put32(b, 0, 0x7000);
    Put32(b, 4, 0xAA55);
    Put32(b, 12, 1);          // preview
    Put32(b, 20, outputType); // output type
    Put32(b, 68, 1000);       // name count
    Put32(b, 96, 841);        // custom width
    Put32(b, 100, 1189);      // custom length
    PutDouble(b, 112, 100.0); // scale
    Put32(b, 120, 400);       // resolution
    Put32(b, 128, 1);         // start method
    const int quality[11] = {0, 20, 4, 128, 0, 3, 0, 0, 0, 2, 2};
    for (int block = 0; block < 4; ++block)
        for (int i = 0; i < 11; ++i)
            Put32(b, 140 + block * 44 + i * 4, quality[i]);
    for (int i = 0; i < 8; ++i) {
        Put32(b, 336 + i * 4, 3); // density
        Put32(b, 368 + i * 4, 3); // density, full colour
    }
    Put32(b, 400, 1);          // red scan colour: red
    Put32(b, 464, 128);        // black density
    Put32(b, 468, 128);        // red density
    Put32(b, 472 + 4, 1);      // LPR settings element 1
    Put32(b, 576, 1);          // copies
    Put32(b, 596, ownerIndex); // owner index
    PutText(b, 1560, saveFolder);
    return b;
}

} // namespace blockfixture
