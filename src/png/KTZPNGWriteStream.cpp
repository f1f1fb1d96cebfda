// KTZPNGStream, encoder: the PNG writer TKTZPNGWriteStream. It chooses the sample format from
// the bitmap's pixel format, writes the signature and the chunks in their fixed order, and
// sends the rows (Adam7 passes when asked) through the row filter and deflate as IDAT chunks.
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png/KTZPNGStream.h"

namespace {

using namespace pngformat;

constexpr int32_t kMaxKeywordLength = 79;
constexpr int32_t kPaletteFlag = 0x01000000;
constexpr double kGammaScale = 100000.0;
constexpr uint8_t kOpaque = 255;

uint8_t Luma(uint32_t Red, uint32_t Green, uint32_t Blue) {
    return static_cast<uint8_t>((Red * 77 + Green * 150 + Blue * 29) >> 8);
}

uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

void PutLongBE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void PutWordBE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint32_t GrayLevel(int32_t BitCount, int32_t Color) {
    const auto c = static_cast<uint32_t>(Color);
    const uint32_t l = Luma(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    if (BitCount == 1) return l >= 128 ? 1 : 0;
    if (BitCount == 4) return l >> 4;
    return l;
}

bool ValidTime(const TKTZPNGTime& t) {
    return t.Year != 0 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 &&
           t.Hour < 24 && t.Minute < 60 && t.Second <= 60;
}

[[noreturn]] void RaiseWriteError() { throw EKTZPNG(kMsgWriteError); }

}  // namespace

// One block for the four row buffers and the histogram, aligned to 32 bytes.
struct TKTZPNGWriteStream::TRowMemory {
    std::unique_ptr<uint8_t[]> Block;
    uint8_t* Rows[4] = {};
    uint32_t* Histogram = nullptr;
};

TKTZPNGWriteStream::TKTZPNGWriteStream() = default;

TKTZPNGWriteStream::~TKTZPNGWriteStream() { DeflateEnd(Deflate); }

void TKTZPNGWriteStream::SetIDATSize(int32_t Value) {
    if (Value < kMinIdatSize || Value > kMaxIdatSize) throw EKTZPNG(kMsgIdatSize);
    IDATSize_ = Value;
}

void TKTZPNGWriteStream::WriteChunk(uint32_t ChunkType, const void* Data, int32_t Length) {
    uint8_t type[4];
    PutLongBE(type, ChunkType);
    const bool hasData = Data != nullptr && Length > 0;
    WriteLongBE(hasData ? static_cast<uint32_t>(Length) : 0);
    WriteLongBE(ChunkType);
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
        ColorType = GrayScale ? 0 : 3;
    } else if (GrayScale) {
        HasAlpha = alpha;
        BitsPerPixel = HasAlpha ? 16 : 8;
        ColorType = HasAlpha ? 4 : 0;
    } else {
        HasAlpha = alpha;
        BitsPerPixel = HasAlpha ? 32 : 24;
        ColorType = HasAlpha ? 6 : 2;
    }
    if (GrayScale && ImageBitCount > 8) ImageBitCount = 8;
    if (!HasAlpha) AcceptedAlpha = nullptr;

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

void TKTZPNGWriteStream::WriteHeaderChunks() {
    const HPALETTE palette = Bitmap->GetPalette();

    uint8_t ihdr[13];
    PutLongBE(ihdr, static_cast<uint32_t>(Bitmap->Width()));
    PutLongBE(ihdr + 4, static_cast<uint32_t>(Bitmap->Height()));
    ihdr[8] = static_cast<uint8_t>(BitsPerPixel <= 8 && ColorType != 4 ? BitsPerPixel : 8);
    ihdr[9] = static_cast<uint8_t>(ColorType);
    ihdr[10] = 0;
    ihdr[11] = 0;
    ihdr[12] = Interlace == 1 ? 1 : 0;
    WriteChunk(kIHDR, ihdr, sizeof ihdr);

    TKTZPNGTime time;
    bool haveTime = false;
    if (UseCurrentTime) {
        TSystemTime now;
        GetSystemTime(now);
        time = TKTZPNGTime{now.wYear, static_cast<uint8_t>(now.wMonth), static_cast<uint8_t>(now.wDay),
                           static_cast<uint8_t>(now.wHour), static_cast<uint8_t>(now.wMinute),
                           static_cast<uint8_t>(now.wSecond)};
        haveTime = true;
    } else if (ImageTime != nullptr) {
        time = *ImageTime;
        haveTime = true;
    }
    if (haveTime && ValidTime(time)) {
        uint8_t data[7];
        PutWordBE(data, time.Year);
        data[2] = time.Month;
        data[3] = time.Day;
        data[4] = time.Hour;
        data[5] = time.Minute;
        data[6] = time.Second;
        WriteChunk(ktIME, data, sizeof data);
    }

    WriteText("Comment", Comment);
    WriteText("Software", kSoftwareText);

    const uint8_t tpng[8] = {'K', 'T', 'Z', '3',
                             static_cast<uint8_t>(!HookText.empty() && OnWriteRow ? 1 : 0), 0, 0, 0};
    WriteChunk(ktpNG, tpng, sizeof tpng);

    if (GIFControl != nullptr && *GIFControl != TKTZPNGGIFControl{}) {
        WriteChunk(kgIFg, GIFControl->data(), 4);
    }

    // Truncated toward zero; any value a file can carry (1 to 0xFFFFFFFF) is written back.
    const double gamma = Gamma * kGammaScale;
    if (gamma >= 1.0 && gamma < 4294967296.0) {
        uint8_t data[4];
        PutLongBE(data, static_cast<uint32_t>(gamma));
        WriteChunk(kgAMA, data, sizeof data);
    }

    if (Chromaticities != nullptr && (*Chromaticities)[0] != 0 && (*Chromaticities)[1] != 0) {
        uint8_t data[32];
        for (int i = 0; i < 8; ++i) PutLongBE(data + 4 * i, (*Chromaticities)[static_cast<size_t>(i)]);
        WriteChunk(kcHRM, data, sizeof data);
    }

    int32_t significant = SignificantBits;
    const int32_t alphaBits = HasAlpha ? 8 << 24 : 0;
    if (SourceBitCount == 15) significant = 5 | (5 << 8) | (5 << 16) | alphaBits;
    if (SourceBitCount == 16) significant = 5 | (6 << 8) | (5 << 16) | alphaBits;
    if (significant > 0 && !GrayScale) {
        const uint8_t data[4] = {static_cast<uint8_t>(significant), static_cast<uint8_t>(significant >> 8),
                                 static_cast<uint8_t>(significant >> 16),
                                 static_cast<uint8_t>(significant >> 24)};
        WriteChunk(ksBIT, data, HasAlpha ? 4 : 3);
    }

    if (!GrayScale && ImageBitCount <= 8) {
        RGBQUAD quads[kMaxPaletteEntries];
        const int32_t n = PaletteToQuads(palette, quads);
        if (n > 0) {
            uint8_t data[3 * kMaxPaletteEntries];
            for (int32_t i = 0; i < n; ++i) {
                data[3 * i] = quads[i].rgbRed;
                data[3 * i + 1] = quads[i].rgbGreen;
                data[3 * i + 2] = quads[i].rgbBlue;
            }
            WriteChunk(kPLTE, data, 3 * n);
        }
    }

    if (BackgroundColor != -1) WriteColorChunk(kbKGD, BackgroundColor);
    if (!HasAlpha && TransparentColor != -1) WriteColorChunk(ktRNS, TransparentColor);

    if (PhysX > 0 && PhysY > 0) {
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
        if (x <= 0xFFFFFFFFLL && y <= 0xFFFFFFFFLL) {
            uint8_t data[9];
            PutLongBE(data, static_cast<uint32_t>(x));
            PutLongBE(data + 4, static_cast<uint32_t>(y));
            data[8] = unit;
            WriteChunk(kpHYs, data, sizeof data);
        }
    }
}

void TKTZPNGWriteStream::WriteText(const std::string& Keyword, const std::string& Text) {
    if (Text.empty() || Keyword.size() > static_cast<size_t>(kMaxKeywordLength)) return;
    const size_t length = Keyword.size() + 1 + Text.size();
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) RaiseWriteError();
    std::string data = Keyword;
    data.push_back('\0');
    data += Text;
    WriteChunk(ktEXt, data.data(), static_cast<int32_t>(length));
}

