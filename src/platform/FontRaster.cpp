// FontRaster: glyph outlines rendered through FreeType's span callback, in strips anchored
// at each glyph's left edge, clipped to the bitmap.
#include "platform/FontRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstring>

#include "platform/FontCache.h"
#include "platform/FontConfig.h"
#include "platform/GlyphCache.h"
#include "platform/GreyPlane.h"

namespace fontengine {

namespace {

// The one hinting mode of the whole program, for the outlines that are drawn: light
// hinting snaps vertically only, so horizontal advances stay the font's linear ones,
// which is what the shaping measures with. Outlines only: no embedded bitmaps.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;

// FreeType's spans carry 16-bit columns, so glyphs are drawn in strips this wide.
constexpr int64_t kStripWidth = 16384;

// Where spans go: a 32-bit bitmap, or a grey plane (black text over white, one byte a pixel).
struct SpanTarget {
    TBitmap* Bitmap = nullptr;
    TGreyPlane* Grey = nullptr;
    int64_t Width = 0;  // of the bitmap or the plane
    int64_t Height = 0;
    int64_t StripLeft = 0;  // bitmap column of span column 0
    int64_t First = 0;      // the visible span columns, [First, Last)
    int64_t Last = 0;
    int64_t Top = 0;       // bitmap row of span row -1
    int64_t FirstRow = 0;  // the visible rows below Top, [FirstRow, LastRow)
    int64_t LastRow = 0;
    int B = 0, G = 0, R = 0;

