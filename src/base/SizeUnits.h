#pragma once

#include <QString>
#include <QtGlobal>

// Unit conversions, the imaging layer's save-format codes and the JPEG factor.

// The three conversions give INT_MAX for results beyond the int range.
// pixels x 25.4 / dpi, rounded to the nearest whole millimetre. 0 for a zero resolution.
int PixelsToMm(quint32 pixels, quint32 dpi);
// mm x dpi / 25.4 + 0.5, truncated.
int MmToPixels(quint32 mm, quint32 dpi);
// tenths / (25.4 / dpi x 10) + 0.5, truncated. 0 for a zero resolution.
int TenthMmToPixels(quint32 dpi, quint32 tenthMm);

// The nine per-user compression settings that choose the save format (part of the stored format
// settings, and so of the application object).
struct CompressionSettings {
    int m_TIFF_COMPRESSIONTYPE = 0;
    int m_TIFF_COMPRESSIONTYPE_GRAY = 0;
    int m_TIFF_COMPRESSIONTYPE_INDEX = 0;
    int m_PDF_COMPRESSIONTYPE = 0;
    int m_PDF_COMPRESSIONTYPE_GRAY = 0;
    int m_PDF_COMPRESSIONTYPE_INDEX = 0;
    int m_KVD_COMPRESSIONTYPE = 0;
    int m_KVD_COMPRESSIONTYPE_GRAY = 0;
    int m_KVD_COMPRESSIONTYPE_INDEX = 0;
};

// Save-format codes of the imaging layer.
enum SaveFormatCode : int {
    kSaveTiffUncompressed = 3,
    kSaveTiffRle = 25,
    kSaveTiffG3 = 27,
    kSaveTiffG3Mh = 28,
    kSaveTiffG4 = 29,
    kSaveTiffPackBits = 87,
    kSaveTiffLzw = 17,
    kSaveTiffJpeg = 11,
    kSaveJpeg = 10,
    kSavePdfG4 = 149,
    kSavePdfLzw = 179,
    kSavePdfJpeg = 150,
};

// The save format for a target: its last three characters ("TIF", "PDF", "JPG", "KVD", any
// case), the pixel depth and (at 8 bits only) the palette flag choose the setting, the setting
// the code; every other case gives 3.
int GetSaveFileFormat(const QString& path, const CompressionSettings& settings, int bitsPerPixel,
                      bool palette);

// The imaging layer's JPEG factor for a quality setting: 10->100, 40->80, 60->60, 80->40,
// 100->10, anything else 60.
int JpegQualityToQFactor(int quality);

// Display name of a hot-folder paper type 0..6; "" for any other value.
QString GetPaperTypeName(int paperType);
