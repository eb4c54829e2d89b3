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

// The resolutions a page is taken at from the two its file gives: each its own when it is a file
// resolution; one that is missing or out of range takes the other's, so that the page keeps its
// proportions; `none` along both when neither is. The one rule of every reader.
struct FileDpi {
    double x = 0;
    double y = 0;
};
constexpr FileDpi ChooseFileDpi(double x, double y, double none) {
    const bool hasX = IsFileDpi(x), hasY = IsFileDpi(y);
    if (hasX && hasY)
        return {x, y};
    if (hasX || hasY)
        return hasX ? FileDpi{x, x} : FileDpi{y, y};
    return {none, none};
}
