/*
 * Holds the checks and size calculations for a previewed page: the typed file name, the correction
 * to a standard paper size, and the canvas that results from adding margins. Each function returns
 * true only when it has a result and leaves its output arguments untouched otherwise. A refused
 * file name also shows a message, while the two size functions fail silently.
 */
#include "scanviews/PreviewPageRules.h"

#include "base/CStdSizeTable.h"
#include "base/FileNames.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParam.h"
#include "scanviews/ScanPrefRules.h"

#include <cmath>

namespace {
constexpr int kCloseEnoughPx = 200;

// Rounds to the nearest pixel: 210 mm at 400 dpi is 3307.09, so 3307.
int MmToPixels(int mm, unsigned dpi) {
    return static_cast<int>(std::floor(mm * static_cast<double>(dpi) / 25.4 + 0.5));
}
} // namespace

bool ValidatePreviewFileName(const QString& typed, const QString& saveFolder, bool csvJobMode,
                             QString* normalised) {
    // In CSV job mode the text passes exactly as typed, without trimming or checks.
    if (csvJobMode) {
        *normalised = typed;
        return true;
    }
    QString name = typed.trimmed();
    if (!IsNotReservedDeviceName(name)) {
        AppMessageBoxId(1002, MB_OK);
        return false;
    }
    if (name.isEmpty()) {
        AppMessageBoxId(2004, MB_OK | MB_ICONWARNING);
        return false;
    }
    // One ending at most is removed, so "a.tif.pdf" becomes "a.tif". A name that is nothing but
    // ".tif" has only four characters and is kept.
    if (name.size() > 4) {
        const QString tail = name.right(4).toLower();
        if (tail == QLatin1String(".tif") || tail == QLatin1String(".pdf") || tail == QLatin1String(".kvd"))
            name.chop(4);
    }
    // Limits in stored bytes, as the file system counts them.
    if (StoredBytes(name) > kMaxSaveFileNameBytes) {
        AppMessageBoxId(2005, MB_OK | MB_ICONWARNING);
        return false;
    }
    // The result is an index into the list passed in; a negative one means that no name is too
    // long.
    if (FirstTooLongName(saveFolder, {name}) >= 0) {
        AppMessageBoxId(1021, MB_OK | MB_ICONWARNING);
        return false;
    }
    for (QChar c : name) {
        if (IsForbiddenFileNameChar(c)) {
            AppMessageBoxId(1001, MB_OK | MB_ICONWARNING);
            return false;
        }
    }
    *normalised = name;
    return true;
}

bool FindStandardSizeCorrection(const CScanParam& param, const CStdSizeTable& sizes, int pageWidth,
                                int pageHeight, int* targetWidth, int* targetHeight) {
    if (param.m_fixedSaveSizeOn == 0)
        return false;
    const int index = param.m_fixedSaveSize;
    if (index < 0 || index >= CStdSizeTable::kSaveSizeCount)
        return false;
    const tagStdSizeEntry& entry = sizes.m_stdSizeTable2[static_cast<size_t>(index)];
    int widthMm = entry.lengthMm;
    int heightMm = entry.widthMm;
    // The entry's length runs across the page by default. For an entry 210 wide and 297 long, a
    // page taller than wide gets 210 x 297 instead of 297 x 210.
    if (entry.widthMm < entry.lengthMm && pageHeight > pageWidth) {
        widthMm = entry.widthMm;
        heightMm = entry.lengthMm;
    }
    const unsigned dpi = param.m_copyMode == 1 ? 400u : static_cast<unsigned>(param.m_resolution);
    const int w = MmToPixels(widthMm, dpi);
    const int h = MmToPixels(heightMm, dpi);
    if (pageWidth <= w && pageHeight <= h)
        return false;
    // Both sides must be close for the page to be left alone. Against 3307 x 4677, a page of 3500
    // x 4800 is kept (193 and 123 off), but 3600 x 4800 is corrected (293 off).
    if (std::abs(pageWidth - w) <= kCloseEnoughPx && std::abs(pageHeight - h) <= kCloseEnoughPx)
        return false;
    *targetWidth = w;
    *targetHeight = h;
    return true;
}

bool ComputeMarginCanvas(int width, int height, int left, int right, int top, int bottom, int rotation,
                         MarginCanvas* canvas) {
    // 64-bit sums: margins typed as large numbers must not wrap into a positive canvas.
    const int64_t across = int64_t(width) + left + right;
    const int64_t along = int64_t(height) + top + bottom;
    const int64_t acrossTurned = int64_t(width) + top + bottom;
    const int64_t alongTurned = int64_t(height) + left + right;
    MarginCanvas c;
    int64_t w = across, h = along;
    switch (rotation) {
    case 1:
        // A 100 x 200 page with left 10, right 0, top 20 and bottom 5 gives a 125 x 210 canvas
        // with the offset at 5, 10.
        w = acrossTurned, h = alongTurned, c.x = bottom, c.y = left;
        break;
    case 2:
        w = acrossTurned, h = alongTurned, c.x = top, c.y = right;
        break;
    case 3:
        c.x = right, c.y = bottom;
        break;
    default:
        c.x = left, c.y = top;
        break;
    }
    // Negative margins can use up the whole page, so an empty canvas is refused as well as one too
    // large for int.
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return false;
    c.width = static_cast<int>(w);
    c.height = static_cast<int>(h);
    *canvas = c;
    return true;
}
