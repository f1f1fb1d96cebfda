// KTZZLIBInflate: the inflate half of the zlib wrapper: rows expanded straight into the
// decoder's row buffer and unfiltered there.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png/KTZZLIB.h"

namespace {

voidpf HeapAlloc(voidpf, uInt Items, uInt Size) {
    const uint64_t bytes = uint64_t{Items} * uint64_t{Size};
    return std::malloc(static_cast<size_t>(bytes));
}

void HeapFree(voidpf, voidpf Block) { std::free(Block); }

// zlib takes at most this many output bytes per call; longer requests go in pieces.
constexpr int64_t kMaxOutputPiece = int64_t{1} << 30;

enum TFilterType : uint8_t { ftNone = 0, ftSub = 1, ftUp = 2, ftAverage = 3, ftPaeth = 4 };

// The predictor nearest to a + b - c, ties in the order a, b, c. Written without branches:
// pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int bc = b - c;
    const int ac = a - c;
    int best = std::abs(bc);
    const int pb = std::abs(ac);
    const int pc = std::abs(bc + ac);
    int pick = a;
    if (pb < best) {
        best = pb;
        pick = b;
    }
    if (pc < best) pick = c;
    return static_cast<uint8_t>(pick);
}

// The loops take the pixel width as a template argument for the common widths, so that the
// compiler keeps the left neighbour in registers.
template <int B>
void UnfilterSub(uint8_t* Data, int64_t N, int64_t Bpp) {
    const int64_t b = B > 0 ? B : Bpp;
    for (int64_t i = b; i < N; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Data[i - b]);
}

[[maybe_unused]] void UnfilterUp(uint8_t* Data, const uint8_t* Prior, int64_t N) {
    for (int64_t i = 0; i < N; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Prior[i]);
}

template <int B>
void UnfilterAverage(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    const int64_t b = B > 0 ? B : Bpp;
    const int64_t head = std::min(b, N);
    for (int64_t i = 0; i < head; ++i) Data[i] = static_cast<uint8_t>(Data[i] + (Prior[i] >> 1));
    for (int64_t i = b; i < N; ++i)
        Data[i] = static_cast<uint8_t>(Data[i] + ((unsigned{Data[i - b]} + Prior[i]) >> 1));
}

template <int B>
void UnfilterPaeth(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp) {
    const int64_t b = B > 0 ? B : Bpp;
    const int64_t head = std::min(b, N);
    // Left and upper-left are 0 here, so the predictor is always the byte above.
    for (int64_t i = 0; i < head; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Prior[i]);
    for (int64_t i = b; i < N; ++i)
        Data[i] = static_cast<uint8_t>(Data[i] + PaethPredictor(Data[i - b], Prior[i], Prior[i - b]));
}


#if defined(__SSE2__)
// Whole-pixel versions for 3 and 4 bytes per pixel, the common truecolour layouts. A pixel's
// bytes are widened to 16-bit lanes, so the Paeth distances need no care about overflow; the
// arithmetic is the same as the byte loops above, pixel by pixel from left to right.
inline __m128i Load4(const uint8_t* P) {
    uint32_t v = 0;
    std::memcpy(&v, P, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

inline void Store4(uint8_t* P, __m128i V) {
    const auto v = static_cast<uint32_t>(_mm_cvtsi128_si32(V));
    std::memcpy(P, &v, 4);
}

// Pixel k of a row is reconstructed from its filtered bytes x, the bytes above it (up) and the
// reconstructed left pixel (left); Op returns the pixel's new bytes in the low B lanes.
//
// Three-byte pixels are moved as four bytes. The fourth byte belongs to the next pixel and
// is still filtered; it is loaded before the store and written back unchanged, so each
// store only ever overlaps bytes that are already in a register.
template <int B, typename Op>
int64_t UnfilterPixels(uint8_t* Data, const uint8_t* Prior, int64_t N, Op Step) {
    static_assert(B == 3 || B == 4);
    __m128i left = _mm_setzero_si128();
    __m128i upLeft = _mm_setzero_si128();
    int64_t i = 0;
    if (B == 4) {
        for (; i + 4 <= N; i += 4) {
            const __m128i up = Load4(Prior + i);
            left = Step(Load4(Data + i), up, left, upLeft);
            upLeft = up;
            Store4(Data + i, left);
        }
        return i;
    }
    const __m128i low3 = _mm_cvtsi32_si128(0x00FFFFFF);
    if (N < 7) return 0;
    __m128i x = Load4(Data);
    for (; i + 7 <= N; i += 3) {
        const __m128i next = Load4(Data + i + 3);
        const __m128i up = _mm_and_si128(Load4(Prior + i), low3);
        left = _mm_and_si128(Step(x, up, left, upLeft), low3);
        upLeft = up;
        Store4(Data + i, _mm_or_si128(left, _mm_andnot_si128(low3, x)));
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

template <int B>
void UnfilterSubSimd(uint8_t* Data, int64_t N) {
    int64_t i = UnfilterPixels<B>(Data, Data, N, SubStep{});
    // A row shorter than a pixel (only in hand-made data) leaves its bytes as they are.
    for (i = std::max<int64_t>(i, B); i < N; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Data[i - B]);
}

template <int B>
void UnfilterAverageSimd(uint8_t* Data, const uint8_t* Prior, int64_t N) {
    for (int64_t i = UnfilterPixels<B>(Data, Prior, N, AverageStep{}); i < N; ++i) {
        const unsigned before = i >= B ? Data[i - B] : 0;
        Data[i] = static_cast<uint8_t>(Data[i] + ((before + Prior[i]) >> 1));
    }
}

template <int B>
void UnfilterPaethSimd(uint8_t* Data, const uint8_t* Prior, int64_t N) {
    for (int64_t i = UnfilterPixels<B>(Data, Prior, N, PaethStep{}); i < N; ++i) {
        const uint8_t predictor = i >= B ? PaethPredictor(Data[i - B], Prior[i], Prior[i - B]) : Prior[i];
        Data[i] = static_cast<uint8_t>(Data[i] + predictor);
    }
}

void UnfilterUpSimd(uint8_t* Data, const uint8_t* Prior, int64_t N) {
    int64_t i = 0;
    for (; i + 16 <= N; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + i));
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Data + i), _mm_add_epi8(x, up));
    }
    for (; i < N; ++i) Data[i] = static_cast<uint8_t>(Data[i] + Prior[i]);
}
#endif

}  // namespace

