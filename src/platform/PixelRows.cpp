// PixelRows: the per-row pixel format conversions of TBitmap and TCanvas.
#include "platform/PixelRows.h"

#include <algorithm>
#include <cstring>

namespace pixelrows {

namespace {

// Converts pixels by way of one 32-bit form: blue in the lowest byte, then green, red and a zero.
// ReadPixel and WritePixel decode and encode single pixels, RowTo32 and RowFrom32 apply them along
// a row, and ConvertRow chains those two through a fixed buffer. Colours going into a palette
// format pass through NearestIndex, and FillPixels encodes its colour once and repeats the result.
// Nothing is remembered between calls, and row pointers and x ranges are taken as given, without
// bounds checks.
constexpr int kBytes32 = 4;

uint32_t IndexAt(const uint8_t* Row, int32_t Bits, int32_t x) {
    switch (Bits) {
        // The leftmost pixel is the highest bit: x = 10 takes byte 1 shifted right by 5.
        case 1: return static_cast<uint32_t>(Row[x >> 3] >> (7 - (x & 7))) & 0x1u;
        case 4: return static_cast<uint32_t>(Row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
        default: return Row[x];
    }
}

void SetIndex(uint8_t* Row, int32_t Bits, int32_t x, uint32_t Index) {
    switch (Bits) {
        case 1: {
            // Only the bits under the mask change, since the neighbouring pixels share the byte.
            // For x = 10 the mask is 0x20 in byte 1.
            const auto mask = static_cast<uint8_t>(0x80u >> (x & 7));
            Row[x >> 3] = static_cast<uint8_t>(Index ? (Row[x >> 3] | mask) : (Row[x >> 3] & ~mask));
            break;
        }
        case 4: {
            // Even pixels take the high half of the byte, odd ones the low half.
            const int shift = (x & 1) ? 0 : 4;
            const auto mask = static_cast<uint8_t>(0xFu << shift);
            Row[x >> 1] = static_cast<uint8_t>((Row[x >> 1] & ~mask) | ((Index & 0xFu) << shift));
            break;
        }
        default: Row[x] = static_cast<uint8_t>(Index); break;
    }
}

}  // namespace

TColor ResolveColour(TColor Color, const HPALETTE& Palette) {
    constexpr uint32_t kKindMask = 0xFF000000u;
    const auto bits = static_cast<uint32_t>(Color);
    // The top byte tells the kind of colour, so it is compared whole before the low byte is used
    // as an index.
    if ((bits & kKindMask) == static_cast<uint32_t>(kPaletteIndexFlag)) {
        const uint32_t index = bits & 0xFFu;
        if (!Palette || index >= Palette->size()) return clBlack;
        const PALETTEENTRY& e = (*Palette)[index];
        return static_cast<TColor>(e.peRed | (uint32_t{e.peGreen} << 8) | (uint32_t{e.peBlue} << 16));
    }
    return ColorToRGB(Color) & 0xFFFFFF;
}

bool RowStride(int64_t Width, int32_t Bits, int64_t& Stride) {
    constexpr int64_t kPadBits = 31;
    constexpr int64_t kWordBits = 32;
    constexpr int64_t kWordBytes = 4;
    int64_t bits = 0;
    if (Width < 0 || Bits < 0 || !CheckedMul(Width, Bits, bits) || !CheckedAdd(bits, kPadBits, bits))
        return false;
    // Adding 31 before the division rounds up to whole 32-bit words: 10 pixels of 24 bits are 240
    // bits, 271 / 32 gives 8 words, so the stride is 32 bytes.
    Stride = bits / kWordBits * kWordBytes;
    return true;
}

int32_t NearestIndex(const HPALETTE& Palette, uint8_t R, uint8_t G, uint8_t B) {
    if (!Palette || Palette->empty()) return -1;
    int32_t best = 0;
    // Every real distance is below this start value, so a palette with entries always yields one
    // of them.
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < Palette->size(); ++i) {
        const PALETTEENTRY& e = (*Palette)[i];
        const int64_t dr = int64_t{e.peRed} - R;
        const int64_t dg = int64_t{e.peGreen} - G;
        const int64_t db = int64_t{e.peBlue} - B;
        const int64_t distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the earlier entry on a tie, which also makes it right to
        // stop at the first exact match.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int32_t>(i);
            if (distance == 0) break;
        }
    }
    return best;
}

