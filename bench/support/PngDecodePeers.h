// Decoding peers for the PNG decoder benchmark: libpng, libspng, stb_image, lodepng and
// zlib's inflate alone over a file's image data, each decoding from memory into its own
// native layout. Also writes the test images with libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchpeers {

// Each returns the number of bytes produced (0 when the peer refuses the file).
size_t DecodeLibPng(const std::vector<uint8_t>& Png);
size_t DecodeSpng(const std::vector<uint8_t>& Png);
size_t DecodeStb(const std::vector<uint8_t>& Png);
size_t DecodeLodePng(const std::vector<uint8_t>& Png);

// The concatenated IDAT data of a file, and the size of its inflated image data.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& Png);
size_t InflatedSize(const std::vector<uint8_t>& Png);
// zlib's inflate over Data into Out (sized by the caller); the bytes produced.
size_t InflateAlone(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Out);

// A Width x Height image of 8-bit samples (3 or 4 channels) written by libpng at Level with
// its own adaptive filters; the pixels are smooth gradients with some seeded noise.
std::vector<uint8_t> WriteTestImage(uint32_t Width, uint32_t Height, int Channels, int Level);

}  // namespace benchpeers
