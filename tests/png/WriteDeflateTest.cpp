// The row filters, the adaptive filter choice and the deflate wrapper with its output
// buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "png/KTZZLIB.h"

namespace {

// Row buffers of one context, with guard room after each.
struct RowFixture {
    // Raw holds the pixel bytes without a filter type, so RowLength is one more than its size. The
    // context points into this object's own vectors, so a copied fixture would still work on the
    // buffers of the one it was copied from.
    explicit RowFixture(std::vector<uint8_t> Raw, std::vector<uint8_t> Prior, int32_t Bits, int32_t Filter,
                        int32_t ImageBits = 24)
        : raw(std::move(Raw)), prior(std::move(Prior)) {
        // A shorter or empty Prior is filled up with zeros, which is also what the first row of a
        // pass has above it.
        prior.resize(raw.size());
        // One byte for the filter type, the row, then 32 guard bytes. The value 0xEE marks what
        // has not been written.
        filtered.assign(raw.size() + 1 + 32, 0xEE);
        candidate.assign(raw.size() + 1 + 32, 0xEE);
        histogram.resize(256);
        context.RowLength = static_cast<int32_t>(raw.size() + 1);
        context.CurRow = raw.data();
        context.PrevRow = prior.data();
        context.FilteredRow = filtered.data();
        context.CandidateRow = candidate.data();
        context.Histogram = histogram.data();
        context.BitsPerPixel = Bits;
        context.FilterType = Filter;
        context.ImageBitCount = ImageBits;
    }
    // Reads through the context's pointer and not from `filtered`, so the result is still found if
    // the context's row pointers have been exchanged during the filter choice.
    std::vector<uint8_t> Result() const {
        return std::vector<uint8_t>(context.FilteredRow, context.FilteredRow + context.RowLength);
    }
    // Holds only if no byte of the second buffer was written, guard included, and the context
    // still has it as its candidate. Together these show that no other filter was tried.
    bool CandidateUntouched() const {
        for (uint8_t b : candidate) {
            if (b != 0xEE) return false;
        }
        return context.CandidateRow == candidate.data();
    }

