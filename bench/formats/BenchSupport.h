#pragma once

#include <QString>
#include <cstdint>

struct tiff;

namespace fmt_bench {

// A scratch folder below $TMPDIR (or /tmp), emptied on first use.
QString ScratchFolder();
// Resets the process's peak resident size so that PeakRssBytes measures from here on.
void ResetPeakRss();
// Peak resident size in bytes since the last reset.
uint64_t PeakRssBytes();
// The PDF writer's settings for benchmarks: converter from the build's installation folder.
void UseBuildSettings();
// The tags of an 8-bit RGB page stored as JPEG (YCbCr, quality 80, tables in every strip).
void SetColourJpegTags(tiff* tif, uint32_t w, uint32_t h, float dpi, uint32_t rowsPerStrip);

} // namespace fmt_bench
