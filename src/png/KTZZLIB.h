// KTZZLIB: the zlib wrappers of the PNG codec: row filtering with deflate for the encoder,
// inflate with row unfiltering for the decoder.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "platform/SysUtils.h"
#include "png/PngFormat.h"
#include "png/PngKernels.h"

// zlib's memory for both directions: Items x Size bytes from the C heap, Z_NULL (which
// zlib reports as Z_MEM_ERROR) when the product does not fit or the heap refuses.
inline voidpf HeapAlloc(voidpf /*opaque*/, uInt Items, uInt Size) {
    int64_t bytes = 0;
    if (!CheckedMul(int64_t{Items}, int64_t{Size}, bytes)) return Z_NULL;
    return std::malloc(static_cast<size_t>(bytes));
}

inline void HeapFree(voidpf /*opaque*/, voidpf Block) { std::free(Block); }

// ==== deflate (encoder) ====================================================================

// The compressed-output buffer size used when DeflateStart gets one out of range.
inline constexpr int32_t kDefaultDeflateBufferSize = 32768;

struct TDeflateContext;
// Called with a full output buffer and once with the final partial one; the filled length
// is OutSize - Stream.avail_out. 0 means go on.
using TDeflateFlushProc = int32_t (*)(TDeflateContext& Context);

// One deflate stream with its output buffer and the row-filter state of one image. The row
// memory (CurRow, PrevRow, FilteredRow, CandidateRow, Histogram) belongs to the owner.
struct TDeflateContext {
    void* Owner = nullptr;
    z_stream Stream{};
    uint8_t* OutBuffer = nullptr;
    int32_t OutSize = 0;
    TDeflateFlushProc OnFlush = nullptr;
    int32_t RowLength = 0;           // filter byte + data bytes
    uint8_t* CurRow = nullptr;       // RowLength - 1 raw bytes of the current row
    uint8_t* PrevRow = nullptr;      // raw bytes of the previous row of the pass (zeros first)
    int32_t BitsPerPixel = 0;        // 1, 4, 8, 16, 24 or 32
    int32_t FilterType = 0;          // only the low byte counts
    int32_t ImageBitCount = 0;       // 1, 4, 8, 24 or 32; steers the adaptive choice
    uint8_t* FilteredRow = nullptr;  // type byte + RowLength - 1 bytes
    uint8_t* CandidateRow = nullptr;
    uint32_t* Histogram = nullptr;  // 256 counts
};

// Allocates the output buffer (BufferSize outside 1..262,143 means 32,768) and starts
// zlib at Level (-1: zlib's default 6; method 8, window bits 15, memory level 8, default
// strategy). 0 on success; -1 when the buffer cannot be had (zlib not started) or zlib
// refuses.
int32_t DeflateStart(TDeflateContext& Context, int32_t Level, int32_t BufferSize);
// FilterRow, then DeflateData of the filtered row. Negative: the compressor failed.
int32_t DeflateRow(TDeflateContext& Context);
// Compresses Length bytes, handing every full buffer to OnFlush. A negative zlib result or
// a non-zero OnFlush result is returned; otherwise the result is not negative.
int32_t DeflateData(TDeflateContext& Context, const uint8_t* Data, int32_t Length);
// Ends the zlib stream, hands the rest to OnFlush and resets the compressor. -1 when zlib
// fails; otherwise the result of the last OnFlush.
int32_t DeflateFinish(TDeflateContext& Context);
// Frees the output buffer and ends zlib. Safe to call twice, and before any start.
void DeflateEnd(TDeflateContext& Context);

// Builds FilteredRow from CurRow and PrevRow under the filter setting.
void FilterRow(TDeflateContext& Context);
// Scores a filtered row of RowLength bytes (type byte included): higher compresses better,
// -1 means take this row at once.
int64_t ScoreRow(TDeflateContext& Context, const uint8_t* Row);
// The Paeth predictor of the row filters, shared with the unfiltering kernels.
using pngkernels::PaethPredictor;

// ==== inflate (decoder) ====================================================================

// One zlib inflate stream with its 32 KiB compressed-input buffer. Rows are expanded straight
// into CurRow and unfiltered there against PrevRow; when the input runs dry, OnNeedInput
// refills next_in / avail_in (0: go on, anything else ends the read and is returned).
struct TInflateContext;
using TInflateNeedInput = int32_t (*)(TInflateContext& Context);

struct TInflateContext {
    static constexpr int32_t kInBufferSize = 32 * 1024;

    void* Owner = nullptr;
    z_stream Stream{};
    uint8_t* InBuffer = nullptr;
    int32_t InSize = 0;
    TInflateNeedInput OnNeedInput = nullptr;
    int64_t RowLength = 0;       // filter-type byte plus the row's data bytes
    uint8_t* CurRow = nullptr;   // not owned
    uint8_t* PrevRow = nullptr;  // not owned; all zero for the first row of a pass
    int32_t BitsPerPixel = 0;

