// FontRaster: a layout's glyphs rasterised in grayscale and blended into a 32-bit bitmap, or
// black over white into a plane of one byte a pixel.
#pragma once

#include <cstdint>

#include "platform/FontLayout.h"

class TGreyPlane;

namespace fontengine {

// Draws the glyphs of Layout with the text's top-left corner at (X, Y), blending Rgb
// (0x00BBGGRR) by each pixel's coverage. Target must be a 32-bit bitmap with storage;
// rows are reached only through ScanLine and nothing outside the bitmap is written.
void Draw(const TextLayout& Layout, int64_t X, int64_t Y, TColor Rgb, TBitmap& Target);

// Whether a face of Layout draws colour glyphs, whose pixels need all four bytes.
bool HasColourFace(const TextLayout& Layout);

// Draw in black over white into a grey plane: each byte becomes the blue byte that Draw gives
// the same pixel of a white 32-bit bitmap. False, with nothing drawn, when HasColourFace.
bool DrawGrey(const TextLayout& Layout, int64_t X, int64_t Y, TGreyPlane& Target);

}  // namespace fontengine
