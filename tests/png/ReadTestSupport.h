// Helpers of the PNG reading tests: a tiny chunk writer for hand-made files, a non-memory
// source stream, PNG files written by libpng in any format, and our decoded image turned
// into RGBA for comparison with the libpng oracle.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "png/KTZPNG.h"
#include "support/DecodeOutcome.h"
#include "support/PngMemoryWriter.h"

namespace readtest {

using Bytes = std::vector<uint8_t>;

// Writes the high byte first, the order PNG uses for its integers: 0x01020304 becomes 1, 2, 3, 4.
inline void PutLong(Bytes& Out, uint32_t V) {
    Out.push_back(static_cast<uint8_t>(V >> 24));
    Out.push_back(static_cast<uint8_t>(V >> 16));
    Out.push_back(static_cast<uint8_t>(V >> 8));
    Out.push_back(static_cast<uint8_t>(V));
}

inline void PutWord(Bytes& Out, uint16_t V) {
    Out.push_back(static_cast<uint8_t>(V >> 8));
    Out.push_back(static_cast<uint8_t>(V));
}

// The eight bytes at the start of a PNG file. PngBuilder copies them in its constructor, so
// whatever is added later comes after them.
inline const Bytes kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A PNG file built chunk by chunk. Length is the data size unless a test overrides it.
class PngBuilder {
public:
    PngBuilder() : bytes_(kSignature) {}

