#pragma once

#include <cstdint>
#include <vector>

// The font program embedded for the invisible text layer: a TrueType font made here, of two
// empty glyphs (".notdef" and the one every code of the layer draws), each one em wide on an
// em of 1000 units with an ascent of 800 and a descent of 200. Nothing is drawn with it; it is
// embedded so that every viewer takes the layer's font as it stands instead of substituting one.
const std::vector<uint8_t>& TextLayerFontProgram();