    std::vector<uint8_t> raw, prior, filtered, candidate;
    std::vector<uint32_t> histogram;
    TDeflateContext context;
};

// The decoder's side of each filter, to prove that what we write reconstructs the row.
std::vector<uint8_t> Unfilter(const std::vector<uint8_t>& Filtered, const std::vector<uint8_t>& Prior,
                              int b) {
    const int type = Filtered[0];
    // Starts as the filtered bytes and is rebuilt in place from the front, so out[i - b] below is
    // already a reconstructed byte, as the left neighbour must be. The first b bytes have no left
    // neighbour and take 0.
    std::vector<uint8_t> out(Filtered.begin() + 1, Filtered.end());
    for (size_t i = 0; i < out.size(); ++i) {
        const int left = i >= static_cast<size_t>(b) ? out[i - static_cast<size_t>(b)] : 0;
        const int up = Prior[i];
        const int upLeft = i >= static_cast<size_t>(b) ? Prior[i - static_cast<size_t>(b)] : 0;
        int predictor = 0;
        switch (type) {
            case 1: predictor = left; break;
            case 2: predictor = up; break;
            // The sum is formed in int and may reach 510. In a byte, 200 + 100 would wrap to 44
            // and halve to 22 instead of 150.
            case 3: predictor = (left + up) / 2; break;
            case 4: {
                const int p = left + up - upLeft;
                const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                // Ties go to left, then up, then upper left. The order is part of the filter:
                // another one would pick other predictors for equal distances and rebuild a
                // different row.
                predictor = pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
                break;
            }
            // Type 0 stores the bytes as they are, so the predictor stays 0.
            default: break;
        }
        // The cast brings the sum back modulo 256, undoing the writer's wrapped subtraction: 26
        // stored over 250 gives 276, which is 20.
        out[i] = static_cast<uint8_t>(out[i] + predictor);
    }
    return out;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run, and a longer request begins with the bytes of a shorter one.
std::vector<uint8_t> RandomBytes(size_t Count, uint32_t Seed) {
    std::mt19937 random(Seed);
    std::vector<uint8_t> v(Count);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
}

TEST(RowFilters, EveryFixedFilterReconstructsTheRowForEveryPixelSize) {
    for (const int bits : {1, 4, 8, 16, 24, 32}) {
        for (int setting = 1; setting <= 5; ++setting) {
            // With 32 bits per pixel the lengths 1 to 3 end inside the first pixel, so no byte has
            // a left neighbour.
            for (const size_t length : {size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{64}}) {
                SCOPED_TRACE(testing::Message()
                             << "bits " << bits << " setting " << setting << " length " << length);
                RowFixture row(RandomBytes(length, 1), RandomBytes(length, 2), bits, setting);
                FilterRow(row.context);
                const auto result = row.Result();
                EXPECT_EQ(result[0], setting - 1);
                // Pixels smaller than a byte use the byte before as their left neighbour, hence a
                // distance of 1 for 1 and 4 bits.
                EXPECT_EQ(Unfilter(result, row.prior, bits < 8 ? 1 : bits / 8), row.raw);
                // The type byte and the row fill indexes 0 to length, so this is the first guard
                // byte.
                EXPECT_EQ(row.filtered[length + 1], 0xEE) << "wrote past the row";
            }
        }
    }
}

TEST(RowFilters, HandComputedBytesOfEachFilter) {
    // Two 3-byte pixels over a previous row.
    const std::vector<uint8_t> raw{10, 20, 30, 50, 70, 90};
    const std::vector<uint8_t> prior{5, 250, 0, 100, 30, 200};
    struct Case {
        int Setting;
        std::vector<uint8_t> Expected;
    };
    // Setting n writes filter type n - 1. Sub's second pixel is 50 - 10, 70 - 20, 90 - 30. Up
    // wraps where the byte above is larger: 20 - 250 = -230, stored as 26, and 50 - 100 = -50,
    // stored as 206.
    const Case cases[] = {
        {1, {0, 10, 20, 30, 50, 70, 90}},
        {2, {1, 10, 20, 30, 40, 50, 60}},
        {3, {2, 5, 26, 30, 206, 40, 146}},
        // Average: the first pixel halves the byte above (20 - 125 = 151 modulo 256); then
        // (10 + 100) / 2 = 55, (20 + 30) / 2 = 25, (30 + 200) / 2 = 115.
        {4, {3, 8, 151, 30, 251, 45, 231}},
        // Paeth: first pixel predicts from above; then a=10,b=100,c=5 -> p=105 -> b; a=20,b=30,c=250 -> a;
        // a=30,b=200,c=0 -> p=230 -> b.
        {5, {4, 5, 26, 30, 206, 50, 146}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Setting);
        RowFixture row(raw, prior, 24, c.Setting);
        FilterRow(row.context);
        EXPECT_EQ(row.Result(), c.Expected);
    }
}

TEST(RowFilters, OnTheFirstRowOfAPassUpCopiesAverageHalvesAndPaethTakesTheLeft) {
    // With zeros above, Average takes half the left byte, rounded down: 200 - 50 = 150 and 9 - 3 =
    // 6. For Paeth the estimate equals the left byte, so left wins with distance 0: 200 - 100 =
    // 100 and 9 - 7 = 2. The first pixel has nothing on either side and is stored unchanged.
    const std::vector<uint8_t> raw{100, 7, 200, 9};  // two 16-bit pixels
    const std::vector<uint8_t> zeros(4, 0);
    RowFixture up(raw, zeros, 16, 3);
    FilterRow(up.context);
    EXPECT_EQ(up.Result(), (std::vector<uint8_t>{2, 100, 7, 200, 9}));
    RowFixture average(raw, zeros, 16, 4);
    FilterRow(average.context);
    EXPECT_EQ(average.Result(), (std::vector<uint8_t>{3, 100, 7, 150, 6}));
    RowFixture paeth(raw, zeros, 16, 5);
    FilterRow(paeth.context);
    EXPECT_EQ(paeth.Result(), (std::vector<uint8_t>{4, 100, 7, 100, 2}));
}

TEST(RowFilters, SettingsAboveFiveBehaveAsNoneAndOnlyTheLowByteCounts) {
    const auto raw = RandomBytes(30, 3);
    // 0x101 and -255 both have a low byte of 1, the setting for None. The others have low bytes
    // above 5.
    for (const int32_t setting : {6, 7, 255, 0x101, -255}) {
        SCOPED_TRACE(setting);
        RowFixture row(raw, RandomBytes(30, 4), 24, setting);
        FilterRow(row.context);
        const auto result = row.Result();
        EXPECT_EQ(result[0], 0);
        EXPECT_EQ(std::vector<uint8_t>(result.begin() + 1, result.end()), raw);
    }
    // 0x102: low byte 2, Sub.
    RowFixture sub(raw, RandomBytes(30, 4), 24, 0x102);
    FilterRow(sub.context);
    EXPECT_EQ(sub.Result()[0], 1);
}

TEST(AdaptiveFilter, AFewDistinctValuesKeepNoneWithoutTryingOthers) {
    std::vector<uint8_t> raw(60);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i % 8 * 30);  // 8 values + type byte 0
    // Setting 0 asks for the adaptive choice. The values run from 0 to 210 in steps of 30, so the
    // type byte 0 adds no ninth value and the unfiltered row already scores -1.
    RowFixture row(raw, RandomBytes(60, 5), 24, 0);
    FilterRow(row.context);
    EXPECT_EQ(row.Result()[0], 0);
    EXPECT_TRUE(row.CandidateUntouched());
}

TEST(AdaptiveFilter, FourBitImagesAlwaysUseNone) {
    // The last argument is the image's bit count. The row is random, so it is not a lack of
    // distinct values that makes None the choice.
    RowFixture row(RandomBytes(40, 6), RandomBytes(40, 7), 4, 0, 4);
    FilterRow(row.context);
    EXPECT_EQ(row.Result()[0], 0);
    EXPECT_TRUE(row.CandidateUntouched());
}

TEST(AdaptiveFilter, ACandidateScoringMinusOneIsTakenAtOnce) {
    // A ramp: Sub turns it into one repeated value.
    std::vector<uint8_t> raw(90);
    // All 90 raw bytes differ, so None does not score -1. Sub leaves 0, 1, 2 for the first pixel
    // and 5 for the other 87 bytes; with its type byte 1 that is four distinct values, few enough
    // for -1.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i / 3 * 5 + i % 3);
    RowFixture row(raw, RandomBytes(90, 8), 24, 0);
    FilterRow(row.context);
    EXPECT_EQ(row.Result()[0], 1);
}

TEST(AdaptiveFilter, EqualBestScoresKeepTheEarlierFilter) {
    // With the previous row equal to the current one shifted by a pixel, Sub, Up, Average and
    // Paeth produce the same data bytes; only their type bytes differ.
    const uint8_t steps[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    std::vector<uint8_t> raw(40);
    uint8_t value = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        value = static_cast<uint8_t>(value + steps[i % 10]);
        raw[i] = value;
    }
    std::vector<uint8_t> prior(40, 0);
    for (size_t i = 1; i < raw.size(); ++i) prior[i] = raw[i - 1];
    // At one byte per pixel, left and up are both raw[i - 1], so their average is the same, and
    // Paeth finds them equally near and takes left. What remains is the steps, ten values four
    // times each. The type bytes 1 to 4 are not among them, so the counts, and with them the
    // scores, are equal.
    RowFixture row(raw, prior, 8, 0, 24);
    FilterRow(row.context);
    EXPECT_EQ(row.Result()[0], 1);
}

TEST(AdaptiveFilter, ChoosesTheBestScoreWithNoneDoubledForOneAndEightBitImages) {
    std::mt19937 random(9);
    for (int trial = 0; trial < 200; ++trial) {
        const int imageBits = trial % 2 == 0 ? 8 : 24;
        const int bits = imageBits == 8 ? 8 : 24;
        const size_t length = 12 + random() % 80;
        // Smooth rows with some noise, so that the filters really compete.
        std::vector<uint8_t> raw(length), prior(length);
        for (size_t i = 0; i < length; ++i) {
            // The slope and the noise width change with the trial at different periods, so rows
            // range from constant to noisy. Trial 0 is all zeros and ends at None.
            raw[i] = static_cast<uint8_t>(i * static_cast<size_t>(trial % 7) +
                                          random() % static_cast<unsigned>(1 + trial % 40));
            prior[i] = static_cast<uint8_t>(i * static_cast<size_t>(trial % 5) +
                                            random() % static_cast<unsigned>(1 + trial % 30));
        }
        SCOPED_TRACE(trial);
        RowFixture row(raw, prior, bits, 0, imageBits);
        FilterRow(row.context);
        const int chosen = row.Result()[0];

        // The expected choice from the scores of the five candidates.
        int expected = 0;
        int64_t best = 0;
        for (int type = 0; type < 5; ++type) {
            // A fixture of its own for each type, with the fixed setting type + 1, keeps these
            // rows and histograms apart from those of the adaptive run.
            RowFixture single(raw, prior, bits, type + 1, imageBits);
            FilterRow(single.context);
            const auto candidate = single.Result();
            int64_t score = ScoreRow(single.context, candidate.data());
            if (type == 0) {
                // The -1 is tested before any doubling, since it is a mark and not a quantity;
                // None then wins without a comparison.
                if (score == -1) break;
                // In an 8-bit image None scoring 700 counts as 1400, so another filter needs at
                // least 1401 to replace it.
                best = imageBits == 8 ? score * 2 : score;
                continue;
            }
            // A -1 ends the search at once, even if an earlier filter had a high score.
            if (score == -1) {
                expected = type;
                break;
            }
            // Strictly greater, so that an equal score leaves the earlier filter in place.
            if (score > best) {
                best = score;
                expected = type;
            }
        }
        EXPECT_EQ(chosen, expected);
    }
}

TEST(ScoreRowTest, ScoresFollowTheCountsOfTheRow) {
    // 20 bytes, type byte included: values 0..9 twice each -> D = 10, c1 = c2 = c3 = 2.
    std::vector<uint8_t> row(20);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i % 10);
    // Nineteen raw bytes give a RowLength of 20, the size of the separate row scored here; the
    // fixture's own pixels are not used.
    RowFixture fixture(std::vector<uint8_t>(19), {}, 24, 0);
    // (20 / 1.5 / 10) * 1000 + 6 / 20 * 1000 = 1333.33 + 300
    EXPECT_EQ(ScoreRow(fixture.context, row.data()), 1633);
    // At 4 bits per pixel the same row has a heavier first term, and only the two highest counts
    // enter the second instead of three.
    fixture.context.BitsPerPixel = 4;
    // (20 / 1.5 / 10) * 1500 + 4 / 20 * 1000 = 2000 + 200
    EXPECT_EQ(ScoreRow(fixture.context, row.data()), 2200);

