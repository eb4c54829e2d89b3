/*
 * Measures sizes in pixels at a block's scale and resolution and replaces values that give too
 * many or too few. The Check functions test the typed value against fixed bounds, then the pixel
 * counts, storing corrections in the block and adding a LimitNote for the caller to show. Later
 * steps read scale and resolution from the block again, so they build on earlier corrections and
 * their order matters. FitSpecificSize leaves the block alone and returns a table index.
 */
#include "scanparam/ReadingSizeLimits.h"

#include "base/CStdSizeTable.h"
#include "base/SizeUnits.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <cmath>

using namespace sizelimits;

namespace {

// Upper bound of the 0.1 steps that raise a scale: 25 .. 400 never needs more.
constexpr int kMaxScaleSteps = 4000;

QString IntArg(int value) {
    return QString::asprintf("%d", value);
}

QString ScaleArg(double value) {
    return QString::asprintf("%.1f", value);
}

void Note(LimitNotes& notes, int id, const QString& arg) {
    const unsigned flags =
        (id >= kMsgScaleTooSmall && id <= kMsgResolutionTooLarge) ? MB_OK | MB_ICONWARNING : MB_OK;
    notes.push_back(LimitNote{id, arg, flags});
}

int TruncToInt(double value) {
    // The negated comparison also sends NaN to 0. The cap below is needed because converting a
    // double beyond the int range is undefined.
    if (!(value > 0.0))
        return 0;
    return value >= 2147483647.0 ? 2147483647 : int(value);
}

// The first scale from `start` upwards in 0.1 steps at which dpi x scale, rounded, reaches
// 10000; never above 400.
double RaiseScale(double start, unsigned dpi) {
    double d = start;
    for (int k = 0; k <= kMaxScaleSteps; ++k) {
        // Computed from start each time, since adding 0.1 repeatedly would pile up rounding
        // errors. For 300 dpi from 25.0 the product is 9990 at 33.3 and 10020 at 33.4, so 33.4 is
        // returned.
        d = start + 0.1 * k;
        if (d >= kMaxScale) {
            d = kMaxScale;
            break;
        }
        if (RoundHalfUp(double(dpi) * d) >= kMinResScale)
            break;
    }
    return d;
}

// The longest side in mm (at least 1) whose scaled length has at most `limit` pixels.
int LongestFittingMm(int limit, double scale, unsigned dpi) {
    // Dividing by the percentage and multiplying by 100 gives unscaled pixels: 21600 at 400 %
    // leaves 54 * 100 = 5400. Whole mm can still overshoot, so the loop shortens the side until it
    // fits; the stop at 1 makes sure it ends.
    int mm = PixelsToMm(quint32(TruncToInt(limit / scale)) * 100u, dpi);
    while (mm > 1 && ScaledPixelsTruncated(mm, scale, dpi) > limit)
        --mm;
    return mm;
}

// Shortens a length in mm until its scaled length has at most `limit` pixels. Returns true (and
// notes the message) when it had to.
bool LengthPixelStep(tagScanParamBlock& block, int& length, int limit, int messageId,
                     const ReadingSizeScanner& scanner, LimitNotes& notes) {
    const double scale = ArithmeticScale(block);
    const unsigned dpi = ArithmeticResolution(block, scanner);
    if (ScaledPixelsTruncated(length, scale, dpi) <= limit)
        return false;
    const int m = LongestFittingMm(limit, scale, dpi);
    block.m_customLength = m;
    Note(notes, messageId, IntArg(m));
    length = m;
    return true;
}

// A resolution lowered below the scanner's smallest one to fit `limit` pixels over `mm`: the
// resolution stays at the smallest one and the scale is lowered instead.
void LowerScaleAtMinimum(tagScanParamBlock& block, int mm, int limit, const ReadingSizeScanner& scanner,
                         LimitNotes& notes) {
    const unsigned dpi = unsigned(scanner.m_minResX > 0 ? scanner.m_minResX : 1);
    const int h = MmToPixels(quint32(std::max(mm, 1)), dpi);
    if (h <= 0)
        return;
    // The side is h pixels long at 100 %, so this scale just fills the limit: 21600 / 28800 gives
    // 75.0.
    double d = OneDecimalForm(double(limit) / h * 100.0);
    d = std::min(d, kMaxScale);
    block.m_scale = d;
    Note(notes, kMsgScaleInvalid, ScaleArg(d));
}

} // namespace

