// LibPngOracle: decodes PNG bytes with libpng, an implementation independent of ours, so
// that tests can compare what our codec writes or reads against it. Also splits a PNG into
// its chunks without interpreting them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// 8-bit RGBA after full expansion: palette and tRNS to RGBA, grey to RGB, 16-bit samples
// to their high byte, missing alpha as 255. Rows top to bottom, Width * 4 bytes each.
struct PngRgba {
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Pixels;
    const uint8_t* Pixel(uint32_t X, uint32_t Y) const { return Pixels.data() + (size_t{Y} * Width + X) * 4; }
};

struct PngColor16 {
    uint8_t Index = 0;
    uint16_t Red = 0;
    uint16_t Green = 0;
    uint16_t Blue = 0;
    uint16_t Gray = 0;
};

struct PngTime {
    uint16_t Year = 0;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Minute = 0;
    uint8_t Second = 0;
};

// The samples as stored (after de-interlacing, no other transform) and the header and
// ancillary values libpng reports.
struct PngRaw {
    uint32_t Width = 0;
    uint32_t Height = 0;
    int BitDepth = 0;
    int ColorType = 0;
    int Interlace = 0;
    int Channels = 0;
    size_t RowBytes = 0;
    std::vector<std::vector<uint8_t>> Rows;

    std::vector<std::vector<uint8_t>> Palette;  // red, green, blue per entry
    std::vector<uint8_t> TransAlpha;            // palette tRNS alphas
    bool HasTransColor = false;                 // grey / truecolour tRNS
    PngColor16 TransColor;
    bool HasGamma = false;
    uint32_t Gamma = 0;  // gAMA as stored (x 100,000)
    bool HasPhys = false;
    uint32_t PhysX = 0;
    uint32_t PhysY = 0;
    int PhysUnit = 0;
    bool HasSBit = false;
    uint8_t SBitRed = 0, SBitGreen = 0, SBitBlue = 0, SBitGray = 0, SBitAlpha = 0;
    bool HasBackground = false;
    PngColor16 Background;
    bool HasTime = false;
    PngTime Time;
    std::vector<std::pair<std::string, std::string>> Texts;  // keyword, text
    std::vector<std::string> Warnings;

    // Sample s (0-based, in stored order) of pixel X in row Y, for any bit depth.
    uint32_t Sample(uint32_t X, uint32_t Y, int S = 0) const;
};

// Each returns false with a message in Error when libpng refuses the data.
bool DecodePngRgba(const uint8_t* Data, size_t Size, PngRgba& Out, std::string& Error);
bool DecodePngRaw(const uint8_t* Data, size_t Size, PngRaw& Out, std::string& Error);
inline bool DecodePngRgba(const std::vector<uint8_t>& Png, PngRgba& Out, std::string& Error) {
    return DecodePngRgba(Png.data(), Png.size(), Out, Error);
}
inline bool DecodePngRaw(const std::vector<uint8_t>& Png, PngRaw& Out, std::string& Error) {
    return DecodePngRaw(Png.data(), Png.size(), Out, Error);
}

// One chunk of a PNG file as framed: type, data and the stored CRC.
struct PngChunk {
    std::string Type;
    std::vector<uint8_t> Data;
    uint32_t Crc = 0;
};

// The chunks after the 8-byte signature, in file order; stops at a truncated chunk.
// False when the signature is wrong.
bool SplitPngChunks(const std::vector<uint8_t>& Png, std::vector<PngChunk>& Chunks);

}  // namespace testsupport
