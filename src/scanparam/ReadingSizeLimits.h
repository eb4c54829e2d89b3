#pragma once

#include "scanparam/ScanParamBlock.h"

#include <QString>
#include <vector>

struct tagStdSizeEntry;

// The size, resolution and scale limits of the reading-size page. A value that breaks a limit is
// never refused: it is replaced by the nearest allowed value, stored in the block and reported
// once. These functions do the arithmetic on the block and the values typed into the page's
// edits; the page shows what they return and the notes they collect.

// The scanner capabilities the limits use.
struct ReadingSizeScanner {
    int m_minResX = 100;
    int m_maxResX = 600;
    int m_standardRes = 400;
    int m_maxWidthPx = 21600;
};

// One message to show: string id, its %1 and the box flags.
struct LimitNote {
    int m_id = 0;
    QString m_arg;
    unsigned m_flags = 0;
};
using LimitNotes = std::vector<LimitNote>;

namespace sizelimits {

constexpr int kMaxWidthPx = 21600;
constexpr int kMaxLengthPx = 65500;
constexpr int kMaxKvdLengthPx = 65535;
constexpr int kMinResScale = 10000;  // resolution x scale (percent)
constexpr int kMaxResScale = 240000; // resolution x scale (percent)
constexpr int kMinCustomMm = 100;
constexpr int kMaxCustomLengthMm = 15000;
constexpr int kMaxColourLengthMm = 7500;
constexpr double kMinScale = 25.0;
constexpr double kMaxScale = 400.0;

constexpr int kMsgLength = 2500;
constexpr int kMsgScaleTooSmall = 2501;
constexpr int kMsgScaleInvalid = 2502;
constexpr int kMsgResolutionTooSmall = 2503;
constexpr int kMsgResolutionTooLarge = 2504;
constexpr int kMsgWidth = 2505;
constexpr int kMsgKvdLength = 2508;

// Value + 0.5, truncated.
int RoundHalfUp(double value);
// A scale printed with two decimals, the last character dropped and read back (21.6875 -> 21.6).
double OneDecimalForm(double scale);
// The resolution and scale the arithmetic divides by: the block's values held to the scanner's
// range and to 25..400 (a damaged block never divides by zero).
unsigned ArithmeticResolution(const tagScanParamBlock& block, const ReadingSizeScanner& scanner);
double ArithmeticScale(const tagScanParamBlock& block);
// Pixels along a length in mm at the block's scale and resolution; the scaled length is rounded
// or truncated to whole mm first.
int ScaledPixelsRounded(int mm, double scale, unsigned dpi);
int ScaledPixelsTruncated(int mm, double scale, unsigned dpi);

} // namespace sizelimits

// Custom width (size mode 3 only): held to 100 mm .. the scanner width, then to 21600 pixels
// across the scaled width. m_customWidth takes the result. `reduced` tells whether the pixel limit
// cut it (message 2505 then).
struct WidthCheckResult {
    bool m_checked = false; // false outside size mode 3: nothing was done
    int m_width = 0;
    bool m_reduced = false;
};
WidthCheckResult CheckCustomWidthValue(tagScanParamBlock& block, int typedWidth,
                                       const ReadingSizeScanner& scanner, LimitNotes& notes);

// Custom length (size mode 3 only): held to 100..15000 mm (7500 in colour modes 3 to 5), then to
// 65500 pixels in colour modes 2 and up and to 65535 pixels for KVD output. m_customLength takes
// the result. Returns false outside size mode 3.
bool CheckCustomLengthValue(tagScanParamBlock& block, int typedLength, const ReadingSizeScanner& scanner,
                            int& length, LimitNotes& notes);

// The length limit that the size-mode change runs (size mode 3 and colour mode 2 and up): the
// 65500-pixel step alone on the typed value. True when it corrected the length.
bool ApplySizeModeLengthLimit(tagScanParamBlock& block, int typedLength, const ReadingSizeScanner& scanner,
                              int& length, LimitNotes& notes);

// The scale typed into the scale edit against resolution x scale and the pixel limits of the
// specific or custom size. Returns the scale to show; m_scale takes each correction.
double CheckScaleLimitsValue(tagScanParamBlock& block, double typedScale, const ReadingSizeScanner& scanner,
                             LimitNotes& notes);

// The resolution typed into the resolution edit against resolution x scale and the pixel limits.
// Returns the resolution to show; m_resolution takes each correction. A corrected resolution stays
// inside the scanner's range: where that is not enough, the scale is corrected instead.
int CheckResolutionLimitsValue(tagScanParamBlock& block, int typedResolution,
                               const ReadingSizeScanner& scanner, LimitNotes& notes);

// Size mode 2: the standard size `selection` of the table (77 entries) at the block's scale and
// resolution. When it is wider than 21600 pixels, message 2505 is noted and the first entry that
// fits among selection .. selection+4, then 0 .. selection+4, is returned (else `previous`).
int FitSpecificSize(const tagScanParamBlock& block, const tagStdSizeEntry* table, int selection, int previous,
                    const ReadingSizeScanner& scanner, LimitNotes& notes);
