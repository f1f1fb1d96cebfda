// Tests of rotation, ClipStretch and the two scaled copies: the worked examples, the
// errors raised before any pixel is touched, and the sizes where 32-bit arithmetic failed.
#include "imaging/ABitmapFilters32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ImagingTestUtil.h"
#include "imaging/ABitmapReference.h"
#include "support/ExpectError.h"

using testsupport::ExpectError;

using namespace imagingtest;

namespace {

constexpr uint32_t kMark = 0xDEADBEEFu;

// A w x h bitmap whose pixel (x, y) holds the number y * w + x.
std::unique_ptr<TABitmap> Numbered(int32_t W, int32_t H) {
    auto b = MakeBitmap(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) SetPixel(*b, x, y, static_cast<uint32_t>(y * W + x));
    return b;
}

// (((v * 255) >> 8) * 255) >> 8: a uniform value through the bilinear filter.
constexpr uint32_t Filtered(uint32_t V) { return (((V * 255) >> 8) * 255) >> 8; }

using StretchFn = void (*)(int32_t, int32_t, TABitmap&, double, double, double, double, double, double,
                           TABitmap&);

struct Variant {
    const char* Name;
    StretchFn Fn;
};

const Variant kStretches[] = {{"StretchCopy", &StretchCopy}, {"StretchCopyMMX", &StretchCopyMMX}};

}  // namespace

// ---- rotation ---------------------------------------------------------------------------

TEST(Rotate, WorkedExamples) {
    constexpr uint32_t M = kMark;
    struct Case {
        const char* Name;
        int32_t W, H, Angle;
        std::vector<uint32_t> Want;  // destination rows from the top
    };
    const Case cases[] = {
        {"4 x 2 by 180", 4, 2, 180, {7, 6, 5, 4, 3, 2, 1, 0}},
        {"3 x 3 by 180: odd sizes shift by one", 3, 3, 180, {4, 3, M, 1, 0, M, M, M, M}},
        {"3 x 3 by 0 takes (x + 1, y + 1)", 3, 3, 0, {4, 5, M, 7, 8, M, M, M, M}},
        {"3 x 3 by 360", 3, 3, 360, {4, 5, M, 7, 8, M, M, M, M}},
        {"4 x 2 by -180", 4, 2, -180, {7, 6, 5, 4, 3, 2, 1, 0}},
        {"1 x 1 by 180 is never written", 1, 1, 180, {M}},
    };
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ImagingSimdLevelName(level) << ": " << c.Name);
            auto src = Numbered(c.W, c.H);
            auto dst = MakeBitmap(c.W, c.H);
            FillWith(*dst, kMark);
            Rotate(*src, *dst, c.Angle);
            EXPECT_EQ(Pixels(*dst), c.Want);
        }
    }
}

TEST(Rotate, ByOneEightyMirrorsEvenSizesExactly) {
    auto src = Numbered(70, 6);
    auto dst = MakeBitmap(70, 6);
    Rotate(*src, *dst, 180);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 70; ++x)
            ASSERT_EQ(Pixel(*dst, x, y), Pixel(*src, 69 - x, 5 - y)) << "x=" << x << " y=" << y;
}

TEST(Rotate, MissingRowsRaiseBeforeAnyPixelIsWritten) {
    auto src = Numbered(4, 2);
    auto dst = MakeBitmap(4, 3);
    FillWith(*dst, kMark);
    EXPECT_THROW(Rotate(*src, *dst, 180), EInvalidOperation);
    EXPECT_EQ(Pixels(*dst), std::vector<uint32_t>(12, kMark));
    // RotateRect: destination rows below the destination.
    auto big = Numbered(4, 4);
    EXPECT_THROW(RotateRect(*big, *dst, 0, 1, 4, 3, 0, 0, 180), EInvalidOperation);
    EXPECT_EQ(Pixels(*dst), std::vector<uint32_t>(12, kMark));
}

