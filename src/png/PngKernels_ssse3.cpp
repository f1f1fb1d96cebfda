// PngKernels_ssse3.cpp: the decoder's 8-bit truecolour converters with byte shuffles, four
// pixels a step, Paeth for truecolour pixels with the left pixel kept in 16-bit lanes, and
// Adler-32 with multiply-adds, 16 bytes a step, compiled for SSSE3 only
// here (function attributes) and chosen at run time; the rest of the table is the SSE2 one.
// Each gives exactly the results of the plain kernels; the last bytes go through those.
#include "png/PngKernels.h"

#if SOLVINA_PNG_X86

#include <immintrin.h>

#include "png/PngKernelsX86.h"

#include <algorithm>
#include <cstring>

#define SOLVINA_SSSE3 __attribute__((target("ssse3")))

namespace pngkernels {
namespace {

// A 16-byte load covers five pixels and a byte; the 16-byte store writes four bytes past
// the four pixels it converts, which the next step (or the slack) takes.
SOLVINA_SSSE3 void RgbToBgrSSSE3(const uint8_t* Src, uint8_t* Dst, int64_t Count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    int64_t k = 0;
    for (; k + 5 <= Count; k += 4, Src += 12, Dst += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm_shuffle_epi8(v, order));
    }
    ScalarKernels().RgbToBgr(Src, Dst, Count - k);
}

SOLVINA_SSSE3 void RgbaToBgrSSSE3(const uint8_t* Src, uint8_t* Dst, uint8_t* Alpha, int64_t Count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i alphas = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i all = _mm_set1_epi8(-1);
    int64_t k = 0;
    for (; k + 4 <= Count; k += 4, Src += 16, Dst += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm_shuffle_epi8(v, order));
        const auto a =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(_mm_xor_si128(v, all), alphas)));
        std::memcpy(Alpha + k, &a, 4);
    }
    ScalarKernels().RgbaToBgr(Src, Dst, Alpha + k, Count - k);
}

// Paeth for 3, 4, 6 and 8 bytes per pixel, one pixel a step as in the SSE2 kernel, but with
// the reconstructed left pixel kept widened to 16-bit lanes from one pixel to the next and
// the distances taken with pabsw: the chain from one pixel to the next is what bounds this
// filter. A pixel is moved as a word of W = 4 or 8 bytes; the bytes past a 3- or 6-byte
// pixel belong to the next one, still filtered, and are written back as they were loaded.
template <int B>
SOLVINA_SSSE3 void PaethPixels(uint8_t* Data, const uint8_t* Prior, int64_t N) {
    constexpr int W = B <= 4 ? 4 : 8;
    const __m128i zero = _mm_setzero_si128();
    // The low byte of the pixel's lanes; the lanes of the next pixel's bytes are cleared.
    const __m128i pixelLanes = B == 3   ? _mm_setr_epi16(255, 255, 255, 0, 0, 0, 0, 0)
                               : B == 6 ? _mm_setr_epi16(255, 255, 255, 255, 255, 255, 0, 0)
                                        : _mm_set1_epi16(255);
    const __m128i pixelBytes = _mm_packus_epi16(pixelLanes, zero);
    __m128i a = zero;
    __m128i c = zero;
    int64_t i = 0;
    // Each word is loaded before the store to the word before it, which it overlaps.
    __m128i raw = N >= W ? LoadWord<W>(Data) : zero;
    for (; i + W <= N && (B == W || i + B + W <= N); i += B) {
        const __m128i next = i + B + W <= N ? LoadWord<W>(Data + i + B) : zero;
        const __m128i x = _mm_unpacklo_epi8(raw, zero);
        const __m128i b = _mm_unpacklo_epi8(LoadWord<W>(Prior + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_abs_epi16(bc);
        const __m128i pb = _mm_abs_epi16(ac);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i takeA = _mm_cmpeq_epi16(smallest, pa);
        const __m128i takeB = _mm_cmpeq_epi16(smallest, pb);
        const __m128i orC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
        const __m128i nearest = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, orC));
        a = _mm_and_si128(_mm_add_epi16(x, nearest), pixelLanes);
        c = b;
        StoreWord<W>(Data + i, _mm_or_si128(_mm_packus_epi16(a, zero), _mm_andnot_si128(pixelBytes, raw)));
        raw = next;
    }
    for (; i < N; ++i) {
        const uint8_t predictor = i >= B ? PaethPredictor(Data[i - B], Prior[i], Prior[i - B]) : Prior[i];
        Data[i] = static_cast<uint8_t>(Data[i] + predictor);
    }
}

SOLVINA_SSSE3 void UnfilterPaethSSSE3(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    switch (Bpp) {
        case 3: return PaethPixels<3>(Data, Prior, N);
        case 4: return PaethPixels<4>(Data, Prior, N);
        case 6: return PaethPixels<6>(Data, Prior, N);
        case 8: return PaethPixels<8>(Data, Prior, N);
        default: return SSE2Kernels().Unfilter[4](Data, Prior, N, Bpp);
    }
}

// Adler-32, 16 bytes a step. For a block of bytes x0..x15 after the bytes so far, the first
// sum grows by the block's sum and the second by 16 times the first sum before the block
// plus the sum of (16 - i) x_i. The first sums before each block are gathered in Before;
// within kAdlerBlock bytes no lane can overflow 32 bits.
SOLVINA_SSSE3 uint32_t Adler32SSSE3(uint32_t Adler, const uint8_t* Data, int64_t Count) {
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    uint32_t s1 = Adler & 0xFFFF;
    uint32_t s2 = Adler >> 16;
    while (Count >= 16) {
        const int64_t blocks = std::min(Count, kAdlerBlock) / 16;
        __m128i sum = zero;
        __m128i before = zero;
        __m128i weighted = zero;
        for (int64_t k = 0; k < blocks; ++k, Data += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data));
            before = _mm_add_epi32(before, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(x, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(x, weights), ones));
        }
        const auto lanes = [](__m128i V) {
            alignas(16) uint32_t v[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(v), V);
            return uint64_t{v[0]} + v[1] + v[2] + v[3];
        };
        const uint64_t total2 =
            uint64_t{s2} + 16 * (static_cast<uint64_t>(blocks) * s1 + lanes(before)) + lanes(weighted);
        s1 = static_cast<uint32_t>((s1 + lanes(sum)) % kAdlerBase);
        s2 = static_cast<uint32_t>(total2 % kAdlerBase);
        Count -= blocks * 16;
    }
    return ScalarKernels().Adler32((s2 << 16) | s1, Data, Count);
}

}  // namespace

const TKernels& SSSE3Kernels() {
    static const TKernels kernels = [] {
        TKernels k = SSE2Kernels();
        k.RgbToBgr = RgbToBgrSSSE3;
        k.RgbaToBgr = RgbaToBgrSSSE3;
        k.Adler32 = Adler32SSSE3;
        k.Unfilter[4] = UnfilterPaethSSSE3;
        return k;
    }();
    return kernels;
}

}  // namespace pngkernels

#endif