    PngBuilder& Chunk(const std::string& Type, const Bytes& Data) {
        return ChunkWithLength(Type, Data, static_cast<uint32_t>(Data.size()));
    }
    // Length is written as given, while the type, the data and the CRC follow the real content. A
    // test can thus announce a wrong length and still have a CRC that matches the bytes present.
    // The CRC covers type and data but not the length, as PNG defines it. The type is not checked
    // for having four characters.
    PngBuilder& ChunkWithLength(const std::string& Type, const Bytes& Data, uint32_t Length) {
        PutLong(bytes_, Length);
        Bytes crcInput(Type.begin(), Type.end());
        crcInput.insert(crcInput.end(), Data.begin(), Data.end());
        bytes_.insert(bytes_.end(), crcInput.begin(), crcInput.end());
        PutLong(bytes_, static_cast<uint32_t>(crc32(0, crcInput.data(), static_cast<uInt>(crcInput.size()))));
        return *this;
    }
    PngBuilder& Ihdr(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColorType,
                     uint8_t Compression = 0, uint8_t Filter = 0, uint8_t Interlace = 0) {
        Bytes d;
        PutLong(d, Width);
        PutLong(d, Height);
        // Five single bytes after two longs make the 13 bytes of an IHDR. The values are not
        // checked, so headers that PNG forbids can be built too.
        d.insert(d.end(), {Depth, ColorType, Compression, Filter, Interlace});
        return Chunk("IHDR", d);
    }
    // Expects data that is already a zlib stream, or deliberately broken data. Calling it several
    // times splits one stream over several chunks.
    PngBuilder& Idat(const Bytes& Compressed) { return Chunk("IDAT", Compressed); }
    PngBuilder& Iend() { return Chunk("IEND", {}); }
    // Appends the bytes as they are, without length, type or CRC, for example to put something
    // behind IEND.
    PngBuilder& Raw(const Bytes& More) {
        bytes_.insert(bytes_.end(), More.begin(), More.end());
        return *this;
    }
    // The reference is valid only while the builder lives; SimplePng returns by value and so
    // copies the bytes out.
    const Bytes& Get() const { return bytes_; }

private:
    Bytes bytes_;
};

inline Bytes Compress(const Bytes& Raw, int Level = 6) {
    // Worst-case size for this input. compress2 needs that much room up front and puts the real
    // size into the same variable, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(Raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, Raw.data(), static_cast<uLong>(Raw.size()), Level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Raw filtered rows of a plain image: every row filter type 0 followed by RowBytes bytes of
// the pattern.
inline Bytes PlainRows(uint32_t Rows, size_t RowBytes, uint8_t Seed = 1) {
    Bytes raw;
    for (uint32_t y = 0; y < Rows; ++y) {
        raw.push_back(0);
        // With the default seed, byte 2 of row 1 is 1 + 62 + 17 = 80. Neighbouring bytes and
        // neighbouring rows differ, so swapped columns or rows show up.
        for (size_t i = 0; i < RowBytes; ++i) raw.push_back(static_cast<uint8_t>(Seed + i * 31 + y * 17));
    }
    return raw;
}

// A small valid file: IHDR, the extra chunks, one IDAT of the given raw rows, IEND.
inline Bytes SimplePng(uint32_t W, uint32_t H, uint8_t Depth, uint8_t ColorType, const Bytes& RawRows,
                       const std::vector<std::pair<std::string, Bytes>>& Before = {}, uint8_t Interlace = 0) {
    PngBuilder b;
    b.Ihdr(W, H, Depth, ColorType, 0, 0, Interlace);
    // These chunks land between IHDR and IDAT, where for instance a PLTE has to be.
    for (const auto& [type, data] : Before) b.Chunk(type, data);
    return b.Idat(Compress(RawRows)).Iend().Get();
}

inline TMemoryStream StreamOf(const Bytes& Data) {
    TMemoryStream s;
    if (!Data.empty()) s.Write(Data.data(), static_cast<int64_t>(Data.size()));
    // Writing leaves the position at the end, so without this step a reader would start behind the
    // data.
    s.SetPosition(0);
    return s;
}

// A source read through the decoder's buffer, as a file is.
using decodeoutcome::ByteSource;

// ---- files written by libpng -----------------------------------------------------------------

struct LibpngImage {
    uint32_t Width = 0;
    uint32_t Height = 0;
    int BitDepth = 8;
    int ColorType = PNG_COLOR_TYPE_RGB;
    int Interlace = PNG_INTERLACE_NONE;
    // Needs Height rows, each long enough for Width pixels, as libpng reads through bare pointers
    // to them.
    std::vector<Bytes> Rows;         // samples as stored, top to bottom
    std::vector<png_color> Palette;  // for colour type 3
    Bytes TransAlpha;                // palette tRNS
    bool HasTransColor = false;
    png_color_16 TransColor{};
    bool HasBackground = false;
    png_color_16 Background{};
    bool HasSBit = false;
    png_color_8 SBit{};
    uint32_t Gamma = 0;  // x 100,000; 0 none
    bool HasPhys = false;
    uint32_t PhysX = 0, PhysY = 0;
    int PhysUnit = 0;
    bool HasTime = false;
    png_time Time{};
    std::vector<std::pair<std::string, std::string>> Texts;
};

inline int Channels(int ColorType) {
    switch (ColorType) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        // Palette images have one sample per pixel, the index.
        default: return 1;
    }
}

// Seeded sample rows for an image of the given format (palette indices below PaletteSize).
inline std::vector<Bytes> PatternRows(uint32_t W, uint32_t H, int Depth, int ColorType, int PaletteSize,
                                      uint32_t Seed) {
    // Rounds the bits up to whole bytes: 10 grey pixels of 1 bit need (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (size_t{W} * static_cast<size_t>(Depth * Channels(ColorType)) + 7) / 8;
    std::vector<Bytes> rows(H, Bytes(rowBytes));
    uint32_t state = Seed * 2654435761u + 1;
    for (uint32_t y = 0; y < H; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) {
            state = state * 1103515245u + 12345u;
            // Takes higher bits of the state, as the low bits of such a generator repeat after few
            // steps. The same seed gives the same rows on each run.
            rows[y][i] = static_cast<uint8_t>(state >> 16);
        }
        if (ColorType == PNG_COLOR_TYPE_PALETTE && PaletteSize > 0) {
            // Keep every index inside the palette.
            const int perByte = 8 / Depth;
            for (uint32_t x = 0; x < W; ++x) {
                const size_t byte = x / static_cast<uint32_t>(perByte);
                // The leftmost pixel sits in the highest bits. At depth 4, pixel 2 is in byte 1
                // with shift 4 and pixel 3 in the same byte with shift 0.
                const int shift = 8 - Depth * (1 + static_cast<int>(x % static_cast<uint32_t>(perByte)));
                const int mask = (1 << Depth) - 1;
                int v = (rows[y][byte] >> shift) & mask;
                // With a palette of 3 colours at depth 2, index 3 becomes 0.
                v %= PaletteSize;
                rows[y][byte] = static_cast<uint8_t>((rows[y][byte] & ~(mask << shift)) | (v << shift));
            }
        }
    }
    return rows;
}

