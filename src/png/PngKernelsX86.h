// PngKernelsX86.h: what the codec's x86 kernel files share: a truecolour pixel moved as one
// word of W = 4 or 8 bytes, in SSE2 (the x86-64 baseline), so that the SSE2 and the SSSE3
// kernels load and store pixels alike.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace pngkernels {

template <int W>
inline __m128i LoadWord(const uint8_t* P) {
    if constexpr (W == 4) {
        uint32_t v = 0;
        std::memcpy(&v, P, 4);
        return _mm_cvtsi32_si128(static_cast<int>(v));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P));
    }
}

template <int W>
inline void StoreWord(uint8_t* P, __m128i V) {
    if constexpr (W == 4) {
        const auto v = static_cast<uint32_t>(_mm_cvtsi128_si32(V));
        std::memcpy(P, &v, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(P), V);
    }
}

}  // namespace pngkernels
