// ImagingTestUtil: small helpers of the imaging tests: bitmaps of a given size, pixels read
// and written by (x, y) through ScanLine, seeded random pictures, and a guard that runs a
// block at every instruction-set level the machine offers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "imaging/ABitmap.h"
#include "imaging/ImagingSimd.h"

// Names the level in test output instead of its bytes.
inline void PrintTo(TImagingSimdLevel Level, std::ostream* Out) { *Out << ImagingSimdLevelName(Level); }

namespace imagingtest {

inline std::unique_ptr<TABitmap> MakeBitmap(int32_t Width, int32_t Height) {
    auto b = std::make_unique<TABitmap>();
    b->SetSize(TPoint{Width, Height});
    return b;
}

inline uint32_t Pixel(TBitmap& B, int32_t X, int32_t Y) {
    uint32_t v;
    std::memcpy(&v, B.ScanLine(Y) + 4 * static_cast<int64_t>(X), 4);
    return v;
}

inline void SetPixel(TBitmap& B, int32_t X, int32_t Y, uint32_t V) {
    std::memcpy(B.ScanLine(Y) + 4 * static_cast<int64_t>(X), &V, 4);
}

// B, G, R, T as a little-endian word.
constexpr uint32_t Bgrt(uint8_t B, uint8_t G, uint8_t R, uint8_t T) {
    return uint32_t{T} << 24 | uint32_t{R} << 16 | uint32_t{G} << 8 | B;
}

// Every pixel, row by row from the top.
inline std::vector<uint32_t> Pixels(TBitmap& B) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < B.Height(); ++y)
        for (int32_t x = 0; x < B.Width(); ++x) out.push_back(Pixel(B, x, y));
    return out;
}

inline void FillRandom(TBitmap& B, std::mt19937& Rng) {
    for (int32_t y = 0; y < B.Height(); ++y)
        for (int32_t x = 0; x < B.Width(); ++x) SetPixel(B, x, y, static_cast<uint32_t>(Rng()));
}

inline void FillWith(TBitmap& B, uint32_t V) {
    for (int32_t y = 0; y < B.Height(); ++y)
        for (int32_t x = 0; x < B.Width(); ++x) SetPixel(B, x, y, V);
}

// A deep copy of B (pixels, size, format).
inline std::unique_ptr<TABitmap> Copy(TABitmap& B) {
    auto c = std::make_unique<TABitmap>();
    c->Assign(&B);
    return c;
}

// The instruction-set levels this machine can run, the scalar one first.
inline std::vector<TImagingSimdLevel> AvailableLevels() {
    std::vector<TImagingSimdLevel> levels{TImagingSimdLevel::Scalar};
    if (static_cast<int>(BestImagingSimdLevel()) >= static_cast<int>(TImagingSimdLevel::SSE2))
        levels.push_back(TImagingSimdLevel::SSE2);
    if (BestImagingSimdLevel() == TImagingSimdLevel::AVX2) levels.push_back(TImagingSimdLevel::AVX2);
    return levels;
}

// Puts the best level back when a test that forced one ends.
class LevelGuard {
public:
    LevelGuard() = default;
    ~LevelGuard() { SetImagingSimdLevel(BestImagingSimdLevel()); }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;
};

}  // namespace imagingtest