    uint8_t* RowAt(int64_t y) const {
        return Grey != nullptr ? Grey->Row(static_cast<int32_t>(y))
                               : Bitmap->ScanLine(static_cast<int32_t>(y));
    }
};

// A pixel's bytes 0-2 become old + (c - old) * a / 255, rounded: (old * (255 - a) +
// c * a + 127) / 255, with the part that depends on the span alone worked out once.
// Full coverage gives the colour itself.
void BlendRun(uint8_t* Pixels, int64_t Count, const SpanTarget& T, int Coverage) {
    if (Coverage == 255) {
        for (int64_t i = 0; i < Count; ++i, Pixels += 4) {
            Pixels[0] = static_cast<uint8_t>(T.B);
            Pixels[1] = static_cast<uint8_t>(T.G);
            Pixels[2] = static_cast<uint8_t>(T.R);
        }
        return;
    }
    const unsigned keep = 255u - static_cast<unsigned>(Coverage);
    const unsigned addB = static_cast<unsigned>(T.B * Coverage + 127);
    const unsigned addG = static_cast<unsigned>(T.G * Coverage + 127);
    const unsigned addR = static_cast<unsigned>(T.R * Coverage + 127);
    for (int64_t i = 0; i < Count; ++i, Pixels += 4) {
        Pixels[0] = static_cast<uint8_t>((Pixels[0] * keep + addB) / 255u);
        Pixels[1] = static_cast<uint8_t>((Pixels[1] * keep + addG) / 255u);
        Pixels[2] = static_cast<uint8_t>((Pixels[2] * keep + addR) / 255u);
    }
}

// BlendRun of black on a grey plane: each byte as the three colour bytes of a pixel become,
// old * (255 - a) / 255 rounded.
void BlendGreyRun(uint8_t* Pixels, int64_t Count, int Coverage) {
    if (Coverage == 255) {
        std::memset(Pixels, 0, static_cast<size_t>(Count));
        return;
    }
    const unsigned keep = 255u - static_cast<unsigned>(Coverage);
    for (int64_t i = 0; i < Count; ++i) Pixels[i] = static_cast<uint8_t>((Pixels[i] * keep + 127u) / 255u);
}

// Count pixels from column X of Row, a row of the target.
void BlendSpan(uint8_t* Row, int64_t X, int64_t Count, const SpanTarget& T, int Coverage) {
    if (T.Grey != nullptr)
        BlendGreyRun(Row + X, Count, Coverage);
    else
        BlendRun(Row + 4 * X, Count, T, Coverage);
}

// FreeType hands each scan line's coverage spans here; span row y is bitmap row
// Top - 1 - y. Only the visible part of a span is written, so nothing lands outside
// the bitmap or a row.
void DrawSpans(int Y, int Count, const FT_Span* Spans, void* User) {
    const auto& t = *static_cast<const SpanTarget*>(User);
    const int64_t rowBelowTop = -1 - static_cast<int64_t>(Y);
    if (rowBelowTop < t.FirstRow || rowBelowTop >= t.LastRow) return;
    uint8_t* row = t.RowAt(t.Top + rowBelowTop);
    for (int i = 0; i < Count; ++i) {
        if (Spans[i].coverage == 0) continue;
        const int64_t x0 = std::max<int64_t>(Spans[i].x, t.First);
        const int64_t x1 = std::min<int64_t>(int64_t{Spans[i].x} + Spans[i].len, t.Last);
        if (x0 < x1) BlendSpan(row, t.StripLeft + x0, x1 - x0, t, Spans[i].coverage);
    }
}

// ---- colour glyphs ----------------------------------------------------------------------

// A premultiplied BGRA sample of the glyph's bitmap; outside it, nothing.
struct Bgra {
    int64_t B = 0, G = 0, R = 0, A = 0;
};

Bgra SampleAt(const FT_Bitmap& Bitmap, int64_t X, int64_t Y) {
    if (X < 0 || Y < 0 || X >= Bitmap.width || Y >= Bitmap.rows) return {};
    const unsigned char* p = Bitmap.buffer + Y * Bitmap.pitch + 4 * X;
    return {p[0], p[1], p[2], p[3]};
}

int64_t FloorDiv(int64_t A, int64_t B) { return A >= 0 ? A / B : -((-A + B - 1) / B); }

// One target pixel of a glyph bitmap drawn Scale = Em / Ppem times its size, from its
// column and row in the scaled box. Smaller than the bitmap: the mean of the source pixels
// under the target pixel, each weighted by the area it covers. Larger: bilinear between the
// four source pixels round the target pixel's centre. Whole numbers throughout, so that every
// build gives the same bytes.
Bgra ScaledSample(const FT_Bitmap& Bitmap, int64_t Em, int64_t Ppem, int64_t Column, int64_t Row) {
    Bgra out;
    if (Em < Ppem) {
        // In units where a source pixel is Em wide and a target pixel Ppem wide.
        const int64_t x0 = Column * Ppem, x1 = x0 + Ppem;
        const int64_t y0 = Row * Ppem, y1 = y0 + Ppem;
        for (int64_t sy = y0 / Em; sy * Em < y1; ++sy) {
            const int64_t hy = std::min(y1, (sy + 1) * Em) - std::max(y0, sy * Em);
            for (int64_t sx = x0 / Em; sx * Em < x1; ++sx) {
                const int64_t wx = std::min(x1, (sx + 1) * Em) - std::max(x0, sx * Em);
                const Bgra s = SampleAt(Bitmap, sx, sy);
                const int64_t w = wx * hy;
                out.B += s.B * w, out.G += s.G * w, out.R += s.R * w, out.A += s.A * w;
            }
        }
        const int64_t area = Ppem * Ppem;
        return {(out.B + area / 2) / area, (out.G + area / 2) / area, (out.R + area / 2) / area,
                (out.A + area / 2) / area};
    }
    // The centre in source pixels, in 1/256: ((2 Column + 1) Ppem / (2 Em) - 1/2) * 256.
    constexpr int64_t kOne = 256;
    const int64_t cx = FloorDiv((2 * Column + 1) * Ppem * kOne - Em * kOne, 2 * Em);
    const int64_t cy = FloorDiv((2 * Row + 1) * Ppem * kOne - Em * kOne, 2 * Em);
    const int64_t sx = FloorDiv(cx, kOne), fx = cx - sx * kOne;
    const int64_t sy = FloorDiv(cy, kOne), fy = cy - sy * kOne;
    const Bgra p00 = SampleAt(Bitmap, sx, sy), p10 = SampleAt(Bitmap, sx + 1, sy);
    const Bgra p01 = SampleAt(Bitmap, sx, sy + 1), p11 = SampleAt(Bitmap, sx + 1, sy + 1);
    const auto mix = [&](int64_t a, int64_t b, int64_t c, int64_t d) {
        const int64_t top = a * (kOne - fx) + b * fx;
        const int64_t bottom = c * (kOne - fx) + d * fx;
        return (top * (kOne - fy) + bottom * fy + kOne * kOne / 2) / (kOne * kOne);
    };
    return {mix(p00.B, p10.B, p01.B, p11.B), mix(p00.G, p10.G, p01.G, p11.G), mix(p00.R, p10.R, p01.R, p11.R),
            mix(p00.A, p10.A, p01.A, p11.A)};
}

// A colour glyph's pixel keeps its blue at most 254, so that the text drawing, which skips a
// block of four samples of blue 255 as holding no ink before it looks any further, sees
// every block a colour glyph touched (one step of blue in 255 is not to be seen).
constexpr int64_t kColourBlueLimit = 254;

// The box of a colour glyph (premultiplied BGRA at the face's bitmap size) scaled to the em,
// relative to its origin, in Out; false when the glyph has no such bitmap.
bool ColourBox(const SizedFace& Face, uint32_t Glyph, CachedGlyph& Out) {
    if (FT_Load_Glyph(Face.Face, Glyph, FT_LOAD_COLOR) != 0) return false;
    FT_GlyphSlot slot = Face.Face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP || bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) return false;
    const int64_t ppem = Face.Face->size->metrics.y_ppem;
    const int64_t em = Face.Em;
    if (ppem <= 0 || bitmap.width == 0 || bitmap.rows == 0) return false;
    Out.Colour = true;
    Out.Left = FloorDiv(int64_t{slot->bitmap_left} * em, ppem);
    Out.Top = -FloorDiv(int64_t{slot->bitmap_top} * em + ppem / 2, ppem);
    Out.Width = (int64_t{bitmap.width} * em + ppem - 1) / ppem;
    Out.Height = (int64_t{bitmap.rows} * em + ppem - 1) / ppem;
    return true;
}

// Blends one scaled sample of a colour glyph over the pixel P: the glyph's colour over what
// was there, and its fourth byte keeps the largest glyph coverage it has had, which tells the
// text drawing that the pixel holds colours of its own.
void BlendColour(uint8_t* P, const Bgra& S) {
    const int64_t keep = 255 - S.A;
    P[0] = static_cast<uint8_t>(std::min<int64_t>(kColourBlueLimit, S.B + (P[0] * keep + 127) / 255));
    P[1] = static_cast<uint8_t>(std::min<int64_t>(255, S.G + (P[1] * keep + 127) / 255));
    P[2] = static_cast<uint8_t>(std::min<int64_t>(255, S.R + (P[2] * keep + 127) / 255));
    P[3] = static_cast<uint8_t>(std::max<int64_t>(P[3], S.A));
}

// The part of a glyph's box at (BoxLeft, BoxTop) that lies inside the bitmap.
struct Visible {
    int64_t Left = 0, Right = 0, Top = 0, Bottom = 0;
    bool Empty() const { return Left >= Right || Top >= Bottom; }
};

Visible VisiblePart(int64_t BoxLeft, int64_t BoxTop, int64_t Width, int64_t Height,
                    const SpanTarget& Target) {
    return {std::max<int64_t>(BoxLeft, 0), std::min<int64_t>(BoxLeft + Width, Target.Width),
            std::max<int64_t>(BoxTop, 0), std::min<int64_t>(BoxTop + Height, Target.Height)};
}

// Draws a colour glyph scaled to the em, its origin at (OriginX, OriginY), sampling the glyph
// slot's bitmap (as ColourBox left it) for every visible pixel.
void DrawColourDirect(const SizedFace& Face, const CachedGlyph& Box, int64_t OriginX, int64_t OriginY,
                      SpanTarget& Target) {
    const FT_Bitmap& bitmap = Face.Face->glyph->bitmap;
    const int64_t ppem = Face.Face->size->metrics.y_ppem;
    const int64_t boxLeft = OriginX + Box.Left, boxTop = OriginY + Box.Top;
    const Visible v = VisiblePart(boxLeft, boxTop, Box.Width, Box.Height, Target);
    for (int64_t y = v.Top; y < v.Bottom; ++y) {
        uint8_t* row = Target.Bitmap->ScanLine(static_cast<int32_t>(y));
        for (int64_t x = v.Left; x < v.Right; ++x) {
            const Bgra s = ScaledSample(bitmap, Face.Em, ppem, x - boxLeft, y - boxTop);
            if (s.A != 0) BlendColour(row + 4 * x, s);
        }
    }
}

// Box's scaled samples of the glyph slot's bitmap, every pixel of the box.
bool SampleColourBox(const SizedFace& Face, CachedGlyph& Box) {
    const FT_Bitmap& bitmap = Face.Face->glyph->bitmap;
    const int64_t ppem = Face.Face->size->metrics.y_ppem;
    Box.Pixels.resize(static_cast<size_t>(Box.Width * Box.Height * 4));
    uint8_t* p = Box.Pixels.data();
    for (int64_t y = 0; y < Box.Height; ++y) {
        for (int64_t x = 0; x < Box.Width; ++x, p += 4) {
            const Bgra s = ScaledSample(bitmap, Face.Em, ppem, x, y);
            p[0] = static_cast<uint8_t>(s.B), p[1] = static_cast<uint8_t>(s.G);
            p[2] = static_cast<uint8_t>(s.R), p[3] = static_cast<uint8_t>(s.A);
        }
    }
    Box.Empty = false;
    return true;
}

void DrawCachedColour(const CachedGlyph& Glyph, int64_t OriginX, int64_t OriginY, SpanTarget& Target) {
    const int64_t boxLeft = OriginX + Glyph.Left, boxTop = OriginY + Glyph.Top;
    const Visible v = VisiblePart(boxLeft, boxTop, Glyph.Width, Glyph.Height, Target);
    for (int64_t y = v.Top; y < v.Bottom; ++y) {
        uint8_t* row = Target.Bitmap->ScanLine(static_cast<int32_t>(y));
        const uint8_t* src = Glyph.Pixels.data() + 4 * ((y - boxTop) * Glyph.Width + (v.Left - boxLeft));
        for (int64_t x = v.Left; x < v.Right; ++x, src += 4) {
            if (src[3] != 0) BlendColour(row + 4 * x, Bgra{src[0], src[1], src[2], src[3]});
        }
    }
}

// ---- outlines -----------------------------------------------------------------------------

int64_t FloorDiv64(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
int64_t CeilDiv64(int64_t v) { return -FloorDiv64(-v); }

// A glyph box larger than this many pixels is drawn straight into the bitmap and never kept:
// only its visible rows are rasterised.
constexpr int64_t kMaxKeptGlyphPixels = int64_t{1} << 20;

// The glyph's outline, loaded, styled and moved so that its box's top-left corner is at
// (0, 0); its box relative to the origin in Box. False when there is nothing to draw.
bool LoadOutline(const SizedFace& Face, const FaceRef& Ref, uint32_t Glyph, CachedGlyph& Box) {
    if (FT_Load_Glyph(Face.Face, Glyph, kLoadFlags) != 0) return false;
    FT_GlyphSlot slot = Face.Face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return false;
    FT_Outline& outline = slot->outline;
    if (Ref.Embolden) {
        const FT_Pos strength = FT_MulFix(Face.Face->units_per_EM, Face.Face->size->metrics.y_scale) / 24;
        FT_Outline_EmboldenXY(&outline, strength, strength);
    }
    if (Ref.Transform) FT_Outline_Transform(&outline, &Ref.Matrix);
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    Box.Left = FloorDiv64(box.xMin);
    Box.Top = -CeilDiv64(box.yMax);
    Box.Width = CeilDiv64(box.xMax) - Box.Left;
    Box.Height = -FloorDiv64(box.yMin) - Box.Top;
    FT_Outline_Translate(&outline, -FloorDiv64(box.xMin) * 64, -CeilDiv64(box.yMax) * 64);
    return true;
}

// Draws the loaded outline (as LoadOutline left it) whose box's top-left corner is at bitmap
// pixel (GlyphLeft, GlyphTop). The rasteriser works in strips anchored at the glyph's own
// left edge, each clipped to its whole width, so a pixel's coverage never depends on where
// the bitmap cuts the glyph (clipping inside a strip can change edge pixels by one). Rows
// outside the bitmap are left out; rows do not influence each other.
void DrawOutlineDirect(FT_Library Library, FT_Outline& Outline, const CachedGlyph& Box, int64_t GlyphLeft,
                       int64_t GlyphTop, SpanTarget& Target) {
    const int64_t glyphRight = GlyphLeft + Box.Width;
    const Visible v = VisiblePart(GlyphLeft, GlyphTop, Box.Width, Box.Height, Target);
    if (v.Empty()) return;
    Target.Top = GlyphTop;
    Target.FirstRow = v.Top - GlyphTop;
    Target.LastRow = v.Bottom - GlyphTop;
    int64_t shifted = 0;  // how far the outline has been moved left
    for (int64_t strip = (v.Left - GlyphLeft) / kStripWidth;; ++strip) {
        const int64_t stripLeft = GlyphLeft + strip * kStripWidth;
        if (stripLeft >= v.Right) break;
        const int64_t stripWidth = std::min<int64_t>(kStripWidth, glyphRight - stripLeft);
        FT_Outline_Translate(&Outline, -(strip * kStripWidth - shifted) * 64, 0);
        shifted = strip * kStripWidth;
        Target.StripLeft = stripLeft;
        Target.First = std::max<int64_t>(v.Left - stripLeft, 0);
        Target.Last = std::min<int64_t>(v.Right - stripLeft, stripWidth);

        FT_Raster_Params params{};
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = DrawSpans;
        params.user = &Target;
        params.clip_box.xMin = 0;
        params.clip_box.xMax = static_cast<FT_Pos>(stripWidth);
        params.clip_box.yMin = -static_cast<FT_Pos>(Target.LastRow);
        params.clip_box.yMax = -static_cast<FT_Pos>(Target.FirstRow);
        FT_Outline_Render(Library, &Outline, &params);
    }
}

// The spans of a whole glyph box, gathered for keeping; Failed when there was no memory
// for them (FreeType's callback must not throw).
struct SpanCollector {
    CachedGlyph* Glyph = nullptr;
    bool Failed = false;
};

void CollectSpans(int Y, int Count, const FT_Span* Spans, void* User) {
    auto& c = *static_cast<SpanCollector*>(User);
    if (c.Failed) return;
    try {
        for (int i = 0; i < Count; ++i) {
            if (Spans[i].coverage == 0) continue;
            c.Glyph->Spans.push_back({-1 - Y, Spans[i].x, Spans[i].len, Spans[i].coverage});
        }
    } catch (...) {
        c.Failed = true;
    }
}

// The coverage spans of the loaded outline over its whole box, which is one strip wide at
// most: the same coverage the strips of DrawOutlineDirect give each pixel.
bool CollectOutline(FT_Library Library, FT_Outline& Outline, CachedGlyph& Box) {
    SpanCollector collector{&Box};
    FT_Raster_Params params{};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = CollectSpans;
    params.user = &collector;
    params.clip_box.xMin = 0;
    params.clip_box.xMax = static_cast<FT_Pos>(Box.Width);
    params.clip_box.yMin = -static_cast<FT_Pos>(Box.Height);
    params.clip_box.yMax = 0;
    if (FT_Outline_Render(Library, &Outline, &params) != 0 || collector.Failed) return false;
    Box.Spans.shrink_to_fit();
    Box.Empty = false;
    return true;
}

void DrawCachedOutline(const CachedGlyph& Glyph, int64_t OriginX, int64_t OriginY, SpanTarget& Target) {
    const int64_t glyphLeft = OriginX + Glyph.Left, glyphTop = OriginY + Glyph.Top;
    const Visible v = VisiblePart(glyphLeft, glyphTop, Glyph.Width, Glyph.Height, Target);
    if (v.Empty()) return;
    int64_t rowOf = -1;
    uint8_t* row = nullptr;
    for (const CoverageSpan& span : Glyph.Spans) {
        const int64_t y = glyphTop + span.Row;
        if (y < v.Top || y >= v.Bottom) continue;
        if (y != rowOf) row = Target.RowAt(rowOf = y);
        const int64_t x0 = std::max<int64_t>(glyphLeft + span.X, v.Left);
        const int64_t x1 = std::min<int64_t>(glyphLeft + span.X + span.Len, v.Right);
        if (x0 < x1) BlendSpan(row, x0, x1 - x0, Target, span.Coverage);
    }
}

GlyphKey KeyOf(const SizedFace& Face, const FaceRef& Ref, uint32_t Glyph) {
    GlyphKey key;
    key.File = Face.File;
    key.Index = Face.Index;
    key.Em = Face.Em;
    key.Glyph = Glyph;
    key.Embolden = Ref.Embolden;
    key.Transform = Ref.Transform;
    if (Ref.Transform) key.Matrix = Ref.Matrix;
    return key;
}

// Draws one glyph whose origin (on the baseline) is at bitmap pixel (OriginX, OriginY): from
// the thread's glyph cache when it has the glyph, else rasterised and kept there when it is
// small enough.
void DrawGlyph(FT_Library Library, GlyphCache& Cache, const SizedFace& Face, const FaceRef& Ref,
               uint32_t Glyph, int64_t OriginX, int64_t OriginY, SpanTarget& Target) {
    const bool colour = !FT_IS_SCALABLE(Face.Face);
    GlyphKey key = KeyOf(Face, Ref, Glyph);
    if (const CachedGlyph* kept = Cache.Find(key)) {
        if (kept->Empty) return;
        if (kept->Colour)
            DrawCachedColour(*kept, OriginX, OriginY, Target);
        else
            DrawCachedOutline(*kept, OriginX, OriginY, Target);
        return;
    }
    CachedGlyph glyph;
    const bool loaded = colour ? ColourBox(Face, Glyph, glyph) : LoadOutline(Face, Ref, Glyph, glyph);
    if (!loaded) {
        Cache.Keep(key, CachedGlyph{});
        return;
    }
    const bool small = glyph.Width * glyph.Height <= kMaxKeptGlyphPixels && glyph.Width <= kStripWidth;
    if (colour) {
        if (small && SampleColourBox(Face, glyph)) {
            DrawCachedColour(glyph, OriginX, OriginY, Target);
            Cache.Keep(key, std::move(glyph));
        } else {
            DrawColourDirect(Face, glyph, OriginX, OriginY, Target);
        }
        return;
    }
    FT_Outline& outline = Face.Face->glyph->outline;
    if (small && CollectOutline(Library, outline, glyph)) {
        DrawCachedOutline(glyph, OriginX, OriginY, Target);
        Cache.Keep(key, std::move(glyph));
        return;
    }
    DrawOutlineDirect(Library, outline, glyph, OriginX + glyph.Left, OriginY + glyph.Top, Target);
}

}  // namespace

namespace {

void DrawGlyphs(const TextLayout& Layout, int64_t X, int64_t Y, SpanTarget& target) {
    const int64_t baseline = Y + Layout.Ascent;
    ThreadEngine& engine = Engine();
    FT_Library library = engine.Library();
    for (const PlacedGlyph& g : Layout.Glyphs) {
        const LayoutFace& face = Layout.Faces[g.Face];
        DrawGlyph(library, engine.Glyphs(), *face.Sized, *face.Ref, g.Glyph, X + g.X + g.OffsetX,
                  baseline - g.OffsetY, target);
    }
}

}  // namespace

void Draw(const TextLayout& Layout, int64_t X, int64_t Y, TColor Rgb, TBitmap& Target) {
    if (Target.Empty() || Target.PixelFormat() != pf32bit || Layout.Glyphs.empty()) return;
    SpanTarget target;
    target.Bitmap = &Target;
    target.Width = Target.Width();
    target.Height = Target.Height();
    target.R = Rgb & 0xFF;
    target.G = (Rgb >> 8) & 0xFF;
    target.B = (Rgb >> 16) & 0xFF;
    DrawGlyphs(Layout, X, Y, target);
}

bool HasColourFace(const TextLayout& Layout) {
    for (const LayoutFace& face : Layout.Faces)
        if (!FT_IS_SCALABLE(face.Sized->Face)) return true;
    return false;
}

bool DrawGrey(const TextLayout& Layout, int64_t X, int64_t Y, TGreyPlane& Target) {
    if (HasColourFace(Layout)) return false;
    if (Target.Width() <= 0 || Target.Height() <= 0 || Layout.Glyphs.empty()) return true;
    SpanTarget target;
    target.Grey = &Target;
    target.Width = Target.Width();
    target.Height = Target.Height();
    DrawGlyphs(Layout, X, Y, target);
    return true;
}

}  // namespace fontengine
