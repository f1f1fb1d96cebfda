// PngKernels_ssse3.cpp: the decoder's 8-bit truecolour converters with byte shuffles, four
// pixels a step, compiled for SSSE3 only here (function attributes) and chosen at run time;
// the rest of the table is the SSE2 one. Each gives exactly the bytes of the plain kernels;
// the rows' last pixels go through those.
#include "png/PngKernels.h"

#if SOLVINA_PNG_X86

#include <immintrin.h>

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
        const auto a = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(_mm_xor_si128(v, all), alphas)));
        std::memcpy(Alpha + k, &a, 4);
    }
    ScalarKernels().RgbaToBgr(Src, Dst, Alpha + k, Count - k);
}

}  // namespace

const TKernels& SSSE3Kernels() {
    static const TKernels kernels = [] {
        TKernels k = SSE2Kernels();
        k.RgbToBgr = RgbToBgrSSSE3;
        k.RgbaToBgr = RgbaToBgrSSSE3;
        return k;
    }();
    return kernels;
}

}  // namespace pngkernels

#endif
