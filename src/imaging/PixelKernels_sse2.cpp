// PixelKernels_sse2.cpp: the row kernels in SSE2 (the x86-64 baseline). Each gives exactly
// the pixels of the plain kernels; the rows' last few pixels go through the plain code.
#include "imaging/PixelKernels.h"

#if defined(SOLVINA_SSE2_KERNELS)

#include <emmintrin.h>

#include <algorithm>

namespace pixelkernels {
namespace {

inline __m128i Load(const void* P) { return _mm_loadu_si128(static_cast<const __m128i*>(P)); }
inline void Store(void* P, __m128i V) { _mm_storeu_si128(static_cast<__m128i*>(P), V); }

// 16-bit lanes: the low word of dword i of V, four times for each of two pixels:
// Lo gives pixels 0 and 1, Hi pixels 2 and 3.
inline void SpreadWeights(__m128i V, __m128i& Lo, __m128i& Hi) {
    __m128i w = _mm_shufflelo_epi16(V, _MM_SHUFFLE(2, 2, 0, 0));
    w = _mm_shufflehi_epi16(w, _MM_SHUFFLE(2, 2, 0, 0));
    Lo = _mm_unpacklo_epi32(w, w);
    Hi = _mm_unpackhi_epi32(w, w);
}

// (S * Ws + D * Wd) >> Shift for 8 lanes; no lane sum exceeds 16 bits.
inline __m128i Mix(__m128i S, __m128i Ws, __m128i D, __m128i Wd, int Shift) {
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(S, Ws), _mm_mullo_epi16(D, Wd));
    return _mm_srl_epi16(sum, _mm_cvtsi32_si128(Shift));
}

void FillRowSSE2(uint32_t* Row, int64_t Count, uint32_t Word) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(Word));
    int64_t i = 0;
    for (; i + 8 <= Count; i += 8) {
        Store(Row + i, v);
        Store(Row + i + 4, v);
    }
    for (; i + 4 <= Count; i += 4) Store(Row + i, v);
    ScalarKernels().FillRow(Row + i, Count - i, Word);
}

void FillRowStreamingSSE2(uint32_t* Row, int64_t Count, uint32_t Word) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(Word));
    int64_t i = 0;
    for (; i < Count && (reinterpret_cast<uintptr_t>(Row + i) & 15) != 0; ++i) Row[i] = Word;
    for (; i + 4 <= Count; i += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(Row + i), v);
    _mm_sfence();
    ScalarKernels().FillRow(Row + i, Count - i, Word);
}

void BlendRowSSE2(const uint8_t* S, uint8_t* D, int64_t Count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i k256 = _mm_set1_epi16(256);
    const __m128i byte3 = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int64_t i = 0;
    for (; i + 4 <= Count; i += 4) {
        const __m128i s = Load(S + i * 4);
        const __m128i d = Load(D + i * 4);
        __m128i hLo, hHi;
        SpreadWeights(_mm_add_epi32(_mm_srli_epi32(s, 24), one), hLo, hHi);
        const __m128i lo =
            Mix(_mm_unpacklo_epi8(s, zero), _mm_sub_epi16(k256, hLo), _mm_unpacklo_epi8(d, zero), hLo, 8);
        const __m128i hi =
            Mix(_mm_unpackhi_epi8(s, zero), _mm_sub_epi16(k256, hHi), _mm_unpackhi_epi8(d, zero), hHi, 8);
        const __m128i mixed = _mm_packus_epi16(lo, hi);
        Store(D + i * 4, _mm_or_si128(_mm_andnot_si128(byte3, mixed), _mm_and_si128(byte3, d)));
    }
    ScalarKernels().BlendRow(S + i * 4, D + i * 4, Count - i);
}

void BlendRowMMXSSE2(const uint8_t* S, uint8_t* D, int64_t Count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i k128 = _mm_set1_epi16(128);
    int64_t i = 0;
    for (; i + 4 <= Count; i += 4) {
        const __m128i s = Load(S + i * 4);
        const __m128i d = Load(D + i * 4);
        __m128i wLo, wHi;
        SpreadWeights(_mm_add_epi32(_mm_srli_epi32(s, 25), one), wLo, wHi);
        const __m128i lo =
            Mix(_mm_unpacklo_epi8(s, zero), _mm_sub_epi16(k128, wLo), _mm_unpacklo_epi8(d, zero), wLo, 7);
        const __m128i hi =
            Mix(_mm_unpackhi_epi8(s, zero), _mm_sub_epi16(k128, wHi), _mm_unpackhi_epi8(d, zero), wHi, 7);
        Store(D + i * 4, _mm_packus_epi16(lo, hi));
    }
    ScalarKernels().BlendRowMMX(S + i * 4, D + i * 4, Count - i);
}

