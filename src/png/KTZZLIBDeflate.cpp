// KTZZLIB, deflate half: the PNG row filters, the adaptive filter choice and the zlib
// compressor that hands full output buffers to its owner.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "png/KTZZLIB.h"

namespace {

// Turns raw image rows into filtered PNG rows and compresses them through one zlib stream whose
// output leaves in buffer-sized blocks. DeflateRow has FilterRow build FilteredRow and passes it
// to DeflateData, which calls OnFlush when the buffer is full; DeflateFinish drains what zlib
// still holds. Under the adaptive setting, FilterRow picks a filter by the scores of ScoreRow.
// DeflateStart must come before the first row, and the owner must have set the row buffers and the
// histogram.
constexpr int32_t kMaxDeflateBufferSize = 262144;

// Must run after OnFlush, not before it: the callback works out the filled length from avail_out,
// which this sets back to the full size.
void ResetOutput(TDeflateContext& Context) {
    Context.Stream.next_out = Context.OutBuffer;
    Context.Stream.avail_out = static_cast<uInt>(Context.OutSize);
}

// Bytes per complete pixel, at least 1.
int32_t PixelBytes(const TDeflateContext& Context) {
    // Rounds up: 24 bits give 31 / 8 = 3 bytes, 1 bit gives 1; a depth of 0 is lifted to 1 below.
    const int32_t b = (Context.BitsPerPixel + 7) / 8;
    return b < 1 ? 1 : b;
}

// Writes filter Type of the n raw bytes into Out (type byte first).
void ApplyFilter(int32_t Type, const uint8_t* Raw, const uint8_t* Prior, int32_t n, int32_t b, uint8_t* Out) {
    Out[0] = static_cast<uint8_t>(Type);
    uint8_t* out = Out + 1;
    // The first b bytes have no pixel to their left, which counts as zero: Sub copies them,
    // Average takes half the byte above, and Paeth comes down to the byte above.
    const int32_t head = b < n ? b : n;
    switch (Type) {
        case pngformat::rfNone: std::memcpy(out, Raw, static_cast<size_t>(n)); break;
        case pngformat::rfSub:
            std::memcpy(out, Raw, static_cast<size_t>(head));
            for (int32_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(Raw[i] - Raw[i - b]);
            break;
        case pngformat::rfUp:
            for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(Raw[i] - Prior[i]);
            break;
        case pngformat::rfAverage:
            for (int32_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(Raw[i] - (Prior[i] >> 1));
            for (int32_t i = head; i < n; ++i) {
                out[i] = static_cast<uint8_t>(Raw[i] - ((Raw[i - b] + Prior[i]) >> 1));
            }
            break;
        case pngformat::rfPaeth:
            for (int32_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(Raw[i] - Prior[i]);
            for (int32_t i = head; i < n; ++i) {
                out[i] = static_cast<uint8_t>(Raw[i] - PaethPredictor(Raw[i - b], Prior[i], Prior[i - b]));
            }
            break;
        default: break;
    }
}

}  // namespace

int32_t DeflateStart(TDeflateContext& Context, int32_t Level, int32_t BufferSize) {
    if (BufferSize <= 0 || BufferSize >= kMaxDeflateBufferSize) BufferSize = kDefaultDeflateBufferSize;
    // A buffer still held marks an earlier start, whose zlib state must be freed before the stream
    // is set up anew.
    if (Context.OutBuffer != nullptr) DeflateEnd(Context);
    Context.OutBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(BufferSize)];
    if (Context.OutBuffer == nullptr) {
        Context.OutSize = 0;
        return -1;
    }
    Context.OutSize = BufferSize;
    ResetOutput(Context);
    Context.Stream.zalloc = HeapAlloc;
    Context.Stream.zfree = HeapFree;
    Context.Stream.opaque = Z_NULL;
    Context.Stream.next_in = Z_NULL;
    Context.Stream.avail_in = 0;
    // deflateInit_ means method 8 (deflate), window bits 15, memory level 8, default strategy.
    const int r = deflateInit_(&Context.Stream, Level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    return r == Z_OK ? 0 : -1;
}

int32_t DeflateRow(TDeflateContext& Context) {
    FilterRow(Context);
    return DeflateData(Context, Context.FilteredRow, Context.RowLength);
}

int32_t DeflateData(TDeflateContext& Context, const uint8_t* Data, int32_t Length) {
    z_stream& z = Context.Stream;
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = Length > 0 ? static_cast<uInt>(Length) : 0;
    int32_t result = 0;
    // Ends when the input is used up, not when its output is out: compressed bytes may stay inside
    // zlib and in the buffer until a later call or DeflateFinish.
    while (z.avail_in > 0) {
        result = deflate(&z, Z_NO_FLUSH);
        if (result < 0) return result;
        if (z.avail_out == 0) {
            const int32_t flushed = Context.OnFlush != nullptr ? Context.OnFlush(Context) : 0;
            if (flushed != 0) return flushed;
            ResetOutput(Context);
        }
    }
    return result;
}

int32_t DeflateFinish(TDeflateContext& Context) {
    z_stream& z = Context.Stream;
    int32_t result = 0;
    for (;;) {
        // Z_FINISH has to be repeated with fresh output space until zlib reports Z_STREAM_END;
        // Z_OK means the buffer ran full first.
        const int r = deflate(&z, Z_FINISH);
        if (r < 0) return -1;
        if (r == Z_STREAM_END) break;
        if (z.avail_out == 0) {
            result = Context.OnFlush != nullptr ? Context.OnFlush(Context) : 0;
            if (result != 0) return result;
            ResetOutput(Context);
        }
    }
    if (static_cast<int64_t>(z.avail_out) < Context.OutSize) {
        result = Context.OnFlush != nullptr ? Context.OnFlush(Context) : 0;
        ResetOutput(Context);
    }
    // Keeps zlib's memory and settings, so the next image can start with DeflateRow without
    // another DeflateStart.
    deflateReset(&z);
    return result;
}

void DeflateEnd(TDeflateContext& Context) {
    delete[] Context.OutBuffer;
    Context.OutBuffer = nullptr;
    Context.OutSize = 0;
    Context.Stream.next_out = Z_NULL;
    Context.Stream.avail_out = 0;
    deflateEnd(&Context.Stream);
}

void FilterRow(TDeflateContext& Context) {
    const int32_t n = Context.RowLength - 1;
    const int32_t b = PixelBytes(Context);
    const uint8_t* raw = Context.CurRow;
    const uint8_t* prior = Context.PrevRow;
    const int32_t setting = Context.FilterType & 0xFF;
    if (setting != pngformat::kFilterAdaptive) {
        ApplyFilter(pngformat::SettingFilter(setting), raw, prior, n, b, Context.FilteredRow);
        return;
    }

    ApplyFilter(pngformat::rfNone, raw, prior, n, b, Context.FilteredRow);
    int64_t best = ScoreRow(Context, Context.FilteredRow);
    if (best == -1) return;
    if (Context.ImageBitCount == 4) return;
    // A handicap in favour of None: if it scored 5000, another filter needs at least 10001, or a
    // -1, to replace it.
    if (Context.ImageBitCount == 1 || Context.ImageBitCount == 8) best *= 2;
    for (int32_t type = pngformat::rfSub; type <= pngformat::rfPaeth; ++type) {
        ApplyFilter(type, raw, prior, n, b, Context.CandidateRow);
        const int64_t score = ScoreRow(Context, Context.CandidateRow);
        // A -1 wins whatever the best score so far: a row equal to the one above turns into zeros
        // under Up, two distinct values with the type byte, and later filters are not tried.
        if (score == -1) {
            std::swap(Context.FilteredRow, Context.CandidateRow);
            return;
        }
        if (score > best) {
            // Swapping pointers saves a copy and keeps the best row in FilteredRow; both buffers
            // must therefore hold RowLength bytes, and the owner cannot rely on which is which.
            std::swap(Context.FilteredRow, Context.CandidateRow);
            best = score;
        }
    }
}

int64_t ScoreRow(TDeflateContext& Context, const uint8_t* Row) {
    uint32_t* histogram = Context.Histogram;
    std::memset(histogram, 0, 256 * sizeof(uint32_t));
    const int64_t length = Context.RowLength;
    if (length <= 0) return -1;
    for (int64_t i = 0; i < length; ++i) ++histogram[Row[i]];

    int64_t distinct = 0;
    int64_t c1 = 0, c2 = 0, c3 = 0;
    for (int32_t v = 0; v < 256; ++v) {
        const int64_t c = histogram[v];
        if (c != 0) ++distinct;
        if (c >= c1) {
            c3 = c2;
            c2 = c1;
            c1 = c;
        } else if (c >= c2) {
            c3 = c2;
            c2 = c;
        } else if (c >= c3) {
            c3 = c;
        }
    }
    if (distinct <= 8) return -1;
    if (c1 * 100 / length >= 90) return -1;

    const long double l = static_cast<long double>(length);
    const long double d = static_cast<long double>(distinct);
    long double score = 0;
    if (Context.BitsPerPixel < 8) {
        score = (l / 1.5L / d) * 1500 + static_cast<long double>(c1 + c2) / l * 1000;
    } else {
        // Few distinct values and dominant ones raise the score: 1500 bytes with 100 distinct
        // values, the top three covering 375 bytes, give 10 * 1000 + 0.25 * 1000 = 10250.
        score = (l / 1.5L / d) * 1000 + static_cast<long double>(c1 + c2 + c3) / l * 1000;
    }
    return static_cast<int64_t>(score);
}
