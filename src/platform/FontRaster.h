// FontRaster: a layout's glyphs rasterised in grayscale and blended into a 32-bit bitmap.
#pragma once

#include <cstdint>

#include "platform/FontLayout.h"

namespace fontengine {

// Draws the glyphs of Layout with the text's top-left corner at (X, Y), blending Rgb
// (0x00BBGGRR) by each pixel's coverage. Target must be a 32-bit bitmap with storage;
// rows are reached only through ScanLine and nothing outside the bitmap is written.
void Draw(const TextLayout& Layout, int64_t X, int64_t Y, TColor Rgb, TBitmap& Target);

}  // namespace fontengine