inline Bytes WriteWithLibpng(const LibpngImage& Image, int Compression = 6) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    // libpng reports errors by jumping back to this point, so it has to be set up before the calls
    // that can fail. The jump ends as an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    testsupport::WritePngToMemory(png, out);
    png_set_compression_level(png, Compression);
    png_set_IHDR(png, info, Image.Width, Image.Height, Image.BitDepth, Image.ColorType, Image.Interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!Image.Palette.empty())
        png_set_PLTE(png, info, Image.Palette.data(), static_cast<int>(Image.Palette.size()));
    if (!Image.TransAlpha.empty() || Image.HasTransColor) {
        png_color_16 tc = Image.TransColor;
        // One call serves both forms: alpha values per palette entry, or a single transparent
        // colour for the other types.
        png_set_tRNS(png, info, Image.TransAlpha.empty() ? nullptr : Image.TransAlpha.data(),
                     static_cast<int>(Image.TransAlpha.size()), Image.HasTransColor ? &tc : nullptr);
    }
    if (Image.HasBackground) {
        png_color_16 bg = Image.Background;
        png_set_bKGD(png, info, &bg);
    }
    if (Image.HasSBit) {
        png_color_8 sb = Image.SBit;
        png_set_sBIT(png, info, &sb);
    }
    if (Image.Gamma) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(Image.Gamma));
    if (Image.HasPhys) png_set_pHYs(png, info, Image.PhysX, Image.PhysY, Image.PhysUnit);
    if (Image.HasTime) {
        png_time t = Image.Time;
        png_set_tIME(png, info, &t);
    }
    std::vector<png_text> texts;
    // Bound by reference, because the entries point into the strings of Image; copies would be
    // gone after each turn of the loop.
    for (const auto& [key, text] : Image.Texts) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key.c_str());
        t.text = const_cast<char*>(text.c_str());
        t.text_length = text.size();
        texts.push_back(t);
    }
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    std::vector<png_bytep> rows;
    for (const Bytes& r : Image.Rows) rows.push_back(const_cast<png_bytep>(r.data()));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- our image as RGBA -----------------------------------------------------------------------

// The colour of pixel (X, Y) of a bitmap as red, green, blue (through its palette for the
// palette formats).
inline void BitmapRgb(TBitmap& Bitmap, int32_t X, int32_t Y, uint8_t Rgb[3]) {
    const uint8_t* row = Bitmap.ScanLine(Y);
    // Set by the palette formats only. The 16-bit and the default case return before the lookup
    // below.
    int index = -1;
    switch (Bitmap.PixelFormat()) {
        case pf1bit: index = (row[X >> 3] >> (7 - (X & 7))) & 1; break;
        case pf4bit: index = (X & 1) ? (row[X >> 1] & 0x0F) : (row[X >> 1] >> 4); break;
        case pf8bit: index = row[X]; break;
        case pf16bit: {
            const unsigned w = row[2 * X] | (row[2 * X + 1] << 8);
            // The 5-6-5 fields are moved to the top of their bytes and the low bits stay 0, so
            // full red is 248 and full green 252, not 255.
            Rgb[0] = static_cast<uint8_t>((w >> 11) << 3);
            Rgb[1] = static_cast<uint8_t>(((w >> 5) & 63) << 2);
            Rgb[2] = static_cast<uint8_t>((w & 31) << 3);
            return;
        }
        default:
            // Bytes lie as blue, green, red. Each format not named above is read this way, three
            // bytes per pixel.
            Rgb[0] = row[3 * X + 2];
            Rgb[1] = row[3 * X + 1];
            Rgb[2] = row[3 * X];
            return;
    }
    PALETTEENTRY e{};
    GetPaletteEntries(Bitmap.Palette(), static_cast<uint32_t>(index), 1, &e);
    Rgb[0] = e.peRed;
    Rgb[1] = e.peGreen;
    Rgb[2] = e.peBlue;
}

inline int PaletteIndexAt(TBitmap& Bitmap, int32_t X, int32_t Y) {
    const uint8_t* row = Bitmap.ScanLine(Y);
    switch (Bitmap.PixelFormat()) {
        case pf1bit: return (row[X >> 3] >> (7 - (X & 7))) & 1;
        case pf4bit: return (X & 1) ? (row[X >> 1] & 0x0F) : (row[X >> 1] >> 4);
        // Means an index only for pf8bit; other formats also end here and give a bare byte of the
        // row.
        default: return row[X];
    }
}

inline TColor ColorAt(TBitmap& Bitmap, int32_t X, int32_t Y) {
    uint8_t rgb[3];
    BitmapRgb(Bitmap, X, Y, rgb);
    // Red is in the lowest byte: red 1, green 2, blue 3 give 0x030201.
    return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
}

}  // namespace readtest
