#pragma once

#include <cstdint>

// Limits of the page hand-over.
namespace pagelimits {
constexpr int kBandBufferBytes = 0x100004;      // one buffer serves every page
constexpr int kBandTargetBytes = 1048576;       // a band stays at or under 1 MiB ...
constexpr int kBandLineMultiple = 16;           // ... in whole multiples of 16 lines
constexpr int64_t kScanResultLimitMs = 7200000; // a page's data is awaited at most 2 h
constexpr int kNotReadyPauseMs = 100;           // between "not yet" answers of a read
constexpr int64_t kLengthWaitMs = 5000;         // the page length after the last band
constexpr int kLengthPollMs = 50;
constexpr int kJpegMaxLines = 65500;      // JPEG frames hold at most this many lines
constexpr int kAnswerPollReadingMs = 100; // the user's answer, while reading ahead
constexpr int kAnswerPollIdleMs = 500;    // ... and once reading ahead has stopped
constexpr int kHoldRetries = 100;         // a saved page is held open: tries ...
constexpr int kHoldRetryMs = 10;          // ... this far apart

// A page whose data never ends stops being read here.
constexpr int64_t kPageDataLimitBytes = int64_t(4) << 30;
} // namespace pagelimits