TEST(RotateRect, StaysInsideNarrowBitmaps) {
    // A rectangle wider than both bitmaps: source columns past Src and destination columns
    // past Dst are left alone instead of being read or written outside the row.
    auto src = Numbered(3, 4);
    auto dst = MakeBitmap(2, 4);
    FillWith(*dst, kMark);
    auto ref = Copy(*dst);
    // hw = 3, hh = 2: sx = 5 - x, sy = 3 - y; destination column x - 3. Columns x = 3, 4 land
    // in Dst and read source columns 2, 1; x = 0..2 would read columns 5..3, which Src lacks.
    RotateRect(*src, *dst, -3, 0, 6, 4, 0, 0, 180);
    imaging_reference::RotateRect(*src, *ref, -3, 0, 6, 4, 0, 0, 180);
    EXPECT_EQ(Pixels(*dst), Pixels(*ref));
    EXPECT_EQ(Pixel(*dst, 0, 0), 11u);
    EXPECT_EQ(Pixel(*dst, 1, 0), 10u);
    EXPECT_EQ(Pixel(*dst, 0, 3), 2u);
}

// ---- ClipStretch ----------------------------------------------------------------------

TEST(ClipStretch, Cases) {
    struct Case {
        const char* Name;
        double SrcX, SrcW, DstX;
        int32_t DstW;
        int32_t SrcBitmapW, DstBitmapW;
        bool Result;
        double OutSrcX, OutSrcW, OutDstX;
        int32_t OutDstW;
    };
    const Case cases[] = {
        {"left edge, kx = 2", 0, 100, -10, 50, 100, 1000, true, 20, 80, 0, 40},
        {"right edge, kx = 0.5", 0, 25, 80, 50, 100, 100, true, 0, 10, 80, 20},
        {"negative source start", -0.5, 25, 0, 50, 100, 100, false, -0.5, 25, 0, 50},
        {"destination start at the bitmap's width", 0, 25, 100, 50, 100, 100, false, 0, 25, 100, 50},
        {"destination ends at 0", 0, 25, -50, 50, 100, 100, false, 0, 25, -50, 50},
        {"source start past the source", 101, 25, 0, 50, 100, 100, false, 101, 25, 0, 50},
        {"source cut to the source's width", 60, 50, 0, 50, 100, 100, true, 60, 40, 0, 50},
        {"inside", 10, 30, 5, 30, 100, 100, true, 10, 30, 5, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        double sx = c.SrcX, sy = 0, sw = c.SrcW, sh = 10, dx = c.DstX, dy = 0;
        int32_t dw = c.DstW, dh = 10;
        EXPECT_EQ(ClipStretch(sx, sy, sw, sh, dx, dy, dw, dh, c.SrcBitmapW, 10, c.DstBitmapW, 10), c.Result);
        EXPECT_DOUBLE_EQ(sx, c.OutSrcX);
        EXPECT_DOUBLE_EQ(sw, c.OutSrcW);
        EXPECT_DOUBLE_EQ(dx, c.OutDstX);
        EXPECT_EQ(dw, c.OutDstW);
        EXPECT_DOUBLE_EQ(sy, 0);
        EXPECT_DOUBLE_EQ(sh, 10);
        EXPECT_EQ(dh, 10);
    }
}

TEST(ClipStretch, TopAndBottomEdges) {
    double sx = 0, sy = 0, sw = 10, sh = 60, dx = 0, dy = -10;
    int32_t dw = 10, dh = 30;  // ky = 2
    EXPECT_TRUE(ClipStretch(sx, sy, sw, sh, dx, dy, dw, dh, 10, 60, 10, 15));
    EXPECT_DOUBLE_EQ(sy, 20);
    EXPECT_DOUBLE_EQ(dy, 0);
    EXPECT_EQ(dh, 15);  // 20 after the top edge, then cut at the bottom
    EXPECT_DOUBLE_EQ(sh, 30);
}

// ---- scaled copies ----------------------------------------------------------------------

TEST(StretchCopy, HundredBySixtySixOntoHundredByTwentyTwo) {
    // Pixel (x, y) of the source carries x in its blue and y in its green byte.
    auto src = MakeBitmap(100, 66);
    for (int32_t y = 0; y < 66; ++y)
        for (int32_t x = 0; x < 100; ++x) SetPixel(*src, x, y, Bgrt(uint8_t(x), uint8_t(y), 0x5A, 0xA5));
    auto dst = MakeBitmap(100, 22);
    StretchCopy(100, 22, *src, 0, 0, 100, 66, 0, 0, *dst);
    for (int32_t r = 0; r < 22; ++r)
        for (int32_t c = 0; c < 100; ++c) {
            const int wantRow = r == 0 ? 0 : 3 * r - 1;  // rows 0, 2, 5, 8, ..., 62
            const int wantCol = c == 0 ? 0 : c - 1;      // columns 0, 0, 1, 2, ..., 98
            ASSERT_EQ(Pixel(*dst, c, r), Bgrt(uint8_t(wantCol), uint8_t(wantRow), 0x5A, 0xA5))
                << "c=" << c << " r=" << r;
        }
}

TEST(StretchCopyMMX, HundredBySixtySixRowsAndEdgeRow) {
    // Uniform rows of value 3y + 1: each destination row shows Filtered(value of one row).
    auto src = MakeBitmap(100, 66);
    for (int32_t y = 0; y < 66; ++y) {
        const auto v = uint8_t(3 * y + 1);
        for (int32_t x = 0; x < 100; ++x) SetPixel(*src, x, y, Bgrt(v, v, v, v));
    }
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        SCOPED_TRACE(ImagingSimdLevelName(level));
        auto dst = MakeBitmap(100, 22);
        FillWith(*dst, kMark);
        StretchCopyMMX(100, 22, *src, 0, 0, 100, 66, 0, 0, *dst);
        for (int32_t r = 0; r < 22; ++r) {
            // Row 0: t = 0, wy = 0. Main rows r >= 1: t = 3r - 1 with wy = 255, so mostly
            // row 3r. The 22nd row is the one edge row: the last source row, wy = 0.
            const int shown = r == 0 ? 0 : (r < 21 ? 3 * r : 65);
            const uint32_t v = Filtered(uint32_t(3 * shown + 1));
            for (int32_t c = 0; c < 100; ++c)
                ASSERT_EQ(Pixel(*dst, c, r), Bgrt(uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v)))
                    << "c=" << c << " r=" << r;
        }
    }
}

