// ABitmapEtcs: anti-aliased text for alpha bitmaps. The text is rendered black on white at
// twice the point size on a temporary bitmap, and every 2 x 2 block of that rendering
// becomes one pixel of the text colour whose transparency follows the block's ink.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/ABitmap.h"
#include "platform/Graphics.h"

// Draws Text (UTF-8, one line) into Bitmap with its top-left corner at (X, Y). Pixels with
// ink are replaced by (B, G, R, T) of the font colour, T being the block's summed blue
// bytes >> 2; pixels without ink keep what they held. Rows and columns of the block that fall
// outside Bitmap are skipped. A Bitmap switched to a format other than pf32bit raises
// EInvalidGraphic before anything is drawn.
void DrawTextAA(TABitmap& Bitmap, int32_t X, int32_t Y, const TFont& Font, const std::string& Text);

// How many DrawTextAA calls of this thread drew their double-size rendering one byte a pixel
// (text without colour glyphs), since the thread began.
int64_t GreyTextDrawings();

// The reduction step of DrawTextAA on a prepared 32-bit rendering Doubled: target pixel
// (X + j, Y + i), for j < HalfWidth and i < HalfHeight, sums the first bytes of Doubled's
// pixels (2j, 2i + 1), (2j + 1, 2i + 1), (2j, 2i + 2) and (2j + 1, 2i + 2); a sum below
// 1020 writes the colour Rgb (0x00BBGGRR) with T = sum >> 2. A block with ink where a
// colour glyph was drawn (a sample whose fourth byte is not 0; such a sample's blue is below
// 255) takes the mean of its samples' own colours instead. Bitmap and Doubled must be
// pf32bit (else EInvalidGraphic) and Doubled at least 2 * HalfHeight + 1 rows high.
void ReduceDoubledText(TABitmap& Bitmap, int32_t X, int32_t Y, TBitmap& Doubled, int32_t HalfWidth,
                       int32_t HalfHeight, TColor Rgb);
