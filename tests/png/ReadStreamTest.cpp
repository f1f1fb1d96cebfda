// The buffered input stream (ranges, sticky flags, values straddling 64 KiB loads, MacBinary,
// progress bands) and the inflate wrapper with its row unfiltering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "ReadTestSupport.h"
#include "png/KTZStream.h"
#include "png/KTZZLIB.h"

using namespace readtest;

namespace {

// The byte at index i is i * 7 + 1 modulo 256, so 256 neighbouring bytes all differ and a read
// that is off by a few positions shows up in a comparison. The pattern repeats every 256 bytes, so
// a shift by a multiple of 256 would not show.
Bytes Counting(size_t N) {
    Bytes b(N);
    for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// Runs Check once over a memory stream and once over a buffered (non-memory) source.
template <typename F>
void BothModes(const Bytes& Data, F Check) {
    {
        SCOPED_TRACE("memory stream");
        TMemoryStream s = StreamOf(Data);
        TKTZCustomReadStream r;
        // A size of 0 makes the range run to the end of the source. The source is declared before
        // the reader, here and below, so it is destroyed after it.
        r.BeginRead(&s, 0);
        Check(r);
    }
    {
        SCOPED_TRACE("buffered source");
        ByteSource s(Data);
        TKTZCustomReadStream r;
        r.BeginRead(&s, 0);
        Check(r);
    }
}

TEST(ReadStream, EndOfRangeIsStickyAndYieldsZeros) {
    BothModes({}, [](TKTZCustomReadStream& r) {
        // For an empty source the flag is already set by BeginRead, before any read has failed.
        EXPECT_TRUE(r.EndOfData);
        EXPECT_EQ(r.ReadLongBE(), 0u);
    });
    BothModes({1, 2, 3, 4, 5, 6}, [](TKTZCustomReadStream& r) {
        EXPECT_EQ(r.ReadLongBE(), 0x01020304u);
        EXPECT_EQ(r.ReadLongBE(), 0u);  // two bytes left
        EXPECT_TRUE(r.EndOfData);
        EXPECT_EQ(r.ReadByte(), 0);  // although two bytes remain
        // Filled with 9 so that a write shows: zeros would look the same as a read that yields
        // zeros.
        uint8_t block[2] = {9, 9};
        r.ReadBuffer(block, 2);
        EXPECT_EQ(block[0], 9);  // left untouched
        // Only the first value counts. The failed long, the byte and the block all leave Consumed
        // at 4.
        EXPECT_EQ(r.Consumed, 4);
    });
    BothModes({1, 2, 3}, [](TKTZCustomReadStream& r) {
        uint8_t block[4] = {9, 9, 9, 9};
        r.ReadBuffer(block, 4);  // more than remains: nothing copied, not even what is there
        EXPECT_TRUE(r.EndOfData);
        EXPECT_EQ(block[0], 9);
    });
}

TEST(ReadStream, EmptyReadsAndSkipsStop) {
    struct Case {
        const char* Name;
        void (*Act)(TKTZCustomReadStream&);
    };
    // An empty or negative request sets Stopped, a different flag from EndOfData, but has the same
    // lasting effect: the next ReadByte gives 0 although the first byte of the data is 1. The null
    // pointers mean the count has to be tested before anything is copied.
    const Case cases[] = {
        {"ReadBuffer of 0", [](TKTZCustomReadStream& r) { r.ReadBuffer(nullptr, 0); }},
        {"ReadBuffer of -5", [](TKTZCustomReadStream& r) { r.ReadBuffer(nullptr, -5); }},
        {"Skip of 0", [](TKTZCustomReadStream& r) { r.Skip(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BothModes({1, 2, 3, 4}, [&](TKTZCustomReadStream& r) {
            c.Act(r);
            EXPECT_TRUE(r.Stopped);
            EXPECT_FALSE(r.EndOfData);
            EXPECT_EQ(r.ReadByte(), 0);
            EXPECT_EQ(r.Consumed, 0);
        });
    }
}

TEST(ReadStream, HugeCountsNeverWrap) {
    // Counts near and beyond 2^31 are compared with what is left, never added to Consumed.
    for (int64_t count : {int64_t{0x7FFFFFFF}, int64_t{0x80000000}, int64_t{0xFFFFFFFF}, int64_t{1} << 40}) {
        SCOPED_TRACE(count);
        BothModes({1, 2, 3, 4, 5, 6, 7, 8}, [&](TKTZCustomReadStream& r) {
            r.ReadByte();
            uint8_t sink = 0;
            r.ReadBuffer(&sink, count);  // must not write through the pointer
            EXPECT_TRUE(r.EndOfData);
            EXPECT_EQ(r.Consumed, 1);
        });
        BothModes({1, 2, 3, 4, 5, 6, 7, 8}, [&](TKTZCustomReadStream& r) {
            // A skip past the end is refused as a whole, not shortened to the 8 bytes that are
            // there, so Consumed stays 0.
            r.Skip(count);
            EXPECT_TRUE(r.EndOfData);
            EXPECT_EQ(r.Consumed, 0);
        });
    }
}

TEST(ReadStream, ValuesStraddlingTwoLoadsAreReadWhole) {
    const int64_t k = TKTZCustomReadStream::kBufferSize;
    // The split is the number of bytes of the value that lie in the first load. With split 1 the
    // source has k + 3 bytes: one byte of the long ends the first load and the other three are all
    // that the second load can bring.
    for (int64_t split : {int64_t{1}, int64_t{2}, int64_t{3}}) {
        SCOPED_TRACE(split);
        // A range that ends exactly after the straddling value, at the end of the source.
        Bytes data = Counting(static_cast<size_t>(k - split + 4));
        ByteSource s(data);
        TKTZCustomReadStream r;
        r.BeginRead(&s, 0);
        r.Skip(k - split);
        const auto at = static_cast<size_t>(k - split);
        // The expected value is put together from the source bytes, high byte first, so it does
        // not depend on the reader's own assembly.
        const uint32_t want = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
                              (uint32_t{data[at + 2]} << 8) | data[at + 3];
        EXPECT_EQ(r.ReadLongBE(), want);
        EXPECT_FALSE(r.EndOfData);
        EXPECT_EQ(s.BytesRead, static_cast<int64_t>(data.size()));  // nothing beyond the range
        r.EndRead();
    }
    // A word across the boundary, and a block longer than two loads read partly straight.
    Bytes data = Counting(static_cast<size_t>(3 * k + 10));
    BothModes(data, [&](TKTZCustomReadStream& r) {
        // The positions add up as follows: the skip ends at k - 1, the word takes bytes k - 1 and
        // k, the block takes k + 1 up to 3k + 5, and the last byte is 3k + 6. That makes 3k + 7
        // consumed and leaves 3 of the 3k + 10 bytes, so the end of the range plays no part here.
        r.Skip(k - 1);
        EXPECT_EQ(r.ReadWordBE(), (data[k - 1] << 8) | data[k]);
        Bytes block(static_cast<size_t>(2 * k + 5));
        r.ReadBuffer(block.data(), static_cast<int64_t>(block.size()));
        EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + k + 1));
        EXPECT_EQ(r.ReadByte(), data[3 * k + 6]);
        EXPECT_EQ(r.Consumed, 3 * k + 7);
    });
}

TEST(ReadStream, BoundedRangeAndRepositioning) {
    Bytes data = Counting(300);
    ByteSource s(data);
    // The range starts where the source stands when BeginRead is called, so 20 bytes from here are
    // the source bytes 10 to 29.
    s.SetPosition(10);
    TKTZCustomReadStream r;
    r.BeginRead(&s, 20);
    EXPECT_EQ(r.StartPosition, 10);
    EXPECT_EQ(r.DataSize, 20);
    r.Skip(5);
    EXPECT_EQ(r.ReadByte(), data[15]);
    // 5 + 1 + 14 uses up the 20 bytes exactly. That alone does not set EndOfData; the next read,
    // which finds nothing left, does.
    r.Skip(14);
    EXPECT_FALSE(r.EndOfData);
    EXPECT_EQ(r.ReadByte(), 0);  // the range has ended, the source has not
    EXPECT_TRUE(r.EndOfData);
    r.EndRead();
    // After EndRead the source stands right behind the range, at 10 + 20, so a caller can go on
    // reading from there.
    EXPECT_EQ(s.Position(), 30);
}

TEST(ReadStream, MacBinaryHeader) {
    struct Case {
        const char* Name;
        size_t Size;
        bool Skip;
        int64_t FirstByteAt;
    };
    // The header is skipped only when the option is on and at least one byte follows the 128. A
    // file of exactly 128 bytes is therefore read from its start, while one of 129 bytes is read
    // from byte 128.
    const Case cases[] = {
        {"200 bytes, option on", 200, true, 128},
        {"200 bytes, option off", 200, false, 0},
        {"exactly 128 bytes", 128, true, 0},
        {"129 bytes", 129, true, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes data = Counting(c.Size);
        // Both bytes have to be cleared, as Counting gives 1 at index 0 and 7 at index 74 (74 * 7
        // + 1 = 519, modulo 256). Byte 128 comes out as 129, so it cannot be mistaken for the 0 at
        // the start.
        data[0] = 0;
        data[74] = 0;
        for (int mode = 0; mode < 2; ++mode) {
            TMemoryStream m = StreamOf(data);
            ByteSource b(data);
            // The two streams have different types, so one side is cast to the common base to give
            // the conditional expression a single type.
            TStream* src = mode == 0 ? static_cast<TStream*>(&m) : &b;
            TKTZCustomReadStream r;
            // Has to be set before BeginRead, which is where the header is looked for. The skipped
            // bytes count as consumed.
            r.SkipMacBinary = c.Skip;
            r.BeginRead(src, 0);
            EXPECT_EQ(r.Consumed, c.FirstByteAt);
            EXPECT_EQ(r.ReadByte(), data[static_cast<size_t>(c.FirstByteAt)]);
        }
    }
    Bytes noHeader = Counting(200);
    noHeader[0] = 0;  // byte 74 is not 0
    TMemoryStream m = StreamOf(noHeader);
    TKTZCustomReadStream r;
    r.SkipMacBinary = true;
    r.BeginRead(&m, 0);
    EXPECT_EQ(r.Consumed, 0);
}

class RecordingReader : public TKTZCustomReadStream {
public:
    // Keeps each percentage it is handed, in order, so that the test can see repeated or missing
    // reports as well as the values.
    bool Progress(int32_t Percent) override {
        Reported.push_back(Percent);
        return false;
    }
    std::vector<int32_t> Reported;
};

TEST(ReadStream, ProgressBands) {
    Bytes data = Counting(1000);
    TMemoryStream s = StreamOf(data);
    RecordingReader r;
    r.BeginRead(&s, 0);
    r.ProgressStart();
    // With 0 as the second argument the band follows the bytes consumed: 500 of 1000 gives 500 *
    // 29 / 1000 = 14, and 999 gives 28, both rounded down. The size is 29 and not 30, so the full
    // band ends one below the limit passed in.
    r.SetProgressBand(0, 0, 30);
    EXPECT_EQ(r.Bands.BandSize, 29);
    r.Skip(500);
    r.ProgressStep(0);
    r.Skip(499);
    r.ProgressStep(0);
    r.ReadByte();
    r.ProgressStep(0);
    EXPECT_EQ(r.Reported, (std::vector<int32_t>{0, 14, 28, 29}));  // 29 only at the end of the range

    // With 10 as the second argument the band follows the step number instead. It begins at 29,
    // where the first band ended, and its 68 percent lead up to 97. Step 1 of 10 adds 68 / 10 = 6,
    // step 10 adds all 68, and step 50 is held at 68, so it is no advance and goes unreported.
    r.SetProgressBand(1, 10, 98);
    EXPECT_EQ(r.Bands.BandStart, 29);
    EXPECT_EQ(r.Bands.BandSize, 68);
    r.Reported.clear();
    r.ProgressStep(1);
    r.ProgressStep(1);  // no advance: nothing reported
    r.ProgressStep(10);
    r.ProgressStep(50);
    EXPECT_EQ(r.Reported, (std::vector<int32_t>{29 + 6, 29 + 68}));
    r.ProgressEnd();
    EXPECT_EQ(r.Reported.back(), 100);
}

TEST(ReadStream, GraphicProgressGoesToTheBitmap) {
    class Probe : public TKTZCustomGraphicReadStream {
    public:
        void ReadImage() override {
            Progress(0);
            Progress(50);
            Progress(150);
        }
    };
    TBitmap bitmap;
    std::vector<std::pair<TProgressStage, int>> seen;
    bitmap.SetOnProgress([&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                             const std::string&) { seen.emplace_back(Stage, Percent); });
    int changes = 0;
    bitmap.SetOnChange([&](TObject*) { ++changes; });
    TMemoryStream s = StreamOf({1, 2, 3});
    Probe p;
    p.LoadBitmap(&bitmap, &s, 0);
    // The handler sees each stage once, and never a percentage above 100 although ReadImage passes
    // 150.
    EXPECT_EQ(seen, (std::vector<std::pair<TProgressStage, int>>{
                        {psStarting, 0}, {psRunning, 50}, {psEnding, 100}}));
    // The handler set before the load is called again by this change. A total of 1 also means that
    // the load itself did not reach it.
    bitmap.Changed();
    EXPECT_EQ(changes, 1);  // OnChange is back after the load
}

// ---- inflate and unfiltering ----------------------------------------------------------------

struct Unfilter {
    const char* Name;
    int Bits;
    // Whole rows, with the filter type in the first byte and the samples after it.
    Bytes Cur, Prev, Want;
    int Result;
};

TEST(ReadInflate, UnfilterRow) {
    // Sums wrap at 8 bits: in the Sub row 255 + 3 gives 2. The mean needs a wider sum: in the
    // third Average row (127 + 255) / 2 is 191, where an 8-bit sum would give 63. Paeth prefers
    // left on a tie: with left, up and upper-left all 20, the byte 1 becomes 21. The distance b to
    // the left neighbour is in whole bytes and at least 1, so it is 1 at 1 bit per pixel and 8 at
    // 64 bits, where the first eight bytes have no left neighbour.
    const Unfilter cases[] = {
        {"type 5 leaves the row", 8, {5, 1, 2, 3}, {0, 9, 9, 9}, {5, 1, 2, 3}, -1},
        {"None", 8, {0, 1, 2, 3}, {0, 9, 9, 9}, {0, 1, 2, 3}, 0},
        {"Sub with b 3 on two bytes", 24, {1, 7, 8}, {0, 0, 0}, {1, 7, 8}, 0},
        {"Sub with b 1", 8, {1, 1, 2, 255}, {0, 0, 0, 0}, {1, 1, 3, 2}, 0},
        {"Up", 8, {2, 1, 2, 255}, {0, 10, 20, 2}, {2, 11, 22, 1}, 0},
        {"Average on a first row", 8, {3, 1, 10, 20}, {0, 0, 0, 0}, {3, 1, 10, 25}, 0},
        {"Average without overflow", 8, {3, 0, 0}, {0, 255, 255}, {3, 127, 191}, 0},
        {"Paeth all equal takes left", 8, {4, 0, 1}, {0, 20, 20}, {4, 20, 21}, 0},
        {"Paeth left 10 up 20 upper-left 20", 8, {4, 246, 5}, {0, 20, 20}, {4, 10, 15}, 0},
        {"Paeth 1 bit per pixel uses b 1", 1, {4, 3, 3}, {0, 0, 0}, {4, 3, 6}, 0},
        {"Sub at 64 bits per pixel",
         64,
         {1, 1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1, 1, 1, 1, 1, 1},
         Bytes(17, 0),
         {1, 1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 5, 6, 7, 8, 9},
         0},
    };
    for (const Unfilter& c : cases) {
        SCOPED_TRACE(c.Name);
        // UnfilterRow rewrites the current row in place, so it works on copies and the table stays
        // as written.
        Bytes cur = c.Cur, prev = c.Prev;
        TInflateContext ctx;
        ctx.CurRow = cur.data();
        ctx.PrevRow = prev.data();
        // The length includes the filter byte.
        ctx.RowLength = static_cast<int64_t>(cur.size());
        ctx.BitsPerPixel = c.Bits;
        EXPECT_EQ(UnfilterRow(ctx), c.Result);
        EXPECT_EQ(cur, c.Want);
    }
}

// Feeds the whole of Input in one go, then reports that no more input exists.
struct Feeder {
    Bytes Input;
    // Counts refused requests too, so a test can tell how often input was asked for. Starting it
    // at 1 makes the very first request fail.
    int Calls = 0;
    // Static, because the context holds a plain function pointer; the feeder itself is reached
    // through Owner. Input has to fit into the context's buffer, whose size is known only after
    // InflateStart.
    static int32_t Feed(TInflateContext& C) {
        auto& f = *static_cast<Feeder*>(C.Owner);
        if (f.Calls++ > 0) return -1;
        if (f.Input.size() > static_cast<size_t>(C.InSize)) return -2;  // more than one buffer
        std::copy(f.Input.begin(), f.Input.end(), C.InBuffer);
        C.Stream.next_in = C.InBuffer;
        C.Stream.avail_in = static_cast<uInt>(f.Input.size());
        return 0;
    }
};

int32_t InflateAll(Feeder& F, Bytes& Out) {
    TInflateContext ctx;
    ctx.Owner = &F;
    ctx.OnNeedInput = &Feeder::Feed;
    EXPECT_EQ(InflateStart(ctx), 0);
    const int32_t r = InflateData(ctx, Out.data(), static_cast<int64_t>(Out.size()));
    // Runs after failed requests as well, so a reset has to cope with a stream that ended in an
    // error.
    InflateReset(ctx);
    InflateEnd(ctx);
    InflateEnd(ctx);  // twice does no harm
    return r;
}

TEST(ReadInflate, InflateData) {
    const Bytes twenty = Counting(20);
    {
        SCOPED_TRACE("exact length ends with the stream");
        Feeder f{Compress(twenty)};
        Bytes out(20);
        // The request for the last byte also takes in the end of the stream and its checksum,
        // which is why the result is Z_STREAM_END and not 0.
        EXPECT_EQ(InflateAll(f, out), Z_STREAM_END);
        EXPECT_EQ(out, twenty);
    }
    {
        SCOPED_TRACE("stream ends after 10 of 20 bytes with more input behind it");
        Bytes input = Compress(Bytes(twenty.begin(), twenty.begin() + 10));
        // The bytes behind the stream keep input available, so the shortfall has to be noticed
        // from the end of the stream and not from a lack of input.
        input.insert(input.end(), 40, 0xAA);
        Feeder f{input};
        Bytes out(20);
        EXPECT_EQ(InflateAll(f, out), -1);
    }
    {
        SCOPED_TRACE("a wrong Adler-32 fails the request that takes the last byte");
        Bytes input = Compress(twenty);
        input.back() ^= 0x01;
        Feeder f{input};
        Bytes out(20);
        EXPECT_LT(InflateAll(f, out), 0);
        // The data was complete before the checksum was compared, so all 20 bytes are in place
        // although the request failed.
        EXPECT_EQ(out, twenty);
    }
    {
        SCOPED_TRACE("preset dictionary ends the call instead of looping");
        // For such a stream zlib answers Z_NEED_DICT, a positive code. A loop that gives up only
        // on negative codes would keep calling inflate without getting anywhere.
        Feeder f{{0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x63, 0x60, 0x00, 0x00}};
        Bytes out(20);
        EXPECT_EQ(InflateAll(f, out), -1);
    }
    {
        SCOPED_TRACE("no input at all ends at the first request");
        Feeder f{{}};
        f.Calls = 1;
        Bytes out(20);
        EXPECT_EQ(InflateAll(f, out), -1);
        // One more than the starting value: after a refusal the feeder is not asked again.
        EXPECT_EQ(f.Calls, 2);
    }
    {
        SCOPED_TRACE("a count of 0 asks for nothing");
        Feeder f{{}};
        Bytes out;
        EXPECT_EQ(InflateAll(f, out), 0);
        EXPECT_EQ(f.Calls, 0);
    }
}

TEST(ReadInflate, StartAndEndAreSafeInAnyOrder) {
    TInflateContext ctx;
    InflateEnd(ctx);  // never started
    InflateReset(ctx);
    ASSERT_EQ(InflateStart(ctx), 0);
    // The address is not compared with that of the second buffer, as an allocator may hand out the
    // same one again.
    uint8_t* first = ctx.InBuffer;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(ctx.InSize, TInflateContext::kInBufferSize);
    ASSERT_EQ(InflateStart(ctx), 0);  // releases the held buffer first
    EXPECT_NE(ctx.InBuffer, nullptr);
    InflateEnd(ctx);
    EXPECT_EQ(ctx.InBuffer, nullptr);
    EXPECT_EQ(ctx.InSize, 0);
}

}  // namespace

namespace {

// Requests of Sizes bytes each over Input, with or without reading ahead; the results.
std::vector<int32_t> Requests(const Bytes& Input, const std::vector<int64_t>& Sizes, int64_t AheadLimit,
                              Bytes& Out) {
    Feeder f{Input};
    TInflateContext ctx;
    ctx.Owner = &f;
    ctx.OnNeedInput = &Feeder::Feed;
    EXPECT_EQ(InflateStart(ctx), 0);
    ctx.AheadLimit = AheadLimit;
    std::vector<int32_t> results;
    // Goes on after a failure, so the results of later requests are compared too. Each piece is
    // appended whatever its result, which keeps every request at the same offset in Out in both
    // runs.
    for (int64_t n : Sizes) {
        Bytes piece(static_cast<size_t>(n));
        results.push_back(InflateData(ctx, piece.data(), n));
        Out.insert(Out.end(), piece.begin(), piece.end());
    }
    InflateEnd(ctx);
    return results;
}

TEST(ReadInflate, ReadingAheadChangesNeitherBytesNorResults) {
    // The repeating pattern compresses to very little, which matters because the feeder refuses
    // input larger than one buffer. Both runs would then fail alike and their comparison would
    // show nothing.
    const Bytes data = Counting(300000);
    const Bytes whole = Compress(data);
    const Bytes half = Compress(Bytes(data.begin(), data.begin() + 1000));
    Bytes corrupt = whole;
    corrupt[corrupt.size() / 2] ^= 0x55;
    Bytes wrongAdler = whole;
    wrongAdler.back() ^= 0x01;
    struct Case {
        const char* Name;
        Bytes Input;
        std::vector<int64_t> Sizes;
    };
    const Case cases[] = {
        {"rows of 1,000 bytes", whole, std::vector<int64_t>(300, 1000)},
        {"odd sizes, one larger than the read-ahead block", whole, {1, 7, 200000, 3, 99989}},
        {"data ending after 1,000 of 3,000 bytes", half, {600, 400, 1000, 1000}},
        {"corrupt data", corrupt, std::vector<int64_t>(300, 1000)},
        // Met only after the last byte: the request that takes it fails, not a later one.
        {"a wrong Adler-32", wrongAdler, std::vector<int64_t>(300, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int64_t total = 0;
        for (int64_t n : c.Sizes) total += n;
        Bytes direct, ahead;
        const std::vector<int32_t> plain = Requests(c.Input, c.Sizes, 0, direct);
        const std::vector<int32_t> staged = Requests(c.Input, c.Sizes, total, ahead);
        // Reading ahead may meet a failure earlier; it is reported by the same request.
        EXPECT_EQ(staged, plain);
        // Only requests before the first failure promise their bytes. If the third of the sizes
        // 600, 400, 1000, 1000 is the first to fail, good is 1000 and the rest is not compared.
        const auto firstFailure = std::find_if(plain.begin(), plain.end(), [](int32_t r) { return r < 0; });
        size_t good = 0;
        for (auto it = plain.begin(); it != firstFailure; ++it)
            good += static_cast<size_t>(c.Sizes[size_t(it - plain.begin())]);
        EXPECT_TRUE(std::equal(direct.begin(), direct.begin() + long(good), ahead.begin()));
    }
}

}  // namespace

namespace {

struct TRowsOut {
    // One longer than Rows when reading stopped at a failure, as the failed result is kept but its
    // row is not.
    std::vector<int32_t> Results;
    std::vector<Bytes> Rows;
};

// Rows of RowLength bytes over Input until the first failure: by InflateRow into swapped row
// buffers without reading ahead, or by InflateNextRow reading ahead over all of them.
TRowsOut ReadRows(const Bytes& Input, int64_t RowLength, int32_t Bits, int64_t Count, bool Next) {
    Feeder f{Input};
    TInflateContext ctx;
    ctx.Owner = &f;
    ctx.OnNeedInput = &Feeder::Feed;
    EXPECT_EQ(InflateStart(ctx), 0);
    // Both buffers start zeroed. The first row is unfiltered against the second one, and the row
    // above the first has to count as zeros.
    Bytes a(static_cast<size_t>(RowLength)), b(static_cast<size_t>(RowLength));
    ctx.CurRow = a.data();
    ctx.PrevRow = b.data();
    ctx.Prior = ctx.PrevRow;
    ctx.RowLength = RowLength;
    ctx.BitsPerPixel = Bits;
    ctx.AheadLimit = Next ? RowLength * Count : 0;
    TRowsOut out;
    for (int64_t r = 0; r < Count; ++r) {
        const int32_t result = Next ? InflateNextRow(ctx) : InflateRow(ctx);
        out.Results.push_back(result);
        if (result < 0) break;
        const uint8_t* row = Next ? ctx.Row : ctx.CurRow;
        // Copied at once, because the memory behind the pointer belongs to the context or is
        // reused for a later row.
        out.Rows.emplace_back(row, row + RowLength);
        if (Next) {
            // The next row is unfiltered against this one where it lies, without copying it; in
            // the other mode swapping the pointers does the same job.
            ctx.Prior = ctx.Row;
        } else {
            std::swap(ctx.CurRow, ctx.PrevRow);
        }
    }
    InflateEnd(ctx);
    return out;
}

TEST(ReadInflate, RowsLeftWhereTheyWereInflatedAheadAreTheSame) {
    // Rows of every filter type over 400 KiB, so that rows straddle the read-ahead blocks and
    // are unfiltered against rows above them in the block before.
    for (const int32_t bits : {8, 24, 32}) {
        for (const int64_t length : {int64_t{1000}, int64_t{4097}}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", row length " + std::to_string(length));
            // Gives 409 rows of 1000 bytes or 99 rows of 4097 bytes, each length including the
            // filter byte.
            const int64_t count = 400 * 1024 / length;
            Bytes raw = Counting(static_cast<size_t>(length * count));
            for (int64_t r = 0; r < count; ++r)
                raw[static_cast<size_t>(r * length)] = static_cast<uint8_t>(r % 5);
            const Bytes whole = Compress(raw);
            Bytes wrongAdler = whole;
            wrongAdler.back() ^= 0x01;
            Bytes badFilter = raw;
            badFilter[static_cast<size_t>((count / 2) * length)] = 7;
            // The extra 5 bytes make the data end inside a row. For 99 rows of 4097 bytes a third
            // is exactly 33 rows, so without them the cut would fall on a row boundary.
            const Bytes cut = Compress(Bytes(raw.begin(), raw.begin() + long(length * count / 3 + 5)));
            // The cast gives all three pointers the same type, which a braced list in a range-for
            // needs.
            for (const Bytes* input : {&whole, static_cast<const Bytes*>(&wrongAdler), &cut}) {
                const TRowsOut plain = ReadRows(*input, length, bits, count, false);
                const TRowsOut next = ReadRows(*input, length, bits, count, true);
                EXPECT_EQ(next.Results, plain.Results);
                EXPECT_TRUE(next.Rows == plain.Rows);
            }
            const TRowsOut bad = ReadRows(Compress(badFilter), length, bits, count, true);
            // The rows before the bad one succeed and its own failure is the last result: with 409
            // rows the bad one has index 204, which makes 205 results.
            EXPECT_EQ(bad.Results.size(), static_cast<size_t>(count / 2 + 1));
            EXPECT_EQ(bad.Results.back(), -1);
        }
    }
}

}  // namespace
