// The row kernels of every instruction-set level against the plain ones, on rows of 0 to 70
// pixels at every start within 32 bytes, with guard pixels after the destination row: a kernel
// that writes past the pixels it was given fails here without the sanitizer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ImagingTestUtil.h"
#include "imaging/PixelKernels.h"

using namespace imagingtest;

namespace {

constexpr size_t kGuardPixels = 8;
constexpr uint32_t kGuardWord = 0xA5C3E1F7u;

std::vector<uint32_t> Noise(size_t N, std::mt19937& Rng) {
    std::vector<uint32_t> v(N);
    for (auto& p : v) p = static_cast<uint32_t>(Rng());
    return v;
}

// Count pixels of noise followed by the guard pixels.
std::vector<uint32_t> GuardedRow(size_t Count, std::mt19937& Rng) {
    auto v = Noise(Count, Rng);
    v.insert(v.end(), kGuardPixels, kGuardWord);
    return v;
}

const uint8_t* Bytes(const std::vector<uint32_t>& V) { return reinterpret_cast<const uint8_t*>(V.data()); }
uint8_t* Bytes(std::vector<uint32_t>& V) { return reinterpret_cast<uint8_t*>(V.data()); }

class RowKernels : public testing::TestWithParam<TImagingSimdLevel> {
protected:
    void SetUp() override { ASSERT_EQ(SetImagingSimdLevel(GetParam()), GetParam()); }
    void TearDown() override { SetImagingSimdLevel(BestImagingSimdLevel()); }
    std::mt19937 rng_{20261221};
};

// Runs Kernel on one copy of Row and the plain kernel on another; the rows, guard pixels
// included, must come out the same.
template <typename F>
void ExpectSameRow(const std::vector<uint32_t>& Row, F Run, const std::string& What) {
    auto fast = Row, plain = Row;
    Run(pixelkernels::Kernels(), fast);
    Run(pixelkernels::ScalarKernels(), plain);
    ASSERT_EQ(fast, plain) << What;
    for (size_t i = Row.size() - kGuardPixels; i < Row.size(); ++i)
        ASSERT_EQ(fast[i], kGuardWord) << What << ": written past the row";
}

TEST_P(RowKernels, EveryKernelKeepsToItsRowAndGivesThePlainPixels) {
    using pixelkernels::TKernels;
    for (size_t n = 0; n <= 70; ++n) {
        const auto count = static_cast<int64_t>(n);
        const auto word = static_cast<uint32_t>(rng_());
        const auto dst = GuardedRow(n, rng_);
        const auto src = Noise(n, rng_);
        const std::string size = std::to_string(n) + " pixels";
        ExpectSameRow(
            dst, [&](const TKernels& k, auto& d) { k.FillRow(d.data(), count, word); }, "FillRow " + size);
        // Rows that start off the 16-byte grid too.
        for (size_t skew : {size_t{0}, size_t{1}}) {
            auto shifted = GuardedRow(n + skew, rng_);
            ExpectSameRow(
                shifted,
                [&](const TKernels& k, auto& d) { k.FillRowStreaming(d.data() + skew, count, word); },
                "FillRowStreaming " + size);
        }
        // The vector loops start at the destination's first 32-byte boundary: every start
        // within 32 bytes, on the pixel grid or off it (a row off it goes to the plain loops).
        for (size_t start = 0; start < 32; ++start) {
            auto shifted = GuardedRow(n + (start + 3) / 4, rng_);
            const std::string at = size + ", start byte " + std::to_string(start);
            ExpectSameRow(
                shifted, [&](const TKernels& k, auto& d) { k.BlendRow(Bytes(src), Bytes(d) + start, count); },
                "BlendRow " + at);
            ExpectSameRow(
                shifted,
                [&](const TKernels& k, auto& d) { k.BlendRowMMX(Bytes(src), Bytes(d) + start, count); },
                "BlendRowMMX " + at);
            // The reversals take whole pixels.
            if (start % 4 != 0) continue;
            const size_t skew = start / 4;
            for (bool streaming : {false, true})
                ExpectSameRow(
                    shifted,
                    [&](const TKernels& k, auto& d) {
                        const auto reverse = streaming ? k.ReverseRowStreaming : k.ReverseRow;
                        if (n > 0) reverse(src.data(), count - 1, d.data() + skew, count);
                    },
                    (streaming ? "ReverseRowStreaming " : "ReverseRow ") + at);
        }
        // Positions whose right-hand neighbour stays inside the source rows.
        constexpr int64_t kStep = 40000, kFx = 12345;
        const auto wy = static_cast<uint32_t>(rng_() & 255);
        // Every start within 32 bytes, on the pixel grid or off it, cached and past the caches,
        // and the step of the composition's copy, one column per pixel less a sliver.
        for (size_t start = 0; start < 32; ++start)
            for (int64_t step : {kStep, int64_t{65535}})
                for (bool streaming : {false, true}) {
                    const size_t width =
                        n == 0 ? 2 : static_cast<size_t>(((kFx + (count - 1) * step) >> 16) + 2);
                    const auto sa = Noise(width, rng_), sb = Noise(width, rng_);
                    auto shifted = GuardedRow(n + (start + 3) / 4, rng_);
                    ExpectSameRow(
                        shifted,
                        [&](const TKernels& k, auto& d) {
                            const auto stretch = streaming ? k.StretchRowMMXStreaming : k.StretchRowMMX;
                            stretch(Bytes(sa), Bytes(sb), Bytes(d) + start, count, kFx, step, wy);
                        },
                        std::string(streaming ? "StretchRowMMXStreaming " : "StretchRowMMX ") + size +
                            ", step " + std::to_string(step) + ", start byte " + std::to_string(start));
                }
    }
}

// The blends at the ends of their ranges, which random rows seldom reach: every
// transparency against source and destination bytes at 0, 1, 127, 128, 254 and 255, each
// channel of a pixel at another pair, so that the widest products and sums all occur.
TEST_P(RowKernels, BlendKernelsAtTheEndsOfTheirRanges) {
    const uint8_t ends[] = {0, 1, 127, 128, 254, 255};
    std::vector<uint32_t> src, dst;
    for (uint32_t t = 0; t < 256; ++t)
        for (uint8_t s : ends)
            for (uint8_t d : ends) {
                src.push_back(t << 24 | uint32_t{s} << 16 | uint32_t{uint8_t(255 - s)} << 8 | s);
                dst.push_back(uint32_t{d} << 24 | uint32_t{uint8_t(255 - d)} << 16 | uint32_t{d} << 8 |
                              uint8_t(255 - d));
            }
    const auto count = static_cast<int64_t>(src.size());
    dst.insert(dst.end(), kGuardPixels, kGuardWord);
    ExpectSameRow(
        dst, [&](const pixelkernels::TKernels& k, auto& d) { k.BlendRow(Bytes(src), Bytes(d), count); },
        "BlendRow");
    ExpectSameRow(
        dst, [&](const pixelkernels::TKernels& k, auto& d) { k.BlendRowMMX(Bytes(src), Bytes(d), count); },
        "BlendRowMMX");
}

// The mask rows: 0 to 100 pixels (past two of the widest steps), at every start byte of the
// source within 32, with guard bytes after the destination.
TEST_P(RowKernels, FourthBytesGivesThePlainMaskRow) {
    for (size_t n = 0; n <= 100; ++n)
        for (size_t start = 0; start < 32; ++start) {
            const auto src = Noise(n + 8, rng_);
            std::vector<uint8_t> fast(n + 16, 0x5A), plain = fast;
            const uint8_t* s = Bytes(src) + start;
            pixelkernels::Kernels().FourthBytes(s, fast.data(), static_cast<int64_t>(n));
            pixelkernels::ScalarKernels().FourthBytes(s, plain.data(), static_cast<int64_t>(n));
            ASSERT_EQ(fast, plain) << n << " pixels, start byte " << start;
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(plain[i], s[4 * i + 3]);
            for (size_t i = n; i < fast.size(); ++i) ASSERT_EQ(fast[i], 0x5A) << "written past the row";
        }
}

// The grey reduction on rows of 0 to 70 blocks whose samples are white, random or ink
// (sums at 1019, 1020 and below, all-white runs of eight blocks and more), at every start
// within 32 bytes of the destination, with guard pixels behind it.
TEST_P(RowKernels, ReduceGreyRowGivesThePlainPixels) {
    for (size_t n = 0; n <= 70; ++n) {
        std::vector<uint8_t> upper(2 * n + 16), lower(2 * n + 16);
        for (size_t i = 0; i < upper.size(); ++i) {
            // Runs of white, then a stretch of mixed samples, by sixteen-sample stretches.
            const bool white = (i / 16) % 3 == 0;
            upper[i] = white ? 255 : static_cast<uint8_t>(rng_() % 4 == 0 ? 255 : rng_());
            lower[i] = white ? 255 : static_cast<uint8_t>(rng_() % 4 == 0 ? 255 : rng_());
        }
        if (n > 1) upper[2] = 254;  // block 1: a sum of 1019, the faintest ink
        const auto colour = static_cast<uint32_t>(rng_());
        const auto count = static_cast<int64_t>(n);
        for (size_t start = 0; start < 32; ++start) {
            auto shifted = GuardedRow(n + (start + 3) / 4, rng_);
            ExpectSameRow(
                shifted,
                [&](const pixelkernels::TKernels& k, auto& d) {
                    k.ReduceGreyRow(upper.data(), lower.data(), Bytes(d) + start, count, colour);
                },
                "ReduceGreyRow " + std::to_string(n) + " blocks, start byte " + std::to_string(start));
        }
        // The plain kernel itself: each block by its definition.
        auto row = GuardedRow(n, rng_);
        const auto before = row;
        pixelkernels::ScalarKernels().ReduceGreyRow(upper.data(), lower.data(), Bytes(row), count, colour);
        for (size_t j = 0; j < n; ++j) {
            const uint32_t sum = uint32_t{upper[2 * j]} + upper[2 * j + 1] + lower[2 * j] + lower[2 * j + 1];
            const uint32_t expected =
                sum < pixelkernels::kNoInkSum ? (colour & 0x00FFFFFFu) | (sum >> 2) << 24 : before[j];
            ASSERT_EQ(row[j], expected) << "block " << j << " of " << n;
        }
    }
}

std::string LevelName(const testing::TestParamInfo<TImagingSimdLevel>& Info) {
    return ImagingSimdLevelName(Info.param);
}

INSTANTIATE_TEST_SUITE_P(Levels, RowKernels, testing::ValuesIn(AvailableLevels()), LevelName);

}  // namespace
