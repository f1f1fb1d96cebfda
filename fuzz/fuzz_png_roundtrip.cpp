// fuzz_png_roundtrip: libFuzzer target over the encoder and the decoder together: the input
// describes a bitmap (pixel format, size, palette, pixels, an alpha mask) and the saving
// settings (grey, alpha, interlace, filter, compression level, IDAT size); the bitmap is
// saved and loaded again. Checks:
//  - the save and the load succeed, and the size comes back;
//  - in colour every pixel comes back with the colour it had (15- and 16-bit pixels
//    widened to 8 bits a sample), and the mask comes back exactly where alpha is written;
//  - in grey every pixel comes back grey, and a second round trip changes nothing;
//  - the plain SIMD level and the best one write the same bytes and load the same pixels.
//
// Started with SOLVINA_WRITE_SEEDS=DIR in the environment, it writes one input per pixel
// format and setting worth starting from into DIR and exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "platform/PixelRows.h"
#include "png/KTZPNG.h"
#include "png/PngSimd.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr TPixelFormat kFormats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
constexpr size_t kHeader = 8;
constexpr int32_t kMaxSide = 40;

[[noreturn]] void Fail(const std::string& What) {
    std::fprintf(stderr, "fuzz_png_roundtrip: %s\n", What.c_str());
    std::abort();
}

