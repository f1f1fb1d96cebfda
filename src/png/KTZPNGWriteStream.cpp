// KTZPNGStream, encoder: the PNG writer TKTZPNGWriteStream. It chooses the sample format from
// the bitmap's pixel format, writes the signature and the chunks in their fixed order, and
// sends the rows (Adam7 passes when asked) through the row filter and deflate as IDAT chunks.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/PixelRows.h"
#include "png/KTZPNGStream.h"

namespace {

using namespace pngformat;

constexpr int32_t kMaxKeywordLength = 79;
constexpr double kGammaScale = 100000.0;
constexpr uint8_t kSampleDepth = 8;

// The weights add up to 256, so the shift by 8 keeps the full range: white gives 255 * 256 >> 8 =
// 255 and pure red gives 76.
uint8_t Luma(uint32_t Red, uint32_t Green, uint32_t Blue) {
    return static_cast<uint8_t>((Red * 77 + Green * 150 + Blue * 29) >> 8);
}

void PutWordBE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Returns the grey sample at the depth the file uses. A luma of 200 gives 1 for a 1-bit source, 12
// for a 4-bit one and 200 otherwise. Red is expected in the low byte of Color.
uint32_t GrayLevel(int32_t BitCount, int32_t Color) {
    const auto c = static_cast<uint32_t>(Color);
    const uint32_t l = Luma(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    if (BitCount == 1) return l >= 128 ? 1 : 0;
    if (BitCount == 4) return l >> 4;
    return l;
}

bool ValidTime(const TKTZPNGTime& t) {
    return t.Year != 0 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 && t.Hour < 24 &&
           t.Minute < 60 && t.Second <= 60;
}

[[noreturn]] void RaiseWriteError() { throw EKTZPNG(kMsgWriteError); }

// The palette entries that the PLTE chunk of an image of BitDepth carries: the bitmap's, at
// most 256 and at most 2^BitDepth, as PNG allows no more; the first ones of a longer palette.
int32_t WrittenPalette(const TBitmap& Image, int32_t BitDepth, RGBQUAD* Quads) {
    const int32_t n = PaletteToQuads(Image.GetPalette(), Quads);
    return BitDepth >= 1 && BitDepth <= 8 ? std::min(n, int32_t{1} << BitDepth) : n;
}

// PNG's rule for cHRM, taken conservatively: a chunk that a reader or a checker would refuse
// is left out, in units of 1/100,000.
// - Every value is a PNG four-byte unsigned integer, at most 2^31 - 1; and, as the checking
//   tools want it, no x or y above 0.8 (which the real colours' diagram nearly fills).
// - Each of the four points is a chromaticity: y above 0 (x and y become X, Y, Z by dividing
//   by y) and x + y at most 1 (z = 1 - x - y is not negative).
// - The white point lies strictly inside the triangle of the three primaries, which therefore
//   is not flat: a white that the primaries cannot mix with positive amounts is refused by
//   libpng as invalid. This is exact, in integers.
// Readers that compute in fixed point may still ignore a white point that lies within a
// hair of an edge of the triangle; the image itself does not depend on the chunk.
bool ValidChromaticities(const TKTZPNGChromaticities& C) {
    constexpr int64_t kUnit = 100000;
    constexpr uint32_t kMostXY = 80000;
    for (const uint32_t v : C) {
        if (v > kMostXY) return false;
    }
    int64_t x[4], y[4];
    for (size_t i = 0; i < 4; ++i) {
        x[i] = C[2 * i];
        y[i] = C[2 * i + 1];
        if (y[i] <= 0 || x[i] + y[i] > kUnit) return false;
    }
    // The side of edge a -> b on which the white point lies (0: on its line).
    const auto side = [&](size_t a, size_t b) {
        const int64_t cross = (x[b] - x[a]) * (y[0] - y[a]) - (y[b] - y[a]) * (x[0] - x[a]);
        return (cross > 0) - (cross < 0);
    };
    const int red = side(1, 2), green = side(2, 3), blue = side(3, 1);
    return red != 0 && red == green && green == blue;
}

}  // namespace

// One block for the four row buffers and the histogram, aligned to 32 bytes.
struct TKTZPNGWriteStream::TRowMemory {
    // Owns the memory. Rows and Histogram only point into it, at an aligned start worked out in
    // WriteImageData, and die with it.
    std::unique_ptr<uint8_t[]> Block;
    uint8_t* Rows[4] = {};
    uint32_t* Histogram = nullptr;
};

TKTZPNGWriteStream::TKTZPNGWriteStream() = default;

// WriteImageData ends the compressor on its way out, so DeflateEnd must accept a context that is
// already ended or was never started.
TKTZPNGWriteStream::~TKTZPNGWriteStream() { DeflateEnd(Deflate); }

void TKTZPNGWriteStream::SetIDATSize(int32_t Value) {
    if (Value < kMinIdatSize || Value > kMaxIdatSize) throw EKTZPNG(kMsgIdatSize);
    IDATSize_ = Value;
}

void TKTZPNGWriteStream::WriteChunk(uint32_t ChunkType, const void* Data, int32_t Length) {
    uint8_t type[4];
    PutBigEndian32(type, ChunkType);
    // Null data or a length of zero or less gives an empty chunk: length 0, type and CRC, as for
    // IEND.
    const bool hasData = Data != nullptr && Length > 0;
    WriteLongBE(hasData ? static_cast<uint32_t>(Length) : 0);
    WriteLongBE(ChunkType);
    // The CRC covers the type and the data but not the length. It needs the type as the bytes that
    // stand in the file, hence the big-endian copy in type.
    uLong crc = crc32(0, type, 4);
    if (hasData) {
        WriteBuffer(Data, Length);
        crc = crc32(crc, static_cast<const Bytef*>(Data), static_cast<uInt>(Length));
    }
    WriteLongBE(static_cast<uint32_t>(crc));
}

void TKTZPNGWriteStream::WriteImage() {
    AcceptedAlpha = nullptr;
    HasAlpha = false;

    const int32_t width = Bitmap->Width();
    const int32_t height = Bitmap->Height();
    // No reader accepts an image without pixels: refuse it before the first byte.
    if (width <= 0 || height <= 0) RaiseWriteError();

    SourceBitCount = PixelFormatToBitCount(Bitmap->PixelFormat());
    ImageBitCount = SourceBitCount == 15 || SourceBitCount == 16 ? 24 : SourceBitCount;

    if (AlphaBitmap != nullptr && AlphaBitmap != Bitmap && !AlphaBitmap->Empty() &&
        AlphaBitmap->Width() == width && AlphaBitmap->Height() == height &&
        AlphaBitmap->PixelFormat() == pf8bit) {
        AcceptedAlpha = AlphaBitmap;
    }
    const bool alpha = AcceptedAlpha != nullptr;

    if (SourceBitCount <= 8 && !(GrayScale && SourceBitCount == 8 && alpha)) {
        BitsPerPixel = SourceBitCount;
        ColorType = GrayScale ? ctGray : ctPalette;
    } else if (GrayScale) {
        HasAlpha = alpha;
        BitsPerPixel = HasAlpha ? 16 : 8;
        ColorType = HasAlpha ? ctGrayAlpha : ctGray;
    } else {
        HasAlpha = alpha;
        BitsPerPixel = HasAlpha ? 32 : 24;
        ColorType = HasAlpha ? ctRgbAlpha : ctRgb;
    }
    if (GrayScale && ImageBitCount > 8) ImageBitCount = 8;
    if (!HasAlpha) AcceptedAlpha = nullptr;
    // A palette image without PLTE is no PNG file; without palette entries only grey can be
    // written (GrayScale), so the save is refused before the first byte.
    RGBQUAD quads[kMaxPaletteEntries];
    if (ColorType == ctPalette && WrittenPalette(*Bitmap, BitsPerPixel, quads) <= 0)
        throw EKTZPNG(kMsgNoPalette);

    // Every row and buffer size below derives from this one; refuse a width it cannot hold.
    const int64_t rowBytes = DIBRowSize(width, BitsPerPixel);
    SourceStride = DIBRowSize(width, ImageBitCount);
    if (rowBytes < 0 || rowBytes > std::numeric_limits<int32_t>::max() - 64) RaiseWriteError();

    ProgressStart();
    SetProgressBand(10, 30);
    WriteBuffer(kSignature, sizeof kSignature);
    WriteHeaderChunks();
    ProgressStep(10);

    if (Stopped) return;
    WriteImageData();
    if (Stopped) return;
    WriteChunk(kIEND, nullptr, 0);
    ProgressEnd();
}

// The chunks before the image data, in their fixed order; each writer decides whether its
// chunk is written.
void TKTZPNGWriteStream::WriteHeaderChunks() {
    WriteHeader();
    WriteTime();
    WriteText("Comment", Comment);
    WriteText("Software", kSoftwareText);
    WritePrivateChunk();
    WriteGIFControl();
    // Gamma, chromaticities and significant bits must come before the palette, and background and
    // transparency after it. The decoder skips the first three once it has seen PLTE, and it
    // matches a tRNS table against the palette entries already read.
    WriteGamma();
    WriteChromaticities();
    WriteSignificantBits();
    WritePalette();
    WriteBackground();
    WriteTransparency();
    WritePhysicalSize();
}

void TKTZPNGWriteStream::WriteHeader() {
    TIhdr ihdr{};
    PutBigEndian32(ihdr.WidthBytes, static_cast<uint32_t>(Bitmap->Width()));
    PutBigEndian32(ihdr.HeightBytes, static_cast<uint32_t>(Bitmap->Height()));
    // IHDR holds bits per sample, not per pixel. Sources of 1, 4 and 8 bits keep their number; 16
    // (grey and alpha), 24 and 32 bits per pixel are made of 8-bit samples.
    ihdr.BitDepth = static_cast<uint8_t>(BitsPerPixel <= 8 && ColorType != ctGrayAlpha ? BitsPerPixel : 8);
    ihdr.ColorType = static_cast<uint8_t>(ColorType);
    ihdr.Compression = 0;
    ihdr.Filter = 0;
    // The same test as in WriteImageData, which chooses the passes. The two must agree, or the
    // rows would not match the header.
    ihdr.Interlace = Interlace == 1 ? 1 : 0;
    WriteChunk(kIHDR, &ihdr, sizeof ihdr);
}

void TKTZPNGWriteStream::WriteTime() {
    TKTZPNGTime time;
    if (UseCurrentTime) {
        TSystemTime now;
        GetSystemTime(now);
        time = TKTZPNGTime{now.wYear,
                           static_cast<uint8_t>(now.wMonth),
                           static_cast<uint8_t>(now.wDay),
                           static_cast<uint8_t>(now.wHour),
                           static_cast<uint8_t>(now.wMinute),
                           static_cast<uint8_t>(now.wSecond)};
    } else if (ImageTime != nullptr) {
        time = *ImageTime;
    } else {
        return;
    }
    if (!ValidTime(time)) return;
    uint8_t data[7];
    PutWordBE(data, time.Year);
    data[2] = time.Month;
    data[3] = time.Day;
    data[4] = time.Hour;
    data[5] = time.Minute;
    data[6] = time.Second;
    WriteChunk(ktIME, data, sizeof data);
}

void TKTZPNGWriteStream::WritePrivateChunk() {
    const uint8_t tpng[8] = {
        'K', 'T', 'Z', '3', static_cast<uint8_t>(!HookText.empty() && OnWriteRow ? 1 : 0), 0, 0, 0};
    WriteChunk(ktpNG, tpng, sizeof tpng);
}

void TKTZPNGWriteStream::WriteGIFControl() {
    // A control of zeros counts as absent. The decoder clears its target to zeros, so a file
    // without gIFg can be written back without one.
    if (GIFControl == nullptr || *GIFControl == TKTZPNGGIFControl{}) return;
    WriteChunk(kgIFg, GIFControl->data(), 4);
}

void TKTZPNGWriteStream::WriteGamma() {
    // Truncated toward zero; any value a file can carry (1 to 0xFFFFFFFF) is written back.
    const double gamma = Gamma * kGammaScale;
    // Written as a negated range so that NaN, which fails every comparison, is left out too. The
    // upper limit keeps the cast to 32 bits defined. A gamma of 0.5 is stored as 50000.
    if (!(gamma >= 1.0 && gamma < 4294967296.0)) return;
    uint8_t data[4];
    PutBigEndian32(data, static_cast<uint32_t>(gamma));
    WriteChunk(kgAMA, data, sizeof data);
}

void TKTZPNGWriteStream::WriteChromaticities() {
    if (Chromaticities == nullptr || (*Chromaticities)[0] == 0 || (*Chromaticities)[1] == 0) return;
    if (!ValidChromaticities(*Chromaticities)) return;
    uint8_t data[32];
    for (int i = 0; i < 8; ++i) PutBigEndian32(data + 4 * i, (*Chromaticities)[static_cast<size_t>(i)]);
    WriteChunk(kcHRM, data, sizeof data);
}

void TKTZPNGWriteStream::WriteSignificantBits() {
    int32_t significant = SignificantBits;
    const int32_t alphaBits = HasAlpha ? 8 << 24 : 0;
    if (SourceBitCount == 15) significant = 5 | (5 << 8) | (5 << 16) | alphaBits;
    if (SourceBitCount == 16) significant = 5 | (6 << 8) | (5 << 16) | alphaBits;
    if (significant <= 0 || GrayScale) return;
    const uint8_t data[4] = {static_cast<uint8_t>(significant), static_cast<uint8_t>(significant >> 8),
                             static_cast<uint8_t>(significant >> 16),
                             static_cast<uint8_t>(significant >> 24)};
    const int32_t length = HasAlpha ? 4 : 3;
    // Every colour type that carries sBIT here has 8-bit samples (palette entries too); a
    // value PNG cannot hold for them leaves the chunk out.
    for (int32_t i = 0; i < length; ++i) {
        if (data[i] < 1 || data[i] > kSampleDepth) return;
    }
    WriteChunk(ksBIT, data, length);
}

void TKTZPNGWriteStream::WritePalette() {
    if (GrayScale || ImageBitCount > 8) return;
    RGBQUAD quads[kMaxPaletteEntries];
    const int32_t n = WrittenPalette(*Bitmap, BitsPerPixel, quads);
    if (n <= 0) return;
    uint8_t data[3 * kMaxPaletteEntries];
    for (int32_t i = 0; i < n; ++i) {
        data[3 * i] = quads[i].rgbRed;
        data[3 * i + 1] = quads[i].rgbGreen;
        data[3 * i + 2] = quads[i].rgbBlue;
    }
    WriteChunk(kPLTE, data, 3 * n);
}

void TKTZPNGWriteStream::WriteBackground() {
    if (BackgroundColor != -1) WriteColorChunk(kbKGD, BackgroundColor);
}

void TKTZPNGWriteStream::WriteTransparency() {
    // PNG forbids tRNS beside an alpha channel, so the per-pixel alpha takes precedence over the
    // single colour.
    if (!HasAlpha && TransparentColor != -1) WriteColorChunk(ktRNS, TransparentColor);
}

void TKTZPNGWriteStream::WritePhysicalSize() {
    // Both axes must be set, as a density for one alone cannot be expressed.
    if (PhysX <= 0 || PhysY <= 0) return;
    int64_t x = PhysX;
    int64_t y = PhysY;
    uint8_t unit = 0;
    if (PhysUnit == 1) {
        unit = 1;
    } else if (PhysUnit == 2) {
        // Pixels per inch to pixels per metre, truncated.
        x = x * 10000 / 254;
        y = y * 10000 / 254;
        unit = 1;
    }
    if (x > 0xFFFFFFFFLL || y > 0xFFFFFFFFLL) return;
    uint8_t data[9];
    PutBigEndian32(data, static_cast<uint32_t>(x));
    PutBigEndian32(data + 4, static_cast<uint32_t>(y));
    data[8] = unit;
    WriteChunk(kpHYs, data, sizeof data);
}

void TKTZPNGWriteStream::WriteText(const std::string& Keyword, const std::string& Text) {
    // A tEXt text ends at a zero byte: what follows one cannot be written.
    const std::string text = Text.substr(0, Text.find('\0'));
    // An empty text writes no chunk. PNG limits a keyword to 79 bytes, and a longer one leaves the
    // chunk out instead of being cut.
    if (text.empty() || Keyword.size() > static_cast<size_t>(kMaxKeywordLength)) return;
    // The 1 is the zero byte between keyword and text. The text itself has no terminator, as the
    // chunk length ends it.
    const size_t length = Keyword.size() + 1 + text.size();
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) RaiseWriteError();
    std::string data = Keyword;
    data.push_back('\0');
    data += text;
    WriteChunk(ktEXt, data.data(), static_cast<int32_t>(length));
}