TEST(StretchCopyMMX, HundredBySixtySixColumnsAndSecondPass) {
    // Uniform columns of value 2x + 3: pass 1 (98 columns) puts nearly all weight on
    // column j; pass 2 samples the last two columns at the positions of columns 97 and 98.
    auto src = MakeBitmap(100, 66);
    for (int32_t y = 0; y < 66; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const auto v = uint8_t(2 * x + 3);
            SetPixel(*src, x, y, Bgrt(v, v, v, v));
        }
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        SCOPED_TRACE(ImagingSimdLevelName(level));
        auto dst = MakeBitmap(100, 22);
        StretchCopyMMX(100, 22, *src, 0, 0, 100, 66, 0, 0, *dst);
        for (int32_t c = 0; c < 100; ++c) {
            const int col = c < 98 ? c : c - 1;
            const uint32_t v = Filtered(uint32_t(2 * col + 3));
            for (int32_t r = 0; r < 22; ++r)
                ASSERT_EQ(Pixel(*dst, c, r), Bgrt(uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v)))
                    << "c=" << c << " r=" << r;
        }
    }
}

TEST(StretchCopy, UniformWhiteTransparentSource) {
    struct Case {
        uint8_t Value, Plain, Mmx;
    };
    const Case cases[] = {{255, 255, 253}, {128, 128, 126}, {2, 2, 0}, {0, 0, 0}};
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ImagingSimdLevelName(level) << " v=" << int{c.Value});
            auto src = MakeBitmap(37, 30);
            FillWith(*src, Bgrt(c.Value, c.Value, c.Value, c.Value));
            for (const Variant& v : kStretches) {
                auto dst = MakeBitmap(37, 10);
                v.Fn(37, 10, *src, 0, 0, 37, 30, 0, 0, *dst);
                const uint8_t want = v.Fn == &StretchCopy ? c.Plain : c.Mmx;
                EXPECT_EQ(Pixels(*dst), std::vector<uint32_t>(370, Bgrt(want, want, want, want))) << v.Name;
            }
        }
    }
}

