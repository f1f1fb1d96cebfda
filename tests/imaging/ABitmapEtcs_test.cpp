// Tests of DrawTextAA: the reduction of the double-size rendering on prepared samples, and
// the whole routine on the pinned fonts.
#include "imaging/ABitmapEtcs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ImagingTestUtil.h"
#include "support/TestSupport.h"

using namespace imagingtest;

namespace {

// Four different bytes, so a stray write, or one that touches a single channel, shows up in a
// comparison.
constexpr uint32_t kBackground = Bgrt(1, 2, 3, 4);

// A pf32bit rendering of W x H whose blue bytes are all Value.
std::unique_ptr<TBitmap> Rendering(int32_t W, int32_t H, uint8_t Value) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf32bit);
    b->SetSize(W, H);
    // Green and red are 255 whatever Value is, so a reduction that sampled one of them instead of
    // blue would find no ink in an inked rendering.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) SetPixel(*b, x, y, Bgrt(Value, 255, 255, 0));
    return b;
}

// Blue is the first of the four bytes of a pixel, so this is right only for a pf32bit bitmap.
void SetBlue(TBitmap& B, int32_t X, int32_t Y, uint8_t V) { B.ScanLine(Y)[4 * X] = V; }

// The double-size measure of Text in Font, as DrawTextAA makes it.
TSize DoubleExtent(const TFont& Font, const std::string& Text) {
    TBitmap b;
    b.Canvas().SetFont(Font);
    // Doubling must follow SetFont, which would otherwise overwrite the doubled size with the
    // font's own.
    b.Canvas().Font().SetSize(Font.Size() * 2);
    return b.Canvas().TextExtent(Text);
}

TSize SingleExtent(const TFont& Font, const std::string& Text) {
    TBitmap b;
    b.Canvas().SetFont(Font);
    return b.Canvas().TextExtent(Text);
}

TFont PinnedFont(int32_t Size, TColor Color) {
    TFont f;
    f.Name = "SOLVINA_Regular";
    f.SetSize(Size);
    f.Color = Color;
    return f;
}

}  // namespace

TEST(ReduceDoubledText, BlockValues) {
    struct Case {
        const char* Name;
        uint8_t Upper0, Upper1, Lower0, Lower1;
        bool Written;
        uint8_t T;
    };
    const Case cases[] = {
        {"half ink", 0, 0, 255, 255, true, 127},           {"a trace of ink", 254, 255, 255, 255, true, 254},
        {"no ink", 255, 255, 255, 255, false, 0},          {"full ink", 0, 0, 0, 0, true, 0},
        {"one black sample", 255, 0, 255, 255, true, 191},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Block (0, 0) samples rows 1 and 2, columns 0 and 1. Row 0, row 3 and columns 2, 3
        // are full of ink and must play no part.
        auto r = Rendering(4, 4, 0);
        SetBlue(*r, 0, 1, c.Upper0);
        SetBlue(*r, 1, 1, c.Upper1);
        SetBlue(*r, 0, 2, c.Lower0);
        SetBlue(*r, 1, 2, c.Lower1);
        auto target = MakeBitmap(3, 3);
        FillWith(*target, kBackground);
        ReduceDoubledText(*target, 1, 1, *r, 1, 1, 0x00332211);  // red 0x11, green 0x22, blue 0x33
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                const bool block = x == 1 && y == 1;
                const uint32_t want = block && c.Written ? Bgrt(0x33, 0x22, 0x11, c.T) : kBackground;
                EXPECT_EQ(Pixel(*target, x, y), want) << "x=" << x << " y=" << y;
            }
    }
}