// Bytes of the input after the header, taken in turn (zeros when there are none).
class TByteSource {
public:
    TByteSource(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
    uint8_t Next() { return size_ == 0 ? 0 : data_[at_++ % size_]; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The header: byte 0 the format, bytes 1 and 2 the size, byte 3 the flags (grey, alpha,
// interlace, a palette in grey), byte 4 the filter setting, byte 5 the compression level,
// byte 6 the IDAT size, byte 7 the palette entries.
struct TCase {
    TPixelFormat Format = pf24bit;
    int32_t Width = 1, Height = 1;
    bool Gray = false, Alpha = false, Palette = false;
    uint8_t Interlace = 0, Filter = 0;
    int32_t Level = -1, IdatSize = 256;
    int32_t Entries = 0;
};

TCase ReadCase(const uint8_t* Data) {
    TCase c;
    c.Format = kFormats[Data[0] % std::size(kFormats)];
    c.Width = 1 + Data[1] % kMaxSide;
    c.Height = 1 + Data[2] % kMaxSide;
    c.Gray = (Data[3] & 1) != 0;
    c.Alpha = (Data[3] & 2) != 0;
    c.Interlace = (Data[3] & 4) != 0 ? 1 : 0;
    const int32_t bits = StoredBitsPerPixel(c.Format);
    // A colour palette image needs its palette; a grey one may go without.
    c.Palette = bits <= 8 && (!c.Gray || (Data[3] & 8) != 0);
    c.Filter = static_cast<uint8_t>(Data[4] % 6);
    c.Level = Data[5] % 11 - 1;
    c.IdatSize = 256 + Data[6] * 64;
    if (c.Palette) c.Entries = 1 + Data[7] % (1 << bits);
    return c;
}

std::unique_ptr<TBitmap> MakeBitmap(const TCase& C, TByteSource& Source) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(C.Format);
    b->SetSize(C.Width, C.Height);
    const int32_t bits = StoredBitsPerPixel(C.Format);
    if (C.Palette) {
        LOGPALETTE log;
        log.palNumEntries = static_cast<uint16_t>(C.Entries);
        for (int32_t i = 0; i < C.Entries; ++i)
            log.palPalEntry.push_back(PALETTEENTRY{Source.Next(), Source.Next(), Source.Next(), 0});
        b->SetPalette(CreatePalette(log));
    }
    const int32_t limit = C.Palette ? C.Entries : 1 << std::min(bits, 8);
    for (int32_t y = 0; y < C.Height; ++y) {
        uint8_t* row = b->ScanLine(y);
        if (bits <= 8) {
            for (int32_t x = 0; x < C.Width; ++x) {
                const auto index = static_cast<uint32_t>(Source.Next() % limit);
                const int32_t shift = 8 - bits * (x % (8 / bits) + 1);
                uint8_t& byte = row[x * bits / 8];
                byte = static_cast<uint8_t>(static_cast<uint32_t>(byte & ~(((1 << bits) - 1) << shift)) |
                                            (index << shift));
            }
        } else {
            for (int64_t i = 0; i < int64_t{C.Width} * bits / 8; ++i) row[i] = Source.Next();
        }
    }
    return b;
}

Bytes Save(TKTZPNG& Png) {
    TMemoryStream out;
    try {
        Png.SaveToStream(out);
    } catch (const Exception& e) {
        Fail("the save failed: " + e.Message());
    }
    return Bytes(out.Memory(), out.Memory() + out.Size());
}

void Load(const Bytes& File, TKTZPNG& Png) {
    TMemoryStream in;
    in.Write(File.data(), static_cast<int64_t>(File.size()));
    in.SetPosition(0);
    try {
        Png.LoadFromStream(in);
    } catch (const Exception& e) {
        Fail("the saved file does not load: " + e.Message());
    }
}

uint32_t PixelAt(const TBitmap& B, int32_t X, int32_t Y) {
    return pixelrows::ReadPixel(B.ScanLine(Y), B.PixelFormat(), B.GetPalette(), X);
}

// Saves Image (and Mask) with the case's settings at Level into a file.
Bytes SaveAt(TPngSimdLevel Level, const TCase& C, TBitmap& Image, TBitmap* Mask) {
    SetPngSimdLevel(Level);
    TKTZPNG png;
    png.Assign(&Image);
    if (Mask) png.AssignAlpha(Mask);
    png.AlphaChannel = Mask != nullptr;
    png.GrayScale = C.Gray;
    png.Interlace = C.Interlace;
    png.FilterType = C.Filter;
    png.CompressionLevel = C.Level;
    png.IDATSize = C.IdatSize;
    // A fixed time: the default one is the second the object was made, which can tick
    // between the two saves that are compared.
    png.UseCurrentTime = false;
    png.ImageTime = TKTZPNGTime{2026, 12, 21, 3, 4, 5};
    return Save(png);
}

void ExpectSamePixels(const TBitmap& A, const TBitmap& B, const char* What) {
    for (int32_t y = 0; y < A.Height(); ++y)
        for (int32_t x = 0; x < A.Width(); ++x)
            if (PixelAt(A, x, y) != PixelAt(B, x, y))
                Fail(std::string(What) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

void Run(const uint8_t* Data, size_t Size) {
    if (Size < kHeader) return;
    const TCase c = ReadCase(Data);
    TByteSource source(Data + kHeader, Size - kHeader);
    auto image = MakeBitmap(c, source);
    std::unique_ptr<TBitmap> mask;
    if (c.Alpha) {
        mask = std::make_unique<TBitmap>();
        mask->SetPixelFormat(pf8bit);
        mask->SetSize(c.Width, c.Height);
        for (int32_t y = 0; y < c.Height; ++y)
            for (int32_t x = 0; x < c.Width; ++x) mask->ScanLine(y)[x] = source.Next();
    }
    const Bytes file = SaveAt(TPngSimdLevel::Scalar, c, *image, mask.get());
    if (SaveAt(BestPngSimdLevel(), c, *image, mask.get()) != file)
        Fail("the best SIMD level writes other bytes than the plain one");

    TKTZPNG plain, best;
    SetPngSimdLevel(TPngSimdLevel::Scalar);
    Load(file, plain);
    SetPngSimdLevel(BestPngSimdLevel());
    Load(file, best);
    const TBitmap& loaded = best.Bitmap();
    if (loaded.Width() != c.Width || loaded.Height() != c.Height) Fail("the size changed");
    ExpectSamePixels(plain.Bitmap(), loaded, "the SIMD levels load other pixels");

    const int32_t bits = StoredBitsPerPixel(c.Format);
    const bool alphaWritten = c.Alpha && (bits > 8 || (bits == 8 && c.Gray));
    if (best.AlphaChannel != alphaWritten) Fail("alpha written and alpha loaded disagree");
    if (alphaWritten)
        for (int32_t y = 0; y < c.Height; ++y)
            for (int32_t x = 0; x < c.Width; ++x)
                if (best.AlphaBitmap().ScanLine(y)[x] != mask->ScanLine(y)[x]) Fail("the mask changed");

    if (!c.Gray) {
        ExpectSamePixels(*image, loaded, "a colour changed");
        return;
    }
    for (int32_t y = 0; y < c.Height; ++y)
        for (int32_t x = 0; x < c.Width; ++x) {
            const uint32_t v = PixelAt(loaded, x, y);
            if ((v & 0xFF) != ((v >> 8) & 0xFF) || (v & 0xFF) != (v >> 16)) Fail("a grey pixel is not grey");
        }
    TBitmap first;
    first.Assign(&loaded);
    const Bytes again = SaveAt(BestPngSimdLevel(), c, first, nullptr);
    TKTZPNG second;
    Load(again, second);
    ExpectSamePixels(first, second.Bitmap(), "a second grey round trip changed a pixel");
}

void WriteSeeds(const std::string& Dir) {
    int n = 0;
    for (uint8_t format = 0; format < std::size(kFormats); ++format)
        for (uint8_t flags : std::initializer_list<uint8_t>{0, 1, 2, 3, 4, 7, 9}) {
            Bytes seed{format, 13, 9, flags, static_cast<uint8_t>(n % 6), 6, 0, 15};
            for (int i = 0; i < 200; ++i) seed.push_back(static_cast<uint8_t>(i * 53 + n));
            fuzzseeds::WriteFile(Dir + "/roundtrip" + std::to_string(n++), seed);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzseeds::WriteWhenAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Run(Data, Size);
    SetPngSimdLevel(BestPngSimdLevel());
    return 0;
}
