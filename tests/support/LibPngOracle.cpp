// LibPngOracle: libpng decoding into plain structures, with its errors caught through
// setjmp and turned into a message.
#include "LibPngOracle.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace testsupport {

namespace {

// Read cursor over the caller's bytes, which it does not own. Position never passes Size, since
// ReadFromMemory checks before it advances.
struct Source {
    const uint8_t* Data;
    size_t Size;
    size_t Position;
};

// Reached by libpng through its error pointer. It lives on Decode's stack, so the message outlasts
// both the jump and the destroyed png struct. With Warnings null, warnings are dropped.
struct Context {
    std::string Error;
    std::vector<std::string>* Warnings = nullptr;
};

void ReadFromMemory(png_structp Png, png_bytep Out, size_t Count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(Png));
    // Comparing with the remainder cannot overflow, unlike adding Count to Position. png_error
    // does not return, so a short read never gets to the copy.
    if (src->Size - src->Position < Count) png_error(Png, "read past the end of the data");
    std::memcpy(Out, src->Data + src->Position, Count);
    src->Position += Count;
}

// libpng requires that an error handler never return. The message is stored first, then the jump
// lands at the setjmp in Decode.
void OnError(png_structp Png, png_const_charp Message) {
    auto* context = static_cast<Context*>(png_get_error_ptr(Png));
    context->Error = Message != nullptr ? Message : "libpng error";
    png_longjmp(Png, 1);
}

void OnWarning(png_structp Png, png_const_charp Message) {
    auto* context = static_cast<Context*>(png_get_error_ptr(Png));
    if (context->Warnings != nullptr) context->Warnings->emplace_back(Message != nullptr ? Message : "");
}

