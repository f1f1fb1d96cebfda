// Tests of the colour emoji: which face draws a sequence, that it stays one picture, and that
// the picture is drawn in the face's own colours at the em.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/FontConfig.h"
#include "platform/FontLayout.h"
#include "platform/Graphics.h"
#include "support/TestSupport.h"

namespace {

class ColourGlyph : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::UsePinnedFonts(); }
    static TFont Font(int32_t Height = -64) {
        TFont font;
        font.Name = "SOLVINA_Regular";
        font.Height = Height;
        return font;
    }
    static bool FromEmojiFace(const fontengine::TextLayout& Layout, const fontengine::PlacedGlyph& G) {
        return fontengine::FaceFile(Layout.Faces[G.Face]).ends_with(fontengine::kNotoColorEmoji.File);
    }
};

TEST_F(ColourGlyph, SequencesStayOnePictureOfTheEmojiFace) {
    struct Case {
        const char* Name;
        const char* Text;
        size_t Pictures;
    } cases[] = {
        {"single", "🎉", 1},
        {"skin tone", "👍🏽", 1},
        {"family (joiners)", "👨‍👩‍👧", 1},
        {"flag", "🇯🇵", 1},
        {"two flags", "🇯🇵🇫🇷", 2},
        {"keycap", "1️⃣", 1},
        {"hash keycap", "#️⃣", 1},
        {"heart as emoji", "❤️", 1},
        {"rainbow flag", "🏳️‍🌈", 1},
        {"three", "😀😃😄", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fontengine::TextLayout layout = fontengine::LayOut(Font(), c.Text);
        size_t pictures = 0;
        for (const fontengine::PlacedGlyph& g : layout.Glyphs) {
            EXPECT_NE(g.Glyph, 0u) << "a missing glyph";
            EXPECT_TRUE(FromEmojiFace(layout, g));
            pictures += g.Glyph != 0 ? 1 : 0;
        }
        EXPECT_EQ(pictures, c.Pictures);
        EXPECT_GT(layout.Width, 0);
    }
    // Without the presentation selector a digit is a digit of the display face.
    const fontengine::TextLayout digit = fontengine::LayOut(Font(), "1");
    ASSERT_EQ(digit.Glyphs.size(), 1u);
    EXPECT_FALSE(FromEmojiFace(digit, digit.Glyphs[0]));
}

TEST_F(ColourGlyph, DrawnInTheFacesColoursScaledToTheEm) {
    // Over white with the text colour black: an emoji brings colours of its own, and its
    // picture is about as wide as its advance at every em, small and large.
    for (const int32_t height : {-12, -64, -150}) {
        SCOPED_TRACE(height);
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf32bit);
        TCanvas& canvas = bitmap.Canvas();
        canvas.SetFont(Font(height));
        canvas.Font().Color = clBlack;
        const TSize extent = canvas.TextExtent("😀");
        bitmap.SetSize(extent.cx + 4, extent.cy + 4);
        canvas.Brush().Style = bsClear;
        canvas.TextOut(2, 2, "😀");
        std::set<uint32_t> colours;
        int32_t leftmost = bitmap.Width(), rightmost = -1;
        bool saturated = false;
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
            const uint8_t* row = bitmap.ScanLine(y);
            for (int32_t x = 0; x < bitmap.Width(); ++x) {
                const uint8_t* p = row + 4 * x;
                // Every pixel the picture covers is marked, with a blue below 255, so that the
                // text drawing's skip of blocks without ink never skips one of them.
                if (p[3] > 0) {
                    EXPECT_LT(p[0], 255) << x << "," << y;
                }
                if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
                colours.insert(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
                saturated = saturated || (p[2] > 200 && p[0] < 100);  // the face's yellow
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
        EXPECT_TRUE(saturated);
        EXPECT_GT(colours.size(), 8u);
        const int32_t drawn = rightmost - leftmost + 1;
        EXPECT_GE(drawn, extent.cx * 3 / 4);
        EXPECT_LE(drawn, extent.cx + 2);
    }
}

}  // namespace
