// Tests of the grey plane and of TextOutGrey: rows white until reached, storage kept within
// its bound, and text drawn one byte a pixel exactly as TextOut draws black over white.
#include "platform/GreyPlane.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

namespace {

TEST(GreyPlane, RowsAreWhiteUntilReachedAndAResetForgetsWhatWasDrawn) {
    TGreyPlane plane;
    plane.Reset(5, 3);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_FALSE(plane.Reached(y));
        EXPECT_EQ(std::vector<uint8_t>(plane.ReadRow(y), plane.ReadRow(y) + 5), std::vector<uint8_t>(5, 255));
    }
    std::memset(plane.Row(1), 7, 5);
    EXPECT_TRUE(plane.Reached(1));
    EXPECT_FALSE(plane.Reached(0));
    EXPECT_EQ(plane.ReadRow(1)[4], 7);
    // The same storage at a smaller size: the old bytes must not show through.
    plane.Reset(4, 2);
    EXPECT_FALSE(plane.Reached(1));
    EXPECT_EQ(plane.Row(1)[0], 255);
    EXPECT_EQ(plane.Row(1)[3], 255);
    EXPECT_THROW(plane.Reset(-1, 2), EOutOfResources);
}

TEST(GreyPlane, TrimReleasesOnlyStoragePastTheBound) {
    TGreyPlane plane;
    plane.Reset(100, 100);
    plane.Trim();
    EXPECT_EQ(plane.Width(), 100) << "a small plane is kept whole";
    const auto side = static_cast<int32_t>(4096);  // 16 MiB, past the bound
    static_assert(size_t{4096} * 4096 > kGreyPlaneKeptBytes);
    plane.Reset(side, side);
    plane.Row(side - 1)[side - 1] = 0;
    plane.Trim();
    EXPECT_EQ(plane.Width(), 0);
    EXPECT_EQ(plane.Height(), 0);
    plane.Reset(3, 3);  // usable again
    EXPECT_EQ(plane.Row(2)[2], 255);
}

class TextOutGrey : public testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::UsePinnedFonts(); }
};

// The plane equals the blue bytes of TextOut in black over a white 32-bit bitmap, whose
// green and red equal its blue, for Latin, Japanese, right-to-left and marked text, clipped
// at every edge, at sizes whose glyphs are kept and one whose glyph is too large to keep.
TEST_F(TextOutGrey, EveryByteIsTheBlueOfTextOutInBlackOverWhite) {
    struct Case {
        const char* Name;
        const char* Text;
        int32_t Height;  // font height in pixels (negative: the em)
        int32_t X, Y, W, H;
    } cases[] = {
        {"Latin", "Solvina Text Maker", -40, 3, 2, 480, 60},
        {"Japanese", "ソルヴィナ風文字列", -36, 0, 0, 360, 50},
        {"right to left with digits", "שנה טובה 2027", -30, 2, 1, 260, 45},
        {"Arabic", "مرحبا بالعالم", -30, 1, 0, 260, 45},
        {"marks", "Ünïcödé Çàfé", -28, 0, 0, 220, 40},
        {"clipped left and top", "Clip", -48, -13, -9, 60, 30},
        {"clipped right and bottom", "Clip", -48, 20, 0, 60, 30},
        {"glyph too large to keep", "W", -1400, -300, -200, 900, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFont font;
        font.Name = "SOLVINA_Regular";
        font.Height = c.Height;
        font.Color = clBlack;
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf32bit);
        bitmap.SetSize(c.W, c.H);
        TCanvas& canvas = bitmap.Canvas();
        canvas.SetFont(font);
        canvas.Brush().Style = bsClear;
        canvas.TextOut(c.X, c.Y, c.Text);

        TGreyPlane plane;
        plane.Reset(c.W, c.H);
        canvas.Font().Color = clRed;  // plays no part
        canvas.Brush().Style = bsSolid;
        ASSERT_TRUE(canvas.TextOutGrey(c.X, c.Y, c.Text, plane));
        int64_t ink = 0;
        for (int32_t y = 0; y < c.H; ++y) {
            const uint8_t* row = bitmap.ScanLine(y);
            const uint8_t* grey = plane.ReadRow(y);
            for (int32_t x = 0; x < c.W; ++x) {
                ASSERT_EQ(row[4 * x], row[4 * x + 1]) << x << ", " << y;
                ASSERT_EQ(row[4 * x], row[4 * x + 2]) << x << ", " << y;
                ASSERT_EQ(grey[x], row[4 * x]) << x << ", " << y;
                ink += grey[x] != 255 ? 1 : 0;
            }
        }
        EXPECT_GT(ink, 20) << "the text left ink";
    }
}

TEST_F(TextOutGrey, TextWithAColourGlyphIsRefusedAndNothingIsDrawn) {
    TBitmap bitmap;
    TCanvas& canvas = bitmap.Canvas();
    TFont font;
    font.Name = "SOLVINA_Regular";
    font.Height = -40;
    canvas.SetFont(font);
    TGreyPlane plane;
    plane.Reset(300, 60);
    EXPECT_FALSE(canvas.TextOutGrey(0, 0, "Party 🎉", plane));
    for (int32_t y = 0; y < 60; ++y) EXPECT_FALSE(plane.Reached(y)) << y;
    EXPECT_TRUE(canvas.TextOutGrey(0, 0, "Party", plane));
}

}  // namespace