    // Nine different values are not yet few; eight are.
    std::vector<uint8_t> nine(20, 0);
    // The values 1 to 8 and the remaining zeros make nine. Zero fills 12 of 20 bytes, too small a
    // share to give -1 by itself.
    for (size_t i = 0; i < 8; ++i) nine[i] = static_cast<uint8_t>(i + 1);
    EXPECT_NE(ScoreRow(fixture.context, nine.data()), -1);
    std::vector<uint8_t> eight(nine);
    // Replaces the only 8 by a second 1, leaving the values 0 to 7.
    eight[7] = 1;
    EXPECT_EQ(ScoreRow(fixture.context, eight.data()), -1);

    RowFixture wide(std::vector<uint8_t>(99), {}, 24, 0);
    std::vector<uint8_t> dominant(100, 7);
    // Ten different values beside the 7 make eleven, so the -1 can only come from the share of the
    // most frequent byte. Exactly 90 per cent is enough.
    for (size_t i = 0; i < 10; ++i) dominant[i] = static_cast<uint8_t>(100 + i);  // 90 of 100 are 7
    EXPECT_EQ(ScoreRow(wide.context, dominant.data()), -1);
    dominant[10] = 200;  // 89 per cent
    EXPECT_NE(ScoreRow(wide.context, dominant.data()), -1);
}

