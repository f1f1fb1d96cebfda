// Types: colour resolution and the immutable palettes.
#include "platform/Types.h"

#include <algorithm>

namespace {

// Resolves system colours to plain values and builds palettes that do not change once made.
// CreatePalette copies the entries into a shared constant vector, or gives null, which
// GetPaletteEntries treats as a palette without entries.
constexpr uint32_t kMaxPaletteEntries = 256;

}  // namespace

TColor ColorToRGB(TColor Color) {
    // Non-negative values pass unchanged, high byte included.
    if (Color >= 0) return Color;
    switch (static_cast<uint32_t>(Color)) {
        case static_cast<uint32_t>(clWindowText): return 0x000000;
        case static_cast<uint32_t>(clBtnFace): return 0xF0F0F0;
        case static_cast<uint32_t>(clWindow): return 0xFFFFFF;
        default: break;
    }
    // Any other system colour (or negative value) resolves to black.
    return clBlack;
}

HPALETTE CreatePalette(const LOGPALETTE& Palette) {
    const uint32_t count = Palette.palNumEntries;
    // The claimed count must be covered by the entries present, or the copy would run past them.
    if (count == 0 || count > kMaxPaletteEntries || count > Palette.palPalEntry.size()) return nullptr;
    return std::make_shared<const std::vector<PALETTEENTRY>>(Palette.palPalEntry.begin(),
                                                             Palette.palPalEntry.begin() + count);
}

uint32_t GetPaletteEntries(const HPALETTE& Palette, uint32_t Start, uint32_t Count, PALETTEENTRY* Out) {
    if (!Palette || Count == 0) return 0;
    const auto size = static_cast<uint32_t>(Palette->size());
    if (Start >= size) return 0;
    // With 16 entries, Start 10 and Count 20 give 6. A null Out only asks for this number.
    const uint32_t n = std::min(Count, size - Start);
    if (Out) std::copy_n(Palette->begin() + Start, n, Out);
    return n;
}