// Reads the whole image into Rows after the transforms that Setup installs.
bool Decode(const uint8_t* Data, size_t Size, std::string& Error, std::vector<std::string>* Warnings,
            void (*Setup)(png_structp, png_infop, void*), void (*Collect)(png_structp, png_infop, void*),
            void* User, std::vector<std::vector<uint8_t>>& Rows) {
    Context context;
    context.Warnings = Warnings;
    Source source{Data, Size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (png == nullptr) {
        Error = "png_create_read_struct failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Declared ahead of the setjmp, so that a jump back does not bypass its construction and it is
    // released on both ways out.
    std::vector<png_bytep> pointers;
    // Two failures meet here: no info struct, in which case setjmp is not evaluated, and a libpng
    // error in the calls below, which makes setjmp return a second time with 1. Only the second
    // has left a message in context.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        Error = context.Error.empty() ? "png_create_info_struct failed" : context.Error;
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    // Raises libpng's own width and height limits to 2^31 - 1, the largest dimension the PNG
    // format allows, so the oracle does not refuse an image merely for being wide or tall.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    // The header has been read, so Setup can ask for the colour type. Its transforms must be
    // registered before png_read_update_info, which works out the row size that results from them.
    Setup(png, info, User);
    // The returned pass count can be ignored because png_read_image runs all the passes itself.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The row size is the one after the transforms. The pointers below aim into these vectors, so
    // Rows must not be resized until the image is read.
    Rows.assign(height, std::vector<uint8_t>(rowBytes));
    pointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) pointers[y] = Rows[y].data();
    png_read_image(png, pointers.data());
    // Reads the chunks behind the image data into info. Without it, Collect would miss a text or
    // time chunk stored there.
    png_read_end(png, info);
    Collect(png, info, User);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

uint32_t PngRaw::Sample(uint32_t X, uint32_t Y, int S) const {
    const std::vector<uint8_t>& row = Rows.at(Y);
    // Counts samples, not bytes, from the start of the row: with 3 channels, X = 2 and S = 1 give
    // 7. The at() calls throw std::out_of_range for a position outside the rows.
    const size_t index = size_t{X} * static_cast<size_t>(Channels) + static_cast<size_t>(S);
    switch (BitDepth) {
        // PNG stores 16-bit samples high byte first.
        case 16: return (uint32_t{row.at(2 * index)} << 8) | row.at(2 * index + 1);
        case 8: return row.at(index);
        default: {
            // Samples below 8 bits are packed from the high bits down. At depth 2 with one
            // channel, X = 5 gives bit 10, so byte 1 and shift 8 - 2 - 2 = 4, which picks bits 5
            // and 4.
            const size_t bit = index * static_cast<size_t>(BitDepth);
            const uint32_t byte = row.at(bit / 8);
            const auto shift = static_cast<uint32_t>(8 - BitDepth - static_cast<int>(bit % 8));
            return (byte >> shift) & ((1u << BitDepth) - 1);
        }
    }
}

bool DecodePngRgba(const uint8_t* Data, size_t Size, PngRgba& Out, std::string& Error) {
    std::vector<std::vector<uint8_t>> rows;
    auto setup = [](png_structp png, png_infop info, void*) {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        // This is still the file's colour type, as the transforms have not been applied yet. A
        // palette or grey image with tRNS therefore shows no alpha bit, and tRNS has to be asked
        // for separately.
        const int type = png_get_color_type(png, info);
        const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        // Expansion already turns tRNS into an alpha channel, so the filler is for images with
        // neither. Every image then has four bytes per pixel, on which the width calculation below
        // relies.
        if (!alpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    };
    auto collect = [](png_structp, png_infop, void*) {};
    // A refusal returns before Out is touched, so it keeps its former contents.
    if (!Decode(Data, Size, Error, nullptr, setup, collect, nullptr, rows)) return false;
    Out.Height = static_cast<uint32_t>(rows.size());
    // Derived from the row length: 12 bytes are 3 pixels.
    Out.Width = rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size() / 4);
    Out.Pixels.clear();
    for (const auto& row : rows) Out.Pixels.insert(Out.Pixels.end(), row.begin(), row.end());
    return true;
}

bool DecodePngRaw(const uint8_t* Data, size_t Size, PngRaw& Out, std::string& Error) {
    Out = PngRaw{};
    auto setup = [](png_structp, png_infop, void*) {};
    // Runs just before Decode destroys the libpng structs. The palette, alpha and text pointers
    // belong to those structs, so everything is copied out here.
    auto collect = [](png_structp png, png_infop info, void* user) {
        auto& out = *static_cast<PngRaw*>(user);
        out.Width = png_get_image_width(png, info);
        out.Height = png_get_image_height(png, info);
        out.BitDepth = png_get_bit_depth(png, info);
        out.ColorType = png_get_color_type(png, info);
        out.Interlace = png_get_interlace_type(png, info);
        out.Channels = png_get_channels(png, info);
        out.RowBytes = png_get_rowbytes(png, info);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) != 0) {
            for (int i = 0; i < count; ++i)
                out.Palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
        }
        png_bytep alphas = nullptr;
        int transCount = 0;
        png_color_16p transColor = nullptr;
        if (png_get_tRNS(png, info, &alphas, &transCount, &transColor) != 0) {
            // tRNS has two forms. A palette image has a list of alphas by index, which may be
            // shorter than the palette, the remaining entries being opaque. Grey and truecolour
            // images name a single transparent colour instead.
            if ((out.ColorType & PNG_COLOR_MASK_PALETTE) != 0) {
                out.TransAlpha.assign(alphas, alphas + transCount);
            } else if (transColor != nullptr) {
                out.HasTransColor = true;
                out.TransColor = {transColor->index, transColor->red, transColor->green, transColor->blue,
                                  transColor->gray};
            }
        }
        png_fixed_point gamma = 0;
        if (png_get_gAMA_fixed(png, info, &gamma) != 0) {
            out.HasGamma = true;
            // The fixed-point call avoids rounding through floating point: a gamma of 0.45455
            // arrives as the integer 45455.
            out.Gamma = static_cast<uint32_t>(gamma);
        }
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
            out.HasPhys = true;
            out.PhysX = x;
            out.PhysY = y;
            out.PhysUnit = unit;
        }
        png_color_8p sbit = nullptr;
        if (png_get_sBIT(png, info, &sbit) != 0) {
            out.HasSBit = true;
            out.SBitRed = sbit->red;
            out.SBitGreen = sbit->green;
            out.SBitBlue = sbit->blue;
            out.SBitGray = sbit->gray;
            out.SBitAlpha = sbit->alpha;
        }
        png_color_16p background = nullptr;
        if (png_get_bKGD(png, info, &background) != 0) {
            out.HasBackground = true;
            out.Background = {background->index, background->red, background->green, background->blue,
                              background->gray};
        }
        png_timep time = nullptr;
        if (png_get_tIME(png, info, &time) != 0) {
            out.HasTime = true;
            out.Time = {time->year, time->month, time->day, time->hour, time->minute, time->second};
        }
        png_textp texts = nullptr;
        int textCount = 0;
        png_get_text(png, info, &texts, &textCount);
        for (int i = 0; i < textCount; ++i) {
            out.Texts.emplace_back(texts[i].key, std::string(texts[i].text, texts[i].text_length));
        }
    };
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::string> warnings;
    // On refusal the rows and the warnings gathered so far are dropped with the locals. Out was
    // reset at the start, so nothing from an earlier decode remains in it.
    if (!Decode(Data, Size, Error, &warnings, setup, collect, &Out, rows)) return false;
    Out.Rows = std::move(rows);
    Out.Warnings = std::move(warnings);
    return true;
}

bool SplitPngChunks(const std::vector<uint8_t>& Png, std::vector<PngChunk>& Chunks) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Chunks.clear();
    if (Png.size() < 8 || std::memcmp(Png.data(), kSignature, 8) != 0) return false;
    // Reads four bytes big-endian without a bounds check; the size tests in the loop cover each
    // call.
    auto be32 = [&](size_t at) {
        return (uint32_t{Png[at]} << 24) | (uint32_t{Png[at + 1]} << 16) | (uint32_t{Png[at + 2]} << 8) |
               Png[at + 3];
    };
    size_t at = 8;
    // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. at never passes the
    // end, so the subtraction cannot wrap.
    while (Png.size() - at >= 12) {
        const uint32_t length = be32(at);
        // Compares the length with what is left, so a huge value cannot overflow a sum. With 20
        // bytes remaining, a length of 8 fits and 9 ends the loop.
        if (Png.size() - at - 12 < length) break;
        PngChunk chunk;
        chunk.Type.assign(reinterpret_cast<const char*>(&Png[at + 4]), 4);
        chunk.Data.assign(Png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          Png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // Kept as stored, not checked against the data.
        chunk.Crc = be32(at + 8 + length);
        Chunks.push_back(std::move(chunk));
        // An IHDR with 13 data bytes moves at from 8 to 33.
        at += 12 + size_t{length};
    }
    return true;
}

}  // namespace testsupport
