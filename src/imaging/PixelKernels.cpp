// PixelKernels.cpp: the plain C++ kernels and the choice of the table in use.
#include "imaging/PixelKernels.h"

#include <cstring>

#include "platform/SimdLevel.h"

namespace pixelkernels {
namespace {

// Copies through memcpy because a byte pointer need not be 4-byte aligned and a cast read would
// break aliasing rules.
inline uint32_t LoadPixel(const uint8_t* P) {
    uint32_t v;
    std::memcpy(&v, P, 4);
    return v;
}

void FillRowScalar(uint32_t* Row, int64_t Count, uint32_t Word) {
    for (int64_t i = 0; i < Count; ++i) Row[i] = Word;
}

// The weights total 256, so no sum exceeds 255 * 256 and the shift always fits a byte. With S[3] =
// 255, h is 256 and D stays as it was; with S[3] = 0, s = 255 over d = 0 gives 65025 >> 8 = 254,
// not 255. Byte 3 of D is left alone.
void BlendRowScalar(const uint8_t* S, uint8_t* D, int64_t Count) {
    for (int64_t i = 0; i < Count; ++i, S += 4, D += 4) {
        const uint32_t h = S[3] + 1u;
        const uint32_t l = 256u - h;
        for (int k = 0; k < 3; ++k) D[k] = static_cast<uint8_t>((S[k] * l + D[k] * h) >> 8);
    }
}

void BlendRowMMXScalar(const uint8_t* S, uint8_t* D, int64_t Count) {
    for (int64_t i = 0; i < Count; ++i, S += 4, D += 4) {
        // The top seven bits of byte 3 give w from 1 to 128, so 128 - w cannot wrap below zero. At
        // w = 128 the destination is unchanged.
        const uint32_t w = (LoadPixel(S) >> 25) + 1u;
        for (int k = 0; k < 4; ++k) D[k] = static_cast<uint8_t>((S[k] * (128u - w) + D[k] * w) >> 7);
    }
}

// First is the index of the rightmost source pixel; S[First - Count + 1] is the lowest one read.
void ReverseRowScalar(const uint32_t* S, int64_t First, uint32_t* D, int64_t Count) {
    for (int64_t i = 0; i < Count; ++i) D[i] = S[First - i];
}

void StretchRowMMXScalar(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                         int64_t Step, uint32_t Wy) {
    for (int64_t i = 0; i < Count; ++i, Fx += Step, D += 4) {
        const int64_t sx = Fx >> 16;
        // Keeps the top 8 of the 16 fraction bits: Fx = 0x18000 gives sx = 1 and wx = 128.
        const auto wx = static_cast<uint32_t>((Fx & 0xFFFF) >> 8);
        const uint8_t* a = A + sx * 4;
        const uint8_t* b = B + sx * 4;
        // Pixel sx + 1 is read even when wx is 0, hence the caller's bound on sx + 1. The weights
        // total 255 but are shifted by 8, so a flat 255 comes out as 254 after the columns and 253
        // after the rows.
        BilinearPixel(a, a + 4, b, b + 4, wx, Wy, D);
    }
}

void FourthBytesScalar(const uint8_t* S, uint8_t* D, int64_t Count) {
    for (int64_t i = 0; i < Count; ++i) D[i] = S[4 * i + 3];
}

uint64_t Load64(const uint8_t* P) {
    uint64_t word = 0;
    std::memcpy(&word, P, sizeof word);
    return word;
}

void ReduceGreyRowScalar(const uint8_t* Upper, const uint8_t* Lower, uint8_t* D, int64_t Count,
                         uint32_t Colour) {
    const auto write = [&](int64_t j, uint32_t Sum) {
        uint8_t* p = D + 4 * j;
        p[0] = static_cast<uint8_t>(Colour);
        p[1] = static_cast<uint8_t>(Colour >> 8);
        p[2] = static_cast<uint8_t>(Colour >> 16);
        // Only sums up to 1019 get here, so the stored byte is at most 254.
        p[3] = static_cast<uint8_t>(Sum >> 2);
    };
    constexpr uint64_t kAllWhite = ~uint64_t{0};
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFu;
    int64_t j = 0;
    // Four blocks at a time: their eight samples of each row in one word, the four sums side
    // by side in 16-bit lanes (at most 1020 each), in the blocks' order in memory.
    for (; j + 4 <= Count; j += 4) {
        const uint64_t u = Load64(Upper + 2 * j), l = Load64(Lower + 2 * j);
        // Holds only when all sixteen samples are 255; each sum would then be 1020 and nothing
        // would be written, so this is purely a shortcut.
        if ((u & l) == kAllWhite) continue;
        const uint64_t sums =
            (u & kEvenBytes) + ((u >> 8) & kEvenBytes) + (l & kEvenBytes) + ((l >> 8) & kEvenBytes);
        uint16_t lanes[4];
        std::memcpy(lanes, &sums, sizeof lanes);
        for (int64_t k = 0; k < 4; ++k)
            if (lanes[k] < kNoInkSum) write(j + k, lanes[k]);
    }
    for (; j < Count; ++j) {
        const uint32_t sum = uint32_t{Upper[2 * j]} + Upper[2 * j + 1] + Lower[2 * j] + Lower[2 * j + 1];
        if (sum < kNoInkSum) write(j, sum);
    }
}

// The order must follow the fields of TKernels: several share a signature, so a swap would still
// compile. The streaming entries repeat the ordinary loops.
const TKernels kScalar{FillRowScalar,     FillRowScalar,      BlendRowScalar,      BlendRowMMXScalar,
                       ReverseRowScalar,  ReverseRowScalar,   StretchRowMMXScalar, StretchRowMMXScalar,
                       FourthBytesScalar, ReduceGreyRowScalar};

TImagingSimdLevel Detect() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return TImagingSimdLevel::AVX2;
    return TImagingSimdLevel::SSE2;
#elif defined(SOLVINA_SSE2_KERNELS)
    return TImagingSimdLevel::SSE2;  // the module is loaded only where the browser has SIMD
#else
    return TImagingSimdLevel::Scalar;
#endif
}

TSimdLevelChoice<TImagingSimdLevel, Detect> g_level;

}  // namespace

// The SSE2 kernels finish their rows through this table; going through Kernels() instead would
// call them again without end.
const TKernels& ScalarKernels() { return kScalar; }

// The level is read on each call, so a table fetched earlier does not follow a later
// SetImagingSimdLevel.
const TKernels& Kernels() {
    switch (ImagingSimdLevel()) {
#if defined(__x86_64__)
        case TImagingSimdLevel::AVX2: return AVX2Kernels();
#endif
#if defined(SOLVINA_SSE2_KERNELS)
        case TImagingSimdLevel::SSE2: return SSE2Kernels();
#endif
        default: return kScalar;
    }
}

}  // namespace pixelkernels

TImagingSimdLevel BestImagingSimdLevel() { return pixelkernels::g_level.Best(); }

TImagingSimdLevel ImagingSimdLevel() { return pixelkernels::g_level.Current(); }

TImagingSimdLevel SetImagingSimdLevel(TImagingSimdLevel Level) { return pixelkernels::g_level.Set(Level); }

const char* ImagingSimdLevelName(TImagingSimdLevel Level) {
    switch (Level) {
        case TImagingSimdLevel::SSE2: return "SSE2";
        case TImagingSimdLevel::AVX2: return "AVX2";
        default: return "Scalar";
    }
}
