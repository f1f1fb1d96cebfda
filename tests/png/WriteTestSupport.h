// Helpers of the PNG writing tests: a target stream that records (and can refuse) writes,
// seeded test bitmaps of every pixel format, and saving into a byte vector.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace writetest {

// A memory stream that remembers the size of every Write call and, when FailAfter is set,
// refuses the write that would take it past that many bytes (and every later one).
class RecordingStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* Buffer, int64_t Count) override {
        if (Count <= 0) return 0;
        if (failed_ || (FailAfter >= 0 && static_cast<int64_t>(Bytes.size()) + Count > FailAfter)) {
            if (failed_) ++WritesAfterFailure;
            failed_ = true;
            return 0;
        }
        const auto* p = static_cast<const uint8_t*>(Buffer);
        Bytes.insert(Bytes.end(), p, p + Count);
        Writes.push_back(Count);
        return Count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(Bytes.size()); }
    void SetSize(int64_t) override {}

    std::vector<uint8_t> Bytes;
    std::vector<int64_t> Writes;
    int64_t FailAfter = -1;
    int WritesAfterFailure = 0;

private:
    bool failed_ = false;
};

inline HPALETTE RandomPalette(std::mt19937& Random, int Count) {
    LOGPALETTE log;
    log.palNumEntries = static_cast<uint16_t>(Count);
    for (int i = 0; i < Count; ++i) {
        log.palPalEntry.push_back(PALETTEENTRY{static_cast<uint8_t>(Random()), static_cast<uint8_t>(Random()),
                                               static_cast<uint8_t>(Random()), 0});
    }
    return CreatePalette(log);
}

// A Width x Height bitmap of Format filled with seeded random bytes; palette formats get
// PaletteEntries random entries (0: none) and indices below that count.
inline std::unique_ptr<TBitmap> RandomBitmap(TPixelFormat Format, int32_t Width, int32_t Height,
                                             uint32_t Seed, int PaletteEntries = 0) {
    std::mt19937 random(Seed);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(Format);
    bitmap->SetSize(Width, Height);
    if (PaletteEntries > 0) bitmap->SetPalette(RandomPalette(random, PaletteEntries));
    const int bits = StoredBitsPerPixel(Format);
    const int limit = PaletteEntries > 0 ? PaletteEntries : (bits <= 8 ? 1 << bits : 256);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        if (bits >= 8) {
            const int64_t n = int64_t{Width} * bits / 8;
            for (int64_t i = 0; i < n; ++i) {
                row[i] = static_cast<uint8_t>(bits == 8 ? random() % static_cast<uint32_t>(limit) : random());
            }
        } else {
            const int perByte = 8 / bits;
            for (int32_t x = 0; x < Width; ++x) {
                const auto v = static_cast<uint8_t>(random() % static_cast<uint32_t>(limit));
                const int shift = 8 - bits * (x % perByte + 1);
                row[x / perByte] =
                    static_cast<uint8_t>((row[x / perByte] & ~(((1 << bits) - 1) << shift)) | (v << shift));
            }
        }
    }
    return bitmap;
}

// An 8-bit mask of seeded random bytes.
inline std::unique_ptr<TBitmap> RandomMask(int32_t Width, int32_t Height, uint32_t Seed) {
    return RandomBitmap(pf8bit, Width, Height, Seed);
}

// The value (index or packed word) of pixel x in a scan line of Bits bits per pixel.
inline uint32_t PixelValue(const uint8_t* Row, int32_t X, int Bits) {
    switch (Bits) {
        case 1: return (Row[X / 8] >> (7 - X % 8)) & 1;
        case 4: return (Row[X / 2] >> (X % 2 != 0 ? 0 : 4)) & 15;
        case 8: return Row[X];
        case 16: return Row[2 * X] | (uint32_t{Row[2 * X + 1]} << 8);
        default: return 0;
    }
}

}  // namespace writetest
