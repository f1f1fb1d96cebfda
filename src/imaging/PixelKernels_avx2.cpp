// PixelKernels_avx2.cpp: the row kernels in AVX2, compiled for that instruction set only
// here (function attributes) and chosen at run time. Each gives exactly the pixels of the
// plain kernels; the rows' last few pixels go through the SSE2 code.
#include "imaging/PixelKernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

#define SOLVINA_AVX2 __attribute__((target("avx2")))

namespace pixelkernels {
namespace {

SOLVINA_AVX2 inline __m256i Load(const void* P) { return _mm256_loadu_si256(static_cast<const __m256i*>(P)); }
SOLVINA_AVX2 inline void Store(void* P, __m256i V) { _mm256_storeu_si256(static_cast<__m256i*>(P), V); }

SOLVINA_AVX2 inline __m256i Mix(__m256i S, __m256i Ws, __m256i D, __m256i Wd, int Shift) {
    const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(S, Ws), _mm256_mullo_epi16(D, Wd));
    return _mm256_srl_epi16(sum, _mm_cvtsi32_si128(Shift));
}

SOLVINA_AVX2 void FillRowAVX2(uint32_t* Row, int64_t Count, uint32_t Word) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(Word));
    int64_t i = 0;
    for (; i + 16 <= Count; i += 16) {
        Store(Row + i, v);
        Store(Row + i + 8, v);
    }
    for (; i + 8 <= Count; i += 8) Store(Row + i, v);
    SSE2Kernels().FillRow(Row + i, Count - i, Word);
}

SOLVINA_AVX2 void FillRowStreamingAVX2(uint32_t* Row, int64_t Count, uint32_t Word) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(Word));
    int64_t i = 0;
    for (; i < Count && (reinterpret_cast<uintptr_t>(Row + i) & 31) != 0; ++i) Row[i] = Word;
    for (; i + 8 <= Count; i += 8) _mm256_stream_si256(reinterpret_cast<__m256i*>(Row + i), v);
    _mm_sfence();
    SSE2Kernels().FillRow(Row + i, Count - i, Word);
}

// How many of Count pixels lie before D's first 32-byte boundary (all of them for a row that
// is not even pixel-aligned). The kernels give them to the SSE2 code, so that no store of
// their loops splits a cache line (bitmap rows start 16 bytes past one).
inline int64_t AlignedHead(const uint8_t* D, int64_t Count) {
    const auto offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(D) & 31);
    return offset % 4 != 0 ? Count : std::min<int64_t>(Count, ((32 - offset) & 31) / 4);
}

// The blends multiply bytes by byte weights with one multiply-add per pair: the source and
// the destination byte of a channel sit side by side, each biased by -128 to fit a signed
// byte, and the weights of the pair lie in the same places of a second vector. The sum of
// the pair is then the blend less 128 times the weights' total, a multiple of the divisor,
// so one arithmetic shift gives the blended byte less 128 as a signed byte exactly.
//
// The weights of a pixel are formed as a word (or two) in its 32-bit lane; a byte shuffle
// repeats them for the pairs that the unpacks make of its four bytes, the pixels 0, 1 of
// each 128-bit half (lo) or 2, 3 (hi).

