// FontLayout: a text shaped with a font's faces into whole-pixel glyph positions, the
// measure that TextExtent reports and the glyphs that TextOut draws.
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

struct FaceRef;
struct SizedFace;

// One face used by a layout, with the synthetic style to draw it with.
struct LayoutFace {
    std::shared_ptr<SizedFace> Sized;
    std::shared_ptr<const FaceRef> Ref;
};

// The file a layout's face was opened from.
const std::string& FaceFile(const LayoutFace& Face);

struct PlacedGlyph {
    uint32_t Glyph = 0;
    uint16_t Face = 0;       // index into TextLayout::Faces
    uint32_t Character = 0;  // the first character of the glyph's cluster, in the text
    int64_t X = 0;           // pen position from the text's left edge, whole pixels
    int32_t OffsetX = 0;     // shaping offset, whole pixels, right positive
    int32_t OffsetY = 0;     // shaping offset, whole pixels, up positive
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
int64_t EmPixels(int32_t Height, int32_t PixelsPerInch, int64_t Ascent, int64_t Descent, int64_t UnitsPerEm);

// Decodes UTF-8; each maximal invalid subsequence becomes U+FFFD. Offsets, when given,
// receives the byte offset in Text of each character.
std::vector<uint32_t> DecodeUtf8(std::string_view Text, std::vector<size_t>* Offsets = nullptr);

// Shapes Text with Font's face and its fallbacks, as one line in reading order: a line with a
// right-to-left part runs as the bidirectional algorithm orders it, its paragraph direction
// from the first strong character. EOutOfResources when the em or the
// width goes beyond the limits.
TextLayout LayOut(const TFont& Font, std::string_view Text);

}  // namespace fontengine
