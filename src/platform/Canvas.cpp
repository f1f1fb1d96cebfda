// Canvas: the canvas of a bitmap: filling, stretching a graphic onto it, and its text
// measurement and output (shaped by FontLayout, drawn by FontRaster).
#include "platform/Graphics.h"

#include <algorithm>
#include <limits>

#include "platform/FontLayout.h"
#include "platform/FontRaster.h"
#include "platform/PixelRows.h"

// Draws into the bitmap that owns the canvas and measures text with the canvas's font. Filling and
// stretching clip to the bitmap, then write pixel rows obtained from the owner's ScanLine, which
// paints a row not yet reached before part of it is changed. The text methods first lay the string
// out and then measure or draw from that one layout, so sizes and output agree. Drawing into the
// bitmap ends with the owner's Changed.
TCanvas::TCanvas(TBitmap* Owner) : owner_(Owner) {}

TCanvas::~TCanvas() = default;

void TCanvas::FillRect(const TRect& R) {
    if (brush_.Style == bsClear || !owner_ || !owner_->storage_) return;
    // Right and Bottom are exclusive: a rectangle from -5 to 10 on a bitmap 8 wide fills columns 0
    // to 7. An empty overlap returns without Changed.
    const int32_t left = std::max(R.Left, 0);
    const int32_t top = std::max(R.Top, 0);
    const int32_t right = std::min(R.Right, owner_->Width());
    const int32_t bottom = std::min(R.Bottom, owner_->Height());
    if (left >= right || top >= bottom) return;
    const TColor rgb = pixelrows::ResolveColour(brush_.Color, owner_->Palette());
    for (int32_t y = top; y < bottom; ++y)
        pixelrows::FillPixels(owner_->ScanLine(y), owner_->PixelFormat(), owner_->Palette(), left, right,
                              rgb);
    owner_->Changed();
}

void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
    if (!Graphic || !owner_ || !owner_->storage_) return;
    // Widened first, because the distance between two 32-bit edges may not fit in 32 bits.
    const int64_t targetWidth = int64_t{R.Right} - R.Left;
    const int64_t targetHeight = int64_t{R.Bottom} - R.Top;
    if (targetWidth <= 0 || targetHeight <= 0) return;

    // Draw from a bitmap of the graphic's own: a copy when it is this canvas's bitmap, so
    // that reading and writing never overlap.
    const auto* source = dynamic_cast<const TBitmap*>(Graphic);
    TBitmap copy;
    if (!source || source == owner_) {
        // For a graphic of another class, Assign hands over to its AssignTo, which must be able to
        // fill a bitmap.
        copy.Assign(Graphic);
        source = &copy;
    }
    if (source->Empty()) return;

    // Only the loop bounds are clipped. The scaling below still uses the full rectangle, so a part
    // outside the bitmap is cut off and does not shift or squeeze the rest.
    const int32_t left = static_cast<int32_t>(std::max<int64_t>(R.Left, 0));
    const int32_t top = static_cast<int32_t>(std::max<int64_t>(R.Top, 0));
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(R.Right, owner_->Width()));
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(R.Bottom, owner_->Height()));
    if (left >= right || top >= bottom) return;

    const int64_t sourceWidth = source->Width();
    const int64_t sourceHeight = source->Height();
    const TPixelFormat sourceFormat = source->PixelFormat();
    const HPALETTE sourcePalette = source->Palette();
    const TPixelFormat targetFormat = owner_->PixelFormat();
    const HPALETTE targetPalette = owner_->Palette();
    for (int32_t y = top; y < bottom; ++y) {
        // Nearest neighbour: the source pixel whose span holds the target pixel's start.
        const auto sy = static_cast<int32_t>((y - int64_t{R.Top}) * sourceHeight / targetHeight);
        const uint8_t* from = source->ScanLine(sy);
        uint8_t* to = owner_->ScanLine(y);
        for (int32_t x = left; x < right; ++x) {
            // Two source columns stretched over five give 0, 0, 0, 1, 1 for x - R.Left from 0 to
            // 4.
            const auto sx = static_cast<int32_t>((x - int64_t{R.Left}) * sourceWidth / targetWidth);
            pixelrows::WritePixel(to, targetFormat, targetPalette, x,
                                  pixelrows::ReadPixel(from, sourceFormat, sourcePalette, sx));
        }
    }
    owner_->Changed();
}

TSize TCanvas::TextExtent(const std::string& Text) {
    const fontengine::TextLayout layout = fontengine::LayOut(font_, Text);
    // The height is the layout's cell, the same one TextOut fills behind the text, and so does not
    // depend on the ink of the glyphs.
    return TSize{layout.Width, layout.Cell};
}

std::vector<int32_t> TCanvas::TextCharacterLefts(const std::string& Text) {
    const fontengine::TextLayout layout = fontengine::LayOut(font_, Text);
    std::vector<size_t> offsets;
    fontengine::DecodeUtf8(Text, &offsets);
    // One entry for each byte of Text. Bytes at which no character with a glyph starts keep -1, so
    // a two-byte character has its position at the first byte and -1 at the second.
    std::vector<int32_t> lefts(Text.size(), -1);
    for (const fontengine::PlacedGlyph& g : layout.Glyphs) {
        if (g.Character >= offsets.size()) continue;
        int32_t& left = lefts[offsets[g.Character]];
        const auto x = static_cast<int32_t>(g.X);  // within the layout's 32-bit width
        // A character drawn with several glyphs gets the leftmost: positions 12 and 9 give 9, in
        // whichever order they come.
        if (left < 0 || x < left) left = x;
    }
    return lefts;
}

void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
    const fontengine::TextLayout layout = fontengine::LayOut(font_, Text);
    if (!owner_ || owner_->Empty()) return;  // nothing to draw into
    // Checked before the background is filled, so a refused call leaves the bitmap unchanged.
    if (owner_->PixelFormat() != pf32bit) throw EInvalidOperation("Text output needs a 32-bit bitmap");

    if (brush_.Style == bsSolid) {
        // The text's cell, clamped so that the rectangle's edges stay 32-bit.
        const auto clamp = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
        };
        // With X = 2147483000 and a width of 1000 the sum passes the 32-bit range, and the edge
        // becomes 2147483647. Brush styles other than solid leave the old pixels behind the text.
        FillRect(Rect(X, Y, clamp(int64_t{X} + layout.Width), clamp(int64_t{Y} + layout.Cell)));
    }
    fontengine::Draw(layout, X, Y, ColorToRGB(font_.Color), *owner_);
    owner_->Changed();
}

// Draws into the caller's plane and not the owner, so it needs no bitmap and ignores the brush and
// the font colour. The result is DrawGrey's own.
bool TCanvas::TextOutGrey(int32_t X, int32_t Y, const std::string& Text, TGreyPlane& Plane) {
    const fontengine::TextLayout layout = fontengine::LayOut(font_, Text);
    return fontengine::DrawGrey(layout, X, Y, Plane);
}