SOLVINA_AVX2 void BlendRowAVX2(const uint8_t* S, uint8_t* D, int64_t Count) {
    // Weights 255 - T for s and T for d, plus d once more: T + 1 in all, 256 with 255 - T.
    // The 4th byte takes 0 and 255 (and d once more): it stays d.
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i pairBase = _mm256_set1_epi32(static_cast<int>(0xFF0000FFu));
    const __m256i lo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 2, 3, 4, 5, 4, 5, 4, 5, 6, 7,  //
                                        0, 1, 0, 1, 0, 1, 2, 3, 4, 5, 4, 5, 4, 5, 6, 7);
    const __m256i hi = _mm256_add_epi8(lo, _mm256_set1_epi8(8));
    int64_t i = AlignedHead(D, Count);
    SSE2Kernels().BlendRow(S, D, i);
    for (; i + 8 <= Count; i += 8) {
        const __m256i s = Load(S + i * 4);
        const __m256i d = Load(D + i * 4);
        // Per pixel the word (255 - T) | T << 8, and 0xFF00 above it for the 4th byte.
        const __m256i t = _mm256_srli_epi32(s, 24);
        const __m256i pairs = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(t, 8), t), pairBase);
        const __m256i sb = _mm256_xor_si256(s, bias), db = _mm256_xor_si256(d, bias);
        const __m256i xLo = _mm256_unpacklo_epi8(sb, db), xHi = _mm256_unpackhi_epi8(sb, db);
        // The high byte of each pair is the biased d, sign-extended by the shift.
        const __m256i sumLo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, lo), xLo),
                                               _mm256_srai_epi16(xLo, 8));
        const __m256i sumHi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, hi), xHi),
                                               _mm256_srai_epi16(xHi, 8));
        const __m256i mixed = _mm256_packs_epi16(_mm256_srai_epi16(sumLo, 8), _mm256_srai_epi16(sumHi, 8));
        Store(D + i * 4, _mm256_xor_si256(mixed, bias));
    }
    SSE2Kernels().BlendRow(S + i * 4, D + i * 4, Count - i);
}

SOLVINA_AVX2 void BlendRowMMXAVX2(const uint8_t* S, uint8_t* D, int64_t Count) {
    // Weights 128 - w and w with w = (T >> 1) + 1, for all four bytes.
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i pairBase = _mm256_set1_epi32(383);                                     // 127 | 1 << 8
    const __m256i lo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5,  //
                                        0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const __m256i hi = _mm256_add_epi8(lo, _mm256_set1_epi8(8));
    int64_t i = AlignedHead(D, Count);
    SSE2Kernels().BlendRowMMX(S, D, i);
    for (; i + 8 <= Count; i += 8) {
        const __m256i s = Load(S + i * 4);
        const __m256i d = Load(D + i * 4);
        // Per pixel the word (127 - h) | (h + 1) << 8 with h = T >> 1.
        const __m256i h = _mm256_srli_epi32(s, 25);
        const __m256i pairs = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(h, 8), h), pairBase);
        const __m256i sb = _mm256_xor_si256(s, bias), db = _mm256_xor_si256(d, bias);
        const __m256i sumLo =
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, lo), _mm256_unpacklo_epi8(sb, db));
        const __m256i sumHi =
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, hi), _mm256_unpackhi_epi8(sb, db));
        const __m256i mixed = _mm256_packs_epi16(_mm256_srai_epi16(sumLo, 7), _mm256_srai_epi16(sumHi, 7));
        Store(D + i * 4, _mm256_xor_si256(mixed, bias));
    }
    SSE2Kernels().BlendRowMMX(S + i * 4, D + i * 4, Count - i);
}

SOLVINA_AVX2 void ReverseRowAVX2(const uint32_t* S, int64_t First, uint32_t* D, int64_t Count) {
    const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int64_t i = AlignedHead(reinterpret_cast<const uint8_t*>(D), Count);
    SSE2Kernels().ReverseRow(S, First, D, i);
    for (; i + 8 <= Count; i += 8)
        Store(D + i, _mm256_permutevar8x32_epi32(Load(S + (First - i - 7)), reversed));
    SSE2Kernels().ReverseRow(S, First - i, D + i, Count - i);
}

SOLVINA_AVX2 void ReverseRowStreamingAVX2(const uint32_t* S, int64_t First, uint32_t* D, int64_t Count) {
    const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int64_t i = 0;
    for (; i < Count && (reinterpret_cast<uintptr_t>(D + i) & 31) != 0; ++i) D[i] = S[First - i];
    for (; i + 8 <= Count; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(D + i),
                            _mm256_permutevar8x32_epi32(Load(S + (First - i - 7)), reversed));
    _mm_sfence();
    SSE2Kernels().ReverseRow(S, First - i, D + i, Count - i);
}

