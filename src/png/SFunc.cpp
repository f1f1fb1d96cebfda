// SFunc: row sizes, nearest-colour search and palette conversions.
#include "png/SFunc.h"

#include <cstdlib>
#include <limits>

#include "platform/SysUtils.h"

// Palette work goes through fixed local arrays of 256 entries: colours are read out whole, then
// searched or reordered between palette and quad layout. Failures come back as values, -1 or null,
// for the caller to test. The one shared state is the alpha ramp, built through the grey and quad
// routines.
int64_t DIBRowSize(int64_t Width, int64_t BitCount) {
    if (Width < 0 || BitCount < 0) return -1;
    int64_t bits = 0;
    if (!CheckedMul(Width, BitCount, bits)) return -1;
    // Keeps the additions below from overflowing. Five pixels of 24 bits are 120 bits, 15 bytes,
    // rounded up to 16.
    if (bits > std::numeric_limits<int64_t>::max() - 7 - 8 * 3) return -1;
    return ((bits + 7) / 8 + 3) & ~int64_t{3};
}

int32_t NearestEntry(const PALETTEENTRY* Entries, TColor Color, int32_t Count) {
    const int32_t red = Color & 0xFF;
    const int32_t green = (Color >> 8) & 0xFF;
    const int32_t blue = (Color >> 16) & 0xFF;
    int32_t best = 0;
    // One more than the largest possible distance, 765, so the first entry examined replaces it.
    int32_t bestDistance = 3 * 255 + 1;
    for (int32_t i = 0; i < Count; ++i) {
        const PALETTEENTRY& e = Entries[i];
        const int32_t distance =
            std::abs(e.peRed - red) + std::abs(e.peGreen - green) + std::abs(e.peBlue - blue);
        if (distance == 0) return i;
        // Strictly less, so a later entry at equal distance does not displace the earlier one.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

int32_t NearestPaletteIndex(const HPALETTE& Palette, TColor Color) {
    PALETTEENTRY entries[kMaxPaletteEntries];
    const uint32_t count = GetPaletteEntries(Palette, 0, kMaxPaletteEntries, entries);
    // NearestEntry would answer 0 here, which looks like a valid index.
    if (count == 0) return -1;
    return NearestEntry(entries, Color, static_cast<int32_t>(count));
}

HPALETTE CreatePaletteFromQuads(const RGBQUAD* Quads, int32_t Count) {
    if (Count <= 0 || Count > kMaxPaletteEntries) return nullptr;
    LOGPALETTE log;
    log.palVersion = 0x300;
    log.palNumEntries = static_cast<uint16_t>(Count);
    log.palPalEntry.resize(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) {
        log.palPalEntry[static_cast<size_t>(i)] =
            PALETTEENTRY{Quads[i].rgbRed, Quads[i].rgbGreen, Quads[i].rgbBlue, 0};
    }
    return CreatePalette(log);
}

TColor PaletteEntryColor(const HPALETTE& Palette, int32_t Index) {
    // Must precede the cast, which would turn -1 into 4294967295.
    if (Index < 0) return -1;
    PALETTEENTRY e;
    if (GetPaletteEntries(Palette, static_cast<uint32_t>(Index), 1, &e) != 1) return -1;
    return e.peRed + e.peGreen * 256 + e.peBlue * 65536;
}

int32_t PaletteToQuads(const HPALETTE& Palette, RGBQUAD* Quads) {
    PALETTEENTRY entries[kMaxPaletteEntries];
    const uint32_t count = GetPaletteEntries(Palette, 0, kMaxPaletteEntries, entries);
    for (uint32_t i = 0; i < count; ++i) {
        Quads[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    }
    return static_cast<int32_t>(count);
}

int32_t GrayPalette(RGBQUAD* Quads, int32_t BitCount) {
    int32_t count = 256;
    switch (BitCount) {
        case 1: count = 2; break;
        case 2: count = 4; break;
        case 4: count = 16; break;
        default: break;
    }
    // Divides without remainder for each count (steps 255, 85, 17 and 1), so the last level is
    // exactly 255.
    const int32_t step = 255 / (count - 1);
    for (int32_t i = 0; i < count; ++i) {
        const auto level = static_cast<uint8_t>(i * step);
        Quads[i] = RGBQUAD{level, level, level, 0};
    }
    return count;
}

const HPALETTE& AlphaRampPalette() {
    // Initialised on the first call, once even when threads race.
    static const HPALETTE ramp = [] {
        RGBQUAD quads[kMaxPaletteEntries];
        const int32_t n = GrayPalette(quads, 8);
        return CreatePaletteFromQuads(quads, n);
    }();
    return ramp;
}