int32_t InflateStart(TInflateContext& Context) {
    if (Context.InBuffer) InflateEnd(Context);
    Context.Stream = z_stream{};
    Context.InBuffer = static_cast<uint8_t*>(std::calloc(TInflateContext::kInBufferSize, 1));
    Context.Ahead = static_cast<uint8_t*>(std::calloc(TInflateContext::kAheadSize, 1));
    if (!Context.InBuffer || !Context.Ahead) {
        InflateEnd(Context);
        return -1;
    }
    Context.Stream.next_in = Context.InBuffer;
    Context.Stream.avail_in = 0;
    Context.Stream.zalloc = HeapAlloc;
    Context.Stream.zfree = HeapFree;
    Context.Stream.opaque = nullptr;
    Context.InSize = TInflateContext::kInBufferSize;
    if (inflateInit(&Context.Stream) != Z_OK) return -1;
    // Rows are taken as they come and the stream is usually left before its end, so its
    // trailing checksum is never needed: zlib need not compute it as it goes.
    inflateValidate(&Context.Stream, 0);
    return 0;
}

namespace {

// Inflates up to Count bytes to Dest; Produced tells how many came. The result is 0 when all
// came, Z_STREAM_END when the data ended (possibly early), -1 for corrupt data or any other
// zlib result, or the non-zero result of OnNeedInput.
int32_t InflateInto(TInflateContext& Context, Bytef* Dest, int64_t Count, int64_t& Produced) {
    z_stream& z = Context.Stream;
    Produced = 0;
    while (Produced < Count) {
        const auto piece = static_cast<uInt>(std::min(Count - Produced, kMaxOutputPiece));
        z.next_out = Dest + Produced;
        z.avail_out = piece;
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                const int32_t need = Context.OnNeedInput ? Context.OnNeedInput(Context) : -1;
                if (need != 0) {
                    Produced += piece - z.avail_out;
                    return need;
                }
            }
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result != Z_OK) {
                Produced += piece - z.avail_out;
                // Also Z_NEED_DICT (never valid in this format) and Z_BUF_ERROR end the read:
                // neither can make progress by calling again.
                return result == Z_STREAM_END ? Z_STREAM_END : -1;
            }
        }
        Produced += piece;
    }
    return 0;
}

}  // namespace

