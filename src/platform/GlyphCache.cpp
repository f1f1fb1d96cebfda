// GlyphCache: a least-recently-used list of glyphs with an index on their keys.
#include "platform/GlyphCache.h"

#include <functional>

namespace fontengine {

// Must agree with GlyphKeyHash: the matrix counts in both only when Transform is set, so keys that
// compare equal also hash equally.
bool GlyphKey::operator==(const GlyphKey& Other) const {
    if (Index != Other.Index || Em != Other.Em || Glyph != Other.Glyph || Embolden != Other.Embolden ||
        Transform != Other.Transform || File != Other.File)
        return false;
    return !Transform || (Matrix.xx == Other.Matrix.xx && Matrix.xy == Other.Matrix.xy &&
                          Matrix.yx == Other.Matrix.yx && Matrix.yy == Other.Matrix.yy);
}

size_t GlyphKeyHash::operator()(const GlyphKey& Key) const {
    size_t h = std::hash<std::string>{}(Key.File);
    // The shifted copies of h make the result depend on the order of the values, so swapping two
    // matrix entries normally changes the hash.
    const auto mix = [&h](uint64_t V) {
        h ^= std::hash<uint64_t>{}(V) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    };
    mix(static_cast<uint64_t>(Key.Index));
    mix(static_cast<uint64_t>(Key.Em));
    mix(Key.Glyph);
    mix((Key.Embolden ? 1u : 0u) | (Key.Transform ? 2u : 0u));
    if (Key.Transform) {
        mix(static_cast<uint64_t>(Key.Matrix.xx));
        mix(static_cast<uint64_t>(Key.Matrix.xy));
        mix(static_cast<uint64_t>(Key.Matrix.yx));
        mix(static_cast<uint64_t>(Key.Matrix.yy));
    }
    return h;
}

size_t GlyphCache::EntryBytes(const GlyphKey& Key, const CachedGlyph& Glyph) {
    // The entry in the list, its node and index slot (two pointers each, about), the file name
    // twice (the list's key and the index's) and the glyph's own storage.
    constexpr size_t kOverhead = sizeof(Entry) + sizeof(GlyphKey) + 6 * sizeof(void*);
    // Capacities rather than sizes, since the memory reserved is what counts against the bound.
    return kOverhead + 2 * Key.File.capacity() + Glyph.Bytes();
}

const CachedGlyph* GlyphCache::Find(const GlyphKey& Key) {
    const auto it = index_.find(Key);
    if (it == index_.end()) return nullptr;
    // Splicing relinks the node without copying it, so the iterator in index_ and the glyph's
    // address stay valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->Glyph;
}

// Needs a non-empty list. The index entry goes first because last.Key lives in the node that
// pop_back destroys.
void GlyphCache::DropOldest() {
    Entry& last = entries_.back();
    bytes_ -= last.Bytes;
    index_.erase(last.Key);
    entries_.pop_back();
}

bool GlyphCache::Keep(const GlyphKey& Key, CachedGlyph&& Glyph) {
    // An old glyph under the same key goes first, even if the new one then proves too large to
    // keep.
    if (const auto it = index_.find(Key); it != index_.end()) {
        bytes_ -= it->second->Bytes;
        entries_.erase(it->second);
        index_.erase(it);
    }
    const size_t bytes = EntryBytes(Key, Glyph);
    // Must come before the loop: it ensures the loop ends by the time the list is empty. With a
    // bound of 1000, 900 in use and 300 to add, entries go until at most 700 remain.
    if (bytes > bound_) return false;
    while (bytes_ + bytes > bound_) DropOldest();
    entries_.push_front(Entry{Key, std::move(Glyph), bytes});
    try {
        index_.emplace(Key, entries_.begin());
    } catch (...) {
        // Undoes the insertion so that list and index still match; bytes_ has not been raised yet.
        entries_.pop_front();
        throw;
    }
    bytes_ += bytes;
    return true;
}

void GlyphCache::SetBound(size_t Bound) {
    bound_ = Bound;
    while (bytes_ > bound_) DropOldest();
}

}  // namespace fontengine