TEST(ReduceDoubledText, ColourSamplesKeepTheirColours) {
    // Samples of a colour glyph are marked by their fourth byte (its coverage) and hold the
    // glyph's colour drawn over white; the block takes their mean colour, not the text colour.
    struct Sample {
        uint8_t B, G, R, Coverage;
    };
    struct Case {
        const char* Name;
        Sample Samples[4];  // upper left, upper right, lower left, lower right
        uint32_t Want;
    };
    const Sample orange{0, 128, 255, 255};
    const Sample halfBlue{254, 127, 127, 128};  // blue 254 at half coverage, over white
    const Sample white{255, 255, 255, 0};
    const Sample black{0, 0, 0, 0};  // the text's own ink
    const Case cases[] = {
        {"all colour", {orange, orange, orange, orange}, Bgrt(0, 128, 255, 0)},
        {"half covered", {orange, orange, white, white}, Bgrt(0, 128, 255, 127)},
        {"half coverage", {halfBlue, halfBlue, halfBlue, halfBlue}, Bgrt(253, 0, 0, 127)},
        {"colour beside text ink", {orange, orange, black, black}, Bgrt(0x1A, 0x51, 0x88, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Rendering(2, 3, 255);
        for (int k = 0; k < 4; ++k) {
            const Sample& s = c.Samples[k];
            SetPixel(*r, k % 2, 1 + k / 2, Bgrt(s.B, s.G, s.R, s.Coverage));
        }
        auto target = MakeBitmap(1, 1);
        FillWith(*target, kBackground);
        ReduceDoubledText(*target, 0, 0, *r, 1, 1, 0x00332211);  // red 0x11, green 0x22, blue 0x33
        EXPECT_EQ(Pixel(*target, 0, 0), c.Want) << std::hex << Pixel(*target, 0, 0);
    }
}

TEST(ReduceDoubledText, RedTextGivesZeroZeroTwoFiftyFive) {
    auto r = Rendering(4, 4, 0);
    // Block 1 samples columns 2 and 3 of rows 1 and 2. One sample of 255 and three of 0 give 255 /
    // 4 = 63; block 0 is all ink and gives 0.
    SetBlue(*r, 2, 1, 255);  // block 1: one white sample
    auto target = MakeBitmap(2, 1);
    FillWith(*target, kBackground);
    ReduceDoubledText(*target, 0, 0, *r, 2, 1, ColorToRGB(clRed));
    EXPECT_EQ(Pixel(*target, 0, 0), Bgrt(0, 0, 255, 0));
    EXPECT_EQ(Pixel(*target, 1, 0), Bgrt(0, 0, 255, 63));
}

TEST(ReduceDoubledText, FortyOneByTwentySevenGivesTwentyByThirteen) {
    // cx = 41, cy = 27: hw = 20, hh = 13 on a 42 x 28 rendering. Temporary columns 40, 41
    // and rows 0, 27 are never sampled.
    auto edgesOnly = Rendering(42, 28, 255);
    // Block column 19 samples columns 38 and 39, and block row 12 samples rows 25 and 26. Ink
    // beyond those, or in row 0, must leave the whole target at the background.
    for (int32_t y = 0; y < 28; ++y) {
        SetBlue(*edgesOnly, 40, y, 0);
        SetBlue(*edgesOnly, 41, y, 0);
    }
    for (int32_t x = 0; x < 42; ++x) {
        SetBlue(*edgesOnly, x, 0, 0);
        SetBlue(*edgesOnly, x, 27, 0);
    }
    auto target = MakeBitmap(30, 20);
    FillWith(*target, kBackground);
    ReduceDoubledText(*target, 2, 3, *edgesOnly, 41 / 2, 27 / 2, clBlack);
    EXPECT_EQ(Pixels(*target), std::vector<uint32_t>(600, kBackground));

    // The counterpart to the first half: with ink everywhere the same call must fill its block,
    // columns 2 to 21 and rows 3 to 15, so the untouched target above was not due to a call that
    // draws nothing.
    auto ink = Rendering(42, 28, 0);
    ReduceDoubledText(*target, 2, 3, *ink, 41 / 2, 27 / 2, clBlack);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            const bool block = x >= 2 && x < 22 && y >= 3 && y < 16;
            EXPECT_EQ(Pixel(*target, x, y), block ? Bgrt(0, 0, 0, 0) : kBackground)
                << "x=" << x << " y=" << y;
        }
}

TEST(ReduceDoubledText, BlocksOutsideTheTargetAreSkipped) {
    struct Case {
        const char* Name;
        int32_t X, Y;
    };
    // A 4 x 4 block over a 3 x 3 target, placed across each edge.
    const Case cases[] = {{"left", -2, 0},  {"top", 0, -2},        {"right", 1, 0},
                          {"bottom", 0, 1}, {"all round", -1, -1}, {"far away", 100, -100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Four blocks each way sample columns 0 to 7 and rows 1 to 8, so a 10 x 10 rendering holds
        // every sample and only the target's edges are tested.
        auto ink = Rendering(10, 10, 0);
        auto target = MakeBitmap(3, 3);
        FillWith(*target, kBackground);
        EXPECT_NO_THROW(ReduceDoubledText(*target, c.X, c.Y, *ink, 4, 4, clBlack));
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                // The part of the block that overlaps the target must still be drawn: at X = -2
                // the block spans columns -2 to 1, so columns 0 and 1 are written and column 2
                // keeps the background.
                const bool block = x >= c.X && x < c.X + 4 && y >= c.Y && y < c.Y + 4;
                EXPECT_EQ(Pixel(*target, x, y), block ? Bgrt(0, 0, 0, 0) : kBackground)
                    << "x=" << x << " y=" << y;
            }
    }
}

TEST(ReduceDoubledText, NeedsA32BitRendering) {
    TBitmap r;
    // The sampling steps four bytes per pixel, which does not fit rows of three-byte pixels, so
    // this format must be refused with an error.
    r.SetPixelFormat(pf24bit);
    r.SetSize(4, 4);
    auto target = MakeBitmap(2, 2);
    EXPECT_THROW(ReduceDoubledText(*target, 0, 0, r, 1, 1, clBlack), EInvalidGraphic);
}

// DrawTextAA measures and draws with real fonts, so the fonts are pinned before each test to make
// the results independent of the machine's own.
class DrawTextAAFont : public testing::Test {
protected:
    void SetUp() override { testsupport::UsePinnedFonts(); }
};

TEST_F(DrawTextAAFont, BlockMatchesTheDoubleSizeMeasure) {
    const TFont font = PinnedFont(24, clRed);
    const std::string text = "Hello, World";
    const TSize d = DoubleExtent(font, text);
    const int32_t hw = d.cx / 2, hh = d.cy / 2;
    ASSERT_GT(hw, 10);
    // The block starts at (7, 5), so 13 columns and 15 rows stay free to its right and below,
    // where ink that overruns it would be seen.
    auto target = MakeBitmap(hw + 20, hh + 20);
    FillWith(*target, 0xFFFFFFFFu);
    DrawTextAA(*target, 7, 5, font, text);
    // The bounds start inverted, so the first inked pixel sets all four, and right stays -1 when
    // nothing was drawn.
    int32_t left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
    for (int32_t y = 0; y < target->Height(); ++y)
        for (int32_t x = 0; x < target->Width(); ++x) {
            const uint32_t p = Pixel(*target, x, y);
            // An untouched pixel still has the fill value. Red text cannot produce that value,
            // since its blue and green bytes are 0.
            if (p == 0xFFFFFFFFu) continue;
            // The mask drops the transparency in the top byte, which varies with the amount of
            // ink, and leaves the color, which must be the same in all inked pixels.
            ASSERT_EQ(p & 0x00FFFFFFu, 0x00FF0000u) << "red is bytes 0, 0, 255";
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0) << "no ink at all";
    // Ink only inside the hw x hh block at (7, 5), and spread over most of it.
    EXPECT_GE(left, 7);
    EXPECT_GE(top, 5);
    EXPECT_LT(right, 7 + hw);
    EXPECT_LT(bottom, 5 + hh);
    EXPECT_GT(right - left, hw * 3 / 4);
    EXPECT_GT(bottom - top, hh / 3);
}

TEST_F(DrawTextAAFont, DrawingTwiceEqualsDrawingOnce) {
    const TFont font = PinnedFont(20, clBlack);
    auto once = MakeBitmap(300, 40);
    // The fixed seed makes the run repeatable. A varied background matters here: if drawing
    // blended with what lies beneath, a second pass would change the edge pixels again.
    std::mt19937 rng(3);
    FillRandom(*once, rng);
    auto twice = Copy(*once);
    DrawTextAA(*once, 4, 2, font, "Twice");
    DrawTextAA(*twice, 4, 2, font, "Twice");
    DrawTextAA(*twice, 4, 2, font, "Twice");
    EXPECT_EQ(Pixels(*once), Pixels(*twice));
}

TEST_F(DrawTextAAFont, EmptyTextWritesNothing) {
    auto target = MakeBitmap(10, 10);
    FillWith(*target, kBackground);
    DrawTextAA(*target, 0, 0, PinnedFont(12, clBlack), "");
    EXPECT_EQ(Pixels(*target), std::vector<uint32_t>(100, kBackground));
}

TEST_F(DrawTextAAFont, CellRowsBelowATargetOfTheSingleHeightAreSkipped) {
    // The composition is as high as the single-size cell H; the double-size cell can be
    // 2H + 2, so the block has a row H. It is skipped; the rows inside are as before.
    int found = 0;
    for (int32_t size : {7, 16, 48}) {
        SCOPED_TRACE(size);
        const TFont font = PinnedFont(size, clBlack);
        const std::string text = "Ag作成";
        const TSize single = SingleExtent(font, text);
        const TSize twice = DoubleExtent(font, text);
        // Counts the sizes where the block really is taller than the single-size cell. With H = 20
        // and a double cell of 42, the block has 21 rows and the last one falls below the exact
        // target.
        if (twice.cy / 2 > single.cy) ++found;
        const int32_t w = twice.cx / 2 + 2;
        auto exact = MakeBitmap(w, single.cy);
        // High enough for every row of the block, so this drawing is the unclipped one that the
        // exact target is compared with.
        auto tall = MakeBitmap(w, twice.cy / 2 + 2);
        FillWith(*exact, 0xFFFFFFFFu);
        FillWith(*tall, 0xFFFFFFFFu);
        ASSERT_NO_THROW(DrawTextAA(*exact, 0, 0, font, text));
        DrawTextAA(*tall, 0, 0, font, text);
        for (int32_t y = 0; y < single.cy; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(Pixel(*exact, x, y), Pixel(*tall, x, y)) << "x=" << x << " y=" << y;
    }
    // Without such a size no row would have been skipped, and the comparisons above would pass
    // without testing the clipping.
    EXPECT_GT(found, 0) << "no size gave a double cell taller than twice the single one";
}

// Rows of the rendering that nothing has reached reduce as the colour they would be painted
// with, without being painted: a first colour of blue 255 is no ink and leaves them unreached,
// any other is ink as though the rows had been painted.
TEST(ReduceDoubledText, RowsNothingReachedReduceAsTheirFirstColour) {
    const struct {
        const char* Name;
        TColor First;
        bool NoInk;
    } cases[] = {
        {"white", clWhite, true},
        {"blue 255 alone", TColor(0x00FF0000), true},
        {"red", clRed, false},
        {"blue 254", TColor(0x00FEFFFF), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rows 1 and 2 (the first block row) are left unreached; row 3 holds one ink sample.
        const auto make = [&] {
            auto b = std::make_unique<TBitmap>();
            b->Canvas().Brush().Color = c.First;
            b->SetPixelFormat(pf32bit);
            b->SetSize(8, 8);
            SetBlue(*b, 2, 3, 0);
            return b;
        };
        auto fresh = make();
        auto painted = make();
        for (int32_t y = 0; y < 8; ++y) painted->ScanLine(y);
        TColor first = 0;
        ASSERT_TRUE(fresh->RowUnreached(1, first));
        EXPECT_EQ(first, c.First);
        EXPECT_FALSE(painted->RowUnreached(1, first));

        auto fromFresh = MakeBitmap(4, 3);
        auto fromPainted = MakeBitmap(4, 3);
        FillWith(*fromFresh, kBackground);
        FillWith(*fromPainted, kBackground);
        ReduceDoubledText(*fromFresh, 0, 0, *fresh, 4, 3, clBlack);
        ReduceDoubledText(*fromPainted, 0, 0, *painted, 4, 3, clBlack);
        EXPECT_EQ(Pixels(*fromFresh), Pixels(*fromPainted));
        EXPECT_EQ(Pixel(*fromFresh, 0, 0) == kBackground, c.NoInk);
        EXPECT_EQ(fresh->RowUnreached(1, first) && fresh->RowUnreached(2, first), c.NoInk)
            << "rows of no ink were painted only to be read";
    }
}

// DrawTextAA as it draws a text with colour glyphs: black over white at twice the size on a
// 32-bit bitmap, then ReduceDoubledText.
void DrawTextAAIn32Bits(TABitmap& Bitmap, int32_t X, int32_t Y, const TFont& Font, const std::string& Text) {
    TBitmap doubled;
    TCanvas& canvas = doubled.Canvas();
    canvas.SetFont(Font);
    canvas.Font().SetSize(Font.Size() * 2);
    const TSize extent = canvas.TextExtent(Text);
    doubled.SetPixelFormat(pf32bit);
    doubled.SetSize(2 * (extent.cx / 2) + 2, 2 * (extent.cy / 2) + 2);
    canvas.Brush().Style = bsClear;
    canvas.Font().Color = clBlack;
    canvas.TextOut(0, 0, Text);
    ReduceDoubledText(Bitmap, X, Y, doubled, extent.cx / 2, extent.cy / 2, ColorToRGB(Font.Color));
}

// Text without colour glyphs is rendered one byte a pixel: every pixel must be the one the
// 32-bit rendering gives, over a random picture, clipped at each edge, in several scripts,
// sizes and colours. Text with a colour glyph keeps the 32-bit rendering.
TEST_F(DrawTextAAFont, TheOneBytePerPixelRenderingGivesThe32BitPixels) {
    const struct {
        const char* Name;
        const char* Text;
        int32_t Size;
        TColor Color;
        int32_t X, Y;
        bool Grey;
    } cases[] = {
        {"Latin", "Solvina Text Maker", 48, clBlack, 10, 0, true},
        {"Japanese in colour", "ソルヴィナ風文字列", 30, TColor(0x003366CC), 3, 2, true},
        {"right to left", "\u200Fשנה טובה 2027", 24, clRed, 0, 1, true},
        {"Arabic", "مرحبا بالعالم (2027)", 20, TColor(0x00808000), 5, 0, true},
        {"tiny", "Ag", 5, clBlack, 0, 0, true},
        {"clipped left and top", "Clipped", 36, TColor(0x00FF0000), -17, -9, true},
        {"clipped right and bottom", "Clipped", 36, TColor(0x00FF0000), 60, 20, true},
        {"with a colour glyph", "Party 🎉 2027", 28, clBlack, 4, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFont font = PinnedFont(c.Size, c.Color);
        auto expected = MakeBitmap(260, 60);
        std::mt19937 rng(7);
        FillRandom(*expected, rng);
        auto actual = Copy(*expected);
        const std::vector<uint32_t> before = Pixels(*expected);
        DrawTextAAIn32Bits(*expected, c.X, c.Y, font, c.Text);
        ASSERT_NE(Pixels(*expected), before) << "the text left no ink";
        const int64_t greyBefore = GreyTextDrawings();
        DrawTextAA(*actual, c.X, c.Y, font, c.Text);
        EXPECT_EQ(GreyTextDrawings() - greyBefore, c.Grey ? 1 : 0);
        EXPECT_EQ(Pixels(*actual), Pixels(*expected));
    }
}
