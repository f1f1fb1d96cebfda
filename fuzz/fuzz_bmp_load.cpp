// fuzz_bmp_load: libFuzzer target over TBitmap::LoadFromStream (the uncompressed BMP reader)
// from a memory stream, with the bitmap storage limit lowered so that a header claiming a
// huge image is refused at once. The reader's own errors are expected; anything else aborts.
//
// Started with SOLVINA_WRITE_SEEDS=DIR in the environment, it writes one small file of every
// stored format into DIR and exits; the fuzzing script seeds the corpus with them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSeeds.h"
#include "platform/Graphics.h"

namespace {

constexpr int64_t kFuzzStorageLimit = 1 << 20;

void WriteSeeds(const std::string& Dir) {
    const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
    for (TPixelFormat format : formats) {
        TBitmap bmp;
        bmp.SetPixelFormat(format);
        if (IsPaletteFormat(format)) bmp.SetPalette(fuzzseeds::SeedPalette(format));
        bmp.SetSize(7, 5);
        for (int32_t y = 0; y < bmp.Height(); ++y) {
            uint8_t* row = bmp.ScanLine(y);
            for (int64_t i = 0; i < bmp.RowStride(); ++i) row[i] = static_cast<uint8_t>(i * 31 + y * 7);
        }
        TMemoryStream out;
        bmp.SaveToStream(out);
        out.SaveToFile(Dir + "/seed-" + std::to_string(StoredBitsPerPixel(format)) + "-" +
                       std::to_string(static_cast<int>(format)) + ".bmp");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("SOLVINA_WRITE_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    TBitmap::SetStorageLimit(kFuzzStorageLimit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMemoryStream in;
    in.WriteBuffer(Data, static_cast<int64_t>(Size));
    in.SetPosition(0);
    TBitmap bmp;
    try {
        bmp.LoadFromStream(in);
    } catch (const Exception&) {
        return 0;  // a refused file is the reader doing its job
    }
    // Every row of what was accepted must be reachable and inside the storage (ASan checks
    // the first and the last byte of each).
    if (bmp.Empty()) return 0;  // a 0-wide bitmap may claim any height: it has no rows
    volatile uint8_t probe = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        if (row && bmp.RowStride() > 0)
            probe = static_cast<uint8_t>(probe + row[0] + row[bmp.RowStride() - 1]);
    }
    return 0;
}