void TKTZPNGWriteStream::WriteColorChunk(uint32_t ChunkType, int32_t Color) {
    const HPALETTE palette = Bitmap->GetPalette();
    uint8_t data[kMaxPaletteEntries];
    if (GrayScale) {
        if ((Color & kPaletteIndexFlag) != 0 && SourceBitCount <= 8) {
            Color = PaletteEntryColor(palette, Color & 0xFF);
        }
        PutWordBE(data, GrayLevel(SourceBitCount, Color));
        WriteChunk(ChunkType, data, 2);
        return;
    }
    if (SourceBitCount <= 8) {
        const int32_t index =
            (Color & kPaletteIndexFlag) != 0 ? Color & 0xFF : NearestPaletteIndex(palette, Color & 0xFFFFFF);
        // No entry, or one past those the PLTE chunk carries: PNG cannot name it.
        RGBQUAD quads[kMaxPaletteEntries];
        if (index < 0 || index >= WrittenPalette(*Bitmap, BitsPerPixel, quads)) return;
        if (ChunkType == kbKGD) {
            data[0] = static_cast<uint8_t>(index);
            WriteChunk(ChunkType, data, 1);
        } else {
            std::memset(data, kOpaque, static_cast<size_t>(index));
            data[index] = 0;
            WriteChunk(ChunkType, data, index + 1);
        }
        return;
    }
    const auto c = static_cast<uint32_t>(Color);
    PutWordBE(data, c & 0xFF);
    PutWordBE(data + 2, (c >> 8) & 0xFF);
    PutWordBE(data + 4, (c >> 16) & 0xFF);
    WriteChunk(ChunkType, data, 6);
}