// Four bilinear pixels at the positions held in the four 64-bit lanes of Fx. Ga and Gb
// hold, per 64-bit lane, the pixels sx and sx + 1 of the upper and the lower source row. A
// byte shuffle pairs the bytes of the two neighbours so that one multiply-add forms
// s0 * (255 - wx) + s1 * wx in 32-bit lanes; a second one mixes the rows the same way.
struct TStretchConsts {
    __m256i First, Second, Mask255, WyPair;
};

SOLVINA_AVX2 inline __m128i FourPixels(__m256i Ga, __m256i Gb, __m256i Fx, const TStretchConsts& K) {
    const __m256i wx = _mm256_and_si256(_mm256_srli_epi64(Fx, 8), K.Mask255);
    const __m256i pair = _mm256_or_si256(_mm256_slli_epi64(wx, 16), _mm256_sub_epi64(K.Mask255, wx));
    const __m256i w02 = _mm256_shuffle_epi32(pair, _MM_SHUFFLE(0, 0, 0, 0));
    const __m256i w13 = _mm256_shuffle_epi32(pair, _MM_SHUFFLE(2, 2, 2, 2));
    const __m256i a02 = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(Ga, K.First), w02), 8);
    const __m256i a13 = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(Ga, K.Second), w13), 8);
    const __m256i b02 = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(Gb, K.First), w02), 8);
    const __m256i b13 = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(Gb, K.Second), w13), 8);
    const __m256i r02 =
        _mm256_srli_epi32(_mm256_madd_epi16(_mm256_or_si256(a02, _mm256_slli_epi32(b02, 16)), K.WyPair), 8);
    const __m256i r13 =
        _mm256_srli_epi32(_mm256_madd_epi16(_mm256_or_si256(a13, _mm256_slli_epi32(b13, 16)), K.WyPair), 8);
    // Words per half: pixels 0, 1 | 2, 3; bytes likewise, twice; then the halves joined.
    const __m256i words = _mm256_packus_epi32(r02, r13);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(2, 0, 2, 0)));
}

// Four pixels anywhere in the rows: one gather per row brings pixels sx and sx + 1.
SOLVINA_AVX2 inline __m128i Gathered(const long long* A, const long long* B, __m256i Fx,
                                     const TStretchConsts& K) {
    const __m256i sx = _mm256_srli_epi64(Fx, 16);
    return FourPixels(_mm256_i64gather_epi64(A, sx, 4), _mm256_i64gather_epi64(B, sx, 4), Fx, K);
}

