#pragma once
// The image data of one scanned page, in the band layout that its window asks for, handed out in
// pieces of any length.

#include "praxsdrv/CSimSheet.h"
#include "praxsdrv/praxsdrv.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSimPage {
public:
    // Geometry of the page for `window` over `sheet`. `synchroLines`, when positive, is the page
    // length in lines for a window whose length follows the document.
    CSimPage(std::shared_ptr<const CSimSheet> sheet, const ZscWindowParamRec& window, int maxWidth,
             int maxLinesLimit, bool* cutToLength);

    // Builds the data source (compresses the whole page for a JPEG transfer). False with a message.
    bool Prepare(std::string* error);

    bool IsJpeg() const { return m_jpeg; }
    int ScanWidth() const { return m_width; }
    int WidthBoundary() const { return m_boundary; }
    int Lines() const { return m_lines; }
    int BytesPerLine() const { return m_bytesPerLine; }
    int64_t TotalBytes() const;
    int64_t Remaining() const { return TotalBytes() - m_delivered; }
    int XResolution() const { return m_window.XResolution; }
    int YResolution() const { return m_window.YResolution; }

    // Copies min(length, Remaining()) bytes into buffer and answers how many.
    int Read(uint8_t* buffer, int length);

    // One row of the page in its band layout (raw transfers), for the tests of the layout.
    void PackRow(int row, uint8_t* out) const;

private:
    void RenderOutputRow(int row, uint8_t* rgb) const;

    std::shared_ptr<const CSimSheet> m_sheet;
    ZscWindowParamRec m_window;
    bool m_jpeg = false;
    int m_width = 0;
    int m_boundary = 0;
    int m_lines = 0;
    int m_bytesPerLine = 0;
    int m_threshold = 128;
    double m_xDpi = 0, m_yDpi = 0;
    double m_xOffsetIn = 0, m_yOffsetIn = 0;
    int m_eraseLeft = 0, m_eraseRight = 0, m_eraseTop = 0, m_eraseBottom = 0;
    int64_t m_delivered = 0;
    std::vector<uint8_t> m_jpegData;
    // The raw row under transfer.
    int m_rowIndex = -1;
    std::vector<uint8_t> m_row;
};
