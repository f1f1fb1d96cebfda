// SFunc: row sizes of device-independent bitmaps, nearest-colour search in a palette,
// palettes to and from colour quads, and grey palettes.
#pragma once

#include <cstdint>

#include "platform/Graphics.h"

// A colour quad as stored in a bitmap's colour table: blue, green, red, reserved.
struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const RGBQUAD&) const = default;
};
static_assert(sizeof(RGBQUAD) == 4);

// The most entries a palette holds.
inline constexpr int32_t kMaxPaletteEntries = 256;

// Bytes in one row of a device-independent bitmap: ((Width * BitCount + 7) / 8 + 3) with
// the two low bits cleared. Computed in 64 bits; -1 when Width or BitCount is negative or
// the row size cannot be represented.
int64_t DIBRowSize(int64_t Width, int64_t BitCount);

// Index of the entry nearest to Color (0x00BBGGRR) by the sum of the absolute channel
// differences; an exact match returns at once, ties go to the earlier entry; 0 when
// Count <= 0.
int32_t NearestEntry(const PALETTEENTRY* Entries, TColor Color, int32_t Count);

// NearestEntry over the first (up to 256) entries of Palette; -1 when it has none.
int32_t NearestPaletteIndex(const HPALETTE& Palette, TColor Color);

// A new palette of Count entries (red, green, blue from each quad, flags 0); null when
// Count is not 1 to 256.
HPALETTE CreatePaletteFromQuads(const RGBQUAD* Quads, int32_t Count);

// The colour (red + green * 256 + blue * 65,536) of entry Index; -1 when it cannot be read.
TColor PaletteEntryColor(const HPALETTE& Palette, int32_t Index);

// Stores up to 256 entries of Palette into Quads (room for 256) as blue, green, red, 0 and
// returns the number stored; 0 when the palette gives none (Quads untouched).
int32_t PaletteToQuads(const HPALETTE& Palette, RGBQUAD* Quads);

// Fills Quads with a grey ramp and returns its length: BitCount 1 gives 2 entries, 2 gives
// 4, 4 gives 16 and any other value 256, spread evenly from 0 to 255.
int32_t GrayPalette(RGBQUAD* Quads, int32_t BitCount);

// The palette of 256 grey levels of an alpha bitmap (GrayPalette with 8 bits), made once and
// shared: palettes are immutable.
const HPALETTE& AlphaRampPalette();
