// KTZZLIBInflate: the inflate half of the zlib wrapper: rows expanded straight into the
// decoder's row buffer and unfiltered there.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "png/KTZStream.h"
#include "png/KTZZLIB.h"
#include "png/WholeInflate.h"

namespace {

// zlib takes at most this many output bytes per call; longer requests go in pieces.
constexpr int64_t kMaxOutputPiece = int64_t{1} << 30;

// Unused bytes behind the read-ahead block.
constexpr int64_t kAheadSpare = 8;

}  // namespace

int32_t InflateStart(TInflateContext& Context) {
    if (Context.InBuffer) InflateEnd(Context);
    Context.Stream = z_stream{};
    // A codec block like the others, so that no memory for it is EOutOfMemory; freed in
    // InflateEnd.
    Context.InBuffer = NewCodecBlock<uint8_t>(TInflateContext::kInBufferSize).release();
    Context.Stream.next_in = Context.InBuffer;
    Context.Stream.avail_in = 0;
    Context.Stream.zalloc = HeapAlloc;
    Context.Stream.zfree = HeapFree;
    Context.Stream.opaque = nullptr;
    Context.InSize = TInflateContext::kInBufferSize;
    Context.Check = 1;
    Context.LastInput = 0;
    if (inflateInit(&Context.Stream) != Z_OK) return -1;
    // The Adler-32 is checked whenever the stream's end is reached, that is whenever the
    // checksum bytes are already in the input when the last byte of the image comes out; it
    // is computed by the codec's kernels, faster than zlib's own loop.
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
            Bytef* const out = z.next_out;
            const Bytef* const in = z.next_in;
            const int result = inflate(&z, Z_NO_FLUSH);
            Context.Check = pngkernels::Kernels().Adler32(Context.Check, out, z.next_out - out);
            const Bytef* const consumed = z.next_in;
            for (const Bytef* p = std::max(in, consumed - 4); p < consumed; ++p)
                Context.LastInput = (Context.LastInput << 8) | *p;
            if (result != Z_OK) {
                Produced += piece - z.avail_out;
                // Also Z_NEED_DICT (never valid in this format) and Z_BUF_ERROR end the read:
                // neither can make progress by calling again. At the end the checksum has been
                // consumed last: a wrong one is corrupt data.
                if (result == Z_STREAM_END && Context.LastInput == Context.Check) return Z_STREAM_END;
                return -1;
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
            // A failure met just after the last byte asked for (a wrong checksum) belongs to
            // the request that takes that byte.
            if (Context.AheadStart == Context.AheadEnd && Context.AheadComplete && Context.AheadResult < 0)
                return Context.AheadResult;
            continue;
        }
        if (Context.AheadResult != 0) {
            // The data ended, or failed, before the bytes asked for.
            return Context.AheadResult == Z_STREAM_END ? -1 : Context.AheadResult;
        }
        int64_t produced = 0;
        if (!Context.Ahead && left < TInflateContext::kStraightSize && Context.AheadLimit >= left) {
            // Written before it is read, so not cleared; without it, every request goes
            // straight to its destination.
            Context.AheadSize = std::min(Context.AheadLimit, TInflateContext::kAheadSize);
            // The spare bytes let a row left here be read as the row buffers are (past its end).
            Context.Ahead =
                static_cast<uint8_t*>(std::malloc(static_cast<size_t>(Context.AheadSize + kAheadSpare)));
            if (!Context.Ahead) Context.AheadSize = 0;
        }
        if (!Context.Ahead || left >= TInflateContext::kStraightSize || Context.AheadLimit < left) {
            // Straight into the destination.
            const int32_t result = InflateInto(Context, out, left, produced);
            Context.AheadLimit = std::max<int64_t>(0, Context.AheadLimit - produced);
            if (result == Z_STREAM_END) return produced == left ? Z_STREAM_END : -1;
            return result;
        }
        const int64_t want = std::min(Context.AheadLimit, Context.AheadSize);
        Context.AheadResult = InflateInto(Context, Context.Ahead, want, produced);
        Context.AheadComplete = produced == want;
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

namespace {

int32_t Unfilter(const TInflateContext& Context, uint8_t* Row, const uint8_t* Prior) {
    if (Context.RowLength <= 0) return 0;
    const uint8_t type = Row[0];
    if (type >= pngformat::kRowFilterCount) return -1;
    const int64_t bpp = std::max<int64_t>(1, (int64_t{Context.BitsPerPixel} + 7) / 8);
    pngkernels::Kernels().Unfilter[type](Row + 1, Prior + 1, Context.RowLength - 1, bpp);
    return 0;
}

bool InAhead(const TInflateContext& Context, const uint8_t* P) {
    const auto at = reinterpret_cast<uintptr_t>(P);
    const auto start = reinterpret_cast<uintptr_t>(Context.Ahead);
    return Context.Ahead && at >= start && at - start < static_cast<uintptr_t>(Context.AheadSize);
}

}  // namespace

int32_t UnfilterRow(TInflateContext& Context) { return Unfilter(Context, Context.CurRow, Context.PrevRow); }

int32_t InflateNextRow(TInflateContext& Context) {
    TInflateContext& c = Context;
    uint8_t* row = nullptr;
    if (c.RowLength > 0 && c.AheadEnd - c.AheadStart >= c.RowLength) {
        row = c.Ahead + c.AheadStart;
        c.AheadStart += c.RowLength;
        if (c.AheadStart == c.AheadEnd && c.AheadComplete && c.AheadResult < 0) return c.AheadResult;
    } else {
        // Refilling Ahead must not take the row above, nor the new row overwrite it.
        if (InAhead(c, c.Prior)) {
            std::memcpy(c.PrevRow, c.Prior, static_cast<size_t>(c.RowLength));
            c.Prior = c.PrevRow;
        }
        row = c.Prior == c.CurRow ? c.PrevRow : c.CurRow;
        const int32_t result = InflateData(c, row, c.RowLength);
        if (result < 0) return result;
    }
    c.Row = row;
    return Unfilter(c, row, c.Prior);
}

void InflateUseRows(TInflateContext& Context, uint8_t* Rows, int64_t Size) {
    if (!Context.AheadBorrowed) std::free(Context.Ahead);
    Context.Ahead = Rows;
    Context.AheadBorrowed = true;
    Context.AheadSize = Size;
    Context.AheadStart = 0;
    Context.AheadEnd = Size;
    Context.AheadLimit = 0;
    // Every byte asked for is there; nothing follows.
    Context.AheadResult = Z_STREAM_END;
    Context.AheadComplete = true;
}

// ---- the whole stream at once -------------------------------------------------------------

namespace {

// On unless switched off (tests, fuzzing and the decode bench compare the two ways). With the
// codec's own inflater the whole-stream way beats stb_image on every set of the decode bench and
// the loop on all but the PNG suite's tiny files (pinned, medians of three runs, x zlib's inflate
// alone: 4096 x 4096 RGBA 0.81 against the loop's 1.20, 2048 x 2048 RGB 0.79 against 1.10, the
// real-world set 0.64 against 1.13, its second set 0.89 against 1.14, the PNG suite 2.21 against
// 2.17). The inflater itself takes 0.54 x inflate on the largest image; most of the rest is the
// first touch of the 64 MiB the rows are inflated into, which the loop never needs. One
// `solvina info` of a whole file, pinned, median of 15: 1920 x 1080 RGB 16.5 ms against the
// loop's 18.9, 4096 x 4096 of a gradient 51 against 106, 2048 x 2048 of noise 49 against 43.
std::atomic<bool> gWholeInflate{true};
std::atomic<int64_t> gWholeInflated{0};
std::atomic<int64_t> gWholeRefused{0};

}  // namespace

bool InflateWhole(const uint8_t* In, int64_t InSize, uint8_t* Out, int64_t OutSize, int64_t& Used) {
    Used = 0;
    if (InSize <= 0 || OutSize <= 0) return false;
    return wholeinflate::Inflate(In, InSize, Out, OutSize, Used);
}

void SetWholeInflate(bool On) { gWholeInflate.store(On, std::memory_order_relaxed); }

bool WholeInflateOn() { return gWholeInflate.load(std::memory_order_relaxed); }

TWholeInflateCounts WholeInflateCounts() {
    return {gWholeInflated.load(std::memory_order_relaxed), gWholeRefused.load(std::memory_order_relaxed)};
}

void CountWholeInflate(bool Inflated) {
    (Inflated ? gWholeInflated : gWholeRefused).fetch_add(1, std::memory_order_relaxed);
}

void InflateReset(TInflateContext& Context) {
    if (Context.Stream.state) inflateReset(&Context.Stream);
    Context.Stream.next_in = Context.InBuffer;
    Context.Stream.avail_in = 0;
    Context.AheadLimit = 0;
    Context.AheadStart = 0;
    Context.AheadEnd = 0;
    Context.AheadResult = 0;
    Context.AheadComplete = false;
    Context.Check = 1;
    Context.LastInput = 0;
}

void InflateEnd(TInflateContext& Context) {
    if (Context.InBuffer) {
        std::free(Context.InBuffer);
        Context.InBuffer = nullptr;
        Context.InSize = 0;
    }
    if (!Context.AheadBorrowed) std::free(Context.Ahead);
    Context.Ahead = nullptr;
    Context.AheadBorrowed = false;
    Context.AheadSize = 0;
    Context.AheadLimit = 0;
    Context.AheadStart = 0;
    Context.AheadEnd = 0;
    Context.AheadResult = 0;
    Context.AheadComplete = false;
    if (Context.Stream.state) inflateEnd(&Context.Stream);
    Context.Stream.next_in = nullptr;
    Context.Stream.avail_in = 0;
}
