// PixelRows: conversion of single bitmap rows between the stored pixel formats and the
// 32-bit B, G, R, 0 layout that every other format goes through.
#pragma once

#include <cstdint>

#include "platform/Graphics.h"

namespace pixelrows {

// A 5- or 6-bit colour field widened to 8 bits by repeating its high bits below it, so
// that 0 stays 0 and the largest field value becomes 255.
inline uint8_t Widen5(uint32_t V) { return static_cast<uint8_t>((V << 3) | (V >> 2)); }
inline uint8_t Widen6(uint32_t V) { return static_cast<uint8_t>((V << 2) | (V >> 4)); }

// Bytes of one row of Width pixels at Bits per pixel, padded to 4 bytes; false when it
// does not fit 64 bits or Width is negative.
bool RowStride(int64_t Width, int32_t Bits, int64_t& Stride);

// Widens Width pixels of Format into Dst (4 bytes a pixel, 4th byte 0). A palette index
// without an entry gives black.
void RowTo32(const uint8_t* Src, TPixelFormat Format, const HPALETTE& Palette, int32_t Width, uint8_t* Dst);

// Narrows Width 32-bit pixels into Format; palette formats take the nearest entry, or
// all bits set when there is no palette.
void RowFrom32(const uint8_t* Src, TPixelFormat Format, const HPALETTE& Palette, int32_t Width, uint8_t* Dst);

// The index of the palette entry nearest to R, G, B (the first of equals); -1 without one.
int32_t NearestIndex(const HPALETTE& Palette, uint8_t R, uint8_t G, uint8_t B);

// Converts Width pixels of one row between any two stored formats, a slice at a time
// through 32 bits, so that no temporary grows with the width.
void ConvertRow(const uint8_t* Src, TPixelFormat SrcFormat, const HPALETTE& SrcPalette, uint8_t* Dst,
                TPixelFormat DstFormat, const HPALETTE& DstPalette, int32_t Width);

// Sets pixels [X0, X1) of a row to the colour (0x00BBGGRR, already resolved) as Format
// stores it: the packed colour, or the nearest palette index (all bits set without one).
void FillPixels(uint8_t* Row, TPixelFormat Format, const HPALETTE& Palette, int32_t X0, int32_t X1,
                TColor Rgb);

// One pixel: pixel x of a row as 0x00RRGGBB (the 32-bit layout read as a little-endian
// word), and writing such a value as Format stores it.
uint32_t ReadPixel(const uint8_t* Row, TPixelFormat Format, const HPALETTE& Palette, int32_t x);
void WritePixel(uint8_t* Row, TPixelFormat Format, const HPALETTE& Palette, int32_t x, uint32_t Bgr);

// A colour as pixels hold it (0x00BBGGRR): system colours resolved, a palette-index colour
// (0x01000000 + i) taken from entry i of Palette (black without one), else its RGB part.
TColor ResolveColour(TColor Color, const HPALETTE& Palette);

// Copies the first Width pixels of a row of Bits per pixel; the rest of Dst is kept.
void CopyPixels(const uint8_t* Src, int32_t Bits, int32_t Width, uint8_t* Dst);

}  // namespace pixelrows
