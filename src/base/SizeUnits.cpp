/*
 * Converts between pixels and millimetres and maps stored settings to imaging codes and paper
 * names. The conversions calculate in double and end in ToInt, which keeps the result inside the
 * int range.
 */
#include "base/SizeUnits.h"

#include "platform/StringTable.h"

#include <climits>
#include <cmath>

namespace {
// A converted measure as an int: results beyond the int range (a huge count at a tiny
// resolution) saturate instead of overflowing the conversion.
int ToInt(double value) {
    // The negated test also catches NaN, which fails every comparison; it becomes 0.
    if (!(value < 2147483647.0))
        return value != value ? 0 : INT_MAX;
    if (!(value > -2147483648.0))
        return INT_MIN;
    // Drops the fraction, hence the 0.5 that the two pixel conversions add first.
    return static_cast<int>(value);
}
} // namespace

int PixelsToMm(quint32 pixels, quint32 dpi) {
    if (dpi == 0)
        return 0;
    // Rounds like printf's "%.f" (to nearest, halves to even).
    return ToInt(std::nearbyint(25.4 / dpi * pixels));
}

int MmToPixels(quint32 mm, quint32 dpi) {
    // The cast comes before the product, which could wrap in 32 bits. 210 mm at 300 dpi: 2480.3 +
    // 0.5 gives 2480.
    return ToInt(static_cast<double>(mm) * dpi / 25.4 + 0.5);
}

// The resolution comes first here, unlike in the other two conversions.
int TenthMmToPixels(quint32 dpi, quint32 tenthMm) {
    if (dpi == 0)
        return 0;
    return ToInt(tenthMm / (25.4 / dpi * 10.0) + 0.5);
}

int GetSaveFileFormat(const QString& path, const CompressionSettings& s, int bpp, bool palette) {
    // No dot is looked for: "a.tiff" ends in "IFF" and falls through to 3.
    const QString ext = path.right(3).toUpper();
    if (ext == QLatin1String("JPG"))
        return kSaveJpeg;
    enum Kind { None, Bilevel, Indexed, Grey } kind = None;
    if (bpp == 1)
        kind = Bilevel;
    else if (bpp == 8 && palette)
        kind = Indexed;
    else if (bpp >= 8)
        kind = Grey;
    // Reached for depths 2 to 7 and below 1.
    if (kind == None)
        return kSaveTiffUncompressed;

    // The setting is an index into the codes, so their order must match the stored values: bilevel
    // TIF with setting 4 gives 28.
    auto pick = [](int setting, std::initializer_list<int> codes) {
        if (setting < 0 || setting >= static_cast<int>(codes.size()))
            return static_cast<int>(kSaveTiffUncompressed);
        return *(codes.begin() + setting);
    };
    if (ext == QLatin1String("TIF")) {
        switch (kind) {
        case Bilevel:
            return pick(s.m_TIFF_COMPRESSIONTYPE, {3, 25, 87, 27, 28, 29});
        case Indexed:
            return pick(s.m_TIFF_COMPRESSIONTYPE_INDEX, {3, 87});
        default:
            // Also serves depths above 8, such as 24.
            return pick(s.m_TIFF_COMPRESSIONTYPE_GRAY, {3, 87, 17, 11});
        }
    }
    if (ext == QLatin1String("PDF")) {
        switch (kind) {
        case Bilevel:
            return pick(s.m_PDF_COMPRESSIONTYPE, {149});
        case Indexed:
            return pick(s.m_PDF_COMPRESSIONTYPE_INDEX, {179});
        default:
            return pick(s.m_PDF_COMPRESSIONTYPE_GRAY, {179, 150});
        }
    }
    if (ext == QLatin1String("KVD")) {
        switch (kind) {
        case Bilevel:
            return pick(s.m_KVD_COMPRESSIONTYPE, {29});
        case Indexed:
            return pick(s.m_KVD_COMPRESSIONTYPE_INDEX, {87});
        default:
            return pick(s.m_KVD_COMPRESSIONTYPE_GRAY, {11});
        }
    }
    return kSaveTiffUncompressed;
}

int JpegQualityToQFactor(int quality) {
    // These are the five qualities NormaliseJpegQuality keeps, with the same fallback of 60.
    switch (quality) {
    case 10:
        return 100;
    case 40:
        return 80;
    case 60:
        return 60;
    case 80:
        return 40;
    case 100:
        return 10;
    default:
        return 60;
    }
}

QString GetPaperTypeName(int paperType) {
    // Not in numeric order: type 1 is 145, type 2 is 144. The bound 6 below is the last index.
    static const int ids[] = {143, 145, 144, 146, 160, 161, 162};
    if (paperType < 0 || paperType > 6)
        return QString();
    return LoadResString(ids[paperType]);
}
