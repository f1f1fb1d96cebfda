// FontEngine: the machinery behind the canvas's text. Faces are found through fontconfig
// (the program's own configuration on top of the system's, or a pinned set of files);
// FreeType faces with their HarfBuzz fonts are cached per thread; a text is split into
// runs by the face that covers each character, shaped into whole-pixel glyph positions,
// and those same glyphs are rasterised in grayscale into a 32-bit bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Graphics.h"

namespace fontengine {

// The largest em, in pixels, that a font may ask for.
inline constexpr int64_t kMaxEm = 65535;

// A face found by fontconfig, ready to be opened: its file and the synthetic style
// fontconfig asks for when the family has no real bold or italic.
struct FaceRef;
// A FreeType face at one em with its HarfBuzz font; owned by the thread that opened it.
struct SizedFace;

// One face used by a layout, with the synthetic style to draw it with.
struct LayoutFace {
    std::shared_ptr<SizedFace> Sized;
    std::shared_ptr<const FaceRef> Ref;
};

struct PlacedGlyph {
    uint32_t Glyph = 0;
    uint16_t Face = 0;   // index into TextLayout::Faces
    int64_t X = 0;       // pen position from the text's left edge, whole pixels
    int32_t OffsetX = 0; // shaping offset, whole pixels, right positive
    int32_t OffsetY = 0; // shaping offset, whole pixels, up positive
};

// What TextExtent reports and TextOut draws: the same glyphs at the same places.
struct TextLayout {
    int32_t Width = 0;   // the sum of the rounded advances
    int32_t Ascent = 0;  // from the top of the cell to the baseline
    int32_t Cell = 1;    // ascent + descent of the primary face, at least 1
    std::vector<LayoutFace> Faces;
    std::vector<PlacedGlyph> Glyphs;
};

// The em in pixels that Font asks for, given the primary face's cell in font units
// (Ascent + Descent) and its units per em. EOutOfResources above kMaxEm.
int64_t EmPixels(int32_t Height, int32_t PixelsPerInch, int64_t Ascent, int64_t Descent,
                 int64_t UnitsPerEm);

// Decodes UTF-8; each maximal invalid subsequence becomes U+FFFD.
std::vector<uint32_t> DecodeUtf8(std::string_view Text);

// Shapes Text with Font's face and its fallbacks. EOutOfResources when the em or the
// width goes beyond the limits.
TextLayout LayOut(const TFont& Font, std::string_view Text);

// Draws the glyphs of Layout with the text's top-left corner at (X, Y), blending Rgb
// (0x00BBGGRR) by each pixel's coverage. Target must be a 32-bit bitmap with storage;
// rows are reached only through ScanLine and nothing outside the bitmap is written.
void Draw(const TextLayout& Layout, int64_t X, int64_t Y, TColor Rgb, TBitmap& Target);

// Font configuration (see InitFonts and PinFonts in Graphics.h).
void InitConfig(const std::string& ConfigFile);
void PinConfig(const std::vector<std::string>& FontFiles);
std::string ResolveFile(const std::string& FaceName);

}  // namespace fontengine
