// fuzz_png_unfilter: libFuzzer target over the decoder's inflate-and-unfilter path alone
// (InflateStart, InflateRow, InflateEnd), below the chunk reader. The first bytes choose
// the pixel width, the row length, the number of rows, the input pieces and the read-ahead,
// and whether the rest is a zlib stream as it stands or filtered rows that are compressed
// here first (so that most inputs reach the unfiltering). The rows are decoded at the plain
// SIMD level and at the best one: both must give the same result and the same bytes, and
// no kernel may write past the row (guard bytes follow it).
//
// Started with SOLVINA_WRITE_SEEDS=DIR in the environment, it writes a few inputs of every
// pixel width and filter into DIR and exits.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "png/KTZZLIB.h"
#include "png/PngSimd.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kBits[] = {1, 2, 4, 8, 16, 24, 32, 48, 64};
constexpr size_t kHeader = 5;
constexpr int64_t kMaxRowBytes = 600;
constexpr int64_t kMaxRows = 48;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// The input's header: byte 0 the pixel width (low nibble) and the mode (bit 4: raw rows to
// compress), byte 1 the row's data bytes, byte 2 the rows, byte 3 the piece size of the
// input, byte 4 the compression level (raw mode) and the read-ahead (bit 7).
struct TSetup {
    int32_t Bits = 8;
    bool Raw = false;
    int64_t RowLength = 1;
    int64_t Rows = 1;
    size_t Piece = 1;
    int Level = 6;
    bool Ahead = false;
};

TSetup ReadSetup(const uint8_t* Data) {
    TSetup s;
    s.Bits = kBits[(Data[0] & 15) % std::size(kBits)];
    s.Raw = (Data[0] & 16) != 0;
    s.RowLength = 1 + Data[1] * kMaxRowBytes / 255;
    s.Rows = 1 + Data[2] % kMaxRows;
    s.Piece = size_t{1} + Data[3] * size_t{129};
    s.Level = Data[4] % 10;
    s.Ahead = (Data[4] & 128) != 0;
    return s;
}

struct TFeed {
    const Bytes* Stream = nullptr;
    size_t Position = 0;
    size_t Piece = 1;
};

int32_t Feed(TInflateContext& Context) {
    auto& f = *static_cast<TFeed*>(Context.Owner);
    if (f.Position >= f.Stream->size()) return -1;
    const size_t n = std::min({f.Stream->size() - f.Position, f.Piece, size_t(Context.InSize)});
    std::memcpy(Context.InBuffer, f.Stream->data() + f.Position, n);
    f.Position += n;
    Context.Stream.next_in = Context.InBuffer;
    Context.Stream.avail_in = static_cast<uInt>(n);
    return 0;
}

struct TOutcome {
    Bytes Rows;
    int32_t Result = 0;
    bool operator==(const TOutcome&) const = default;
};

TOutcome Decode(TPngSimdLevel Level, const TSetup& S, const Bytes& Stream) {
    SetPngSimdLevel(Level);
    TFeed feed{&Stream, 0, S.Piece};
    TInflateContext context;
    context.Owner = &feed;
    context.OnNeedInput = Feed;
    TOutcome out;
    if (InflateStart(context) != 0) {
        std::fprintf(stderr, "fuzz_png_unfilter: inflate does not start\n");
        std::abort();
    }
    const auto length = static_cast<size_t>(S.RowLength);
    Bytes a(length + kGuard, kGuardByte), b(length + kGuard, kGuardByte);
    std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(length), 0);
    context.CurRow = a.data();
    context.PrevRow = b.data();
    context.RowLength = S.RowLength;
    context.BitsPerPixel = S.Bits;
    context.AheadLimit = S.Ahead ? S.RowLength * S.Rows : 0;
    for (int64_t r = 0; r < S.Rows; ++r) {
        out.Result = InflateRow(context);
        if (out.Result < 0) break;
        for (const Bytes* row : {&a, &b})
            if (!std::all_of(row->begin() + static_cast<std::ptrdiff_t>(length), row->end(),
                             [](uint8_t v) { return v == kGuardByte; })) {
                std::fprintf(stderr, "fuzz_png_unfilter: written past the row at level %s\n",
                             PngSimdLevelName(Level));
                std::abort();
            }
        out.Rows.insert(out.Rows.end(), context.CurRow, context.CurRow + length);
        std::swap(context.CurRow, context.PrevRow);
    }
    InflateEnd(context);
    return out;
}

void Run(const uint8_t* Data, size_t Size) {
    if (Size < kHeader) return;
    const TSetup s = ReadSetup(Data);
    Bytes stream(Data + kHeader, Data + Size);
    if (s.Raw) {
        // Filtered rows, the filter type bytes as they come (types above 4 included).
        Bytes rows(static_cast<size_t>(s.RowLength * s.Rows));
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = stream.empty() ? 0 : stream[i % stream.size()];
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        Bytes packed(size);
        if (compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), s.Level) != Z_OK)
            std::abort();
        packed.resize(size);
        stream.swap(packed);
    }
    const TOutcome plain = Decode(TPngSimdLevel::Scalar, s, stream);
    const TOutcome best = Decode(BestPngSimdLevel(), s, stream);
    SetPngSimdLevel(BestPngSimdLevel());
    if (!(plain == best)) {
        std::fprintf(stderr, "fuzz_png_unfilter: level %s differs from the plain one (results %d, %d)\n",
                     PngSimdLevelName(BestPngSimdLevel()), plain.Result, best.Result);
        std::abort();
    }
}

void WriteSeeds(const std::string& Dir) {
    int n = 0;
    for (uint8_t width = 0; width < std::size(kBits); ++width)
        for (uint8_t filter = 0; filter <= 4; ++filter) {
            // Raw rows of 87 data bytes, each the same: the filter type, then a ramp.
            Bytes seed{static_cast<uint8_t>(16 | width), 37, 5, 255, 6};
            const int64_t rowLength = ReadSetup(seed.data()).RowLength;
            seed.push_back(filter);
            for (int64_t i = 1; i < rowLength; ++i) seed.push_back(static_cast<uint8_t>(i * 29 + filter));
            fuzzseeds::WriteFile(Dir + "/unfilter" + std::to_string(n++), seed);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzseeds::WriteWhenAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Run(Data, Size);
    return 0;
}