uint32_t ReadPixel(const uint8_t* Row, TPixelFormat Format, const HPALETTE& Palette, int32_t x) {
    const int32_t bits = StoredBitsPerPixel(Format);
    uint32_t r = 0, g = 0, b = 0;
    if (IsPaletteFormat(Format)) {
        const uint32_t index = IndexAt(Row, bits, x);
        if (Palette && index < Palette->size()) {
            const PALETTEENTRY& e = (*Palette)[index];
            r = e.peRed;
            g = e.peGreen;
            b = e.peBlue;
        }
    } else if (Format == pf15bit || Format == pf16bit) {
        const uint8_t* p = Row + int64_t{x} * 2;
        // The 16-bit word is put together from its bytes, low byte first, so the result does not
        // depend on the machine's byte order or on alignment.
        const uint32_t v = p[0] | (uint32_t{p[1]} << 8);
        b = Widen5(v & 0x1Fu);
        if (Format == pf15bit) {
            g = Widen5((v >> 5) & 0x1Fu);
            r = Widen5((v >> 10) & 0x1Fu);
        } else {
            g = Widen6((v >> 5) & 0x3Fu);
            r = Widen5((v >> 11) & 0x1Fu);
        }
    } else {
        const uint8_t* p = Row + int64_t{x} * (bits / 8);  // pf24bit, pfDevice, pf32bit
        b = p[0];
        g = p[1];
        r = p[2];
    }
    return (r << 16) | (g << 8) | b;
}

void WritePixel(uint8_t* Row, TPixelFormat Format, const HPALETTE& Palette, int32_t x, uint32_t Bgr) {
    const int32_t bits = StoredBitsPerPixel(Format);
    const auto b = static_cast<uint8_t>(Bgr & 0xFFu);
    const auto g = static_cast<uint8_t>((Bgr >> 8) & 0xFFu);
    const auto r = static_cast<uint8_t>((Bgr >> 16) & 0xFFu);
    if (IsPaletteFormat(Format)) {
        const int32_t nearest = NearestIndex(Palette, r, g, b);
        // With no palette entry to choose, the index has all its bits set: 1, 15 or 255 for 1, 4
        // or 8 bits.
        SetIndex(Row, bits, x, nearest < 0 ? (1u << bits) - 1u : static_cast<uint32_t>(nearest));
    } else if (Format == pf15bit || Format == pf16bit) {
        uint32_t v = 0;
        // Narrowing drops the low bits of each channel. Red 255, green 128, blue 0 becomes 31, 16,
        // 0 and the word 0x7E00 in pf15bit, but 31, 32, 0 and 0xFC00 in pf16bit, where green has
        // six bits.
        if (Format == pf15bit)
            v = (uint32_t{r} >> 3) << 10 | (uint32_t{g} >> 3) << 5 | (uint32_t{b} >> 3);
        else
            v = (uint32_t{r} >> 3) << 11 | (uint32_t{g} >> 2) << 5 | (uint32_t{b} >> 3);
        uint8_t* p = Row + int64_t{x} * 2;
        p[0] = static_cast<uint8_t>(v & 0xFFu);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else {
        uint8_t* p = Row + int64_t{x} * (bits / 8);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        // A 24-bit pixel has no fourth byte; writing one would overwrite the blue of the next
        // pixel or run past the row.
        if (bits == 32) p[3] = 0;
    }
}

void RowTo32(const uint8_t* Src, TPixelFormat Format, const HPALETTE& Palette, int32_t Width, uint8_t* Dst) {
    for (int32_t x = 0; x < Width; ++x) {
        const uint32_t bgr = ReadPixel(Src, Format, Palette, x);
        uint8_t* d = Dst + int64_t{x} * kBytes32;
        d[0] = static_cast<uint8_t>(bgr & 0xFFu);
        d[1] = static_cast<uint8_t>((bgr >> 8) & 0xFFu);
        d[2] = static_cast<uint8_t>((bgr >> 16) & 0xFFu);
        d[3] = 0;
    }
}

void RowFrom32(const uint8_t* Src, TPixelFormat Format, const HPALETTE& Palette, int32_t Width,
               uint8_t* Dst) {
    const int32_t bits = StoredBitsPerPixel(Format);
    const bool paletted = IsPaletteFormat(Format);
    // Neighbouring pixels are often equal: remember the last palette lookup.
    int64_t lastColour = -1;
    uint32_t lastIndex = 0;
    for (int32_t x = 0; x < Width; ++x) {
        const uint8_t* s = Src + int64_t{x} * kBytes32;
        const uint32_t bgr = s[0] | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16);
        if (!paletted) {
            WritePixel(Dst, Format, Palette, x, bgr);
            continue;
        }
        // A colour here is at most 0xFFFFFF, so the starting value -1 never matches and the first
        // pixel always does a lookup.
        if (bgr != lastColour) {
            const int32_t nearest = NearestIndex(Palette, s[2], s[1], s[0]);
            lastIndex = nearest < 0 ? (1u << bits) - 1u : static_cast<uint32_t>(nearest);
            lastColour = bgr;
        }
        SetIndex(Dst, bits, x, lastIndex);
    }
}