void TKTZPNGWriteStream::BuildGrayTable() {
    RGBQUAD quads[kMaxPaletteEntries] = {};
    const int32_t n = PaletteToQuads(Bitmap->GetPalette(), quads);
    std::memset(GrayTable, 0, sizeof GrayTable);
    // Without a palette the pixel values count as grey levels already. For 1-bit sources
    // GrayTable[0] is then 0, so Packed1 does not invert.
    if (n <= 0) {
        for (int32_t i = 0; i < (1 << SourceBitCount); ++i) GrayTable[i] = static_cast<uint8_t>(i);
        return;
    }
    auto luma = [&](int32_t i) { return Luma(quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue); };
    if (SourceBitCount == 1) {
        // Only entry 0 matters for 1-bit sources: 255 tells Packed1 to flip the bits because the
        // first colour is the brighter one. Equal colours are not flipped.
        GrayTable[0] = luma(0) > luma(1) ? 255 : 0;
    } else if (SourceBitCount == 4) {
        for (int32_t i = 0; i < n; ++i) {
            // The shift by 12 gives a 4-bit level at once: white is 65280 >> 12 = 15.
            GrayTable[i] = static_cast<uint8_t>(
                (quads[i].rgbRed * 77u + quads[i].rgbGreen * 150u + quads[i].rgbBlue * 29u) >> 12);
        }
    } else {
        // Pixel values beyond the palette keep the 0 from the memset and come out black.
        for (int32_t i = 0; i < n; ++i) GrayTable[i] = luma(i);
    }
}

