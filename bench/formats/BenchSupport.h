#pragma once

#include <QString>
#include <cstdint>

namespace fmt_bench {

// A scratch folder below $TMPDIR (or /tmp), emptied on first use.
QString ScratchFolder();
// Resets the process's peak resident size so that PeakRssBytes measures from here on.
void ResetPeakRss();
// Peak resident size in bytes since the last reset.
uint64_t PeakRssBytes();
// The PDF writer's settings for benchmarks: converter from the build's installation folder.
void UseBuildSettings();

} // namespace fmt_bench
