#pragma once

// The resolutions a page read from a file is taken at, in dots per inch: up to the most a JPEG
// density field and the program's page writers store. A file's value outside them (or not a
// number) is taken as no resolution, so that no page gets a size of zero or one beyond the int
// fields that keep its resolution.
constexpr double kMinFileDpi = 1.0;
constexpr double kMaxFileDpi = 65535.0;

constexpr bool IsFileDpi(double dpi) {
    return dpi >= kMinFileDpi && dpi <= kMaxFileDpi; // false for NaN
}