int32_t InflateData(TInflateContext& Context, void* Dest, int64_t Count) {
    if (Count <= 0) return 0;
    auto* out = static_cast<Bytef*>(Dest);
    int64_t left = Count;
    while (left > 0) {
        const int64_t staged = Context.AheadEnd - Context.AheadStart;
        if (staged > 0) {
            const int64_t n = std::min(staged, left);
            std::memcpy(out, Context.Ahead + Context.AheadStart, static_cast<size_t>(n));
            Context.AheadStart += n;
            out += n;
            left -= n;
            continue;
        }
        if (Context.AheadResult != 0) {
            // The data ended, or failed, before the bytes asked for.
            return Context.AheadResult == Z_STREAM_END ? -1 : Context.AheadResult;
        }
        int64_t produced = 0;
        if (!Context.Ahead || left >= TInflateContext::kAheadSize || Context.AheadLimit < left) {
            // Straight into the destination.
            const int32_t result = InflateInto(Context, out, left, produced);
            Context.AheadLimit = std::max<int64_t>(0, Context.AheadLimit - produced);
            if (result == Z_STREAM_END) return produced == left ? Z_STREAM_END : -1;
            return result;
        }
        const int64_t want = std::min(Context.AheadLimit, TInflateContext::kAheadSize);
        Context.AheadResult = InflateInto(Context, Context.Ahead, want, produced);
        Context.AheadLimit -= produced;
        Context.AheadStart = 0;
        Context.AheadEnd = produced;
    }
    return Context.AheadResult == Z_STREAM_END && Context.AheadStart == Context.AheadEnd ? Z_STREAM_END : 0;
}

int32_t InflateRow(TInflateContext& Context) {
    const int32_t result = InflateData(Context, Context.CurRow, Context.RowLength);
    if (result < 0) return result;
    return UnfilterRow(Context);
}

int32_t UnfilterRow(TInflateContext& Context) {
    if (Context.RowLength <= 0) return 0;
    const uint8_t type = Context.CurRow[0];
    uint8_t* data = Context.CurRow + 1;
    const uint8_t* prior = Context.PrevRow + 1;
    const int64_t n = Context.RowLength - 1;
    const int64_t bpp = std::max<int64_t>(1, (int64_t{Context.BitsPerPixel} + 7) / 8);
    switch (type) {
        case ftNone:
            return 0;
        case ftSub:
            switch (bpp) {
                case 1: UnfilterSub<1>(data, n, bpp); break;
                case 2: UnfilterSub<2>(data, n, bpp); break;
#if defined(__SSE2__)
                case 3: UnfilterSubSimd<3>(data, n); break;
                case 4: UnfilterSubSimd<4>(data, n); break;
#else
                case 3: UnfilterSub<3>(data, n, bpp); break;
                case 4: UnfilterSub<4>(data, n, bpp); break;
#endif
                default: UnfilterSub<0>(data, n, bpp); break;
            }
            return 0;
        case ftUp:
#if defined(__SSE2__)
            UnfilterUpSimd(data, prior, n);
#else
            UnfilterUp(data, prior, n);
#endif
            return 0;
        case ftAverage:
            switch (bpp) {
                case 1: UnfilterAverage<1>(data, prior, n, bpp); break;
                case 2: UnfilterAverage<2>(data, prior, n, bpp); break;
#if defined(__SSE2__)
                case 3: UnfilterAverageSimd<3>(data, prior, n); break;
                case 4: UnfilterAverageSimd<4>(data, prior, n); break;
#else
                case 3: UnfilterAverage<3>(data, prior, n, bpp); break;
                case 4: UnfilterAverage<4>(data, prior, n, bpp); break;
#endif
                default: UnfilterAverage<0>(data, prior, n, bpp); break;
            }
            return 0;
        case ftPaeth:
            switch (bpp) {
                case 1: UnfilterPaeth<1>(data, prior, n, bpp); break;
                case 2: UnfilterPaeth<2>(data, prior, n, bpp); break;
#if defined(__SSE2__)
                case 3: UnfilterPaethSimd<3>(data, prior, n); break;
                case 4: UnfilterPaethSimd<4>(data, prior, n); break;
#else
                case 3: UnfilterPaeth<3>(data, prior, n, bpp); break;
                case 4: UnfilterPaeth<4>(data, prior, n, bpp); break;
#endif
                default: UnfilterPaeth<0>(data, prior, n, bpp); break;
            }
            return 0;
        default:
            return -1;
    }
}

void InflateReset(TInflateContext& Context) {
    if (Context.Stream.state) inflateReset(&Context.Stream);
    Context.Stream.next_in = Context.InBuffer;
    Context.Stream.avail_in = 0;
    Context.AheadLimit = 0;
    Context.AheadStart = 0;
    Context.AheadEnd = 0;
    Context.AheadResult = 0;
}

void InflateEnd(TInflateContext& Context) {
    if (Context.InBuffer) {
        std::free(Context.InBuffer);
        Context.InBuffer = nullptr;
        Context.InSize = 0;
    }
    std::free(Context.Ahead);
    Context.Ahead = nullptr;
    Context.AheadLimit = 0;
    Context.AheadStart = 0;
    Context.AheadEnd = 0;
    Context.AheadResult = 0;
    if (Context.Stream.state) inflateEnd(&Context.Stream);
    Context.Stream.next_in = nullptr;
    Context.Stream.avail_in = 0;
}