namespace sizelimits {

int RoundHalfUp(double value) {
    return TruncToInt(value + 0.5);
}

double OneDecimalForm(double scale) {
    // The second decimal is rounded before it is cut, so 99.996 becomes 100.00 and then 100.0, not
    // 99.9.
    QString text = QString::asprintf("%.2f", scale);
    text.chop(1);
    return text.toDouble();
}

unsigned ArithmeticResolution(const tagScanParamBlock& block, const ReadingSizeScanner& scanner) {
    // Both bounds are put in order first: std::clamp is undefined when low exceeds high, and a
    // resolution of 0 would reach the divisions.
    const int low = std::max(scanner.m_minResX, 1);
    const int high = std::max(scanner.m_maxResX, low);
    return unsigned(std::clamp(block.m_resolution, low, high));
}

double ArithmeticScale(const tagScanParamBlock& block) {
    const double s = block.m_scale;
    // Only a scale below 1 or one that is not finite is replaced by 25; a stored 10 is used as 10.
    if (!std::isfinite(s) || s < 1.0)
        return kMinScale;
    return std::min(s, kMaxScale);
}

int ScaledPixelsRounded(int mm, double scale, unsigned dpi) {
    // 297 mm at 50 % is 148.5 mm, counted as 149 here and as 148 in ScaledPixelsTruncated. The
    // width checks decide with this form, the length checks with the truncated one.
    return MmToPixels(quint32(RoundHalfUp(double(mm) * scale / 100.0)), dpi);
}

int ScaledPixelsTruncated(int mm, double scale, unsigned dpi) {
    return MmToPixels(quint32(TruncToInt(double(mm) * scale / 100.0)), dpi);
}

} // namespace sizelimits

WidthCheckResult CheckCustomWidthValue(tagScanParamBlock& block, int typedWidth,
                                       const ReadingSizeScanner& scanner, LimitNotes& notes) {
    WidthCheckResult r;
    if (block.m_sizeMode != 3)
        return r;
    r.m_checked = true;
    const double scale = ArithmeticScale(block);
    const unsigned dpi = ArithmeticResolution(block, scanner);
    // The scanner's width is given in pixels at its standard resolution, not the block's: 21600
    // pixels at 400 dpi are about 1371 mm.
    const int maxW =
        PixelsToMm(quint32(std::max(scanner.m_maxWidthPx, 0)), quint32(std::max(scanner.m_standardRes, 1)));
    int w = std::min(typedWidth, maxW);
    w = std::max(w, kMinCustomMm);
    if (ScaledPixelsRounded(w, scale, dpi) > kMaxWidthPx) {
        w = LongestFittingMm(kMaxWidthPx, scale, dpi);
        r.m_reduced = true;
        Note(notes, kMsgWidth, IntArg(w));
    }
    block.m_customWidth = w;
    r.m_width = w;
    return r;
}

bool CheckCustomLengthValue(tagScanParamBlock& block, int typedLength, const ReadingSizeScanner& scanner,
                            int& length, LimitNotes& notes) {
    if (block.m_sizeMode != 3)
        return false;
    int l = std::min(typedLength, kMaxCustomLengthMm);
    if (block.m_colorMode >= 3)
        l = std::min(l, kMaxColourLengthMm);
    l = std::max(l, kMinCustomMm);
    // The stricter 65500-pixel step runs first, and a length that fits it also fits 65535, so the
    // step for output type 3 matters in colour modes below 2.
    if (block.m_colorMode >= 2)
        LengthPixelStep(block, l, kMaxLengthPx, kMsgLength, scanner, notes);
    if (block.m_outputType == 3)
        LengthPixelStep(block, l, kMaxKvdLengthPx, kMsgKvdLength, scanner, notes);
    block.m_customLength = l;
    length = l;
    return true;
}

bool ApplySizeModeLengthLimit(tagScanParamBlock& block, int typedLength, const ReadingSizeScanner& scanner,
                              int& length, LimitNotes& notes) {
    // The caller gets the typed length back even when nothing is checked; m_customLength is
    // written only when the pixel step shortens it.
    length = typedLength;
    if (block.m_sizeMode != 3 || block.m_colorMode < 2)
        return false;
    return LengthPixelStep(block, length, kMaxLengthPx, kMsgLength, scanner, notes);
}

double CheckScaleLimitsValue(tagScanParamBlock& block, double typedScale, const ReadingSizeScanner& scanner,
                             LimitNotes& notes) {
    const unsigned dpi = ArithmeticResolution(block, scanner);
    const double a = std::isfinite(typedScale) ? typedScale : kMinScale;
    const double c = double(dpi) * a;
    double shown = a;
    // Taken once from the typed scale, so the two checks below exclude each other. At 200 dpi a
    // typed 40 gives 8000 and is raised to 50.0.
    if (c < kMinResScale) {
        const double d = OneDecimalForm(RaiseScale(std::max(a, kMinScale), dpi));
        shown = d;
        block.m_scale = d;
        Note(notes, kMsgScaleTooSmall, ScaleArg(d));
    }
    if (c > kMaxResScale) {
        const double d = std::min(double(kMaxResScale) / dpi, kMaxScale);
        shown = d;
        block.m_scale = d;
        Note(notes, kMsgScaleInvalid, ScaleArg(d));
    }
    // The typed scale reaches m_scale only through a correction above; otherwise this check and
    // the length check measure with the scale already in the block. The length check sees a scale
    // lowered here, and the last correction is the one returned.
    if (block.m_sizeMode >= 2 &&
        ScaledPixelsRounded(block.m_customWidth, ArithmeticScale(block), dpi) > kMaxWidthPx) {
        const int h = MmToPixels(quint32(std::max(block.m_customWidth, 0)), dpi);
        if (h > 0) {
            const double d = OneDecimalForm(double(kMaxWidthPx) / h * 100.0);
            shown = d;
            block.m_scale = d;
            Note(notes, kMsgScaleInvalid, ScaleArg(d));
        }
    }
    if (block.m_sizeMode >= 2 && block.m_colorMode >= 2 &&
        ScaledPixelsTruncated(block.m_customLength, ArithmeticScale(block), dpi) > kMaxLengthPx) {
        const int h = MmToPixels(quint32(std::max(block.m_customLength, 0)), dpi);
        if (h > 0) {
            const double d = double(kMaxLengthPx) / h * 100.0;
            shown = d;
            block.m_scale = d;
            Note(notes, kMsgScaleInvalid, ScaleArg(d));
        }
    }
    return shown;
}

