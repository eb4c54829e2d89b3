#pragma once

#include "imaging/ColourResolution.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/PageBitmap.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

// Reads one page of an image file row by row, top to bottom, in page-bitmap layout, at the page's
// own depth or converted to a wanted depth. Only a strip, tile band or decoder buffer is held, so
// pages of any height stream through in bounded memory.
class CPageRowReader {
public:
    // page is 1-based; wantBpp 0 = the page's own depth, else 1, 4, 8 or 24. loadFlags: a tolerant
    // load (0xC3, 0x843) keeps going past damaged data and leaves those rows white.
    static std::unique_ptr<CPageRowReader> Open(const QString& path, int page, int wantBpp,
                                                unsigned loadFlags, int* result);
    // A reader over the rows of a bitmap held in memory (for handlers that load whole pages).
    static std::unique_ptr<CPageRowReader> FromBitmap(std::shared_ptr<CPageBitmap> bitmap,
                                                      const CImageFileInfo& info, int wantBpp);
    virtual ~CPageRowReader() = default;

    // The page as it is stored.
    const CImageFileInfo& Info() const { return m_info; }
    int64_t Width() const { return m_info.width; }
    int64_t Height() const { return m_info.height; }
    // The rows as delivered.
    int BitsPerPixel() const { return m_outBpp; }
    const std::vector<RgbQuad>& Palette() const { return m_outPalette; }
    int64_t RowBytes() const { return CPageBitmap::RowBytesFor(m_info.width, m_outBpp); }

    // Reads the next row into dst (at least RowBytes() bytes). ImgOk or a failure code.
    int ReadRow(uint8_t* dst);
    int64_t RowsRead() const { return m_row; }
    // Rows that could not be decoded in a tolerant load.
    int DamagedRows() const { return m_damaged; }

    // Reads the whole page into a bitmap (resolution and perspective set). ImgOk or a failure code.
    int ReadAll(CPageBitmap& bitmap, const std::function<void(int64_t row)>& onRow = {});

protected:
    CPageRowReader() = default;
    // Sets up the output depth after the native depth and palette are known.
    bool SetUpOutput(int wantBpp);
    virtual int ReadNativeRow(uint8_t* dst) = 0;

    CImageFileInfo m_info;
    int m_nativeBpp = 0;
    std::vector<RgbQuad> m_nativePalette;
    bool m_tolerant = false;

private:
    static std::unique_ptr<CPageRowReader> OpenUnguarded(const QString& path, int page, int wantBpp,
                                                         unsigned loadFlags, int* result);
    int ReadRowUnguarded(uint8_t* dst);

    int m_outBpp = 0;
    std::vector<RgbQuad> m_outPalette;
    CRowConverter m_conv;
    bool m_convert = false;
    std::vector<uint8_t> m_tmp;
    int64_t m_row = 0;
    int m_damaged = 0;
};