void ReverseRowSSE2(const uint32_t* S, int64_t First, uint32_t* D, int64_t Count) {
    int64_t i = 0;
    for (; i + 4 <= Count; i += 4)
        Store(D + i, _mm_shuffle_epi32(Load(S + (First - i - 3)), _MM_SHUFFLE(0, 1, 2, 3)));
    ScalarKernels().ReverseRow(S, First - i, D + i, Count - i);
}

void ReverseRowStreamingSSE2(const uint32_t* S, int64_t First, uint32_t* D, int64_t Count) {
    int64_t i = 0;
    for (; i < Count && (reinterpret_cast<uintptr_t>(D + i) & 15) != 0; ++i) D[i] = S[First - i];
    for (; i + 4 <= Count; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(D + i),
                         _mm_shuffle_epi32(Load(S + (First - i - 3)), _MM_SHUFFLE(0, 1, 2, 3)));
    _mm_sfence();
    ScalarKernels().ReverseRow(S, First - i, D + i, Count - i);
}

// Weights of one pixel for its two horizontal neighbours: 255 - Wx four times, Wx four times.
inline __m128i PairWeights(uint32_t Wx) {
    const __m128i t = _mm_cvtsi32_si128(static_cast<int>((Wx << 16) | (255 - Wx)));
    const __m128i u = _mm_unpacklo_epi16(t, t);
    return _mm_unpacklo_epi32(u, u);
}

// The horizontal step for two pixels: P holds pixels sx, sx + 1 of the first and then of
// the second; the result is their 16-bit a values, the first pixel in the low half.
inline __m128i Horizontal(__m128i P, __m128i W0, __m128i W1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i p0 = _mm_mullo_epi16(_mm_unpacklo_epi8(P, zero), W0);
    const __m128i p1 = _mm_mullo_epi16(_mm_unpackhi_epi8(P, zero), W1);
    const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1));
    return _mm_srli_epi16(sum, 8);
}

inline __m128i LoadPair(const uint8_t* Row, int64_t Sx) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row + Sx * 4));
}

// Two bilinear pixels at Fx and Fx + Step, packed into the low 8 bytes.
inline __m128i TwoPixels(const uint8_t* A, const uint8_t* B, int64_t Fx, int64_t Step, __m128i WyInv,
                         __m128i Wy) {
    const int64_t f1 = Fx + Step;
    const int64_t s0 = Fx >> 16, s1 = f1 >> 16;
    const __m128i w0 = PairWeights(static_cast<uint32_t>((Fx & 0xFFFF) >> 8));
    const __m128i w1 = PairWeights(static_cast<uint32_t>((f1 & 0xFFFF) >> 8));
    const __m128i a = Horizontal(_mm_unpacklo_epi64(LoadPair(A, s0), LoadPair(A, s1)), w0, w1);
    const __m128i b = Horizontal(_mm_unpacklo_epi64(LoadPair(B, s0), LoadPair(B, s1)), w0, w1);
    return Mix(a, WyInv, b, Wy, 8);
}

// Streaming: D is 16-byte aligned and the stores go past the caches; the last few pixels
// are stored as usual.
template <bool Streaming>
void StretchRowMMXBody(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                       int64_t Step, uint32_t Wy) {
    const __m128i wy = _mm_set1_epi16(static_cast<int16_t>(Wy));
    const __m128i wyInv = _mm_set1_epi16(static_cast<int16_t>(255 - Wy));
    int64_t i = 0;
    for (; i + 4 <= Count; i += 4, Fx += 4 * Step) {
        const __m128i lo = TwoPixels(A, B, Fx, Step, wyInv, wy);
        const __m128i hi = TwoPixels(A, B, Fx + 2 * Step, Step, wyInv, wy);
        if constexpr (Streaming)
            _mm_stream_si128(reinterpret_cast<__m128i*>(D + i * 4), _mm_packus_epi16(lo, hi));
        else
            Store(D + i * 4, _mm_packus_epi16(lo, hi));
    }
    ScalarKernels().StretchRowMMX(A, B, D + i * 4, Count - i, Fx, Step, Wy);
}

