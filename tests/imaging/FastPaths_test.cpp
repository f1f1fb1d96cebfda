// Every routine at every instruction-set level against its plain reference, bit for bit:
// seeded random pixels, widths 1 to 70 (vector bodies and tails), and rectangles that cross
// each edge of the target. Errors must agree too, with the same pixels left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "ImagingTestUtil.h"
#include "imaging/ABitmapFilters32.h"
#include "imaging/ABitmapReference.h"

using namespace imagingtest;

namespace {

// Turns the way a call ends into a string, so that two runs can be compared with one equality
// check. An exception not derived from Exception passes through and fails the test.
std::string Outcome(const std::function<void()>& Fn) {
    try {
        Fn();
        return "ok";
    } catch (const Exception& e) {
        return e.Message();
    }
}

// Runs Fast on one copy of Target and Reference on another; both must end alike.
void ExpectSame(TABitmap& Target, const std::function<void(TABitmap&)>& Fast,
                const std::function<void(TABitmap&)>& Reference, const std::string& What) {
    // Both runs work on copies, so Target keeps its pixels and a caller can use one noise picture
    // for thousands of cases.
    auto fast = Copy(Target);
    auto ref = Copy(Target);
    const std::string fastOutcome = Outcome([&] { Fast(*fast); });
    const std::string refOutcome = Outcome([&] { Reference(*ref); });
    // A fatal assertion returns from this helper alone: the pixel check below is then skipped,
    // while the caller's loops go on to their next case. What has to name the case fully for that
    // reason.
    ASSERT_EQ(fastOutcome, refOutcome) << What;
    // Reached after matching errors as well, so pixels written before a throw are compared too.
    ASSERT_EQ(Pixels(*fast), Pixels(*ref)) << What;
}

// The routines take no level argument, so the fixture sets the level before each test body and
// puts the best one back afterwards, keeping a forced level from leaking into later tests.
class FastPaths : public testing::TestWithParam<TImagingSimdLevel> {
protected:
    void SetUp() override { SetImagingSimdLevel(GetParam()); }
    void TearDown() override { SetImagingSimdLevel(BestImagingSimdLevel()); }
    // The fixture is built anew for each test and level, so every level starts from the same seed
    // and a failure repeats with the same pixels.
    std::mt19937 rng_{20261220};
};

TEST_P(FastPaths, Fill) {
    for (int32_t w = 1; w <= 70; ++w)
        for (int32_t h : {1, 3}) {
            auto b = MakeBitmap(w, h);
            FillRandom(*b, rng_);
            // One draw supplies all four channels: 0x40302010 gives R 0x10, G 0x20, B 0x30 and T
            // 0x40.
            const auto v = static_cast<uint32_t>(rng_());
            const uint8_t R = uint8_t(v), G = uint8_t(v >> 8), B = uint8_t(v >> 16), T = uint8_t(v >> 24);
            std::ostringstream what;
            what << "Fill " << w << " x " << h;
            ExpectSame(
                *b, [&](TABitmap& t) { t.Fill(R, G, B, T); },
                [&](TABitmap& t) { imaging_reference::Fill(t, R, G, B, T); }, what.str());
        }
}

TEST_P(FastPaths, FillOfAPictureLargerThanTheCaches) {
    // Above 32 MiB the fill bypasses the caches; rows start at every alignment (odd width).
    auto b = MakeBitmap(2901, 2900);
    // Plants a value that differs from the fill in the first, second, a middle and the last row,
    // so a row left out there shows. The size matters: 2901 x 2900 x 4 is 33,651,600 bytes, just
    // over the 33,554,432 of 32 MiB.
    for (int32_t y : {0, 1, 1450, 2899}) SetPixel(*b, 1, y, 0x12345678u);
    b->Fill(0x10, 0x20, 0x30, 0x40);
    // Bgrt takes blue first where Fill takes red first, hence the swapped order; the expected word
    // is 0x40102030.
    const std::vector<uint32_t> want(2901, Bgrt(0x30, 0x20, 0x10, 0x40));
    for (int32_t y = 0; y < 2900; ++y)
        ASSERT_EQ(0, std::memcmp(b->ScanLine(y), want.data(), want.size() * 4)) << "row " << y;
}

TEST_P(FastPaths, BlendToAndBlendToMMX) {
    constexpr int32_t kTw = 40, kTh = 5;
    auto target = MakeBitmap(kTw, kTh);
    for (int32_t w = 1; w <= 70; ++w) {
        auto src = MakeBitmap(w, 3);
        FillRandom(*src, rng_);
        // Some pixels fully opaque and fully transparent, the ends of the weight range.
        SetPixel(*src, 0, 0, Pixel(*src, 0, 0) & 0x00FFFFFFu);
        // This pixel is in row 1 and the one above in row 0, so at width 1 neither overwrites the
        // other.
        SetPixel(*src, w - 1, 1, Pixel(*src, w - 1, 1) | 0xFF000000u);
        FillRandom(*target, rng_);
        // For Width w these put the rectangle wholly off the left edge, leave one column at the
        // left, cross or touch the edges, end flush right, leave one column at the right, and miss
        // the target on the right. Sources wider than 40 can cross both sides at once. Width w + 3
        // asks for more columns than the source has, and SrcX 5 starts past its last column when w
        // is 5 or less.
        for (int32_t dx : {-w - 1, -w + 1, -3, 0, 1, 7, kTw - w, kTw - 1, kTw})
            for (int32_t dy : {-2, 0, 3})
                for (int32_t sx : {0, 1, 5})
                    for (int32_t width : {w, w + 3}) {
                        std::ostringstream what;
                        what << "source " << w << " x 3 to (" << dx << ", " << dy << "), SrcX " << sx
                             << ", Width " << width;
                        ExpectSame(
                            *target, [&](TABitmap& t) { src->BlendTo(dx, dy, width, 3, sx, 0, t); },
                            [&](TABitmap& t) {
                                imaging_reference::BlendTo(*src, dx, dy, width, 3, sx, 0, t);
                            },
                            "BlendTo " + what.str());
                        ExpectSame(
                            *target, [&](TABitmap& t) { src->BlendToMMX(dx, dy, width, 3, sx, 0, t); },
                            [&](TABitmap& t) {
                                imaging_reference::BlendToMMX(*src, dx, dy, width, 3, sx, 0, t);
                            },
                            "BlendToMMX " + what.str());
                    }
    }
}

TEST_P(FastPaths, Rotate) {
    for (int32_t w = 1; w <= 70; ++w)
        for (int32_t h = 1; h <= 5; ++h) {
            auto src = MakeBitmap(w, h);
            FillRandom(*src, rng_);
            // The target keeps the source's size at every angle, so a quarter turn of a picture
            // that isn't square does not fit it. Noise in the target makes untouched pixels tell.
            auto dst = MakeBitmap(w, h);
            FillRandom(*dst, rng_);
            // Besides the right angles come angles that are no multiple of 90, and 360, -180 and
            // 540, which equal 0 or 180 after whole turns. Whether a call draws or throws, the
            // reference must do the same.
            for (int32_t angle : {180, 0, 90, 270, 45, 30, 360, -180, 540}) {
                std::ostringstream what;
                what << "Rotate " << w << " x " << h << " by " << angle;
                ExpectSame(
                    *dst, [&](TABitmap& t) { Rotate(*src, t, angle); },
                    [&](TABitmap& t) { imaging_reference::Rotate(*src, t, angle); }, what.str());
            }
        }
}

TEST_P(FastPaths, TurnOfAPictureLargerThanTheCaches) {
    // Above 32 MiB moved the turn by 180 writes past the caches; rows start at every
    // alignment (odd width), and a rectangle off the target's left edge starts them elsewhere.
    auto src = MakeBitmap(2101, 2101);
    FillRandom(*src, rng_);
    auto dst = MakeBitmap(2101, 2101);
    ExpectSame(
        *dst, [&](TABitmap& t) { Rotate(*src, t, 180); },
        [&](TABitmap& t) { imaging_reference::Rotate(*src, t, 180); }, "Rotate 2101 x 2101 by 180");
    ExpectSame(
        *dst, [&](TABitmap& t) { RotateRect(*src, t, -3, 5, 2101, 2090, 7, -2, 180); },
        [&](TABitmap& t) { imaging_reference::RotateRect(*src, t, -3, 5, 2101, 2090, 7, -2, 180); },
        "RotateRect 2101 x 2090 by 180 at (-3, 5)");
}

TEST_P(FastPaths, RotateRectWithOffsets) {
    auto src = MakeBitmap(37, 9);
    FillRandom(*src, rng_);
    auto dst = MakeBitmap(41, 12);
    FillRandom(*dst, rng_);
    // A width of 37 in a target of 41 fits at 0 and 3, and is cut at -5 and 30. Height 9 at dy 3
    // ends exactly on the last of 12 rows. Offset 40 lies past the source's columns, and -off
    // moves the row offset the opposite way.
    for (int32_t dx : {-5, 0, 3, 30})
        for (int32_t dy : {0, 3})
            for (int32_t off : {-2, 0, 1, 40})
                for (int32_t angle : {180, 0, 90}) {
                    std::ostringstream what;
                    what << "RotateRect at (" << dx << ", " << dy << ") offset " << off << " by " << angle;
                    ExpectSame(
                        *dst, [&](TABitmap& t) { RotateRect(*src, t, dx, dy, 37, 9, off, -off, angle); },
                        [&](TABitmap& t) {
                            imaging_reference::RotateRect(*src, t, dx, dy, 37, 9, off, -off, angle);
                        },
                        what.str());
                }
}

TEST_P(FastPaths, StretchCopies) {
    constexpr int32_t kDw = 50, kDh = 12;
    auto dst = MakeBitmap(kDw, kDh);
    FillRandom(*dst, rng_);
    for (int32_t w = 1; w <= 70; ++w) {
        constexpr int32_t h = 9;
        auto src = MakeBitmap(w, h);
        FillRandom(*src, rng_);
        // Covers shrinking, equal width and doubling: a source of 70 goes onto 24, 70 and 140
        // columns, the last two wider than the target.
        for (int32_t dw : {1, 2, 3, w / 3 + 1, w, 2 * w})
            for (int32_t dh : {h / 3, h})
                for (double dx : {-5.0, 0.0, 3.5, double(kDw - 2)})
                    for (double dy : {-1.0, 0.0})
                        for (double sx : {0.0, 1.5, double(w)})
                            for (double extra : {0.0, 7.0}) {
                                // extra: a source rectangle reaching past the source's columns
                                // (its steps still take the width as passed).
                                const double sw = w - sx + extra;
                                std::ostringstream what;
                                what << "source " << w << " x " << h << " from " << sx << " width " << sw
                                     << " onto " << dw << " x " << dh << " at (" << dx << ", " << dy << ")";
                                ExpectSame(
                                    *dst,
                                    [&](TABitmap& t) { StretchCopy(dw, dh, *src, sx, 0, sw, h, dx, dy, t); },
                                    [&](TABitmap& t) {
                                        imaging_reference::StretchCopy(dw, dh, *src, sx, 0, sw, h, dx, dy, t);
                                    },
                                    "StretchCopy " + what.str());
                                ExpectSame(
                                    *dst,
                                    [&](TABitmap& t) {
                                        StretchCopyMMX(dw, dh, *src, sx, 0, sw, h, dx, dy, t);
                                    },
                                    [&](TABitmap& t) {
                                        imaging_reference::StretchCopyMMX(dw, dh, *src, sx, 0, sw, h, dx, dy,
                                                                          t);
                                    },
                                    "StretchCopyMMX " + what.str());
                            }
    }
}

TEST_P(FastPaths, StretchCopyMMXOfTheWordBand) {
    // The shape of the composition: a turned word of w x H copied to w x (H / 3) into a
    // wider bitmap at (X, H / 3), with a row below the rectangle and without one.
    for (int32_t w : {5, 17, 64, 70, 333}) {
        auto word = MakeBitmap(w, 30);
        FillRandom(*word, rng_);
        auto composition = MakeBitmap(w + 40, 30);
        FillRandom(*composition, rng_);
        // 30 rows onto 10 is a whole ratio of 3, while 29 gives 2.9, so the source positions fall
        // between rows.
        for (int32_t rows : {30, 29}) {
            std::ostringstream what;
            what << "word " << w << " rows " << rows;
            // The rectangle covers rows 10 to 19 and starts at column 10, leaving noise on all
            // four sides where a stray write would show.
            ExpectSame(
                *composition, [&](TABitmap& t) { StretchCopyMMX(w, 10, *word, 0, 0, w, rows, 10, 10, t); },
                [&](TABitmap& t) {
                    imaging_reference::StretchCopyMMX(w, 10, *word, 0, 0, w, rows, 10, 10, t);
                },
                what.str());
        }
    }
}

// GoogleTest appends this to the test name, so the level names must be unique and made of letters,
// digits and underscores.
std::string LevelName(const testing::TestParamInfo<TImagingSimdLevel>& Info) {
    return ImagingSimdLevelName(Info.param);
}

// AvailableLevels leaves out what the machine cannot run, so those levels get no tests here.
// Scalar is in the list on every machine and is held to the reference like the others.
INSTANTIATE_TEST_SUITE_P(Levels, FastPaths, testing::ValuesIn(AvailableLevels()), LevelName);

}  // namespace
