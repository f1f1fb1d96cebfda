// fuzz_png_load: libFuzzer target over TKTZPNG::LoadFromStream from a memory stream.
// The bitmap storage limit is lowered so that a header claiming a huge image is refused
// quickly instead of exhausting memory. The decoder's own errors are expected; anything
// else aborts the run. Two bits of the input's size choose the decoder options.
//
// Started with SOLVINA_WRITE_SEEDS=DIR in the environment, it writes a few files of the
// encoder into DIR (every colour type it writes, plain and interlaced) and exits; the
// fuzzing script seeds the corpus with them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "FuzzSeeds.h"
#include "png/KTZPNG.h"

namespace {

constexpr int64_t kFuzzStorageLimit = 16 << 20;

void FillPattern(TBitmap& Image) {
    const int64_t stride = Image.RowStride();
    for (int32_t y = 0; y < Image.Height(); ++y) {
        uint8_t* row = Image.ScanLine(y);
        for (int64_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13);
    }
}

void WriteSeed(const std::string& Dir, const std::string& Name, TPixelFormat Format, bool Alpha, bool Gray,
               uint8_t Interlace, uint8_t Filter) {
    TKTZPNG png;
    TBitmap source;
    source.SetPixelFormat(Format);
    source.SetSize(13, 9);
    if (IsPaletteFormat(Format)) source.SetPalette(fuzzseeds::SeedPalette(Format));
    FillPattern(source);
    png.Assign(&source);
    if (Alpha) {
        TBitmap mask;
        mask.SetPixelFormat(pf8bit);
        mask.SetSize(13, 9);
        FillPattern(mask);
        png.AssignAlpha(&mask);
        png.AlphaChannel = true;
    }
    png.GrayScale = Gray;
    png.Interlace = Interlace;
    png.FilterType = Filter;
    png.Comment = "seed";
    png.BackgroundColor = 0x102030;
    TMemoryStream out;
    png.SaveToStream(out);
    out.SaveToFile(Dir + "/" + Name);
}

void WriteSeeds(const std::string& Dir) {
    WriteSeed(Dir, "enc_rgba.png", pf32bit, true, false, 0, 1);
    WriteSeed(Dir, "enc_rgba_adam7.png", pf32bit, true, false, 1, 0);
    WriteSeed(Dir, "enc_rgb_paeth.png", pf24bit, false, false, 0, 5);
    WriteSeed(Dir, "enc_rgb_adam7.png", pf24bit, false, false, 1, 4);
    WriteSeed(Dir, "enc_565.png", pf16bit, false, false, 0, 2);
    WriteSeed(Dir, "enc_pal8.png", pf8bit, false, false, 0, 3);
    WriteSeed(Dir, "enc_pal4_adam7.png", pf4bit, false, false, 1, 1);
    WriteSeed(Dir, "enc_pal1.png", pf1bit, false, false, 0, 1);
    WriteSeed(Dir, "enc_gray.png", pf24bit, false, true, 0, 0);
    WriteSeed(Dir, "enc_gray_alpha.png", pf32bit, true, true, 1, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBitmap::SetStorageLimit(kFuzzStorageLimit);
    if (const char* dir = std::getenv("SOLVINA_WRITE_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMemoryStream stream;
    stream.Write(Data, static_cast<int64_t>(Size));
    stream.SetPosition(0);
    TKTZPNG png;
    png.RestoreHighColor = (Size & 1) != 0;
    if (Size & 2) {
        png.HookText = "fuzz";
        png.OnReadRow = [](TObject*, uint8_t* Row, int32_t RowBytes, int32_t, const std::string&) {
            for (int32_t i = 0; i < RowBytes; ++i) Row[i] ^= 0x5A;
        };
    }
    try {
        png.LoadFromStream(stream);
    } catch (const EKTZPNG&) {
    } catch (const EOutOfResources&) {
    }
    // Wherever the decoder stopped, the source stands inside the input.
    if (stream.Position() < 0 || stream.Position() > static_cast<int64_t>(Size)) std::abort();
    return 0;
}