// The converters from the source's rows to PNG samples, one per source format, chosen
// once per image by ChooseConverter. Each writes the PassWidth pixels of the current pass,
// from column ColumnStart on, every ColumnStep columns.
struct TKTZPNGSampleOps {
    using Self = TKTZPNGWriteStream;

    static void Nothing(Self&, const uint8_t*, const uint8_t*, uint8_t*) {}

    // 24- and 32-bit sources, Size bytes a pixel: blue, green, red (and one unused).
    template <int Size>
    static void TrueColour(Self& S, const uint8_t* Src, const uint8_t*, uint8_t* Dst) {
        const uint8_t* s = Src + int64_t{S.ColumnStart} * Size;
        const int64_t stride = int64_t{S.ColumnStep} * Size;
        for (int32_t k = 0; k < S.PassWidth; ++k, s += stride, Dst += 3) {
            Dst[0] = s[2];
            Dst[1] = s[1];
            Dst[2] = s[0];
        }
    }

    template <int Size>
    static void TrueColourAlpha(Self& S, const uint8_t* Src, const uint8_t* Alpha, uint8_t* Dst) {
        const uint8_t* s = Src + int64_t{S.ColumnStart} * Size;
        const uint8_t* a = Alpha + S.ColumnStart;
        // The kernel must give the same bytes as the loop below, inverted alpha included. The last
        // Adam7 pass has a column step of 1 and takes this path too.
        if (Size == 4 && S.ColumnStep == 1) {
            // The system's own format, one 32-bit word per pixel, goes to the row kernel.
            S.RowKernels->BgrxToRgba(s, a, Dst, S.PassWidth);
            return;
        }
        const int64_t stride = int64_t{S.ColumnStep} * Size;
        for (int32_t k = 0; k < S.PassWidth; ++k, s += stride, a += S.ColumnStep, Dst += 4) {
            Dst[0] = s[2];
            Dst[1] = s[1];
            Dst[2] = s[0];
            // The alpha bitmap holds 0 for opaque and 255 for transparent, the reverse of PNG, so
            // the byte is inverted: 0 is written as 255.
            Dst[3] = static_cast<uint8_t>(~*a);
        }
    }