// Collects the buffers a context hands over.
struct Sink {
    std::vector<std::vector<uint8_t>> Buffers;
    int32_t Answer = 0;
    // Owner must point to the Sink before any data is compressed. The bytes are copied out because
    // the context fills the same buffer again, and the number filled is the buffer size less what
    // zlib still has free. The stream's own pointers are left alone here.
    static int32_t Flush(TDeflateContext& Context) {
        auto* self = static_cast<Sink*>(Context.Owner);
        const auto filled =
            static_cast<size_t>(Context.OutSize - static_cast<int32_t>(Context.Stream.avail_out));
        self->Buffers.emplace_back(Context.OutBuffer, Context.OutBuffer + filled);
        return self->Answer;
    }
    std::vector<uint8_t> Joined() const {
        std::vector<uint8_t> all;
        for (const auto& b : Buffers) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
};

// Gives an empty vector on any zlib error, a truncated stream included, so a comparison with the
// expected data then fails. The output may not exceed 1 MiB, far more than the tests decompress.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& Data) {
    std::vector<uint8_t> out(1 << 20);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, Data.data(), Data.size()) != Z_OK) return {};
    out.resize(size);
    return out;
}

TEST(DeflateWrapper, BufferSizesOutOfRangeBecome32768) {
    // Sizes from 1 to 262143 are kept. Zero, negative sizes and 262144 are replaced.
    for (const auto& [asked, expected] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 32768}, {-5, 32768}, {262144, 32768}, {262143, 262143}, {1, 1}, {256, 256}}) {
        TDeflateContext context;
        ASSERT_EQ(DeflateStart(context, -1, asked), 0);
        EXPECT_EQ(context.OutSize, expected);
        EXPECT_EQ(context.Stream.avail_out, static_cast<uInt>(expected));
        DeflateEnd(context);
        EXPECT_EQ(context.OutBuffer, nullptr);
        EXPECT_EQ(context.OutSize, 0);
        DeflateEnd(context);  // twice is safe
    }
}

