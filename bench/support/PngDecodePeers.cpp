// PngDecodePeers: the decoding peers of bench_png_decode, each from memory to 8-bit RGBA.
#include "support/PngDecodePeers.h"

#include <lodepng.h>
#include <png.h>
#include <spng.h>
#include <sys/mman.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "png/KTZPNG.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "support/PngMemoryWriter.h"

namespace benchpeers {

namespace {

// Assembles four bytes, most significant first, as PNG stores its integers: 00 00 01 02 gives 258.
// Each high byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted
// by 24 would not fit a signed int.
uint32_t Long(const uint8_t* P) {
    return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

// The read position libpng's callback carries between calls. Pos never exceeds Size, so Size - Pos
// is the number of bytes left and cannot wrap.
struct MemoryReader {
    const uint8_t* Data;
    size_t Size;
    size_t Pos;
};

// Width and Height are set first because Size() multiplies them. The storage must come from
// malloc, since Pixels releases it with std::free.
void Allocate(TRgba& Out, uint32_t Width, uint32_t Height) {
    Out.Width = Width;
    Out.Height = Height;
    Out.Pixels.reset(static_cast<uint8_t*>(std::malloc(Out.Size())));
    if (!Out.Pixels) throw std::bad_alloc();
}

// The colour index of pixel X in a row of a 1-, 4- or 8-bit bitmap.
int PaletteIndex(const uint8_t* Row, TPixelFormat Format, int32_t X) {
    switch (Format) {
        // The leftmost pixel is in the top bit: X = 10 reads byte 1 and shifts it right by 5.
        case pf1bit: return (Row[X >> 3] >> (7 - (X & 7))) & 1;
        // Two pixels share a byte, the even one in the high half: X = 4 and X = 5 both read byte
        // 2, first its upper and then its lower four bits.
        case pf4bit: return (X & 1) ? (Row[X >> 1] & 0x0F) : (Row[X >> 1] >> 4);
        default: return Row[X];
    }
}

}  // namespace

bool DecodeLibPng(const std::vector<uint8_t>& Png, TRgba& Out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{Png.data(), Png.size(), 0};
    std::vector<png_bytep> rows;
    // setjmp returns 0 on the first pass; an error raised later inside libpng jumps back here with
    // a nonzero value, so every refusal in the steps below ends in this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
        auto* r = static_cast<MemoryReader*>(png_get_io_ptr(p));
        // png_error does not return, so the copy below runs only when n bytes are really left.
        if (n > r->Size - r->Pos) png_error(p, "read past the end");
        std::memcpy(out, r->Data + r->Pos, n);
        r->Pos += n;
    });
    png_read_info(png, info);
    // The transforms bring every colour type to four bytes a pixel, the layout the row pointers
    // below assume: palettes, low-depth greys and tRNS are expanded, 16-bit samples cut to 8, grey
    // spread over RGB, and an opaque alpha added where the file has none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transforms to info; it has to follow all the png_set calls and precede the
    // reading of rows.
    png_read_update_info(png, info);
    Allocate(Out, png_get_image_width(png, info), png_get_image_height(png, info));
    rows.resize(Out.Height);
    // The offset is computed in size_t: row 30000 of a picture 40000 wide starts at byte
    // 4,800,000,000, beyond 32 bits.
    for (uint32_t y = 0; y < Out.Height; ++y) rows[y] = Out.Pixels.get() + size_t{y} * Out.Width * 4;
    png_read_image(png, rows.data());
    // Reads the chunks after the pixels up to IEND, so a file cut off there is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool DecodeSpng(const std::vector<uint8_t>& Png, TRgba& Out) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, Png.data(), Png.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    // A call returning 0 has succeeded. The size is asked for only once the header has been read.
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        Allocate(Out, ihdr.width, ihdr.height);
        // The decoder is told it may write size bytes, so that must match what Allocate reserved.
        // SPNG_DECODE_TRNS turns tRNS into alpha, as png_set_expand does for libpng.
        ok = size == Out.Size() &&
             spng_decode_image(ctx, Out.Pixels.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

bool DecodeStb(const std::vector<uint8_t>& Png, TRgba& Out) {
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA whatever the file holds; n receives the file's own channel count
    // and is not used further.
    stbi_uc* pixels = stbi_load_from_memory(Png.data(), static_cast<int>(Png.size()), &w, &h, &n, 4);
    if (!pixels) return false;
    Out.Width = static_cast<uint32_t>(w);
    Out.Height = static_cast<uint32_t>(h);
    Out.Pixels.reset(pixels);  // stb_image allocates with malloc
    return true;
}

bool DecodeLodePng(const std::vector<uint8_t>& Png, TRgba& Out) {
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    if (lodepng_decode32(&pixels, &w, &h, Png.data(), Png.size()) != 0) {
        // pixels starts as null, so this is also right when lodepng failed before allocating.
        std::free(pixels);
        return false;
    }
    Out.Width = w;
    Out.Height = h;
    Out.Pixels.reset(pixels);
    return true;
}

// Brings each of our pixels to RGB, through the palette or from the 24-bit row, compares it with
// Reference, then checks transparency in one of three ways: alpha bitmap, transparent colour, or
// none. It stops at the first mismatch in row order and names that pixel.
std::string CompareOurs(TKTZPNG& Ours, const TRgba& Reference) {
    TBitmap& image = Ours.Bitmap();
    if (static_cast<uint32_t>(image.Width()) != Reference.Width ||
        static_cast<uint32_t>(image.Height()) != Reference.Height)
        return "size differs";
    const TPixelFormat format = image.PixelFormat();
    const bool indexed = format == pf1bit || format == pf4bit || format == pf8bit;
    // An alpha bitmap takes precedence over a transparent colour; -1 means that no colour is set.
    const bool keyed = !Ours.AlphaChannel && Ours.TransparentColor != -1;
    // Always 256 zeroed entries for an indexed format, so any index a byte can hold stays in
    // range, even if the palette fills fewer.
    std::vector<PALETTEENTRY> palette(indexed ? 256 : 0);
    if (indexed) GetPaletteEntries(image.Palette(), 0, 256, palette.data());
    for (uint32_t y = 0; y < Reference.Height; ++y) {
        const uint8_t* row = image.ScanLine(static_cast<int32_t>(y));
        const uint8_t* mask =
            Ours.AlphaChannel ? Ours.AlphaBitmap().ScanLine(static_cast<int32_t>(y)) : nullptr;
        for (uint32_t x = 0; x < Reference.Width; ++x) {
            const uint8_t* want = Reference.Pixels.get() + (size_t{y} * Reference.Width + x) * 4;
            uint8_t rgb[3];
            // Stays -1 for 24-bit pixels, which no palette index key can equal.
            int index = -1;
            if (indexed) {
                index = PaletteIndex(row, format, static_cast<int32_t>(x));
                const PALETTEENTRY& e = palette[static_cast<size_t>(index)];
                rgb[0] = e.peRed, rgb[1] = e.peGreen, rgb[2] = e.peBlue;
            } else if (format == pf24bit) {
                // 24-bit rows hold blue, green, red, so the bytes are taken in reverse.
                rgb[0] = row[3 * x + 2], rgb[1] = row[3 * x + 1], rgb[2] = row[3 * x];
            } else {
                return "pixel format not compared";
            }
            bool same = rgb[0] == want[0] && rgb[1] == want[1] && rgb[2] == want[2];
            if (mask != nullptr) {
                same = same && 255 - mask[x] == want[3];
            } else if (keyed) {
                // Bit 24 set: the key is a palette index; otherwise a colour, red lowest.
                const int32_t key = Ours.TransparentColor;
                const bool byIndex = (key & 0x01000000) != 0;
                // A key of 0x01000005 matches palette index 5; a key of 0x000000FF matches pure
                // red, whose bytes 255, 0, 0 pack to 255.
                const bool isKey = byIndex ? index == (key & 0xFF)
                                           : (rgb[0] | (rgb[1] << 8) | (rgb[2] << 16)) == (key & 0xFFFFFF);
                if (want[3] == 0) same = same && isKey;
                // An index key is checked both ways: a pixel that Reference does not show as fully
                // transparent must not use the key's index. For a colour key only the transparent
                // pixels are checked.
                if (byIndex && want[3] != 0) same = same && !isKey;
            } else {
                same = same && want[3] == 255;
            }
            if (!same) return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
        }
    }
    return "";
}

std::vector<uint8_t> ImageData(const std::vector<uint8_t>& Png) {
    std::vector<uint8_t> data;
    // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
    // CRC. IHDR with 13 data bytes thus puts the next chunk at 8 + 12 + 13 = 33.
    for (size_t pos = 8; pos + 12 <= Png.size();) {
        const uint32_t length = Long(&Png[pos]);
        // Compared by subtraction, which the loop condition keeps from wrapping; a chunk claiming
        // more data than remains ends the walk, keeping what was gathered before it.
        if (length > Png.size() - pos - 12) break;
        if (std::memcmp(&Png[pos + 4], "IDAT", 4) == 0)
            data.insert(data.end(), Png.begin() + long(pos + 8), Png.begin() + long(pos + 8 + length));
        pos += 12 + length;
    }
    return data;
}

size_t InflatedSize(const std::vector<uint8_t>& Png) {
    std::vector<uint8_t> out(size_t{1} << 20);
    const std::vector<uint8_t> data = ImageData(Png);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    size_t total = 0;
    int r = Z_OK;
    // Only the count matters, so each pass overwrites the same 1 MiB: 2.5 MiB of data adds 1, 1
    // and 0.5 MiB. The loop leaves at the stream's end or at any error, including input that runs
    // out.
    while (r == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    return total;
}

namespace {

size_t InflateInto(const std::vector<uint8_t>& Data, uint8_t* Out, size_t Size) {
    z_stream z{};
    inflateInit(&z);  // zlib's defaults: the Adler-32 of the data is computed and checked
    z.next_in = const_cast<Bytef*>(Data.data());
    z.avail_in = static_cast<uInt>(Data.size());
    z.next_out = Out;
    z.avail_out = static_cast<uInt>(Size);
    // The whole stream must fit in this one call. An output that is too small does not reach
    // Z_STREAM_END and gives 0, just as a bad stream does.
    const int r = inflate(&z, Z_FINISH);
    const size_t produced = Size - z.avail_out;
    inflateEnd(&z);
    return r == Z_STREAM_END ? produced : 0;
}

}  // namespace

size_t InflateAlone(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Out) {
    return InflateInto(Data, Out.data(), Out.size());
}

size_t InflateFresh(const std::vector<uint8_t>& Data, size_t Size) {
    // Not malloc: the benchmarks keep freed blocks for reuse (support/TakeTurns.h).
    const size_t bytes = Size > 0 ? Size : 1;
    void* out = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (out == MAP_FAILED) throw std::bad_alloc();
    const size_t produced = InflateInto(Data, static_cast<uint8_t*>(out), Size);
    munmap(out, bytes);
    return produced;
}

namespace {

// Rows of 8-bit RGB or RGBA written by libpng at Level with its default filters.
std::vector<uint8_t> WriteRows(uint32_t Width, uint32_t Height, int Channels, int Level,
                               std::vector<png_bytep>& Rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    testsupport::WritePngToMemory(png, out);
    png_set_compression_level(png, Level);
    png_set_IHDR(png, info, Width, Height, 8, Channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng keeps only the pointers, so the rows must stay alive until png_write_png returns.
    png_set_rows(png, info, Rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::vector<uint8_t> WriteTestImage(uint32_t Width, uint32_t Height, int Channels, int Level) {
    std::vector<std::vector<uint8_t>> rows(
        Height, std::vector<uint8_t>(size_t(Width) * static_cast<size_t>(Channels)));
    uint32_t state = 12345;
    for (uint32_t y = 0; y < Height; ++y) {
        for (uint32_t x = 0; x < Width; ++x) {
            // The fixed starting state makes the image the same on every run.
            state = state * 1103515245u + 12345u;
            // Four bits of the state give noise from -8 to 7. The first pixel gets 4, so its red
            // is 4, its green -4 stored as 252, and its blue 2.
            const int noise = static_cast<int>((state >> 16) & 15) - 8;
            uint8_t* p = &rows[y][size_t(x) * static_cast<size_t>(Channels)];
            p[0] = static_cast<uint8_t>(static_cast<int>(x * 255 / Width) + noise);
            p[1] = static_cast<uint8_t>(static_cast<int>(y * 255 / Height) - noise);
            p[2] = static_cast<uint8_t>(static_cast<int>((x + y) >> 3) + noise / 2);
            // Alpha stays between 192 and 255, so no pixel is fully transparent.
            if (Channels == 4) p[3] = static_cast<uint8_t>(255 - ((x ^ y) & 0x3F));
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    return WriteRows(Width, Height, Channels, Level, pointers);
}

std::vector<uint8_t> WriteRgba(const TRgba& Picture, int Level) {
    std::vector<png_bytep> pointers;
    for (uint32_t y = 0; y < Picture.Height; ++y)
        pointers.push_back(Picture.Pixels.get() + size_t{y} * Picture.Width * 4);
    return WriteRows(Picture.Width, Picture.Height, 4, Level, pointers);
}

}  // namespace benchpeers
