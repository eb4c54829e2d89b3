#pragma once

#include "imaging/ImagingTypes.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrSettings.h"
#include "support/TextPages.h"

#include <cstring>

namespace pooltest {

inline COcrSettings English() {
    COcrSettings s;
    s.enabled = true;
    s.languages = QStringLiteral("eng");
    return s;
}

// A white 1-bit page with a few black bars (something for the layout analysis to look at).
inline COcrPool::PageLoader Page(int64_t width, int64_t height) {
    return [width, height](CPageBitmap& bitmap) {
        if (!bitmap.Allocate(width, height, 1))
            return int(ImgFailure);
        bitmap.SetResolution(300, 300);
        for (int64_t y = 0; y < height; ++y) {
            std::memset(bitmap.Row(y), 0, size_t(bitmap.RowBytes()));
            if (y % 60 < 20)
                for (int64_t x = 40; x + 8 < width; x += 24)
                    bitmap.SetPixelIndex(x, y, 1);
        }
        return int(ImgOk);
    };
}

// An A4 page at 300 dpi in 8-bit grey with forty lines of text across it, as a letter.
inline CPageBitmap LetterPage() {
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("Line %1 of the delivery note lists the parts sent in March with prices")
                     .arg(i);
    const fixtures::Page text = fixtures::GreyTextPage(2480, 3508, lines, 42, 260, 76);
    CPageBitmap page;
    if (!page.Allocate(text.width, text.height, 8))
        return page;
    page.SetResolution(300, 300);
    for (int y = 0; y < text.height; ++y)
        std::memcpy(page.Row(y), text.pixels.data() + size_t(y) * size_t(text.BytesPerRow()),
                    size_t(text.width));
    return page;
}

} // namespace pooltest
