// Types: the small value types shared by every layer: points, sizes, rectangles,
// colours and palettes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct TPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TSize {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const TSize&) const = default;
};

// Right and Bottom are exclusive.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TRect&) const = default;
};

inline TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return TRect{Left, Top, Right, Bottom};
}

// 0x00BBGGRR is RGB (red lowest); 0x01000000 + i is palette index i;
// 0xFF000000 + n is system colour n.
using TColor = int32_t;

// Bit 24 of a colour, and of a bKGD / tRNS setting: the low byte is a palette index.
constexpr int32_t kPaletteIndexFlag = 0x01000000;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clWindow = static_cast<TColor>(0xFF000005u);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);

// Non-negative colours come back unchanged; the system colours the program uses
// resolve to fixed values, any other system colour to black.
TColor ColorToRGB(TColor Color);

// ---- palettes ---------------------------------------------------------------------------

struct PALETTEENTRY {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    bool operator==(const PALETTEENTRY&) const = default;
};

struct LOGPALETTE {
    uint16_t palVersion = 0x300;
    uint16_t palNumEntries = 0;
    std::vector<PALETTEENTRY> palPalEntry;  // palNumEntries entries are read
};

// A shared, immutable list of at most 256 entries; null means none.
using HPALETTE = std::shared_ptr<const std::vector<PALETTEENTRY>>;

// Null when palNumEntries is 0 or above 256 (or more entries are claimed than given).
HPALETTE CreatePalette(const LOGPALETTE& Palette);

// Copies min(Count, size - Start) entries to Out and returns that number;
// 0 for a null palette, Start >= size or Count <= 0.
uint32_t GetPaletteEntries(const HPALETTE& Palette, uint32_t Start, uint32_t Count, PALETTEENTRY* Out);
