#pragma once

#include <QString>

// Writes a blank (white) 1-bit TIFF page of the given size, uncompressed, little-endian.
// False when the file cannot be written.
bool WriteBlankBilevelTiff(const QString& path, int width, int height);
