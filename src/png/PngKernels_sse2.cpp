// PngKernels_sse2.cpp: the codec's row kernels in SSE2 (the x86-64 baseline): unfiltering of
// 3-, 4-, 6- and 8-byte pixels, of Up, and of Sub for 1 and 2 bytes as well; the encoder's
// 32-bit converter. Each gives exactly the bytes of the plain kernels; other pixel widths and the
// rows' last bytes go through those.
#include "png/PngKernels.h"

#if SOLVINA_PNG_X86

#include <emmintrin.h>

#include "png/PngKernelsX86.h"

#include <algorithm>
#include <cstring>

namespace pngkernels {
namespace {

// Whole-pixel versions for 3, 4, 6 and 8 bytes per pixel, the truecolour layouts of 8 and
// 16 bits, pixel by pixel from left to right with the arithmetic of the byte loops. A pixel
// is moved as a word of W = 4 or 8 bytes (PngKernelsX86.h).

// Pixel k of a row is reconstructed from its filtered bytes x, the bytes above it (up) and the
// reconstructed left pixel (left); Op returns the pixel's new bytes in the low B lanes.
// Returns the bytes done.
//
// Three- and six-byte pixels are moved as four and eight bytes. The bytes past the pixel
// belong to the next one and are still filtered; they are loaded before the store and
// written back unchanged, so each store only ever overlaps bytes already in a register.
template <int B, typename Op>
int64_t UnfilterPixels(uint8_t* Data, const uint8_t* Prior, int64_t N, Op Step) {
    static_assert(B == 3 || B == 4 || B == 6 || B == 8);
    constexpr int W = B <= 4 ? 4 : 8;
    __m128i left = _mm_setzero_si128();
    __m128i upLeft = _mm_setzero_si128();
    int64_t i = 0;
    if constexpr (B == W) {
        for (; i + B <= N; i += B) {
            const __m128i up = LoadWord<W>(Prior + i);
            left = Step(LoadWord<W>(Data + i), up, left, upLeft);
            upLeft = up;
            StoreWord<W>(Data + i, left);
        }
        return i;
    }
    const __m128i low = B == 3 ? _mm_cvtsi32_si128(0x00FFFFFF) : _mm_cvtsi64_si128(0x0000FFFFFFFFFFFF);
    if (N < B + W) return 0;
    __m128i x = LoadWord<W>(Data);
    for (; i + B + W <= N; i += B) {
        const __m128i next = LoadWord<W>(Data + i + B);
        const __m128i up = _mm_and_si128(LoadWord<W>(Prior + i), low);
        left = _mm_and_si128(Step(x, up, left, upLeft), low);
        upLeft = up;
        StoreWord<W>(Data + i, _mm_or_si128(left, _mm_andnot_si128(low, x)));
        x = next;
    }
    return i;
}

inline __m128i Abs16(__m128i V) { return _mm_max_epi16(V, _mm_sub_epi16(_mm_setzero_si128(), V)); }

inline __m128i Select(__m128i Mask, __m128i IfSet, __m128i IfClear) {
    return _mm_or_si128(_mm_and_si128(Mask, IfSet), _mm_andnot_si128(Mask, IfClear));
}

struct SubStep {
    __m128i operator()(__m128i X, __m128i, __m128i Left, __m128i) const { return _mm_add_epi8(X, Left); }
};

struct AverageStep {
    __m128i operator()(__m128i X, __m128i Up, __m128i Left, __m128i) const {
        // avg_epu8 rounds up; the filter rounds down.
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(Left, Up), _mm_and_si128(_mm_xor_si128(Left, Up), _mm_set1_epi8(1)));
        return _mm_add_epi8(X, mean);
    }
};

// Widened to 16-bit lanes, the distances need no care about overflow:
// p = a + b - c gives pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
struct PaethStep {
    __m128i operator()(__m128i X, __m128i Up, __m128i Left, __m128i UpLeft) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_unpacklo_epi8(Left, zero);
        const __m128i b = _mm_unpacklo_epi8(Up, zero);
        const __m128i c = _mm_unpacklo_epi8(UpLeft, zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = Abs16(bc);
        const __m128i pb = Abs16(ac);
        const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), b, c));
        return _mm_add_epi8(X, _mm_packus_epi16(nearest, zero));
    }
};

// Sub adds the reconstructed byte one pixel to the left, a running sum over the bytes of each
// pixel position. For 1, 2, 4 and 8 bytes per pixel, 16 bytes a step: the sums within the step
// in log2(16 / B) shifted additions, then the last pixel of the step before added to every
// pixel. Three- and six-byte pixels go one at a time.
template <int B>
inline __m128i LastPixelEverywhere(__m128i V) {
    if constexpr (B == 8) return _mm_unpackhi_epi64(V, V);
    if constexpr (B == 4) return _mm_shuffle_epi32(V, 0xFF);
    if constexpr (B == 2) return _mm_shuffle_epi32(_mm_shufflehi_epi16(V, 0xFF), 0xFF);
    const __m128i last = _mm_srli_si128(V, 15);
    return _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_unpacklo_epi8(last, last), 0), 0);
}