TEST(DeflateWrapper, ZlibRefusingALevelOrANeverStartedStreamFail) {
    TDeflateContext context;
    DeflateEnd(context);  // before any start: nothing to do
    EXPECT_LT(DeflateData(context, reinterpret_cast<const uint8_t*>("abc"), 3), 0);
    EXPECT_EQ(DeflateFinish(context), -1);
    // zlib's levels end at 9. DeflateEnd must still be callable after the failed start.
    EXPECT_EQ(DeflateStart(context, 10, 1024), -1);
    DeflateEnd(context);
}

TEST(DeflateWrapper, EveryBufferButTheLastIsFullAndTheStreamIsTheSameAsZlibAlone) {
    const auto data = RandomBytes(10000, 11);
    Sink sink;
    TDeflateContext context;
    context.Owner = &sink;
    context.OnFlush = &Sink::Flush;
    ASSERT_EQ(DeflateStart(context, 6, 1000), 0);
    ASSERT_GE(DeflateData(context, data.data(), 4000), 0);
    // The input is split over two calls to show that the division leaves no trace: a flush between
    // them would add bytes and break the comparison with compress2 below.
    ASSERT_GE(DeflateData(context, data.data() + 4000, 6000), 0);
    EXPECT_EQ(DeflateFinish(context), 0);
    DeflateEnd(context);
    ASSERT_GE(sink.Buffers.size(), 2u);
    for (size_t i = 0; i + 1 < sink.Buffers.size(); ++i) EXPECT_EQ(sink.Buffers[i].size(), 1000u);
    EXPECT_GT(sink.Buffers.back().size(), 0u);
    EXPECT_EQ(Inflate(sink.Joined()), data);

    std::vector<uint8_t> alone(compressBound(data.size()));
    uLongf size = alone.size();
    ASSERT_EQ(compress2(alone.data(), &size, data.data(), data.size(), 6), Z_OK);
    alone.resize(size);
    EXPECT_EQ(sink.Joined(), alone);
}