// Eight bilinear pixels whose source columns lie in a window of 9 pixels from Base: pixels
// sx come from the window at Base, pixels sx + 1 from the one at Base + 1, both picked by
// the same permute, which Straight skips (every pixel one column on from the one before:
// the windows are in order already). Frac is the start position's fraction (position &
// 0xFFFF); StepIota holds 0, Step, ..., 7 * Step in 32-bit lanes. The bytes are worked in
// two halves by masks and shifts, blue and red in the low bytes of the 16-bit lanes, green
// and transparency in the high ones: no byte shuffles, which have one port to themselves.
template <bool Straight>
SOLVINA_AVX2 inline __m256i EightPixels(const uint8_t* A, const uint8_t* B, int64_t Base, uint32_t Frac,
                                        __m256i StepIota, __m256i Wy, __m256i WyInv) {
    const __m256i k255 = _mm256_set1_epi16(255);  // also the mask of the low bytes
    const __m256i pos = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(Frac)), StepIota);
    // wx = (pos & 0xFFFF) >> 8 in both 16-bit lanes of its pixel.
    const __m256i wx = _mm256_and_si256(_mm256_srli_epi32(pos, 8), _mm256_set1_epi32(255));
    const __m256i w = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
    const __m256i iw = _mm256_sub_epi16(k255, w);
    __m256i a0 = Load(A + Base * 4), a1 = Load(A + Base * 4 + 4);
    __m256i b0 = Load(B + Base * 4), b1 = Load(B + Base * 4 + 4);
    if constexpr (!Straight) {
        const __m256i rel = _mm256_srli_epi32(pos, 16);
        a0 = _mm256_permutevar8x32_epi32(a0, rel);
        a1 = _mm256_permutevar8x32_epi32(a1, rel);
        b0 = _mm256_permutevar8x32_epi32(b0, rel);
        b1 = _mm256_permutevar8x32_epi32(b1, rel);
    }
    const __m256i aLo = Mix(_mm256_and_si256(a0, k255), iw, _mm256_and_si256(a1, k255), w, 8);
    const __m256i aHi = Mix(_mm256_srli_epi16(a0, 8), iw, _mm256_srli_epi16(a1, 8), w, 8);
    const __m256i bLo = Mix(_mm256_and_si256(b0, k255), iw, _mm256_and_si256(b1, k255), w, 8);
    const __m256i bHi = Mix(_mm256_srli_epi16(b0, 8), iw, _mm256_srli_epi16(b1, 8), w, 8);
    // Every result fits its byte.
    return _mm256_or_si256(Mix(aLo, WyInv, bLo, Wy, 8), _mm256_slli_epi16(Mix(aHi, WyInv, bHi, Wy, 8), 8));
}

// Stores of 32 and 16 bytes, past the caches when Streaming (the address is then aligned).
template <bool Streaming>
SOLVINA_AVX2 inline void Put(uint8_t* P, __m256i V) {
    if constexpr (Streaming)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(P), V);
    else
        Store(P, V);
}
template <bool Streaming>
SOLVINA_AVX2 inline void Put(uint8_t* P, __m128i V) {
    if constexpr (Streaming)
        _mm_stream_si128(reinterpret_cast<__m128i*>(P), V);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(P), V);
}

// Streaming: D is 32-byte aligned; the last few pixels are stored as usual.
template <bool Streaming>
SOLVINA_AVX2 void StretchRowMMXBody(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                                    int64_t Step, uint32_t Wy) {
    if (Count < 4) {
        SSE2Kernels().StretchRowMMX(A, B, D, Count, Fx, Step, Wy);
        return;
    }
    TStretchConsts k;
    k.First = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                               0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    k.Second = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,  //
                                8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    k.Mask255 = _mm256_set1_epi64x(255);
    k.WyPair = _mm256_set1_epi32(static_cast<int>((Wy << 16) | (255 - Wy)));
    const __m256i wy = _mm256_set1_epi16(static_cast<int16_t>(Wy));
    const __m256i wyInv = _mm256_set1_epi16(static_cast<int16_t>(255 - Wy));
    // The last source column any of these pixels reads (sx + 1 of the last one); windows
    // ending there stay inside the row.
    const int64_t lastColumn = ((Fx + (Count - 1) * Step) >> 16) + 1;
    // The 8-pixel windows serve steps of up to one pixel (no shrinking along the row): 8 pixels
    // span at most 8 source columns; 7 * Step then fits 32 bits.
    const bool windows = Step <= 65536;
    const auto s32 = static_cast<int>(windows ? Step : 0);
    const __m256i stepIota = _mm256_setr_epi32(0, s32, 2 * s32, 3 * s32, 4 * s32, 5 * s32, 6 * s32, 7 * s32);
    __m256i fx = _mm256_setr_epi64x(Fx, Fx + Step, Fx + 2 * Step, Fx + 3 * Step);
    const __m256i step4 = _mm256_set1_epi64x(4 * Step);
    const auto* a64 = reinterpret_cast<const long long*>(A);
    const auto* b64 = reinterpret_cast<const long long*>(B);
    int64_t i = 0;
    for (; i + 8 <= Count; i += 8) {
        const int64_t base = Fx >> 16;
        const int64_t span = ((Fx + 7 * Step) >> 16) - base;
        if (windows && span <= 7 && base + 8 <= lastColumn) {
            const auto frac = static_cast<uint32_t>(Fx & 0xFFFF);
            // With steps of at most one column, seven columns in seven steps is one each.
            Put<Streaming>(D + i * 4, span == 7 ? EightPixels<true>(A, B, base, frac, stepIota, wy, wyInv)
                                                : EightPixels<false>(A, B, base, frac, stepIota, wy, wyInv));
        } else {
            Put<Streaming>(D + i * 4, Gathered(a64, b64, fx, k));
            Put<Streaming>(D + i * 4 + 16, Gathered(a64, b64, _mm256_add_epi64(fx, step4), k));
        }
        Fx += 8 * Step;
        fx = _mm256_add_epi64(fx, _mm256_add_epi64(step4, step4));
    }
    if (i + 4 <= Count) {
        Put<Streaming>(D + i * 4, Gathered(a64, b64, fx, k));
        i += 4;
        Fx += 4 * Step;
    }
    SSE2Kernels().StretchRowMMX(A, B, D + i * 4, Count - i, Fx, Step, Wy);
}