TEST(StretchCopy, StepErrorsRaiseBeforeAnyPixelIsTouched) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* Name;
        bool Mmx;
        int32_t DstW, DstH;
        double SrcX, SrcW, SrcH;
        const char* Error;
    };
    const Case cases[] = {
        {"destination width 0", false, 0, 5, 0, 10, 10, "Floating point division by zero"},
        {"destination height 0", false, 5, 0, 0, 10, 10, "Floating point division by zero"},
        {"0 / 0", false, 0, 5, 0, 0, 10, "Invalid floating point operation"},
        {"MMX destination width 0", true, 0, 5, 0, 10, 10, "Floating point division by zero"},
        {"MMX source width 0", true, 5, 5, 0, 0, 10, "Floating point division by zero"},
        {"MMX source height 0", true, 5, 5, 0, 10, 0, "Floating point division by zero"},
        {"MMX 0 / 0 in height", true, 5, 0, 0, 10, 0, "Invalid floating point operation"},
        {"step beyond the integer range", false, 5, 5, 0, 1e300, 10, "Invalid floating point operation"},
        {"MMX step beyond the integer range", true, 5, 5, 0, 10, 1e300, "Invalid floating point operation"},
        {"start not a number", false, 5, 5, nan, 10, 10, "Invalid floating point operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto src = MakeBitmap(10, 10);
        FillWith(*src, 0);
        auto dst = MakeBitmap(10, 10);
        FillWith(*dst, kMark);
        const auto copy = c.Mmx ? StretchCopyMMX : StretchCopy;
        ExpectError<EMathError>([&] { copy(c.DstW, c.DstH, *src, c.SrcX, 0, c.SrcW, c.SrcH, 0, 0, *dst); },
                                c.Error);
        EXPECT_EQ(Pixels(*dst), std::vector<uint32_t>(100, kMark));
    }
}

TEST(StretchCopy, NothingLeftAfterClippingTouchesNothing) {
    auto src = MakeBitmap(10, 10);
    FillWith(*src, 0);
    for (const Variant& v : kStretches) {
        SCOPED_TRACE(v.Name);
        auto dst = MakeBitmap(10, 10);
        FillWith(*dst, kMark);
        v.Fn(10, 10, *src, 0, 0, 10, 10, 10, 0, *dst);    // right of the destination
        v.Fn(10, 10, *src, 0, 0, 10, 10, -10, 0, *dst);   // left of it
        v.Fn(10, 10, *src, -0.5, 0, 10, 10, 0, 0, *dst);  // source start before the source
        v.Fn(10, 10, *src, 0, 0, 10, 10, 0, 10, *dst);    // below
        EXPECT_EQ(Pixels(*dst), std::vector<uint32_t>(100, kMark));
    }
}

TEST(StretchCopyMMX, DestinationWiderThan32768Pixels) {
    // DstWidth * 65535 no longer fits 32 bits. The passes must cover exactly the
    // destination columns, and the split must stay where it belongs: the first column of
    // pass 2 is sampled where the last one of pass 1 was.
    constexpr int32_t kW = 40000;
    auto src = MakeBitmap(kW, 3);
    std::mt19937 rng(7);
    FillRandom(*src, rng);
    auto dst = MakeBitmap(kW + 10, 1);
    FillWith(*dst, kMark);
    StretchCopyMMX(kW, 1, *src, 0, 0, kW, 3, 5, 0, *dst);
    for (int32_t x : {0, 1, 2, 3, 4, kW + 5, kW + 6, kW + 9}) EXPECT_EQ(Pixel(*dst, x, 0), kMark) << x;
    EXPECT_EQ(Pixel(*dst, 5 + kW - 3, 0), Pixel(*dst, 5 + kW - 2, 0));
    auto ref = MakeBitmap(kW + 10, 1);
    FillWith(*ref, kMark);
    imaging_reference::StretchCopyMMX(kW, 1, *src, 0, 0, kW, 3, 5, 0, *ref);
    EXPECT_EQ(Pixels(*dst), Pixels(*ref));
}