int CheckResolutionLimitsValue(tagScanParamBlock& block, int typedResolution,
                               const ReadingSizeScanner& scanner, LimitNotes& notes) {
    const int minRes = std::max(scanner.m_minResX, 1);
    const int maxRes = std::max(scanner.m_maxResX, minRes);
    const double scale = ArithmeticScale(block);
    const double c = double(typedResolution) * scale;
    int shown = typedResolution;
    if (c < kMinResScale) {
        int t = std::clamp(TruncToInt(kMinResScale / scale), minRes, maxRes);
        // Truncation can leave the product just short: at scale 30, 10000 / 30 gives 333 with a
        // product of 9990, so t moves up to 334.
        while (t < maxRes && TruncToInt(t * scale) < kMinResScale)
            ++t;
        shown = t;
        Note(notes, kMsgResolutionTooSmall, IntArg(t));
        block.m_resolution = t;
        // With a largest resolution of 300 and a scale of 25 the product stays at 7500, and
        // RaiseScale then gives 33.4.
        if (TruncToInt(t * scale) < kMinResScale) {
            // Even the largest resolution is too small for this scale: the scale is raised.
            const double d = OneDecimalForm(RaiseScale(scale, unsigned(t)));
            block.m_scale = d;
            Note(notes, kMsgScaleTooSmall, ScaleArg(d));
        }
    }
    if (c > kMaxResScale) {
        const int t = std::clamp(TruncToInt(kMaxResScale / scale), minRes, maxRes);
        shown = t;
        Note(notes, kMsgResolutionTooLarge, IntArg(t));
        block.m_resolution = t;
    }
    // A custom side of more than limit pixels lowers the resolution until it fits; when that
    // falls below the scanner's minimum, the scale goes down as well.
    auto fitSide = [&](int mm, int pixels, unsigned dpi, int limit) {
        if (pixels <= limit)
            return;
        // Pixels shrink in proportion to the resolution: 43200 pixels at 600 dpi against a limit
        // of 21600 give 300.
        int t = TruncToInt(double(limit) / pixels * dpi);
        // Must be read before the clamp, which hides that the needed resolution was below the
        // minimum.
        const bool belowScanner = t < minRes;
        t = std::clamp(t, minRes, maxRes);
        shown = t;
        block.m_resolution = t;
        Note(notes, kMsgResolutionTooLarge, IntArg(t));
        if (belowScanner)
            LowerScaleAtMinimum(block, mm, limit, scanner, notes);
    };
    if (block.m_sizeMode >= 2 && block.m_colorMode >= 2) {
        const unsigned dpi = ArithmeticResolution(block, scanner);
        fitSide(block.m_customLength,
                ScaledPixelsTruncated(block.m_customLength, ArithmeticScale(block), dpi), dpi, kMaxLengthPx);
    }
    if (block.m_sizeMode >= 2) {
        const unsigned dpi = ArithmeticResolution(block, scanner);
        fitSide(block.m_customWidth, ScaledPixelsRounded(block.m_customWidth, ArithmeticScale(block), dpi),
                dpi, kMaxWidthPx);
    }
    return shown;
}

int FitSpecificSize(const tagScanParamBlock& block, const tagStdSizeEntry* table, int selection, int previous,
                    const ReadingSizeScanner& scanner, LimitNotes& notes) {
    if (!table || selection < 0 || selection >= CStdSizeTable::kCount)
        return previous;
    const double scale = ArithmeticScale(block);
    const unsigned dpi = ArithmeticResolution(block, scanner);
    auto fits = [&](int i) { return ScaledPixelsRounded(table[i].widthMm, scale, dpi) <= kMaxWidthPx; };
    if (fits(selection))
        return selection;
    // Noted before the search, so the message appears even when no entry fits and previous is
    // returned.
    Note(notes, kMsgWidth, IntArg(PixelsToMm(quint32(TruncToInt(kMaxWidthPx / scale)) * 100u, dpi)));
    const int last = std::min(selection + 4, CStdSizeTable::kCount - 1);
    for (int i = selection; i <= last; ++i)
        if (fits(i))
            return i;
    for (int i = 0; i <= last; ++i)
        if (fits(i))
            return i;
    return previous;
}
