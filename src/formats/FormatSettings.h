#pragma once

#include <QString>

// The per-user settings that the TIFF, JPEG and PDF writers follow. The application sets them
// once after reading its settings and again whenever the user changes them
// (SetFormatSettings); every operation takes a copy when it starts.
struct CFormatSettings {
    int tiffByteOrderIntel = 1;      // non-zero: little-endian TIFF files, 0: big-endian
    int tiffCompressionType = 0;     // 1-bit TIFF output (0 none ... 5 Group 4)
    int tiffCompressionTypeGray = 0; // grey and colour TIFF output (0 none, else PackBits)
    int tiffCompressionTypeIndex = 0;
    int pdfCompressionType = 0;
    int pdfCompressionTypeIndex = 0;
    int kvdCompressionType = 0;
    int kvdCompressionTypeGray = 0;
    int kvdCompressionTypeIndex = 0;
    int jpegCompressJpegQ = 60; // JPEG quality setting: 10 (highest quality) ... 100 (smallest files)
    // Folder of the external converter "vl3conv"; empty = the installation's tools folder.
    QString toolsFolder;
    // Longest wait for the external converter in milliseconds (it is ended after that).
    int converterTimeoutMs = 30 * 60 * 1000;
};

// The settings from any record that holds the application's members of the same names
// (m_TIFF_BYTE_ORDER_INTEL, m_TIFF_COMPRESSIONTYPE ..., m_JPEG_COMPRESS_JPEGQ), such as the
// application object: SetFormatSettings(FormatSettingsFrom(app)).
template <class App>
CFormatSettings FormatSettingsFrom(const App& app, CFormatSettings base = CFormatSettings()) {
    base.tiffByteOrderIntel = app.m_TIFF_BYTE_ORDER_INTEL;
    base.tiffCompressionType = app.m_TIFF_COMPRESSIONTYPE;
    base.tiffCompressionTypeGray = app.m_TIFF_COMPRESSIONTYPE_GRAY;
    base.tiffCompressionTypeIndex = app.m_TIFF_COMPRESSIONTYPE_INDEX;
    base.pdfCompressionType = app.m_PDF_COMPRESSIONTYPE;
    base.pdfCompressionTypeIndex = app.m_PDF_COMPRESSIONTYPE_INDEX;
    base.kvdCompressionType = app.m_KVD_COMPRESSIONTYPE;
    base.kvdCompressionTypeGray = app.m_KVD_COMPRESSIONTYPE_GRAY;
    base.kvdCompressionTypeIndex = app.m_KVD_COMPRESSIONTYPE_INDEX;
    base.jpegCompressJpegQ = app.m_JPEG_COMPRESS_JPEGQ;
    return base;
}

void SetFormatSettings(const CFormatSettings& settings);
CFormatSettings GetFormatSettings();

// The libtiff write mode for the byte-order setting: "wl" little-endian, "wb" big-endian.
const char* TiffWriteMode(const CFormatSettings& settings);

// libjpeg quality from the JPEG quality setting: 10 gives 100, 40 gives 80, 80 gives 40,
// 100 gives 10, every other value 60. The slider's high-quality end stores 10.
int JpegLibQualityFromSetting(int setting);