void TKTZPNGWriteStream::WriteColorChunk(uint32_t ChunkType, int32_t Color) {
    const HPALETTE palette = Bitmap->GetPalette();
    uint8_t data[kMaxPaletteEntries];
    if (GrayScale) {
        if ((Color & kPaletteFlag) != 0 && SourceBitCount <= 8) {
            Color = PaletteEntryColor(palette, Color & 0xFF);
        }
        PutWordBE(data, GrayLevel(SourceBitCount, Color));
        WriteChunk(ChunkType, data, 2);
        return;
    }
    if (SourceBitCount <= 8) {
        const int32_t index = (Color & kPaletteFlag) != 0 ? Color & 0xFF
                                                          : NearestPaletteIndex(palette, Color & 0xFFFFFF);
        if (index < 0) return;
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
    if (n <= 0) {
        for (int32_t i = 0; i < (1 << SourceBitCount); ++i) GrayTable[i] = static_cast<uint8_t>(i);
        return;
    }
    auto luma = [&](int32_t i) { return Luma(quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue); };
    if (SourceBitCount == 1) {
        GrayTable[0] = luma(0) > luma(1) ? 255 : 0;
    } else if (SourceBitCount == 4) {
        for (int32_t i = 0; i < n; ++i) {
            GrayTable[i] = static_cast<uint8_t>(
                (quads[i].rgbRed * 77u + quads[i].rgbGreen * 150u + quads[i].rgbBlue * 29u) >> 12);
        }
    } else {
        for (int32_t i = 0; i < n; ++i) GrayTable[i] = luma(i);
    }
}

void TKTZPNGWriteStream::ConvertRow(const uint8_t* Src, const uint8_t* Alpha, uint8_t* Dst) {
    const int32_t count = PassWidth;
    const int32_t start = ColumnStart;
    const int32_t step = ColumnStep;
    const bool gray = GrayScale;
    const bool alpha = HasAlpha;
    const int64_t dataBytes = int64_t{Deflate.RowLength} - 1;

    switch (SourceBitCount) {
        case 32:
        case 24: {
            const int32_t size = SourceBitCount / 8;
            const uint8_t* s = Src + int64_t{start} * size;
            const uint8_t* a = alpha ? Alpha + start : nullptr;
            const int64_t stride = int64_t{step} * size;
            if (std::endian::native == std::endian::little && !gray && alpha && size == 4 && step == 1) {
                // The system's own format, one 32-bit word per pixel: the bytes blue, green,
                // red, unused become red, green, blue, alpha.
                int32_t k = 0;
#if defined(__SSE2__)
                const __m128i low = _mm_set1_epi32(0xFF);
                const __m128i middle = _mm_set1_epi32(0xFF00);
                const __m128i ones = _mm_set1_epi32(-1);
                const __m128i zero = _mm_setzero_si128();
                for (; k + 4 <= count; k += 4, s += 16, Dst += 16) {
                    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                    int32_t t;
                    std::memcpy(&t, a + k, 4);
                    const __m128i t32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(t), zero), zero);
                    const __m128i red = _mm_and_si128(_mm_srli_epi32(p, 16), low);
                    const __m128i green = _mm_and_si128(p, middle);
                    const __m128i blue = _mm_slli_epi32(_mm_and_si128(p, low), 16);
                    const __m128i alphaWord = _mm_slli_epi32(_mm_xor_si128(t32, ones), 24);
                    const __m128i word = _mm_or_si128(_mm_or_si128(red, green), _mm_or_si128(blue, alphaWord));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), word);
                }
#endif
                for (; k < count; ++k, s += 4, Dst += 4) {
                    uint32_t pixel;
                    std::memcpy(&pixel, s, 4);
                    const uint32_t word = (__builtin_bswap32(pixel) >> 8) | uint32_t{static_cast<uint8_t>(~a[k])} << 24;
                    std::memcpy(Dst, &word, 4);
                }
            } else if (!gray && alpha) {
                for (int32_t k = 0; k < count; ++k, s += stride, a += step, Dst += 4) {
                    Dst[0] = s[2];
                    Dst[1] = s[1];
                    Dst[2] = s[0];
                    Dst[3] = static_cast<uint8_t>(~*a);
                }
            } else if (!gray) {
                for (int32_t k = 0; k < count; ++k, s += stride, Dst += 3) {
                    Dst[0] = s[2];
                    Dst[1] = s[1];
                    Dst[2] = s[0];
                }
            } else {
                for (int32_t k = 0; k < count; ++k, s += stride) {
                    *Dst++ = Luma(s[2], s[1], s[0]);
                    if (alpha) {
                        *Dst++ = static_cast<uint8_t>(~*a);
                        a += step;
                    }
                }
            }
            return;
        }
        case 16:
        case 15: {
            const uint8_t* a = alpha ? Alpha + start : nullptr;
            for (int32_t k = 0; k < count; ++k) {
                const int64_t x = start + int64_t{k} * step;
                const uint32_t w = Src[2 * x] | (static_cast<uint32_t>(Src[2 * x + 1]) << 8);
                uint8_t r, g, b;
                if (SourceBitCount == 16) {
                    r = Widen5(w >> 11);
                    g = Widen6((w >> 5) & 63);
                    b = Widen5(w & 31);
                } else {
                    r = Widen5((w >> 10) & 31);
                    g = Widen5((w >> 5) & 31);
                    b = Widen5(w & 31);
                }
                if (gray) {
                    *Dst++ = Luma(r, g, b);
                } else {
                    *Dst++ = r;
                    *Dst++ = g;
                    *Dst++ = b;
                }
                if (alpha) {
                    *Dst++ = static_cast<uint8_t>(~*a);
                    a += step;
                }
            }
            return;
        }
        case 8: {
            if (!gray) {
                if (step == 1) {
                    std::memcpy(Dst, Src, static_cast<size_t>(dataBytes));
                } else {
                    for (int32_t k = 0; k < count; ++k) Dst[k] = Src[start + int64_t{k} * step];
                }
                return;
            }
            for (int32_t k = 0; k < count; ++k) {
                const int64_t x = start + int64_t{k} * step;
                *Dst++ = GrayTable[Src[x]];
                if (alpha) *Dst++ = static_cast<uint8_t>(~Alpha[x]);
            }
            return;
        }
        case 4: {
            if (step == 1) {
                std::memcpy(Dst, Src, static_cast<size_t>(dataBytes));
                if (gray) {
                    for (int64_t i = 0; i < dataBytes; ++i) {
                        Dst[i] = static_cast<uint8_t>((GrayTable[Dst[i] >> 4] << 4) | (GrayTable[Dst[i] & 15] & 15));
                    }
                }
                return;
            }
            std::memset(Dst, 0, static_cast<size_t>(dataBytes));
            for (int32_t k = 0; k < count; ++k) {
                const int64_t x = start + int64_t{k} * step;
                uint8_t n = static_cast<uint8_t>((Src[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15);
                if (gray) n = GrayTable[n] & 15;
                Dst[k >> 1] = static_cast<uint8_t>(Dst[k >> 1] | (n << ((k & 1) != 0 ? 0 : 4)));
            }
            return;
        }
        case 1: {
            const bool invert = gray && GrayTable[0] == 255;
            if (step == 1) {
                std::memcpy(Dst, Src, static_cast<size_t>(dataBytes));
                if (invert) {
                    for (int64_t i = 0; i < dataBytes; ++i) Dst[i] = static_cast<uint8_t>(~Dst[i]);
                }
                return;
            }
            std::memset(Dst, 0, static_cast<size_t>(dataBytes));
            for (int32_t k = 0; k < count; ++k) {
                const int64_t x = start + int64_t{k} * step;
                uint32_t bit = (Src[x >> 3] >> (7 - (x & 7))) & 1;
                if (invert) bit ^= 1;
                Dst[k >> 3] = static_cast<uint8_t>(Dst[k >> 3] | (bit << (7 - (k & 7))));
            }
            return;
        }
        default:
            return;
    }
}

int32_t TKTZPNGWriteStream::FlushIDAT(TDeflateContext& Context) {
    auto* self = static_cast<TKTZPNGWriteStream*>(Context.Owner);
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
    auto* base = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(memory.Block.get()) + 31) & ~uintptr_t{31});
    for (int i = 0; i < 4; ++i) memory.Rows[i] = base + i * bufferBytes;
    memory.Histogram = reinterpret_cast<uint32_t*>(base + 4 * bufferBytes);

    if (GrayScale && SourceBitCount <= 8) BuildGrayTable();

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
            ConvertRow(src, alpha, Deflate.CurRow);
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
