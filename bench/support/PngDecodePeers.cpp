// PngDecodePeers: the decoding peers of bench_png_decode, each from memory into its own layout.
#include "support/PngDecodePeers.h"

#include <lodepng.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "support/PngMemoryWriter.h"

namespace benchpeers {

namespace {

uint32_t Long(const uint8_t* P) {
    return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

struct MemoryReader {
    const uint8_t* Data;
    size_t Size;
    size_t Pos;
};

}  // namespace

size_t DecodeLibPng(const std::vector<uint8_t>& Png) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{Png.data(), Png.size(), 0};
    std::vector<uint8_t> pixels;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
        auto* r = static_cast<MemoryReader*>(png_get_io_ptr(p));
        if (n > r->Size - r->Pos) png_error(p, "read past the end");
        std::memcpy(out, r->Data + r->Pos, n);
        r->Pos += n;
    });
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint32_t height = png_get_image_height(png, info);
    pixels.resize(rowBytes * height);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y) png_read_row(png, pixels.data() + rowBytes * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels.size();
}

size_t DecodeSpng(const std::vector<uint8_t>& Png) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_png_buffer(ctx, Png.data(), Png.size());
    size_t size = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) != 0) {
        spng_ctx_free(ctx);
        return 0;
    }
    std::vector<uint8_t> out(size);
    const int r = spng_decode_image(ctx, out.data(), size, SPNG_FMT_PNG, 0);
    spng_ctx_free(ctx);
    return r == 0 ? size : 0;
}

size_t DecodeStb(const std::vector<uint8_t>& Png) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(Png.data(), static_cast<int>(Png.size()), &w, &h, &n, 0);
    if (!pixels) return 0;
    stbi_image_free(pixels);
    return size_t(w) * size_t(h) * size_t(n);
}

size_t DecodeLodePng(const std::vector<uint8_t>& Png) {
    LodePNGState state;
    lodepng_state_init(&state);
    state.decoder.color_convert = 0;  // the file's own layout
    state.decoder.ignore_crc = 1;
    state.decoder.zlibsettings.ignore_adler32 = 1;
    unsigned char* out = nullptr;
    unsigned w = 0, h = 0;
    const unsigned error = lodepng_decode(&out, &w, &h, &state, Png.data(), Png.size());
    const size_t bits = lodepng_get_bpp(&state.info_raw);
    lodepng_state_cleanup(&state);
    std::free(out);
    return error ? 0 : (size_t(w) * bits + 7) / 8 * h;
}

std::vector<uint8_t> ImageData(const std::vector<uint8_t>& Png) {
    std::vector<uint8_t> data;
    for (size_t pos = 8; pos + 12 <= Png.size();) {
        const uint32_t length = Long(&Png[pos]);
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
    while (r == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    return total;
}

size_t InflateAlone(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Out) {
    z_stream z{};
    inflateInit(&z);
    inflateValidate(&z, 0);  // as the decoder runs it: no running checksum
    z.next_in = const_cast<Bytef*>(Data.data());
    z.avail_in = static_cast<uInt>(Data.size());
    z.next_out = Out.data();
    z.avail_out = static_cast<uInt>(Out.size());
    inflate(&z, Z_FINISH);
    const size_t produced = Out.size() - z.avail_out;
    inflateEnd(&z);
    return produced;
}

std::vector<uint8_t> WriteTestImage(uint32_t Width, uint32_t Height, int Channels, int Level) {
    std::vector<std::vector<uint8_t>> rows(Height, std::vector<uint8_t>(size_t(Width) * static_cast<size_t>(Channels)));
    uint32_t state = 12345;
    for (uint32_t y = 0; y < Height; ++y) {
        for (uint32_t x = 0; x < Width; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>((state >> 16) & 15) - 8;
            uint8_t* p = &rows[y][size_t(x) * static_cast<size_t>(Channels)];
            p[0] = static_cast<uint8_t>(static_cast<int>(x * 255 / Width) + noise);
            p[1] = static_cast<uint8_t>(static_cast<int>(y * 255 / Height) - noise);
            p[2] = static_cast<uint8_t>(static_cast<int>((x + y) >> 3) + noise / 2);
            if (Channels == 4) p[3] = static_cast<uint8_t>(255 - ((x ^ y) & 0x3F));
        }
    }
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
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace benchpeers
