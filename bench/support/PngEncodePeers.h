// Encoding peers for the PNG encoder benchmark: libpng, libspng, lodepng and zlib alone,
// each writing 8-bit RGBA rows into memory at the same settings as the system's save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace benchpeers {

// A file (or zlib stream) in the memory its encoder wrote it to, freed with it: no contender
// is timed for a copy of its output that the others do not make.
struct TEncoded {
    std::shared_ptr<const void> Owner;
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(Data, Data + Size); }
};

// Keeps a byte container (anything with data() and size()) as the output it holds.
template <class T>
TEncoded Keep(T&& Container) {
    auto owner = std::make_shared<std::decay_t<T>>(std::forward<T>(Container));
    TEncoded out;
    out.Data = owner->data();
    out.Size = owner->size();
    out.Owner = std::move(owner);
    return out;
}

// Rows are Width * 4 bytes of red, green, blue, alpha, top to bottom. Level is zlib's;
// Adaptive asks the peer for its own per-row filter choice instead of filter None.
// Each writes where its users get the file: libpng through a write function appending to a
// vector that grows as the bytes arrive, libspng into its own buffer, lodepng into the
// vector of its interface.
TEncoded EncodeLibPng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height, int Level,
                      bool Adaptive);
TEncoded EncodeSpng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height, int Level);
TEncoded EncodeLodePng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height);

// The rows as the PNG image data holds them without filtering: a 0 byte before each row.
std::vector<uint8_t> UnfilteredRows(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height);
// zlib's deflate over Data at Level (method 8, window 15, memory level 8), given Piece bytes
// at a time (one row, say), its output going straight into memory that grows as it arrives.
TEncoded DeflateAlone(const std::vector<uint8_t>& Data, int Level, size_t Piece);

}  // namespace benchpeers
