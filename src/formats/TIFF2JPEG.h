#pragma once

#include <QString>

class CProgressSink;

// First page of an 8-bit or 24-bit TIFF file to a baseline JPEG file.
class CTIFF2JPEG {
public:
    // quality: the JPEG quality setting (10 highest quality, 40, 60, 80, 100 smallest files).
    explicit CTIFF2JPEG(int quality = 60) : m_quality(quality) {}
    virtual ~CTIFF2JPEG() = default;

    // 1 written; 0 failed (no JPEG file is left then).
    int Convert(CProgressSink* progress, const QString& tiffPath, const QString& jpegPath);

    int m_quality;
};
