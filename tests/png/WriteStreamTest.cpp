// The buffered output stream, its progress scheme, and the pixel-format and palette helpers.
#include <gtest/gtest.h>

#include <vector>

#include "WriteTestSupport.h"
#include "png/KTZStream.h"
#include "png/SFunc.h"

namespace {

using writetest::RecordingStream;

// Records every percentage reported; can ask to stop at one of them.
class ProgressRecorder : public TKTZCustomWriteStream {
public:
    bool Progress(int32_t Percent) override {
        Reported.push_back(Percent);
        return Percent == StopAt;
    }
    std::vector<int32_t> Reported;
    int32_t StopAt = -1;
};

std::vector<uint8_t> Bytes(size_t Count, uint8_t Seed = 0) {
    std::vector<uint8_t> v(Count);
    // 7 is odd, so the pattern repeats only after 256 bytes and a lost or doubled byte shows in a
    // comparison; the seed tells two blocks apart.
    for (size_t i = 0; i < Count; ++i) v[i] = static_cast<uint8_t>(i * 7 + Seed);
    return v;
}

TEST(WriteStream, BlocksBelowTheBypassStayBufferedAndLargerOnesGoStraightThrough) {
    // 65519 is the largest count that is buffered and 65520 the smallest that bypasses the buffer,
    // so the two blocks test both sides of the limit.
    const auto small = Bytes(65519);
    const auto large = Bytes(65520, 3);
    {
        TKTZCustomWriteStream out;
        RecordingStream target;
        out.BeginWrite(target);
        out.WriteBuffer(small.data(), 65519);
        EXPECT_TRUE(target.Writes.empty());
        EXPECT_EQ(out.PendingBytes(), 65519);
        out.FlushPending();
        EXPECT_EQ(target.Bytes, small);
    }
    {
        TKTZCustomWriteStream out;
        RecordingStream target;
        out.BeginWrite(target);
        out.WriteBuffer("ab", 2);
        out.WriteBuffer(large.data(), 65520);
        // The pending bytes go first, then the large block in one write of its own.
        EXPECT_EQ(target.Writes, (std::vector<int64_t>{2, 65520}));
        EXPECT_EQ(out.PendingBytes(), 0);
        std::vector<uint8_t> expected{'a', 'b'};
        expected.insert(expected.end(), large.begin(), large.end());
        EXPECT_EQ(target.Bytes, expected);
    }
}

TEST(WriteStream, AWriteThatWouldFillTheBufferFlushesFirst) {
    TKTZCustomWriteStream out;
    RecordingStream target;
    out.BeginWrite(target);
    const auto a = Bytes(40000);
    const auto b = Bytes(25536, 1);  // 40,000 + 25,536 = 65,536
    out.WriteBuffer(a.data(), 40000);
    // A sum of exactly 65536 already counts as full: the 40000 pending bytes go out, and the new
    // block is buffered whole rather than split.
    out.WriteBuffer(b.data(), 25536);
    EXPECT_EQ(target.Writes, (std::vector<int64_t>{40000}));
    EXPECT_EQ(out.PendingBytes(), 25536);
}

TEST(WriteStream, WriteLongBEIsBigEndianAndFlushesAt65532Pending) {
    TKTZCustomWriteStream out;
    RecordingStream target;
    out.BeginWrite(target);
    // Blocks of 65,520 bytes or more bypass the buffer, so fill it in two writes.
    const auto fill = Bytes(65519);
    out.WriteBuffer(fill.data(), 65519);
    out.WriteBuffer(fill.data(), 12);
    out.WriteLongBE(0x01020304);  // 65,535 pending: still fits
    EXPECT_TRUE(target.Writes.empty());
    out.FlushPending();
    target.Writes.clear();
    target.Bytes.clear();

    out.WriteBuffer(fill.data(), 65519);
    // 65519 + 13 leaves 65532 pending, and 4 more would make 65536. One byte further than the case
    // above, the long forces a flush and then waits alone in the buffer.
    out.WriteBuffer(fill.data(), 13);
    out.WriteLongBE(0xA1B2C3D4);
    EXPECT_EQ(target.Writes, (std::vector<int64_t>{65532}));
    EXPECT_EQ(out.PendingBytes(), 4);
    out.FlushPending();
    const std::vector<uint8_t> tail(target.Bytes.end() - 4, target.Bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

TEST(WriteStream, AZeroOrNegativeCountStopsEveryLaterWriteButPendingBytesStillFlush) {
    // -65536 would be 4294901760 if read as unsigned, so this value also checks that a negative
    // count does not pass for a large block.
    for (const int32_t count : {0, -1, -65536}) {
        SCOPED_TRACE(count);
        TKTZCustomWriteStream out;
        RecordingStream target;
        out.BeginWrite(target);
        out.WriteBuffer("xyz", 3);
        out.WriteBuffer("ignored", count);
        EXPECT_TRUE(out.IsStopped());
        out.WriteBuffer("more", 4);
        out.WriteLongBE(7);
        const auto big = Bytes(70000);
        out.WriteBuffer(big.data(), 70000);
        // All three kinds of write are dropped, the buffered, the big-endian and the bypassing
        // one, so the 3 bytes from before the stop remain. Flushing does not look at the stop.
        EXPECT_EQ(out.PendingBytes(), 3);
        out.FlushPending();
        EXPECT_EQ(target.Bytes, (std::vector<uint8_t>{'x', 'y', 'z'}));
    }
}

TEST(WriteStream, BeginWriteRebindsWithoutClearingTheStop) {
    TKTZCustomWriteStream out;
    RecordingStream first, second;
    out.BeginWrite(first);
    // A count of 0 sets the stop while the first target is bound, so the next binding can show
    // that the stop outlives it.
    out.WriteBuffer("", 0);
    out.BeginWrite(second);
    out.WriteBuffer("abc", 3);
    out.FlushPending();
    EXPECT_TRUE(second.Bytes.empty());
    out.ProgressStart();  // the only reset of the stop
    out.WriteBuffer("abc", 3);
    out.FlushPending();
    EXPECT_EQ(second.Bytes.size(), 3u);
}

TEST(WriteStream, ATargetThatRefusesRaisesTheStreamError) {
    TKTZCustomWriteStream out;
    RecordingStream target;
    target.FailAfter = 10;
    out.BeginWrite(target);
    const auto block = Bytes(70000);
    // The block is over the bypass limit, so it reaches the target at once and the error comes out
    // of WriteBuffer itself; a small block would stay pending until a flush.
    EXPECT_THROW(out.WriteBuffer(block.data(), 70000), EWriteError);
}

TEST(WriteProgress, ABandOfThirtyPercentIsTwentyNineWideAndReportsEachValueOnce) {
    ProgressRecorder out;
    out.ProgressStart();
    out.SetProgressBand(10, 30);
    for (int i = 1; i <= 10; ++i) {
        out.ProgressStep(i);
        out.ProgressStep(i);  // a repeat never reports again
    }
    // Step i reports i * 29 / 10 rounded down: step 1 gives 2, step 4 gives 11 (from 11.6) and
    // step 10 gives 29.
    EXPECT_EQ(out.Reported, (std::vector<int32_t>{0, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29}));
}

TEST(WriteProgress, TheNextBandTakesTheRestAndTheEndReportsHundred) {
    ProgressRecorder out;
    out.ProgressStart();
    out.SetProgressBand(10, 30);
    out.ProgressStep(10);
    out.SetProgressBand(0, 0);  // 0 steps count as 1; share 0 means all that remains (70)
    out.ProgressStep(1);
    out.ProgressEnd();
    // The second band starts at 30 and is 70 - 1 = 69 wide, so its end is 99; 100 is left for
    // ProgressEnd.
    EXPECT_EQ(out.Reported, (std::vector<int32_t>{0, 29, 99, 100}));
}

TEST(WriteProgress, LargeStepIndicesDoNotWrap) {
    ProgressRecorder out;
    out.ProgressStart();
    out.SetProgressBand(2000000000, 0);
    out.ProgressStep(1000000000);  // 1e9 * 99 would wrap in 32 bits
    out.ProgressStep(2000000000);
    EXPECT_EQ(out.Reported, (std::vector<int32_t>{0, 49, 99}));
}

TEST(WriteProgress, AProgressAnswerOfTrueStopsTheWriter) {
    ProgressRecorder out;
    RecordingStream target;
    out.BeginWrite(target);
    // Step 1 of this band reports 2 and step 2 reports 5, so the answer true falls on the second
    // step.
    out.StopAt = 5;
    out.ProgressStart();
    out.SetProgressBand(10, 30);
    out.ProgressStep(1);
    EXPECT_FALSE(out.IsStopped());
    out.ProgressStep(2);
    EXPECT_TRUE(out.IsStopped());
    out.WriteBuffer("a", 1);
    EXPECT_EQ(out.PendingBytes(), 0);
}

TEST(PixelFormats, BitCountsAndFormatsTranslateBothWays) {
    const std::vector<std::pair<int32_t, TPixelFormat>> toFormat = {
        {1, pf1bit},   {4, pf4bit},   {8, pf8bit},  {15, pf15bit}, {16, pf16bit},
        {32, pf32bit}, {24, pf24bit}, {2, pf24bit}, {0, pf24bit},  {-1, pf24bit}};
    for (const auto& [bits, format] : toFormat) {
        EXPECT_EQ(BitCountToPixelFormat(bits), format) << bits;
    }
    // The translations are not full inverses: pfDevice gives 24 and pfCustom 15, which lead back
    // to pf24bit and pf15bit.
    const std::vector<std::pair<TPixelFormat, int32_t>> toBits = {
        {pfDevice, 24}, {pf1bit, 1},   {pf4bit, 4},   {pf8bit, 8},   {pf15bit, 15},
        {pf16bit, 16},  {pf24bit, 24}, {pf32bit, 32}, {pfCustom, 15}};
    for (const auto& [format, bits] : toBits) {
        EXPECT_EQ(PixelFormatToBitCount(format), bits) << format;
    }
}

TEST(DIBRowSizeTest, RowsArePaddedToFourBytesIn64Bits) {
    struct Case {
        int64_t Width, Bits, Expected;
    };
    // The row is Width * Bits rounded up to a multiple of 32 bits, in bytes: 33 * 1 gives 64 bits
    // or 8 bytes, and 9 * 4 = 36 bits gives 8 too. Width 0 is a valid empty row, while a negative
    // argument or a product too large for 64 bits gives -1.
    const Case cases[] = {
        {1, 1, 4},
        {3, 24, 12},
        {10, 32, 40},
        {0, 8, 0},
        {33, 1, 8},
        {5, 4, 4},
        {9, 4, 8},
        {7, 16, 16},
        {0x7FFFFFFF, 32, 0x1FFFFFFFC},
        {0x7FFFFFFF, 1, 0x10000000},
        {-1, 8, -1},
        {8, -1, -1},
        {INT64_MAX / 2, 32, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DIBRowSize(c.Width, c.Bits), c.Expected) << c.Width << " x " << c.Bits;
    }
}

TEST(PaletteHelpers, NearestEntryPrefersExactThenSmallestThenEarliest) {
    const PALETTEENTRY entries[] = {
        {10, 10, 10, 0}, {20, 20, 20, 0}, {0, 0, 0, 0}, {15, 15, 15, 0}, {15, 15, 15, 0}};
    // 0x0F0F0F lies 15 from entry 0 and 15 from entry 1: the lower index wins.
    const PALETTEENTRY two[] = {{10, 10, 10, 0}, {20, 20, 20, 0}};
    EXPECT_EQ(NearestEntry(two, 0x0F0F0F, 2), 0);
    EXPECT_EQ(NearestEntry(entries, 0x0F0F0F, 5), 3);  // the first exact match
    EXPECT_EQ(NearestEntry(entries, 0x010101, 5), 2);
    EXPECT_EQ(NearestEntry(entries, 0x151515, 2), 1);
    // No entries still gives index 0, not -1, so the result cannot tell an empty list from a match
    // on the first entry.
    EXPECT_EQ(NearestEntry(entries, 0xFFFFFF, 0), 0);
    EXPECT_EQ(NearestEntry(entries, 0xFFFFFF, -3), 0);
    // Channels are compared separately: red lowest in the colour.
    const PALETTEENTRY rgb[] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    EXPECT_EQ(NearestEntry(rgb, 0x0000F0, 3), 0);
    EXPECT_EQ(NearestEntry(rgb, 0xF00000, 3), 2);
}

TEST(PaletteHelpers, PaletteRoutinesReadTheEntriesOrReportNone) {
    const RGBQUAD quads[3] = {{1, 2, 3, 9}, {40, 50, 60, 9}, {255, 255, 255, 9}};
    const HPALETTE palette = CreatePaletteFromQuads(quads, 3);
    ASSERT_NE(palette, nullptr);
    // A quad runs blue, green, red, and a palette entry red, green, blue, so the ends swap; the
    // reserved 9 is not carried over.
    EXPECT_EQ((*palette)[0], (PALETTEENTRY{3, 2, 1, 0}));
    EXPECT_EQ(PaletteEntryColor(palette, 1), 60 + 50 * 256 + 40 * 65536);
    EXPECT_EQ(PaletteEntryColor(palette, 3), -1);
    EXPECT_EQ(PaletteEntryColor(palette, -1), -1);
    EXPECT_EQ(PaletteEntryColor(nullptr, 0), -1);
    // Not an exact match: 0x3C3228 is red 40, green 50, blue 60, while entry 1 is red 60, green
    // 50, blue 40. At a distance of 40 it still beats entry 0 at 144.
    EXPECT_EQ(NearestPaletteIndex(palette, 0x3C3228), 1);
    EXPECT_EQ(NearestPaletteIndex(nullptr, 0), -1);

    RGBQUAD back[256];
    back[0] = RGBQUAD{7, 7, 7, 7};
    EXPECT_EQ(PaletteToQuads(nullptr, back), 0);
    EXPECT_EQ(back[0], (RGBQUAD{7, 7, 7, 7}));
    ASSERT_EQ(PaletteToQuads(palette, back), 3);
    EXPECT_EQ(back[1], (RGBQUAD{40, 50, 60, 0}));
    EXPECT_EQ(CreatePaletteFromQuads(quads, 0), nullptr);
}

TEST(PaletteHelpers, GrayPaletteRamps) {
    struct Case {
        int32_t Bits;
        int32_t Count;
        uint8_t Second;
    };
    // The step is 255 / (Count - 1): 85 for 4 entries, 17 for 16. The depths 3 and 0 have no ramp
    // of their own and get the one for 8 bits.
    for (const Case c : {Case{1, 2, 255}, Case{2, 4, 85}, Case{4, 16, 17}, Case{8, 256, 1}, Case{3, 256, 1},
                         Case{0, 256, 1}}) {
        SCOPED_TRACE(c.Bits);
        RGBQUAD quads[256];
        ASSERT_EQ(GrayPalette(quads, c.Bits), c.Count);
        EXPECT_EQ(quads[0], (RGBQUAD{0, 0, 0, 0}));
        EXPECT_EQ(quads[1], (RGBQUAD{c.Second, c.Second, c.Second, 0}));
        EXPECT_EQ(quads[c.Count - 1], (RGBQUAD{255, 255, 255, 0}));
    }
}

}  // namespace