void ConvertRow(const uint8_t* Src, TPixelFormat SrcFormat, const HPALETTE& SrcPalette, uint8_t* Dst,
                TPixelFormat DstFormat, const HPALETTE& DstPalette, int32_t Width) {
    // A multiple of 8 pixels, so that every slice starts on a byte of a packed row.
    constexpr int32_t kSlice = 1024;
    uint8_t wide[kSlice * kBytes32];
    const int64_t srcBits = StoredBitsPerPixel(SrcFormat);
    const int64_t dstBits = StoredBitsPerPixel(DstFormat);
    for (int32_t x = 0; x < Width; x += kSlice) {
        const int32_t count = std::min(kSlice, Width - x);
        // x is a multiple of 1024, so the division by 8 is exact: the second slice starts at byte
        // 128 for 1-bit rows and at byte 512 for 4-bit rows.
        RowTo32(Src + int64_t{x} * srcBits / 8, SrcFormat, SrcPalette, count, wide);
        RowFrom32(wide, DstFormat, DstPalette, count, Dst + int64_t{x} * dstBits / 8);
    }
}

void FillPixels(uint8_t* Row, TPixelFormat Format, const HPALETTE& Palette, int32_t X0, int32_t X1,
                TColor Rgb) {
    if (X0 >= X1) return;
    // Rgb holds red in its lowest byte, the reverse of the 32-bit row, so the channels are swapped
    // when pixel32 is built.
    const auto r = static_cast<uint8_t>(Rgb & 0xFF);
    const auto g = static_cast<uint8_t>((Rgb >> 8) & 0xFF);
    const auto b = static_cast<uint8_t>((Rgb >> 16) & 0xFF);
    const uint8_t pixel32[kBytes32] = {b, g, r, 0};
    const int32_t bits = StoredBitsPerPixel(Format);
    // Pixels below 8 bits share bytes and cannot be copied bytewise. The colour is encoded once as
    // pixel 0 of a scratch byte and its index read back, so the palette is searched once for the
    // whole range.
    if (bits < 8) {
        uint8_t packed = 0;
        RowFrom32(pixel32, Format, Palette, 1, &packed);
        const uint32_t index = IndexAt(&packed, bits, 0);
        for (int32_t x = X0; x < X1; ++x) SetIndex(Row, bits, x, index);
        return;
    }
    uint8_t pattern[kBytes32] = {};
    // Encoding a single pixel gives the exact bytes to repeat, whatever the format.
    RowFrom32(pixel32, Format, Palette, 1, pattern);
    const int bytes = bits / 8;
    uint8_t* p = Row + int64_t{X0} * bytes;
    if (bytes == 1) {
        std::memset(p, pattern[0], static_cast<size_t>(X1 - X0));
        return;
    }
    if (bytes == kBytes32) {
        // A copy of a size known here is one store; one of a size known only at run time is a
        // call per pixel where the compiler does not inline it (the web module's 32-bit fills
        // took 2 ms of a 20 ms preview so).
        for (int32_t x = X0; x < X1; ++x, p += kBytes32) std::memcpy(p, pattern, kBytes32);
        return;
    }
    for (int32_t x = X0; x < X1; ++x, p += bytes) std::memcpy(p, pattern, static_cast<size_t>(bytes));
}

void CopyPixels(const uint8_t* Src, int32_t Bits, int32_t Width, uint8_t* Dst) {
    const int64_t totalBits = int64_t{Width} * Bits;
    const auto wholeBytes = static_cast<size_t>(totalBits / 8);
    if (wholeBytes) std::memcpy(Dst, Src, wholeBytes);
    // Ten 1-bit pixels are one whole byte and 2 bits over: the mask is then 0xC0, and the low 6
    // bits of the last byte keep what Dst had.
    const int restBits = static_cast<int>(totalBits % 8);
    if (restBits) {
        // Pixels are packed most significant first: the rest sits in the high bits.
        const auto mask = static_cast<uint8_t>(0xFFu << (8 - restBits));
        Dst[wholeBytes] = static_cast<uint8_t>((Src[wholeBytes] & mask) | (Dst[wholeBytes] & ~mask));
    }
}

}  // namespace pixelrows