    // Output may be inflated ahead of the requests, into Ahead, as long as it stays within
    // AheadLimit: the bytes the owner will still ask for (0: nothing ahead, every request is
    // inflated on its own). Large blocks spare zlib most of its per-call work (each call ends
    // with a copy into its window, and matches reaching back before the call come from there,
    // slower); rows left where they were inflated (InflateNextRow) cost no copy either. Only
    // requests of kStraightSize bytes or more go straight to their destination. Ahead is
    // taken at the first request that reads ahead, at most kAheadSize bytes and never more
    // than the limit then. A failure met while reading ahead is kept and reported by the
    // request that needs the missing bytes.
    static constexpr int64_t kAheadSize = 128 * 1024;
    static constexpr int64_t kStraightSize = 64 * 1024;
    int64_t AheadLimit = 0;
    uint8_t* Ahead = nullptr;  // AheadSize bytes, owned, freed with InBuffer
    int64_t AheadSize = 0;
    int64_t AheadStart = 0;      // first unread byte in Ahead
    int64_t AheadEnd = 0;        // end of the bytes inflated ahead
    int32_t AheadResult = 0;     // Z_STREAM_END, or the failure that ended reading ahead
    bool AheadComplete = false;  // every byte asked for came before AheadResult

    // The stream's Adler-32, taken here over every byte inflated (zlib's own plain loop is
    // switched off), and the last four compressed bytes consumed: at the stream's end, its
    // checksum as stored.
    uint32_t Check = 1;
    uint32_t LastInput = 0;
    // InflateNextRow's rows: Row is the row it made (filter-type byte first), Prior the row
    // above it that it was unfiltered against. Either may lie in Ahead or be CurRow or PrevRow.
    uint8_t* Row = nullptr;
    const uint8_t* Prior = nullptr;
    // Ahead holds rows inflated elsewhere (InflateUseRows), which this context does not free.
    bool AheadBorrowed = false;
};

// 0, or -1 when zlib refuses to start; EOutOfMemory when there is no memory for the input
// buffer.
int32_t InflateStart(TInflateContext& Context);
// Produces exactly Count bytes at Dest: 0 (or Z_STREAM_END when the stream ended with the
// last byte), a negative value on corrupt data (a wrong checksum too, once it is reached),
// an early end or any other zlib result, or the non-zero result of OnNeedInput.
int32_t InflateData(TInflateContext& Context, void* Dest, int64_t Count);
// InflateData of one row into CurRow, then UnfilterRow.
int32_t InflateRow(TInflateContext& Context);
// The next row unfiltered against Prior (RowLength bytes, all zero for the first row of a
// pass), then left at Row: where it was inflated ahead when it is whole there (zlib keeps
// its own copy of the bytes it refers back to), else in CurRow or PrevRow, whichever Prior
// is not (a Prior in Ahead is moved to PrevRow first). The owner sets Prior to Row, or to a
// copy of it, before the next call. The result is that of InflateRow.
int32_t InflateNextRow(TInflateContext& Context);
// Undoes the row filter of CurRow in place with the kernels of the SIMD level in use: 0, or
// -1 for a filter type above 4.
int32_t UnfilterRow(TInflateContext& Context);
// Hands the owner's Size bytes at Rows, every row of the image already inflated, to
// InflateNextRow as if they had been inflated ahead: rows are taken from there, unfiltered in
// place, and no input is asked for. The block stays the owner's and must outlive the rows'
// use; it needs 8 spare bytes behind it, as Ahead has.
void InflateUseRows(TInflateContext& Context, uint8_t* Rows, int64_t Size);

// ---- the whole stream at once -------------------------------------------------------------

// A zlib stream whose every output byte is wanted, already in memory, is inflated in one call
// of the codec's own whole-stream inflater (WholeInflate.h) over the whole buffer, faster than
// the streaming loop, which stops at every row. Only images whose rows hold this many bytes of
// samples or fewer (their filter-type bytes aside: 4096 x 4096 RGBA just fits) are inflated so;
// the rest streams.
inline constexpr int64_t kWholeInflateLimit = int64_t{64} << 20;
// Nor are images of this many stored bytes or fewer (filter-type bytes included), where joining
// the input and a block for the rows cost more than the loop's calls (decode bench, pinned, two
// runs, x zlib's inflate, with this bound against without one: the PNG suite 2.10 against 2.19,
// the real-world files under 16 K pixels 0.97 against 1.01; at 16 KiB the second real-world set
// loses, 0.97 against 0.88).
inline constexpr int64_t kWholeInflateMinimum = 4096;

// Inflates the zlib stream at the start of In (InSize bytes) into exactly OutSize bytes at Out,
// its Adler-32 checked; Used receives the bytes the stream took, its checksum included (the
// bytes behind it are not looked at). True exactly when zlib's one-shot inflate would end the
// stream with OutSize bytes; false for anything else (cut short, corrupt, a wrong checksum,
// fewer or more than OutSize bytes, no memory for the inflater's tables), which the caller
// leaves to the loop.
bool InflateWhole(const uint8_t* In, int64_t InSize, uint8_t* Out, int64_t OutSize, int64_t& Used);

// Whether decoders may inflate whole streams at once (true unless switched off: tests, fuzzing
// and the decode bench compare the two ways), and how often a decoder did (Inflated) or had to decode
// through the streaming loop after the whole stream was refused (Refused), since the start.
void SetWholeInflate(bool On);
bool WholeInflateOn();
struct TWholeInflateCounts {
    int64_t Inflated = 0;
    int64_t Refused = 0;
};
TWholeInflateCounts WholeInflateCounts();
// Counts one image: inflated whole, or refused and decoded again by the loop.
void CountWholeInflate(bool Inflated);

// Restarts the stream and drops any input left over.
void InflateReset(TInflateContext& Context);
// Frees the input buffer and zlib's state; safe to call twice, or without a start.
void InflateEnd(TInflateContext& Context);
