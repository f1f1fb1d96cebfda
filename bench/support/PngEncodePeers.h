// Encoding peers for the PNG encoder benchmark: libpng, libspng, lodepng and zlib alone,
// each writing 8-bit RGBA rows into memory at the same settings as the system's save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchpeers {

// Rows are Width * 4 bytes of red, green, blue, alpha, top to bottom. Level is zlib's;
// Adaptive asks the peer for its own per-row filter choice instead of filter None.
std::vector<uint8_t> EncodeLibPng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height, int Level,
                                  bool Adaptive);
std::vector<uint8_t> EncodeSpng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height, int Level);
std::vector<uint8_t> EncodeLodePng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height);

// The rows as the PNG image data holds them without filtering: a 0 byte before each row.
std::vector<uint8_t> UnfilteredRows(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height);
// zlib's deflate over Data at Level (method 8, window 15, memory level 8), given Piece bytes
// at a time (one row, say).
std::vector<uint8_t> DeflateAlone(const std::vector<uint8_t>& Data, int Level, size_t Piece);

}  // namespace benchpeers