SOLVINA_AVX2 void StretchRowMMXAVX2(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                                    int64_t Step, uint32_t Wy) {
    const int64_t head = AlignedHead(D, Count);
    SSE2Kernels().StretchRowMMX(A, B, D, head, Fx, Step, Wy);
    StretchRowMMXBody<false>(A, B, D + head * 4, Count - head, Fx + head * Step, Step, Wy);
}

SOLVINA_AVX2 void StretchRowMMXStreamingAVX2(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count,
                                             int64_t Fx, int64_t Step, uint32_t Wy) {
    // The pixels before the row's first 32-byte boundary go through the cached stores.
    const int64_t head = AlignedHead(D, Count);
    SSE2Kernels().StretchRowMMX(A, B, D, head, Fx, Step, Wy);
    StretchRowMMXBody<true>(A, B, D + head * 4, Count - head, Fx + head * Step, Step, Wy);
    _mm_sfence();
}

// Thirty-two pixels a step, as the SSE2 kernel does it in each 128-bit half; the packs keep
// to their halves, so the eight groups of four bytes are put back in the pixels' order.
SOLVINA_AVX2 void FourthBytesAVX2(const uint8_t* S, uint8_t* D, int64_t Count) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int64_t i = 0;
    for (; i + 32 <= Count; i += 32) {
        const uint8_t* s = S + 4 * i;
        const __m256i a = _mm256_srli_epi32(Load(s), 24), b = _mm256_srli_epi32(Load(s + 32), 24);
        const __m256i c = _mm256_srli_epi32(Load(s + 64), 24), d = _mm256_srli_epi32(Load(s + 96), 24);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        Store(D + i, _mm256_permutevar8x32_epi32(packed, order));
    }
    SSE2Kernels().FourthBytes(S + 4 * i, D + i, Count - i);
}

// The SSE2 reduction: its rows are a text's width in blocks, a few hundred, where wider
// steps would leave more to the tail.
void ReduceGreyRowAVX2(const uint8_t* Upper, const uint8_t* Lower, uint8_t* D, int64_t Count,
                       uint32_t Colour) {
    SSE2Kernels().ReduceGreyRow(Upper, Lower, D, Count, Colour);
}

const TKernels kAVX2{FillRowAVX2,     FillRowStreamingAVX2,    BlendRowAVX2,      BlendRowMMXAVX2,
                     ReverseRowAVX2,  ReverseRowStreamingAVX2, StretchRowMMXAVX2, StretchRowMMXStreamingAVX2,
                     FourthBytesAVX2, ReduceGreyRowAVX2};

}  // namespace

const TKernels& AVX2Kernels() { return kAVX2; }

}  // namespace pixelkernels

#endif