TEST(StretchCopyMMX, DestinationTallerThan32768Rows) {
    // invY = 40000 * 65535 / 120000 = 21845 only in 64 bits; then the last row is the one
    // edge row and shows the last source row.
    constexpr int32_t kH = 120000;
    auto src = MakeBitmap(2, kH);
    for (int32_t y = 0; y < kH; ++y) {
        const auto v = uint8_t(y % 251);
        SetPixel(*src, 0, y, Bgrt(v, v, v, v));
        SetPixel(*src, 1, y, Bgrt(v, v, v, v));
    }
    auto dst = MakeBitmap(2, kH / 3);
    FillWith(*dst, kMark);
    StretchCopyMMX(2, kH / 3, *src, 0, 0, 2, kH, 0, 0, *dst);
    const uint32_t last = Filtered((kH - 1) % 251);
    EXPECT_EQ(Pixel(*dst, 0, kH / 3 - 1), Bgrt(uint8_t(last), uint8_t(last), uint8_t(last), uint8_t(last)));
    auto ref = MakeBitmap(2, kH / 3);
    imaging_reference::StretchCopyMMX(2, kH / 3, *src, 0, 0, 2, kH, 0, 0, *ref);
    EXPECT_EQ(Pixels(*dst), Pixels(*ref));
}

TEST(StretchCopyMMX, NarrowDestinationsStayInsideTheRow) {
    // Width 1 and 2: cols1 is 0 and pass 2 would start one step before column 0; the
    // position counts as 0. A right-hand neighbour past the row is the last column.
    struct Case {
        const char* Name;
        int32_t SrcW, DstW;
        uint8_t Col0, Col1;  // source column values (uniform down the rows)
        uint8_t Want0, Want1;
    };
    const Case cases[] = {
        {"1 px from 1 px", 1, 1, 100, 0, Filtered(100), 0},
        {"2 px from 2 px: both show column 0", 2, 2, 200, 40, Filtered(200), Filtered(200)},
        {"1 px from 2 px", 2, 1, 200, 40, Filtered(200), 0},
    };
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ImagingSimdLevelName(level) << ": " << c.Name);
            auto src = MakeBitmap(c.SrcW, 6);
            for (int32_t y = 0; y < 6; ++y) {
                SetPixel(*src, 0, y, Bgrt(c.Col0, c.Col0, c.Col0, c.Col0));
                if (c.SrcW > 1) SetPixel(*src, 1, y, Bgrt(c.Col1, c.Col1, c.Col1, c.Col1));
            }
            auto dst = MakeBitmap(c.DstW, 2);
            StretchCopyMMX(c.DstW, 2, *src, 0, 0, c.SrcW, 6, 0, 0, *dst);
            for (int32_t r = 0; r < 2; ++r) {
                EXPECT_EQ(Pixel(*dst, 0, r), Bgrt(c.Want0, c.Want0, c.Want0, c.Want0)) << r;
                if (c.DstW > 1) {
                    EXPECT_EQ(Pixel(*dst, 1, r), Bgrt(c.Want1, c.Want1, c.Want1, c.Want1)) << r;
                }
            }
        }
    }
}

TEST(StretchCopyMMX, OneRowSourceAtTheTopAsksForTheRowAbove) {
    auto src = MakeBitmap(4, 1);
    FillWith(*src, 0);
    auto dst = MakeBitmap(4, 2);
    FillWith(*dst, kMark);
    EXPECT_THROW(StretchCopyMMX(4, 2, *src, 0, 0, 4, 1, 0, 0, *dst), EInvalidOperation);
}