void StretchRowMMXSSE2(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                       int64_t Step, uint32_t Wy) {
    StretchRowMMXBody<false>(A, B, D, Count, Fx, Step, Wy);
}

void StretchRowMMXStreamingSSE2(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                                int64_t Step, uint32_t Wy) {
    // The pixels before the row's first 16-byte boundary go through the plain stores (all of
    // them in the unlikely case of a row that is not even pixel-aligned).
    const auto offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(D) & 15);
    const int64_t head = offset % 4 != 0 ? Count : std::min<int64_t>(Count, ((16 - offset) & 15) / 4);
    ScalarKernels().StretchRowMMX(A, B, D, head, Fx, Step, Wy);
    StretchRowMMXBody<true>(A, B, D + head * 4, Count - head, Fx + head * Step, Step, Wy);
    _mm_sfence();
}

// Sixteen pixels a step: each pixel's byte 3 shifted down in its 32-bit lane, then packed
// to 16 and to 8 bits (no value is above 255, so neither pack saturates).
void FourthBytesSSE2(const uint8_t* S, uint8_t* D, int64_t Count) {
    int64_t i = 0;
    for (; i + 16 <= Count; i += 16) {
        const uint8_t* s = S + 4 * i;
        const __m128i a = _mm_srli_epi32(Load(s), 24), b = _mm_srli_epi32(Load(s + 16), 24);
        const __m128i c = _mm_srli_epi32(Load(s + 32), 24), d = _mm_srli_epi32(Load(s + 48), 24);
        Store(D + i, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    ScalarKernels().FourthBytes(S + 4 * i, D + i, Count - i);
}

// Eight blocks a step: each row's pairs of samples summed in 16-bit lanes (low byte plus
// high byte), the rows added, and each block's pixel replaced where its sum is below
// kNoInkSum, the rest kept through a mask. Sixteen samples of 255 in both rows are skipped.
void ReduceGreyRowSSE2(const uint8_t* Upper, const uint8_t* Lower, uint8_t* D, int64_t Count,
                       uint32_t Colour) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i noInk = _mm_set1_epi16(static_cast<int16_t>(kNoInkSum));
    const __m128i colour = _mm_set1_epi32(static_cast<int>(Colour & 0x00FFFFFFu));
    const __m128i allSet = _mm_set1_epi8(-1);
    const __m128i zero = _mm_setzero_si128();
    int64_t j = 0;
    for (; j + 8 <= Count; j += 8) {
        const __m128i u = Load(Upper + 2 * j), l = Load(Lower + 2 * j);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(u, l), allSet)) == 0xFFFF) continue;
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(u, lowBytes), _mm_srli_epi16(u, 8)),
                                          _mm_add_epi16(_mm_and_si128(l, lowBytes), _mm_srli_epi16(l, 8)));
        const __m128i ink = _mm_cmplt_epi16(sum, noInk);
        const __m128i t = _mm_srli_epi16(sum, 2);
        uint8_t* d = D + 4 * j;
        const __m128i words[2] = {_mm_or_si128(colour, _mm_slli_epi32(_mm_unpacklo_epi16(t, zero), 24)),
                                  _mm_or_si128(colour, _mm_slli_epi32(_mm_unpackhi_epi16(t, zero), 24))};
        const __m128i masks[2] = {_mm_unpacklo_epi16(ink, ink), _mm_unpackhi_epi16(ink, ink)};
        for (int h = 0; h < 2; ++h) {
            const __m128i old = Load(d + 16 * h);
            Store(d + 16 * h,
                  _mm_or_si128(_mm_and_si128(masks[h], words[h]), _mm_andnot_si128(masks[h], old)));
        }
    }
    ScalarKernels().ReduceGreyRow(Upper + 2 * j, Lower + 2 * j, D + 4 * j, Count - j, Colour);
}

const TKernels kSSE2{FillRowSSE2,     FillRowStreamingSSE2,    BlendRowSSE2,      BlendRowMMXSSE2,
                     ReverseRowSSE2,  ReverseRowStreamingSSE2, StretchRowMMXSSE2, StretchRowMMXStreamingSSE2,
                     FourthBytesSSE2, ReduceGreyRowSSE2};

}  // namespace

const TKernels& SSE2Kernels() { return kSSE2; }

}  // namespace pixelkernels

#endif