    template <int Size>
    static void TrueGray(Self& S, const uint8_t* Src, const uint8_t* Alpha, uint8_t* Dst) {
        const uint8_t* s = Src + int64_t{S.ColumnStart} * Size;
        // Without alpha the pointer stays null and the loop writes one byte per pixel instead of
        // two. This must match the BitsPerPixel of 8 or 16 set in WriteImage.
        const uint8_t* a = S.HasAlpha ? Alpha + S.ColumnStart : nullptr;
        const int64_t stride = int64_t{S.ColumnStep} * Size;
        for (int32_t k = 0; k < S.PassWidth; ++k, s += stride) {
            *Dst++ = Luma(s[2], s[1], s[0]);
            if (a) {
                *Dst++ = static_cast<uint8_t>(~*a);
                a += S.ColumnStep;
            }
        }
    }

    // 15- and 16-bit sources: one little-endian word a pixel, its fields widened to 8 bits.
    template <bool Is565>
    static void HighColour(Self& S, const uint8_t* Src, const uint8_t* Alpha, uint8_t* Dst) {
        using pixelrows::Widen5;
        using pixelrows::Widen6;
        const uint8_t* a = S.HasAlpha ? Alpha + S.ColumnStart : nullptr;
        for (int32_t k = 0; k < S.PassWidth; ++k) {
            const int64_t x = S.ColumnStart + int64_t{k} * S.ColumnStep;
            const uint32_t w = Src[2 * x] | (static_cast<uint32_t>(Src[2 * x + 1]) << 8);
            // With 5-6-5 red starts at bit 11 and green has 6 bits; with 5-5-5 red starts at bit
            // 10 and bit 15 is masked off. For example, 0xF800 as 5-6-5 has a red field of 31 and
            // nothing else.
            const uint8_t r = Is565 ? Widen5(w >> 11) : Widen5((w >> 10) & 31);
            const uint8_t g = Is565 ? Widen6((w >> 5) & 63) : Widen5((w >> 5) & 31);
            const uint8_t b = Widen5(w & 31);
            if (S.GrayScale) {
                *Dst++ = Luma(r, g, b);
            } else {
                *Dst++ = r;
                *Dst++ = g;
                *Dst++ = b;
            }
            if (a) {
                *Dst++ = static_cast<uint8_t>(~*a);
                a += S.ColumnStep;
            }
        }
    }

