// PngFormat: the PNG file format's vocabulary, shared by the encoder, the decoder and the
// command-line tool: chunk types, the signature, colour types, row filters and the filter
// setting, IHDR's layout and the Adam7 passes.
#pragma once

#include <cstdint>

namespace pngformat {

// A chunk type as the big-endian number of its four ASCII letters.
constexpr uint32_t ChunkType(const char (&Name)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(Name[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(Name[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(Name[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(Name[3]));
}

inline constexpr uint32_t kIHDR = ChunkType("IHDR");
inline constexpr uint32_t kPLTE = ChunkType("PLTE");
inline constexpr uint32_t kIDAT = ChunkType("IDAT");
inline constexpr uint32_t kIEND = ChunkType("IEND");
inline constexpr uint32_t kbKGD = ChunkType("bKGD");
inline constexpr uint32_t kcHRM = ChunkType("cHRM");
inline constexpr uint32_t kgAMA = ChunkType("gAMA");
inline constexpr uint32_t kgIFg = ChunkType("gIFg");
inline constexpr uint32_t kpHYs = ChunkType("pHYs");
inline constexpr uint32_t ksBIT = ChunkType("sBIT");
inline constexpr uint32_t ktEXt = ChunkType("tEXt");
inline constexpr uint32_t ktIME = ChunkType("tIME");
inline constexpr uint32_t ktRNS = ChunkType("tRNS");
inline constexpr uint32_t ktpNG = ChunkType("tpNG");
// The first four bytes of the private chunk.
inline constexpr uint32_t kPrivateMagic = ChunkType("KTZ3");

inline constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk: its data length and type (eight bytes), the data, its CRC-32 (four bytes). A
// length of 2^31 or more is not a valid length at all.
inline constexpr int64_t kChunkHeaderBytes = 8;
inline constexpr int64_t kChunkCrcBytes = 4;
inline constexpr int64_t kMaxChunkLength = 0x7FFFFFFF;

// One pass of the rows: first column, column step, first row, row step.
struct TPass {
    int32_t Column;
    int32_t ColumnStep;
    int32_t Row;
    int32_t RowStep;
};
inline constexpr TPass kAdam7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                    {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
inline constexpr TPass kPlain = {0, 1, 0, 1};

// Pixels (or rows) of a pass across Size; none when the pass starts at or beyond it.
constexpr int64_t PassCount(int64_t Size, int64_t First, int64_t Step) {
    return Size > First ? (Size - First + Step - 1) / Step : 0;
}

// The rows that progress is counted over: the height without interlace; with Adam7 the rows
// of every pass the height allows, whatever the width.
constexpr int64_t TotalPassRows(int64_t Height, bool Adam7) {
    if (!Adam7) return Height;
    int64_t rows = 0;
    for (const TPass& pass : kAdam7) rows += PassCount(Height, pass.Row, pass.RowStep);
    return rows;
}

// Colour types of IHDR: bit 1 palette, bit 2 colour, bit 4 alpha.
enum TColorType : uint8_t {
    ctGray = 0,
    ctRgb = 2,
    ctPalette = 3,
    ctGrayAlpha = 4,
    ctRgbAlpha = 6,
};
inline constexpr uint8_t kColorTypeAlphaBit = 4;

// The row filters, as the first byte of every filtered row holds them.
enum TRowFilter : uint8_t {
    rfNone = 0,
    rfSub = 1,
    rfUp = 2,
    rfAverage = 3,
    rfPaeth = 4,
};
inline constexpr int kRowFilterCount = 5;

// The alpha sample of an opaque pixel, also what a palette entry without tRNS has.
inline constexpr uint8_t kOpaque = 255;

// The encoder's filter setting: 0 picks a filter for every row; 1 to 5 write every row with
// one filter, None to Paeth (the filter plus one); values above 5 behave as None.
inline constexpr int32_t kFilterAdaptive = 0;
constexpr int32_t FilterSetting(TRowFilter Filter) { return int32_t{Filter} + 1; }
// The row filter of a setting other than adaptive.
constexpr TRowFilter SettingFilter(int32_t Setting) {
    return Setting > FilterSetting(rfNone) && Setting <= FilterSetting(rfPaeth)
               ? static_cast<TRowFilter>(Setting - 1)
               : rfNone;
}

// A 32-bit number in the file's byte order, big-endian.
constexpr uint32_t BigEndian32(const uint8_t* P) {
    return (static_cast<uint32_t>(P[0]) << 24) | (static_cast<uint32_t>(P[1]) << 16) |
           (static_cast<uint32_t>(P[2]) << 8) | static_cast<uint32_t>(P[3]);
}
inline void PutBigEndian32(uint8_t* P, uint32_t Value) {
    P[0] = static_cast<uint8_t>(Value >> 24);
    P[1] = static_cast<uint8_t>(Value >> 16);
    P[2] = static_cast<uint8_t>(Value >> 8);
    P[3] = static_cast<uint8_t>(Value);
}

// IHDR's data as it lies in the file: width and height big-endian, then five bytes.
struct TIhdr {
    uint8_t WidthBytes[4];
    uint8_t HeightBytes[4];
    uint8_t BitDepth;
    uint8_t ColorType;
    uint8_t Compression;
    uint8_t Filter;
    uint8_t Interlace;

    uint32_t Width() const { return BigEndian32(WidthBytes); }
    uint32_t Height() const { return BigEndian32(HeightBytes); }
};
static_assert(sizeof(TIhdr) == 13, "IHDR's data is 13 bytes in the file");

}  // namespace pngformat
