// PngKernels.cpp: the plain C++ row kernels of the codec and the choice of the table in use.
#include "png/PngKernels.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/SimdLevel.h"

namespace pngkernels {
namespace {

// Calls Fn with the pixel width as a compile-time constant for the common widths (0 for
// any other), so that the loops keep the left neighbour in registers.
template <typename F>
void WithPixelBytes(int64_t Bpp, F&& Fn) {
    // Widths outside 1 to 4, such as the 6 and 8 bytes of 16-bit truecolour, get the constant 0,
    // which tells the loops to use the run-time Bpp instead.
    switch (Bpp) {
        case 1: Fn(std::integral_constant<int, 1>{}); break;
        case 2: Fn(std::integral_constant<int, 2>{}); break;
        case 3: Fn(std::integral_constant<int, 3>{}); break;
        case 4: Fn(std::integral_constant<int, 4>{}); break;
        default: Fn(std::integral_constant<int, 0>{}); break;
    }
}

// Works in place from left to right, because Data[i - b] must already be reconstructed when it is
// added. Sums wrap modulo 256: with 3-byte pixels, 10 20 30 | 5 250 1 becomes 10 20 30 | 15 14 31.
// The first pixel stays as stored.
template <int B>
void Sub(uint8_t* Data, int64_t N, int64_t Bpp) {
    const int64_t b = B > 0 ? B : Bpp;
    for (int64_t i = b; i < N; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Data[i - b]);
}

template <int B>
void Average(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    const int64_t b = B > 0 ? B : Bpp;
    // A row shorter than one pixel has N below b; the minimum keeps this loop inside the row, and
    // the next one then does not run.
    const int64_t head = std::min(b, N);
    for (int64_t i = 0; i < head; ++i) Data[i] = static_cast<uint8_t>(Data[i] + (Prior[i] >> 1));
    // The sum is taken in unsigned, since it can need nine bits: 255 and 254 give 509 >> 1 = 254,
    // where a sum cut to a byte would give 126.
    for (int64_t i = b; i < N; ++i)
        Data[i] = static_cast<uint8_t>(Data[i] + ((unsigned{Data[i - b]} + Prior[i]) >> 1));
}

template <int B>
void Paeth(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    const int64_t b = B > 0 ? B : Bpp;
    const int64_t head = std::min(b, N);
    // Left and upper-left are 0 here, so the predictor is always the byte above.
    for (int64_t i = 0; i < head; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Prior[i]);
    // With left 10, above 20 and upper-left 12 the distances are 8, 2 and 6, so the 20 above is
    // added.
    for (int64_t i = b; i < N; ++i)
        Data[i] = static_cast<uint8_t>(Data[i] + PaethPredictor(Data[i - b], Prior[i], Prior[i - b]));
}

// Filter type 0 leaves the row as it is, but still needs a callable entry because the table is
// indexed by filter type.
void UnfilterNone(uint8_t*, const uint8_t*, int64_t, int64_t) {}

void UnfilterSubScalar(uint8_t* Data, const uint8_t*, int64_t N, int64_t Bpp) {
    // The constant travels in the type of B, so a run-time Bpp can select a template instance.
    WithPixelBytes(Bpp, [&](auto B) { Sub<decltype(B)::value>(Data, N, Bpp); });
}

void UnfilterUpScalar(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t) {
    for (int64_t i = 0; i < N; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Prior[i]);
}

void UnfilterAverageScalar(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    WithPixelBytes(Bpp, [&](auto B) { Average<decltype(B)::value>(Data, Prior, N, Bpp); });
}

void UnfilterPaethScalar(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    WithPixelBytes(Bpp, [&](auto B) { Paeth<decltype(B)::value>(Data, Prior, N, Bpp); });
}

// Red, green, blue in a little-endian word become blue, green, red in its low three bytes.
inline uint32_t ToBgr(uint32_t Rgbx) { return __builtin_bswap32(Rgbx) >> 8; }

// Copied with memcpy because three-byte pixels put most words at unaligned addresses.
inline uint32_t Load32(const uint8_t* P) {
    uint32_t v = 0;
    std::memcpy(&v, P, 4);
    return v;
}

// Whole words: each pixel's word reads one byte past its three and its store is partly
// overwritten by the next pixel's.
void RgbToBgrScalar(const uint8_t* Src, uint8_t* Dst, int64_t Count) {
    // Each store puts a zero in the fourth byte, so Src and Dst must not be the same row: the next
    // pixel's red would be lost before it is read.
    for (int64_t k = 0; k < Count; ++k, Src += 3, Dst += 3) {
        const uint32_t bgr = ToBgr(Load32(Src));
        std::memcpy(Dst, &bgr, 4);
    }
}

void RgbaToBgrScalar(const uint8_t* Src, uint8_t* Dst, uint8_t* Alpha, int64_t Count) {
    for (int64_t k = 0; k < Count; ++k, Src += 4, Dst += 3) {
        const uint32_t rgba = Load32(Src);
        const uint32_t bgr = ToBgr(rgba);
        std::memcpy(Dst, &bgr, 4);
        // Alpha is the word's top byte on a little-endian machine; opaque 255 is stored as 0.
        Alpha[k] = static_cast<uint8_t>(255 - (rgba >> 24));
    }
}

void BgrxToRgbaScalar(const uint8_t* Src, const uint8_t* Mask, uint8_t* Dst, int64_t Count) {
    for (int64_t k = 0; k < Count; ++k, Src += 4, Dst += 4) {
        Dst[0] = Src[2];
        Dst[1] = Src[1];
        Dst[2] = Src[0];
        // The cast keeps the low byte of the widened complement, which is 255 - mask: 0 gives 255.
        Dst[3] = static_cast<uint8_t>(~Mask[k]);
    }
}

// Starting from 1, the bytes 1 and 2 take s1 to 2 then 4 and s2 to 2 then 6, giving 0x00060004. A
// Count of 0 returns a reduced Adler unchanged, so a run can be continued in pieces.
uint32_t Adler32Scalar(uint32_t Adler, const uint8_t* Data, int64_t Count) {
    uint32_t s1 = Adler & 0xFFFF;
    uint32_t s2 = Adler >> 16;
    while (Count > 0) {
        const int64_t n = std::min(Count, kAdlerBlock);
        for (int64_t i = 0; i < n; ++i) {
            s1 += Data[i];
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
        Data += n;
        Count -= n;
    }
    return (s2 << 16) | s1;
}

// The unfilter entries must stand in the order of TRowFilter, whose values index them.
const TKernels kScalar{
    {UnfilterNone, UnfilterSubScalar, UnfilterUpScalar, UnfilterAverageScalar, UnfilterPaethScalar},
    RgbToBgrScalar,
    RgbaToBgrScalar,
    BgrxToRgbaScalar,
    Adler32Scalar};

// SSE2 needs no test, being part of every x86-64 processor.
TPngSimdLevel Detect() {
#if SOLVINA_PNG_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) return TPngSimdLevel::SSSE3;
    return TPngSimdLevel::SSE2;
#else
    return TPngSimdLevel::Scalar;
#endif
}

TSimdLevelChoice<TPngSimdLevel, Detect> g_level;

}  // namespace

const TKernels& ScalarKernels() { return kScalar; }

const TKernels& Kernels() {
    // The level is read on each call, so a caller holding the returned reference keeps its table
    // even if the level changes meanwhile.
    switch (PngSimdLevel()) {
#if SOLVINA_PNG_X86
        case TPngSimdLevel::SSSE3: return SSSE3Kernels();
        case TPngSimdLevel::SSE2: return SSE2Kernels();
#endif
        default: return kScalar;
    }
}

}  // namespace pngkernels

TPngSimdLevel BestPngSimdLevel() { return pngkernels::g_level.Best(); }

TPngSimdLevel PngSimdLevel() { return pngkernels::g_level.Current(); }

TPngSimdLevel SetPngSimdLevel(TPngSimdLevel Level) { return pngkernels::g_level.Set(Level); }

const char* PngSimdLevelName(TPngSimdLevel Level) {
    switch (Level) {
        case TPngSimdLevel::SSE2: return "SSE2";
        case TPngSimdLevel::SSSE3: return "SSSE3";
        default: return "Scalar";
    }
}