    static void Indexed8(Self& S, const uint8_t* Src, const uint8_t*, uint8_t* Dst) {
        if (S.ColumnStep == 1) {
            // RowLength counts the filter byte as well, so the data is one byte shorter, here one
            // byte per pixel.
            std::memcpy(Dst, Src, static_cast<size_t>(S.Deflate.RowLength - 1));
            return;
        }
        for (int32_t k = 0; k < S.PassWidth; ++k) Dst[k] = Src[S.ColumnStart + int64_t{k} * S.ColumnStep];
    }

    static void Gray8(Self& S, const uint8_t* Src, const uint8_t* Alpha, uint8_t* Dst) {
        for (int32_t k = 0; k < S.PassWidth; ++k) {
            const int64_t x = S.ColumnStart + int64_t{k} * S.ColumnStep;
            *Dst++ = S.GrayTable[Src[x]];
            if (S.HasAlpha) *Dst++ = static_cast<uint8_t>(~Alpha[x]);
        }
    }

    static void Packed4(Self& S, const uint8_t* Src, const uint8_t*, uint8_t* Dst) {
        const bool gray = S.GrayScale;
        const int64_t dataBytes = int64_t{S.Deflate.RowLength} - 1;
        if (S.ColumnStep == 1) {
            std::memcpy(Dst, Src, static_cast<size_t>(dataBytes));
            if (gray) {
                for (int64_t i = 0; i < dataBytes; ++i) {
                    Dst[i] = static_cast<uint8_t>((S.GrayTable[Dst[i] >> 4] << 4) |
                                                  (S.GrayTable[Dst[i] & 15] & 15));
                }
            }
            return;
        }
        std::memset(Dst, 0, static_cast<size_t>(dataBytes));
        for (int32_t k = 0; k < S.PassWidth; ++k) {
            const int64_t x = S.ColumnStart + int64_t{k} * S.ColumnStep;
            uint8_t n = static_cast<uint8_t>((Src[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15);
            if (gray) n = S.GrayTable[n] & 15;
            Dst[k >> 1] = static_cast<uint8_t>(Dst[k >> 1] | (n << ((k & 1) != 0 ? 0 : 4)));
        }
    }

    static void Packed1(Self& S, const uint8_t* Src, const uint8_t*, uint8_t* Dst) {
        const bool invert = S.GrayScale && S.GrayTable[0] == 255;
        const int64_t dataBytes = int64_t{S.Deflate.RowLength} - 1;
        if (S.ColumnStep == 1) {
            std::memcpy(Dst, Src, static_cast<size_t>(dataBytes));
            if (invert) {
                for (int64_t i = 0; i < dataBytes; ++i) Dst[i] = static_cast<uint8_t>(~Dst[i]);
            }
            return;
        }
        std::memset(Dst, 0, static_cast<size_t>(dataBytes));
        for (int32_t k = 0; k < S.PassWidth; ++k) {
            const int64_t x = S.ColumnStart + int64_t{k} * S.ColumnStep;
            // The leftmost pixel is the highest bit: column 10 is in byte 1 and is shifted down by
            // 5.
            uint32_t bit = (Src[x >> 3] >> (7 - (x & 7))) & 1;
            if (invert) bit ^= 1;
            Dst[k >> 3] = static_cast<uint8_t>(Dst[k >> 3] | (bit << (7 - (k & 7))));
        }
    }
};

void TKTZPNGWriteStream::ChooseConverter() {
    using Ops = TKTZPNGSampleOps;
    RowKernels = &pngkernels::Kernels();
    switch (SourceBitCount) {
        case 32:
            Converter = GrayScale  ? &Ops::TrueGray<4>
                        : HasAlpha ? &Ops::TrueColourAlpha<4>
                                   : &Ops::TrueColour<4>;
            break;
        case 24:
            Converter = GrayScale  ? &Ops::TrueGray<3>
                        : HasAlpha ? &Ops::TrueColourAlpha<3>
                                   : &Ops::TrueColour<3>;
            break;
        case 16: Converter = &Ops::HighColour<true>; break;
        case 15: Converter = &Ops::HighColour<false>; break;
        case 8: Converter = GrayScale ? &Ops::Gray8 : &Ops::Indexed8; break;
        case 4: Converter = &Ops::Packed4; break;
        case 1: Converter = &Ops::Packed1; break;
        default: Converter = &Ops::Nothing; break;
    }
}

int32_t TKTZPNGWriteStream::FlushIDAT(TDeflateContext& Context) {
    auto* self = static_cast<TKTZPNGWriteStream*>(Context.Owner);
    // The length is what deflate has filled: the buffer size less the space still free. The last
    // flush can therefore give a shorter chunk than the others.
    self->WriteChunk(kIDAT, Context.OutBuffer,
                     Context.OutSize - static_cast<int32_t>(Context.Stream.avail_out));
    return 0;
}

void TKTZPNGWriteStream::WriteImageData() {
    const int32_t width = Bitmap->Width();
    const int32_t height = Bitmap->Height();
    const bool adam7 = Interlace == 1;

    // Four row buffers of (row size + 39) rounded down to 32 bytes, then the histogram.
    const int64_t rowBytes = DIBRowSize(width, BitsPerPixel);
    const int64_t bufferBytes = (rowBytes + 39) & ~int64_t{31};
    const int64_t blockBytes = 4 * bufferBytes + 256 * int64_t{sizeof(uint32_t)} + 31;
    TRowMemory memory;
    memory.Block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(blockBytes)]);
    if (!memory.Block) RaiseWriteError();
    auto* base =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.Block.get()) + 31) & ~uintptr_t{31});
    for (int i = 0; i < 4; ++i) memory.Rows[i] = base + i * bufferBytes;
    memory.Histogram = reinterpret_cast<uint32_t*>(base + 4 * bufferBytes);

    if (GrayScale && SourceBitCount <= 8) BuildGrayTable();
    ChooseConverter();

    // On every way out the compressor is released. After a failure nothing more is written
    // to a target that may just have refused bytes; the first error passes on unchanged.
    struct TReleaseCompressor {
        TDeflateContext& Context;
        ~TReleaseCompressor() { DeflateEnd(Context); }
    } release{Deflate};

    Deflate.Owner = this;
    Deflate.OnFlush = &TKTZPNGWriteStream::FlushIDAT;
    const int32_t level = CompressionLevel >= 0 && CompressionLevel <= 9 ? CompressionLevel : -1;
    if (DeflateStart(Deflate, level, IDATSize_) != 0) RaiseWriteError();
    Deflate.FilterType = FilterType;
    Deflate.BitsPerPixel = BitsPerPixel;
    Deflate.ImageBitCount = ImageBitCount;
    Deflate.CurRow = memory.Rows[0];
    Deflate.PrevRow = memory.Rows[1];
    Deflate.FilteredRow = memory.Rows[2];
    Deflate.CandidateRow = memory.Rows[3];
    Deflate.Histogram = memory.Histogram;

    const int64_t totalRows = TotalPassRows(height, adam7);
    SetProgressBand(static_cast<int32_t>(totalRows), 0);

    const bool hook = !HookText.empty() && static_cast<bool>(OnWriteRow);
    int32_t c = 1;
    const int passes = adam7 ? 7 : 1;
    for (int pass = 0; pass < passes && !Stopped; ++pass) {
        const TPass geometry = adam7 ? kAdam7[pass] : kPlain;
        const int64_t passWidth = PassCount(width, geometry.Column, geometry.ColumnStep);
        const int64_t passRows = PassCount(height, geometry.Row, geometry.RowStep);
        if (passWidth == 0 || passRows == 0) continue;
        PassWidth = static_cast<int32_t>(passWidth);
        ColumnStart = geometry.Column;
        ColumnStep = geometry.ColumnStep;
        Deflate.RowLength = static_cast<int32_t>((passWidth * BitsPerPixel + 7) / 8 + 1);
        std::memset(Deflate.PrevRow, 0, static_cast<size_t>(Deflate.RowLength));

        for (int32_t y = geometry.Row; y < height; y += geometry.RowStep) {
            const uint8_t* src = Bitmap->ScanLine(y);
            const uint8_t* alpha = HasAlpha ? AcceptedAlpha->ScanLine(y) : nullptr;
            Converter(*this, src, alpha, Deflate.CurRow);
            if (hook) OnWriteRow(this, Deflate.CurRow, Deflate.RowLength - 1, c - 1, HookText);
            if (DeflateRow(Deflate) < 0) RaiseWriteError();
            std::swap(Deflate.CurRow, Deflate.PrevRow);
            if (c % 4 == 2 || height < 4) ProgressStep(c);
            ++c;
            if (Stopped) break;
        }
    }

    if (DeflateFinish(Deflate) < 0) RaiseWriteError();
}
