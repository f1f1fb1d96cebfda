// GlyphCache: rasterised glyphs kept for reuse, per face, em, glyph and synthetic style, within
// a bound in bytes; the least recently used go first. One cache per thread (see FontCache.h):
// no locking.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace fontengine {

// Each thread's cache holds at most this many bytes of glyphs and their bookkeeping.
constexpr size_t kGlyphCacheBytes = size_t{4} << 20;

// Everything a glyph's pixels depend on: the face (its file and index in it), the em, the
// glyph and the synthetic style (emboldening, a slant or other transform). The hinting and
// the colour mode are the face's own and the program's one choice each.
struct GlyphKey {
    std::string File;
    int Index = 0;
    int64_t Em = 0;
    uint32_t Glyph = 0;
    bool Embolden = false;
    bool Transform = false;
    FT_Matrix Matrix{0x10000, 0, 0, 0x10000};  // compared only with Transform

    bool operator==(const GlyphKey& Other) const;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& Key) const;
};

// One coverage span of an outline glyph: Len pixels from column X of row Row, both counted
// from the glyph box's top-left corner.
struct CoverageSpan {
    int32_t Row = 0;
    int32_t X = 0;
    uint16_t Len = 0;
    uint8_t Coverage = 0;
};

// A glyph as drawn: its box relative to the glyph's origin (on the baseline) and either the
// coverage spans of an outline or the premultiplied BGRA pixels of a colour glyph scaled to
// the em. An empty one draws nothing.
struct CachedGlyph {
    bool Empty = true;
    bool Colour = false;
    int64_t Left = 0;  // box column of the origin's column 0, from the origin
    int64_t Top = 0;   // box row 0, from the origin's row
    int64_t Width = 0;
    int64_t Height = 0;
    std::vector<CoverageSpan> Spans;
    std::vector<uint8_t> Pixels;  // colour: Width x Height, 4 bytes each

    size_t Bytes() const { return Spans.capacity() * sizeof(CoverageSpan) + Pixels.capacity(); }
};

class GlyphCache {
public:
    explicit GlyphCache(size_t Bound = kGlyphCacheBytes) : bound_(Bound) {}

    // The glyph kept under Key, now the most recently used; nullptr when there is none. Valid
    // until the next Keep or SetBound.
    const CachedGlyph* Find(const GlyphKey& Key);
    // Keeps Glyph under Key, dropping the least recently used until it fits; a glyph larger
    // than the whole bound is not kept. Returns whether it was.
    bool Keep(const GlyphKey& Key, CachedGlyph&& Glyph);

    size_t Bytes() const { return bytes_; }
    size_t Bound() const { return bound_; }
    size_t Count() const { return index_.size(); }
    // A new bound, dropping what no longer fits (0 keeps nothing).
    void SetBound(size_t Bound);

private:
    struct Entry {
        GlyphKey Key;
        CachedGlyph Glyph;
        size_t Bytes = 0;
    };
    static size_t EntryBytes(const GlyphKey& Key, const CachedGlyph& Glyph);
    void DropOldest();

    size_t bound_;
    size_t bytes_ = 0;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<GlyphKey, std::list<Entry>::iterator, GlyphKeyHash> index_;
};

}  // namespace fontengine