template <int B>
int64_t SubRunningSums(uint8_t* Data, int64_t N) {
    __m128i carry = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 16 <= N; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, B));
        if constexpr (2 * B < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * B));
        if constexpr (4 * B < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * B));
        if constexpr (8 * B < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * B));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Data + i), x);
        carry = LastPixelEverywhere<B>(x);
    }
    return i;
}

template <int B>
void SubPixels(uint8_t* Data, int64_t N) {
    int64_t i = 0;
    if constexpr (B == 3 || B == 6) {
        i = UnfilterPixels<B>(Data, Data, N, SubStep{});
    } else {
        i = SubRunningSums<B>(Data, N);
    }
    // A row shorter than a pixel (only in hand-made data) leaves its bytes as they are.
    for (i = std::max<int64_t>(i, B); i < N; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Data[i - B]);
}

template <int B>
void AveragePixels(uint8_t* Data, const uint8_t* Prior, int64_t N) {
    for (int64_t i = UnfilterPixels<B>(Data, Prior, N, AverageStep{}); i < N; ++i) {
        const unsigned before = i >= B ? Data[i - B] : 0;
        Data[i] = static_cast<uint8_t>(Data[i] + ((before + Prior[i]) >> 1));
    }
}

template <int B>
void PaethPixels(uint8_t* Data, const uint8_t* Prior, int64_t N) {
    for (int64_t i = UnfilterPixels<B>(Data, Prior, N, PaethStep{}); i < N; ++i) {
        const uint8_t predictor = i >= B ? PaethPredictor(Data[i - B], Prior[i], Prior[i - B]) : Prior[i];
        Data[i] = static_cast<uint8_t>(Data[i] + predictor);
    }
}

void UnfilterSubSSE2(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    switch (Bpp) {
        case 1: return SubPixels<1>(Data, N);
        case 2: return SubPixels<2>(Data, N);
        case 3: return SubPixels<3>(Data, N);
        case 4: return SubPixels<4>(Data, N);
        case 6: return SubPixels<6>(Data, N);
        case 8: return SubPixels<8>(Data, N);
        default: return ScalarKernels().Unfilter[1](Data, Prior, N, Bpp);
    }
}

void UnfilterUpSSE2(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    int64_t i = 0;
    for (; i + 16 <= N; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + i));
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Data + i), _mm_add_epi8(x, up));
    }
    ScalarKernels().Unfilter[2](Data + i, Prior + i, N - i, Bpp);
}

void UnfilterAverageSSE2(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    switch (Bpp) {
        case 3: return AveragePixels<3>(Data, Prior, N);
        case 4: return AveragePixels<4>(Data, Prior, N);
        case 6: return AveragePixels<6>(Data, Prior, N);
        case 8: return AveragePixels<8>(Data, Prior, N);
        default: return ScalarKernels().Unfilter[3](Data, Prior, N, Bpp);
    }
}

void UnfilterPaethSSE2(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    switch (Bpp) {
        case 3: return PaethPixels<3>(Data, Prior, N);
        case 4: return PaethPixels<4>(Data, Prior, N);
        case 6: return PaethPixels<6>(Data, Prior, N);
        case 8: return PaethPixels<8>(Data, Prior, N);
        default: return ScalarKernels().Unfilter[4](Data, Prior, N, Bpp);
    }
}

// Four pixels a step: the bytes blue, green, red, unused of each word become red, green,
// blue and the inverted mask byte.
void BgrxToRgbaSSE2(const uint8_t* Src, const uint8_t* Mask, uint8_t* Dst, int64_t Count) {
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i middle = _mm_set1_epi32(0xFF00);
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i zero = _mm_setzero_si128();
    int64_t k = 0;
    for (; k + 4 <= Count; k += 4, Src += 16, Dst += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src));
        int32_t t;
        std::memcpy(&t, Mask + k, 4);
        const __m128i t32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(t), zero), zero);
        const __m128i red = _mm_and_si128(_mm_srli_epi32(p, 16), low);
        const __m128i green = _mm_and_si128(p, middle);
        const __m128i blue = _mm_slli_epi32(_mm_and_si128(p, low), 16);
        const __m128i alphaWord = _mm_slli_epi32(_mm_xor_si128(t32, ones), 24);
        const __m128i word = _mm_or_si128(_mm_or_si128(red, green), _mm_or_si128(blue, alphaWord));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), word);
    }
    ScalarKernels().BgrxToRgba(Src, Mask + k, Dst, Count - k);
}

}  // namespace

const TKernels& SSE2Kernels() {
    static const TKernels kernels{{ScalarKernels().Unfilter[0], UnfilterSubSSE2, UnfilterUpSSE2,
                                   UnfilterAverageSSE2, UnfilterPaethSSE2},
                                  ScalarKernels().RgbToBgr,
                                  ScalarKernels().RgbaToBgr,
                                  BgrxToRgbaSSE2,
                                  ScalarKernels().Adler32};
    return kernels;
}

}  // namespace pngkernels

#endif
