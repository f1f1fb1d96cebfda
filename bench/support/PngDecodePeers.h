// Decoding peers for the PNG decoder benchmark: libpng, libspng, stb_image and lodepng, each
// decoding from memory to 8-bit RGBA through its own RGBA path, as their users call them;
// zlib's inflate alone over a file's image data with its checksum on, as zlib comes (the
// limit); the RGBA that our decoder's bitmaps stand for, to check that all agree before any
// of them is timed; and the test images, written with libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class TKTZPNG;

namespace benchpeers {

// 8-bit RGBA, rows top to bottom, Width * 4 bytes each, in storage from malloc (the peers
// that allocate their own hand it over as it is; the others get it unpainted).
struct TRgba {
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> Pixels{nullptr, std::free};
    size_t Size() const { return size_t{Width} * Height * 4; }
};

// Each returns false when the peer refuses the file.
bool DecodeLibPng(const std::vector<uint8_t>& Png, TRgba& Out);
bool DecodeSpng(const std::vector<uint8_t>& Png, TRgba& Out);
bool DecodeStb(const std::vector<uint8_t>& Png, TRgba& Out);
bool DecodeLodePng(const std::vector<uint8_t>& Png, TRgba& Out);

// Where our decoded picture differs from Reference (libpng's RGBA of the same file), or "".
// Colour bytes must be equal; alpha comes from the alpha bitmap (255 - its byte), or where the
// picture has a transparent colour instead, every transparent pixel of Reference must carry
// that colour (or palette index).
std::string CompareOurs(TKTZPNG& Ours, const TRgba& Reference);

// The concatenated IDAT data of a file, and the size of its inflated image data.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& Png);
size_t InflatedSize(const std::vector<uint8_t>& Png);
// zlib's inflate with its Adler-32 check over Data into Out (sized by the caller); the bytes
// produced, or 0 when the stream or its checksum is bad.
size_t InflateAlone(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Out);
// The same into Size bytes of a new anonymous mapping for the call, unmapped after it: every
// page is fresh and the system has to supply it, as for a new image when nothing is reused.
size_t InflateFresh(const std::vector<uint8_t>& Data, size_t Size);

// A Width x Height image of 8-bit samples (3 or 4 channels) written by libpng at Level with
// its own adaptive filters; the pixels are smooth gradients with some seeded noise.
std::vector<uint8_t> WriteTestImage(uint32_t Width, uint32_t Height, int Channels, int Level);
// The RGBA picture written by libpng at Level with its own adaptive filters, as RGBA.
std::vector<uint8_t> WriteRgba(const TRgba& Picture, int Level);

}  // namespace benchpeers