TEST(DeflateWrapper, AStreamOfAnExactMultipleOfTheBufferEndsWithAFullBuffer) {
    // Stored blocks (level 0) make the compressed length a simple function of the input.
    constexpr int32_t kBuffer = 256;
    size_t length = 0;
    // One stored block takes 2 bytes of zlib header, 5 of block header, the data and 4 of
    // checksum, so n bytes become n + 11, and 245 bytes fill a buffer of 256 exactly.
    for (size_t n = 1; n < 4000 && length == 0; ++n) {
        std::vector<uint8_t> out(compressBound(n));
        uLongf size = out.size();
        const auto data = RandomBytes(n, 12);
        compress2(out.data(), &size, data.data(), n, 0);
        if (size % kBuffer == 0) length = n;
    }
    ASSERT_NE(length, 0u);
    const auto data = RandomBytes(length, 12);
    Sink sink;
    TDeflateContext context;
    context.Owner = &sink;
    context.OnFlush = &Sink::Flush;
    ASSERT_EQ(DeflateStart(context, 0, kBuffer), 0);
    ASSERT_GE(DeflateData(context, data.data(), static_cast<int32_t>(length)), 0);
    DeflateFinish(context);
    DeflateEnd(context);
    ASSERT_FALSE(sink.Buffers.empty());
    // An empty buffer handed over after the last full one would fail here too.
    for (const auto& b : sink.Buffers) EXPECT_EQ(b.size(), static_cast<size_t>(kBuffer));
    EXPECT_EQ(Inflate(sink.Joined()), data);
}

TEST(DeflateWrapper, ANonZeroFlushAnswerStopsAndIsPassedUp) {
    // Random data hardly compresses, so the 200000 bytes would fill hundreds of 256-byte buffers
    // if the first answer did not stop the work. A single recorded buffer shows that nothing was
    // handed over after it.
    const auto data = RandomBytes(200000, 13);
    Sink sink;
    sink.Answer = 7;
    TDeflateContext context;
    context.Owner = &sink;
    context.OnFlush = &Sink::Flush;
    ASSERT_EQ(DeflateStart(context, 1, 256), 0);
    EXPECT_EQ(DeflateData(context, data.data(), 200000), 7);
    EXPECT_EQ(sink.Buffers.size(), 1u);
    DeflateEnd(context);
}

TEST(DeflateWrapper, DeflateRowCompressesTheFilteredRowAndFinishResetsForTheNextImage) {
    Sink sink;
    // Setting 2 is Sub. The 30 pixel bytes and the type byte make the 31 bytes expected after
    // inflation.
    RowFixture row(RandomBytes(30, 14), std::vector<uint8_t>(30, 0), 24, 2);
    row.context.Owner = &sink;
    row.context.OnFlush = &Sink::Flush;
    ASSERT_EQ(DeflateStart(row.context, -1, 0), 0);
    ASSERT_GE(DeflateRow(row.context), 0);
    DeflateFinish(row.context);
    const auto first = Inflate(sink.Joined());
    ASSERT_EQ(first.size(), 31u);
    EXPECT_EQ(first, row.Result());
    // After the reset a second stream starts afresh in the same buffer.
    sink.Buffers.clear();
    // There is no second DeflateStart: zlib takes no more input once a stream is finished, so this
    // row is accepted only because DeflateFinish has reset the stream.
    ASSERT_GE(DeflateRow(row.context), 0);
    DeflateFinish(row.context);
    EXPECT_EQ(Inflate(sink.Joined()), first);
    DeflateEnd(row.context);
}

}  // namespace
