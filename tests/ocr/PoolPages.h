#pragma once

#include "imaging/ImagingTypes.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrSettings.h"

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

} // namespace pooltest
