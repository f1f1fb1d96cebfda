// Encoding peers for the PNG encoder benchmark.
#include "support/PngEncodePeers.h"

#include <lodepng.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "support/PngMemoryWriter.h"

namespace benchpeers {

TEncoded EncodeLibPng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height, int Level,
                      bool Adaptive) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in any libpng call below lands here; the structures are destroyed before the
    // failure goes on as an exception.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed");
    }
    testsupport::WritePngToMemory(png, out);
    png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, Level);
    // With PNG_ALL_FILTERS libpng picks a filter for each row; PNG_FILTER_NONE fixes type 0. This
    // must be set before the first row is written.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, Adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
    png_write_info(png, info);
    for (uint32_t y = 0; y < Height; ++y) {
        png_write_row(png, const_cast<png_bytep>(Rgba.data() + size_t{y} * Width * 4));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Moves the vector into the result, so the file's bytes are not copied.
    return Keep(std::move(out));
}

TEncoded EncodeSpng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height, int Level) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Makes libspng collect the file in a buffer of its own, which spng_get_png_buffer hands over
    // below.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, Level);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_ihdr ihdr{};
    ihdr.width = Width;
    ihdr.height = Height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG says the input already has the layout given in ihdr. SPNG_ENCODE_FINALIZE
    // completes the file with its end chunk.
    const int error = spng_encode_image(ctx, Rgba.data(), Rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (error != 0) {
        spng_ctx_free(ctx);
        throw std::runtime_error(spng_strerror(error));
    }
    size_t size = 0;
    int getError = 0;
    auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &getError));
    // The buffer belongs to the caller once it has been fetched, so it outlives the context and is
    // later released with std::free.
    spng_ctx_free(ctx);
    if (buffer == nullptr) throw std::runtime_error(spng_strerror(getError));
    TEncoded out;
    out.Owner = std::shared_ptr<const void>(buffer, std::free);
    out.Data = buffer;
    out.Size = size;
    return out;
}

TEncoded EncodeLodePng(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height) {
    lodepng::State state;
    // Otherwise lodepng may choose a smaller colour type when the pixels allow it, and would no
    // longer be writing RGBA.
    state.encoder.auto_convert = 0;
    state.encoder.filter_strategy = LFS_ZERO;
    // 32768 is 2^15, the same window that deflateInit gives zlib.
    state.encoder.zlibsettings.windowsize = 32768;
    state.info_raw.colortype = LCT_RGBA;
    state.info_png.color.colortype = LCT_RGBA;
    std::vector<uint8_t> out;
    if (lodepng::encode(out, Rgba.data(), Width, Height, state) != 0)
        throw std::runtime_error("lodepng failed");
    return Keep(std::move(out));
}

std::vector<uint8_t> UnfilteredRows(const std::vector<uint8_t>& Rgba, uint32_t Width, uint32_t Height) {
    const size_t row = size_t{Width} * 4;
    std::vector<uint8_t> out;
    // One extra byte per row for the filter type: 2 x 3 pixels take (8 + 1) * 3 = 27 bytes.
    out.reserve((row + 1) * Height);
    for (uint32_t y = 0; y < Height; ++y) {
        out.push_back(0);
        out.insert(out.end(), Rgba.begin() + static_cast<std::ptrdiff_t>(row * y),
                   Rgba.begin() + static_cast<std::ptrdiff_t>(row * (y + 1)));
    }
    return out;
}

// The outer loop hands over input, the inner one drains output until deflate leaves room. Piece
// must be above 0 unless Data is empty, or done would never advance.
TEncoded DeflateAlone(const std::vector<uint8_t>& Data, int Level, size_t Piece) {
    // The data goes in Piece bytes at a time, as an encoder of rows feeds zlib; the output
    // comes straight into a block that doubles (through realloc) whenever deflate fills it.
    size_t capacity = 64 * 1024;
    size_t size = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> block(static_cast<uint8_t*>(std::malloc(capacity)), std::free);
    if (!block) throw std::bad_alloc();
    z_stream z{};
    if (deflateInit(&z, Level) != Z_OK) throw std::runtime_error("deflateInit failed");
    size_t done = 0;
    int flush = Z_NO_FLUSH;
    do {
        const size_t n = std::min(Piece, Data.size() - done);
        z.next_in = const_cast<Bytef*>(Data.data() + done);
        z.avail_in = static_cast<uInt>(n);
        done += n;
        // Only the last piece carries Z_FINISH: 10 bytes in pieces of 4 go in as 4, 4 and 2. Empty
        // Data finishes on the first pass and still yields a valid empty stream.
        flush = done == Data.size() ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            if (size == capacity) {
                void* grown = std::realloc(block.get(), 2 * capacity);
                if (grown == nullptr) throw std::bad_alloc();
                // A successful realloc has already disposed of the old block, so the pointer is
                // released first; reset alone would free it a second time. When realloc fails,
                // block still owns the old memory.
                static_cast<void>(block.release());
                block.reset(static_cast<uint8_t*>(grown));
                capacity *= 2;
            }
            // avail_out is a 32-bit count, so a larger space is offered in parts.
            const auto room = static_cast<uInt>(std::min<size_t>(capacity - size, UINT32_MAX));
            z.next_out = block.get() + size;
            z.avail_out = room;
            deflate(&z, flush);
            size += room - z.avail_out;
            // Room left over: the piece is all taken in (or the stream is finished).
            if (z.avail_out != 0) break;
        }
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    TEncoded out;
    // Data is taken before the move below empties block. Owner inherits std::free from the
    // unique_ptr.
    out.Data = block.get();
    out.Size = size;
    out.Owner = std::move(block);
    return out;
}

}  // namespace benchpeers
