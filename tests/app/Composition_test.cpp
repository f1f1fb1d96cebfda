// Tests of the composition: the word split, the rendering font, the geometry of the two
// layers, the size limits, the mask, the picture over white and the PNG save with alpha.
#include "app/Composition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "imaging/ABitmapEtcs.h"
#include "imaging/ABitmapFilters32.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

// ---- the largest allocation made while a probe is armed ------------------------------------
// The sanitizers bring their own allocator, which a replaced operator new would bypass; the
// probe then reports nothing and only the exceptions are checked.

#if defined(__SANITIZE_ADDRESS__)
#define SOLVINA_ALLOCATION_PROBE 0
#else
// The macro decides whether the allocator functions are replaced at all. LargestAllocationProbe
// exists in both builds, so the tests compile unchanged and ask Available before they trust a
// reading.
#define SOLVINA_ALLOCATION_PROBE 1
#endif

namespace {
// True only while a LargestAllocationProbe lives, so that what the test framework and the other
// tests allocate is not counted. Atomic, because an allocation may come from any thread.
std::atomic<bool> gProbeArmed{false};
// The largest single request in bytes since the probe was armed, not a sum: two requests of 600
// bytes leave 600 here.
std::atomic<std::size_t> gLargestAllocation{0};

#if SOLVINA_ALLOCATION_PROBE
// Serves the replaced operator new of the whole program, so it must not allocate through new
// itself. It uses nothing but atomics and malloc.
void* CountedAllocation(std::size_t Bytes) {
    if (gProbeArmed.load(std::memory_order_relaxed)) {
        std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
        // A failed exchange loads the current value into seen, so the loop ends either when this
        // size is stored or when another thread has stored one at least as large. With 500 seen, a
        // request of 800 is stored and one of 300 skips the loop.
        while (Bytes > seen && !gLargestAllocation.compare_exchange_weak(seen, Bytes)) {
        }
    }
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a real pointer for zero bytes too. Hence the one byte.
    if (void* p = std::malloc(Bytes == 0 ? 1 : Bytes)) return p;
    throw std::bad_alloc();
}
#endif

// Arms the counting for its own lifetime. The state is global, so only one probe may live at a
// time: a second would reset the first one's maximum and disarm it on leaving its scope.
class LargestAllocationProbe {
public:
    LargestAllocationProbe() {
        // Reset before arming. The other way round, an allocation made between the two lines would
        // be counted and then wiped.
        gLargestAllocation = 0;
        gProbeArmed = true;
    }
    ~LargestAllocationProbe() { gProbeArmed = false; }
    // False where the allocator is not replaced. Largest() then stays 0 and would pass an upper
    // bound without having measured anything, so the tests check this first.
    static constexpr bool Available = SOLVINA_ALLOCATION_PROBE != 0;
    std::size_t Largest() const { return gLargestAllocation; }
};
}  // namespace

#if SOLVINA_ALLOCATION_PROBE
// Bitmap storage comes zeroed from calloc, which is watched as well.
extern "C" void* __libc_calloc(std::size_t Count, std::size_t Size);
// Defined with C linkage under the library's own name, so that calls to calloc in the program come
// here first. The size watched is the product, as 100 items of 4 bytes are one request of 400.
extern "C" void* calloc(std::size_t Count, std::size_t Size) noexcept {
    if (gProbeArmed.load(std::memory_order_relaxed)) {
        const std::size_t bytes = Count * Size;
        std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
        while (bytes > seen && !gLargestAllocation.compare_exchange_weak(seen, bytes)) {
        }
    }
    // Passed on to glibc's inner entry point, since calling calloc by its name here would call
    // this function again without end.
    return __libc_calloc(Count, Size);
}
// The news and deletes are replaced as one set: the memory comes from malloc, so each form of
// delete, the sized ones included, has to hand it to free.
void* operator new(std::size_t Bytes) { return CountedAllocation(Bytes); }
void* operator new[](std::size_t Bytes) { return CountedAllocation(Bytes); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
#endif

namespace {

using Pixel = std::array<uint8_t, 4>;  // blue, green, red, transparency
// White with transparency 255, the state of a composition's pixel that nothing was drawn on. The
// fourth byte counts transparency and not opacity, so 0 is fully opaque.
constexpr Pixel kBackground{255, 255, 255, 255};

// Reads four bytes per pixel, so it is right for 32-bit bitmaps only; the 8-bit masks are read
// through ScanLine directly. X and Y are not checked here, the callers keep them inside the
// bitmap.
Pixel PixelAt(TBitmap& Bitmap, int32_t X, int32_t Y) {
    const uint8_t* row = Bitmap.ScanLine(Y);
    return {row[4 * X], row[4 * X + 1], row[4 * X + 2], row[4 * X + 3]};
}

// Looks at the columns From up to but not including To, over the full height. An empty range gives
// true, so a test that relies on it should know that its range has some width.
bool ColumnsAreBackground(TABitmap& Bitmap, int32_t From, int32_t To) {
    for (int32_t y = 0; y < Bitmap.Height(); ++y)
        for (int32_t x = From; x < To; ++x)
            if (PixelAt(Bitmap, x, y) != kBackground) return false;
    return true;
}

// The same check for the rows From up to but not including To, over the full width.
bool RowsAreBackground(TABitmap& Bitmap, int32_t From, int32_t To) {
    for (int32_t y = From; y < To; ++y)
        for (int32_t x = 0; x < Bitmap.Width(); ++x)
            if (PixelAt(Bitmap, x, y) != kBackground) return false;
    return true;
}

// Ink is any pixel that is not fully transparent, whatever its colour: a faint edge pixel with
// transparency 254 counts as much as a solid one.
int CountInk(TABitmap& Bitmap) {
    int ink = 0;
    for (int32_t y = 0; y < Bitmap.Height(); ++y)
        for (int32_t x = 0; x < Bitmap.Width(); ++x) ink += PixelAt(Bitmap, x, y)[3] < 255 ? 1 : 0;
    return ink;
}

class CompositionTest : public ::testing::Test {
protected:
    // The pinned fonts make the measures repeatable, and 96 pixels per inch fixes the point sizes
    // used below: 48 pt is 48 * 96 / 72 = 64 pixels.
    static void SetUpTestSuite() {
        testsupport::UsePinnedFonts();
        SetPixelsPerInch(96);
    }
    // The storage limit is shared by all bitmaps, and one test lowers it. Restoring it here works
    // also when an ASSERT leaves that test early, so the next test does not inherit the small
    // limit.
    void TearDown() override { TBitmap::SetStorageLimit(TBitmap::DefaultStorageLimit); }

    // Goes through the same two calls as the program, so Size is a text read by the size box's
    // rules and not a number.
    static TFont Font(const std::string& Size = "48", TColor Color = clBlack) {
        return MakeRenderingFont(MakeMainWindowFont(), Size, Color);
    }
    // The single-size measure the composition is sized from.
    static TSize Measure(const std::string& Text, const TFont& F) {
        // An unsized bitmap is enough, as only its canvas is needed to measure with the font.
        TABitmap probe;
        probe.Canvas().SetFont(F);
        return probe.Canvas().TextExtent(Text);
    }
};

// ---- word split ------------------------------------------------------------------------------

TEST(SplitWordsTest, SplitsAtTheAsciiSpaceOnly) {
    struct Case {
        const char* Text;
        std::vector<std::string> Words;
    };
    // Each space closes a word, even an empty one, but what follows the last space counts only if
    // it is not empty. So "ab " is one word, "ab  " is "ab" and an empty one, and a single space
    // is one empty word.
    const Case cases[] = {
        {"ab cd", {"ab", "cd"}},
        {"ab  cd", {"ab", "", "cd"}},
        {" ab", {"", "ab"}},
        {"ab ", {"ab"}},
        {"ab  ", {"ab", ""}},
        {" ", {""}},
        {"", {}},
        {"ab", {"ab"}},
        {"文字\u3000列 ab", {"文字\u3000列", "ab"}},  // the ideographic space belongs to the word
        {"a\tb c", {"a\tb", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.Text + "\"");
        EXPECT_EQ(SplitWords(c.Text), c.Words);
    }
}

// ---- rendering font --------------------------------------------------------------------------

TEST_F(CompositionTest, RenderingFontReadsTheSizeBoxLikeTheWindow) {
    struct Case {
        const char* SizeText;
        int32_t Height;  // at 96 pixels per inch
    };
    // The height is minus size * 96 / 72, so 12 gives -16 and " 9" gives -12. Texts that are no
    // 32-bit number fall back to 48 and thus -64, as does "$30", which is hexadecimal for 48. The
    // sign of the size is kept: -48 gives +64.
    const Case cases[] = {
        {"48", -64}, {"", -64},    {"abc", -64}, {"2147483648", -64}, {"0", 0},
        {"-48", 64}, {"$30", -64}, {"12", -16},  {" 9", -12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("size text \"") + c.SizeText + "\"");
        EXPECT_EQ(Font(c.SizeText).Height, c.Height);
    }
}

TEST_F(CompositionTest, RenderingFontTakesTheTemplateAndSetsFaceColourAndCharset) {
    TFont templ = MakeMainWindowFont();
    EXPECT_EQ(templ.Name, "SOLVINA_Regular");
    EXPECT_EQ(templ.Height, -12);
    EXPECT_EQ(templ.Charset, SHIFTJIS_CHARSET);
    EXPECT_EQ(templ.Color, clWindowText);

    // A foreign face name and a bold style tell apart what is overwritten from what is carried
    // over: the name must be replaced, the style must survive.
    templ.Name = "Something Else";
    templ.Style = fsBold;
    const TFont font = MakeRenderingFont(templ, "20", clRed);
    EXPECT_EQ(font.Name, "SOLVINA_Regular");
    EXPECT_EQ(font.Style, fsBold);
    EXPECT_EQ(font.Color, clRed);
    EXPECT_EQ(font.Charset, ANSI_CHARSET);
    EXPECT_EQ(font.Size(), 20);
}

// A positive Height asks for the whole character cell and a negative one for the em, so the
// composition, which is one cell high, has a height known beforehand only in the positive case.
TEST_F(CompositionTest, NegativeSizeAsksForACellAndZeroForTwelvePoints) {
    // -48 pt gives Height +64: the whole character cell is 64 pixels.
    EXPECT_EQ(ComposeTextImage("Ab", Font("-48"), false)->Height(), 64);
    // 0 leaves the height to the font system's default of 12 pt.
    EXPECT_EQ(ComposeTextImage("Ab", Font("0"), false)->Height(),
              ComposeTextImage("Ab", Font("12"), false)->Height());
    EXPECT_EQ(ComposeTextImage("Ab", Font("0"), false)->Width(),
              ComposeTextImage("Ab", Font("12"), false)->Width());
}

TEST_F(CompositionTest, SizeWhosePixelHeightLeaves32BitsIsOutOfResources) {
    // MulDiv would give -1, a one-pixel font; the request is refused instead.
    EXPECT_THROW(Font("2000000000"), EOutOfResources);
    // The negative end overflows as well: -2147483648 * 4 / 3 lies far below the 32-bit range.
    EXPECT_THROW(Font("-2147483648"), EOutOfResources);
    // 1610612735 * 4 / 3 is 2147483646.67, rounded to 2147483647, the largest 32-bit value. One
    // point more would give 2147483648 and no longer fit.
    EXPECT_NO_THROW(Font("1610612735"));  // the largest size whose height still fits
}

// ---- geometry --------------------------------------------------------------------------------

TEST_F(CompositionTest, EmptyStringIsTwentyWideCellHighAndUntouched) {
    // The 20 columns are the margins alone, 10 on each side of a text of width 0. The height still
    // comes from the font, since measuring an empty text gives the cell height.
    const TFont font = Font();
    const auto image = ComposeTextImage("", font, false);
    EXPECT_EQ(image->Width(), 20);
    EXPECT_EQ(image->Height(), Measure("", font).cy);
    EXPECT_GT(image->Height(), 0);
    EXPECT_TRUE(ColumnsAreBackground(*image, 0, 20));
    EXPECT_EQ(image->PixelFormat(), pf32bit);
}

TEST_F(CompositionTest, BlankStringsAreSpaceWideAndShowNothing) {
    const TFont font = Font();
    const int32_t space = Measure(" ", font).cx;
    // Without a real space width the widths compared below would be 20 for each text and prove
    // nothing.
    ASSERT_GT(space, 0);
    for (const char* text : {" ", "  ", "   "}) {
        SCOPED_TRACE(std::string("text \"") + text + "\"");
        const auto image = ComposeTextImage(text, font, false);
        // The spaces count in the width though they draw nothing: two of them give 2 * space + 20.
        EXPECT_EQ(image->Width(), static_cast<int32_t>(std::string(text).size()) * space + 20);
        EXPECT_TRUE(ColumnsAreBackground(*image, 0, image->Width()));
    }
}

TEST_F(CompositionTest, EachWordsBandLiesUnderItsOwnPosition) {
    const TFont font = Font();
    const int32_t space = Measure(" ", font).cx;
    const int32_t ab = Measure("ab", font).cx;
    const int32_t cd = Measure("cd", font).cx;
    for (bool mmx : {false, true}) {
        SCOPED_TRACE(mmx ? "MMX" : "portable");
        // The band layer is composed without the upright string over it. Comparing it with the
        // bands of the single words shows each word's place free of the other layer.
        const auto band = ComposeWordBand("ab  cd", font, mmx);
        const auto abAlone = ComposeWordBand("ab", font, mmx);
        const auto cdAlone = ComposeWordBand("cd", font, mmx);
        // Stops here if the width is off, because the loops below read columns worked out from it.
        ASSERT_EQ(band->Width(), Measure("ab  cd", font).cx + 20);
        const int32_t cdLeft = 10 + ab + 2 * space;  // the empty word adds one space width
        for (int32_t y = 0; y < band->Height(); ++y) {
            for (int32_t x = 0; x < ab; ++x)
                ASSERT_EQ(PixelAt(*band, 10 + x, y), PixelAt(*abAlone, 10 + x, y))
                    << "ab at " << x << "," << y;
            // A word composed alone starts at column 10, right after the margin, so column 10 + x
            // there answers to cdLeft + x in the full band.
            for (int32_t x = 0; x < cd; ++x)
                ASSERT_EQ(PixelAt(*band, cdLeft + x, y), PixelAt(*cdAlone, 10 + x, y))
                    << "cd at " << x << "," << y;
        }
        // Together the three ranges cover all that lies outside the two words: left margin, double
        // space and right margin. Ink spilling over a word's measured width would show up here.
        EXPECT_TRUE(ColumnsAreBackground(*band, 0, 10));
        EXPECT_TRUE(ColumnsAreBackground(*band, 10 + ab, cdLeft));
        EXPECT_TRUE(ColumnsAreBackground(*band, cdLeft + cd, band->Width()));
        // Two blank bands would also be equal, so this makes sure that the comparison had
        // something to compare.
        EXPECT_GT(CountInk(*cdAlone), 0);
    }
}

TEST_F(CompositionTest, WordsOfARightToLeftLineLieInReadingOrder) {
    // Each case: the string and its words' order on the line, from the left. Every word reads
    // in one direction, so it looks the same alone; its band must be the band it has alone,
    // moved to its place: 10 plus the widths and spaces of the words left of it.
    struct Case {
        // Order lists indices into the words of SplitWords, from the leftmost place on the line to
        // the rightmost. {2, 1, 0} thus puts the last word in the string at the left edge.
        const char* Text;
        std::vector<size_t> Order;
    } cases[] = {
        {"שלום עולם abc", {2, 1, 0}},        // a Hebrew line: the Latin word at its end, leftmost
        {"abc שלום עולם", {0, 2, 1}},        // a Latin line: the Hebrew words read right to left
        {"مرحبا بالعالم", {1, 0}},           // Arabic
        {"שנת 2027 טובה", {2, 1, 0}},        // a number inside a Hebrew line
        {"abc 123 שלום def", {0, 1, 2, 3}},  // one Hebrew word in a Latin line moves nothing
        {"עם abc def סוף", {3, 1, 2, 0}},    // Latin words inside keep their own order
        {"Hello world", {0, 1}},
    };
    const TFont font = Font();
    const int32_t space = Measure(" ", font).cx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::vector<std::string> words = SplitWords(c.Text);
        ASSERT_EQ(words.size(), c.Order.size());
        std::vector<int32_t> left(words.size());
        int32_t x = 10;
        // Walks the places from left to right but stores by word index. For {0, 2, 1}, word 0 gets
        // 10, word 2 gets 10 + width 0 + space, and word 1 follows after the width of word 2 and
        // another space.
        for (const size_t k : c.Order) {
            left[k] = x;
            x += Measure(words[k], font).cx + space;
        }
        const auto band = ComposeWordBand(c.Text, font, false);
        // x has run one space past the last word, so that space comes off again and the right
        // margin of 10 goes on.
        ASSERT_EQ(band->Width(), x - space + 10);  // the words' measures add up to the line's
        for (size_t k = 0; k < words.size(); ++k) {
            const auto alone = ComposeWordBand(words[k], font, false);
            const int32_t w = Measure(words[k], font).cx;
            // A word without ink would match at any place, and the order would go untested.
            ASSERT_GT(CountInk(*alone), 0);
            for (int32_t y = 0; y < band->Height(); ++y)
                for (int32_t dx = 0; dx < w; ++dx)
                    ASSERT_EQ(PixelAt(*band, left[k] + dx, y), PixelAt(*alone, 10 + dx, y))
                        << words[k] << " at " << dx << "," << y;
        }
    }
}

TEST_F(CompositionTest, EmojiKeepTheirColoursUprightAndInTheBand) {
    // A title with emoji in red: the letters are red, the emoji in the face's colours in both
    // layers, and each emoji's band is its upright picture turned and squashed into the band.
    const TFont font = Font("48", clRed);
    for (const char* text : {"🎉 Happy", "👨‍👩‍👧 🇯🇵 1️⃣"}) {
        SCOPED_TRACE(text);
        const std::vector<std::string> words = SplitWords(text);
        const auto image = ComposeTextImage(text, font, false);
        const auto band = ComposeWordBand(text, font, false);
        const int32_t H = band->Height();
        // Counts pixels in a box, right and bottom excluded, that are more than half opaque and
        // have clear green in them. The text colour is pure red with green 0, so only the emoji's
        // own colours can reach the count.
        const auto colourful = [](TABitmap& B, int32_t Top, int32_t Bottom, int32_t Left, int32_t Right) {
            int count = 0;
            for (int32_t y = Top; y < Bottom; ++y)
                for (int32_t x = Left; x < Right; ++x) {
                    const Pixel p = PixelAt(B, x, y);
                    if (p[3] < 128 && p[1] > 100) ++count;  // green in it: not the red text
                }
            return count;
        };
        const int32_t first = Measure(words[0], font).cx;
        EXPECT_GT(colourful(*image, 0, H, 10, 10 + first), 20);
        // The band layer starts at a third of the height, so the rows above it are left out. It
        // asks for fewer pixels than the upright layer, since the squashed picture has about a
        // third of the rows.
        EXPECT_GT(colourful(*band, H / 3, H, 10, 10 + first), 5);
        if (words.size() > 1 && std::string(words[1]) == "Happy") {
            // The letters keep the text colour exactly where they are fully covered.
            const int32_t left = 10 + first + Measure(" ", font).cx;
            int red = 0;
            // Only the rows above H / 3 are read: the band starts there, so what is found higher
            // up belongs to the upright string alone.
            for (int32_t y = 0; y < H / 3; ++y)
                for (int32_t x = left; x < image->Width(); ++x) {
                    const Pixel p = PixelAt(*image, x, y);
                    // Untouched pixels are white and would fail the colour checks. Edge pixels are
                    // kept in, as they carry the full text colour and differ only in transparency.
                    if (p[3] == 255) continue;
                    EXPECT_EQ(p[0], 0) << x << "," << y;
                    EXPECT_EQ(p[1], 0) << x << "," << y;
                    EXPECT_EQ(p[2], 255) << x << "," << y;
                    ++red;
                }
            EXPECT_GT(red, 0);
        }
        // The band of the first word: the upright word, turned and squashed to the band.
        TABitmap upright, turned;
        // Repeats by hand the steps the band is expected to take. The two rows added to the cell
        // height are part of the picture that is turned, so they also shift where the turned word
        // lies and how far it is squashed.
        const TSize extent = Measure(words[0], font);
        upright.SetSize(TPoint{extent.cx, extent.cy + 2});
        turned.SetSize(TPoint{extent.cx, extent.cy + 2});
        upright.Fill(255, 255, 255, 255);
        turned.Fill(255, 255, 255, 255);
        DrawTextAA(upright, 0, 0, font, words[0]);
        Rotate(upright, turned, 180);
        TABitmap expected;
        expected.SetSize(TPoint{band->Width(), H});
        expected.Fill(255, 255, 255, 255);
        // A word picture of extent.cy + 2 rows shrinks to a third of them with its width kept, and
        // lands at column 10, row H / 3. For a cell of 64 that is 66 rows into 22, from row 21 on.
        StretchCopy(extent.cx, (extent.cy + 2) / 3, turned, 0.0, 0.0, extent.cx, extent.cy + 2.0, 10.0, H / 3,
                    expected);
        // Stops at the end of the first word, because expected holds no other word while band
        // does.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 10; x < 10 + extent.cx; ++x)
                ASSERT_EQ(PixelAt(*band, x, y), PixelAt(expected, x, y)) << x << "," << y;
        // Upright, the picture has its colours near the top; turned, near the band's bottom.
        EXPECT_GT(colourful(turned, 0, turned.Height(), 0, extent.cx), 20);
    }
}

TEST_F(CompositionTest, BandStartsAtAThirdAndIsAThirdOfTheWordHeight) {
    // The divisions by 3 round down, so several sizes are tried to meet different cell heights.
    for (const char* size : {"9", "48", "31"}) {
        SCOPED_TRACE(std::string("size ") + size);
        const TFont font = Font(size);
        const TSize extent = Measure("Hg", font);
        const auto band = ComposeWordBand("Hg", font, false);
        const int32_t top = extent.cy / 3;
        // (cy + 2) / 3 is a third rounded up, while the top is a third rounded down. A cell of 64
        // gives rows 21 to 42, and one of 63 gives rows 21 to 41.
        const int32_t bottom = top + (extent.cy + 2) / 3;
        EXPECT_TRUE(RowsAreBackground(*band, 0, top));
        EXPECT_TRUE(RowsAreBackground(*band, bottom, band->Height()));
        // At least one pixel must be drawn between the two limits, or an empty band would pass the
        // checks above.
        EXPECT_FALSE(RowsAreBackground(*band, top, bottom));
    }
}

TEST_F(CompositionTest, WholeStringIsDrawnLastAtTenZero) {
    const TFont font = Font("40", static_cast<TColor>(0x3366CC));
    const std::string text = "Solvina Text";
    const auto image = ComposeTextImage(text, font, false);
    const auto band = ComposeWordBand(text, font, false);
    TABitmap upright;
    upright.SetSize(TPoint{image->Width(), image->Height()});
    upright.Fill(255, 255, 255, 255);
    // Draws the string in one piece at the same place as the composition does, which gives the
    // upright layer without any band beneath it.
    DrawTextAA(upright, 10, 0, font, text);
    ASSERT_GT(CountInk(upright), 0);
    // Where the upright string has ink it wins; elsewhere the band shows through.
    for (int32_t y = 0; y < image->Height(); ++y)
        for (int32_t x = 0; x < image->Width(); ++x) {
            // A pixel touched by the upright string is taken whole, its transparency included.
            // Even a faint edge pixel is not mixed with the band under it, and a change to
            // blending would fail here.
            const Pixel top = PixelAt(upright, x, y);
            ASSERT_EQ(PixelAt(*image, x, y), top != kBackground ? top : PixelAt(*band, x, y))
                << x << "," << y;
        }
}

TEST_F(CompositionTest, EverySizeFromOneToSixtyComposesLatinAndJapanese) {
    for (const char* text : {"Solvina Text", "ソルヴィナ 文字列"}) {
        for (int size = 1; size <= 60; ++size) {
            SCOPED_TRACE(std::string(text) + " at " + std::to_string(size) + " pt");
            const TFont font = Font(std::to_string(size));
            const TSize extent = Measure(text, font);
            std::unique_ptr<TABitmap> image;
            // Even sizes take the MMX routines and odd ones the portable ones, so both meet small
            // and large words without doubling the run.
            ASSERT_NO_THROW(image = ComposeTextImage(text, font, size % 2 == 0));
            EXPECT_EQ(image->Width(), extent.cx + 20);
            EXPECT_EQ(image->Height(), extent.cy);
            // Below 8 pt only the dimensions are checked, with no demand that such tiny text
            // leaves visible pixels.
            if (size >= 8) {
                EXPECT_GT(CountInk(*image), 0);
            }
        }
    }
}

TEST_F(CompositionTest, JapaneseRendersThroughTheFallbackFace) {
    const TFont font = Font();
    const TSize kana = Measure("ソルヴィナ", font);
    // At 48 pt the em is 64 pixels, so five full-width glyphs take about 320, well over the 192
    // asked for.
    EXPECT_GT(kana.cx, 4 * 48);  // five full-width glyphs, not five empty boxes of zero width
    EXPECT_GT(CountInk(*ComposeTextImage("ソルヴィナ", font, false)), 100);
}

TEST_F(CompositionTest, SpaceLedAndDoubleSpacedStringsCompose) {
    const TFont font = Font();
    // Three of these hold empty words, whose pictures would be zero pixels wide, and "ab " ends in
    // a space that closes its word. Neither routine may raise on them.
    for (const char* text : {" ab", "ab  cd", "ab ", "  "}) {
        SCOPED_TRACE(std::string("text \"") + text + "\"");
        EXPECT_NO_THROW(ComposeTextImage(text, font, true));
        EXPECT_NO_THROW(ComposeTextImage(text, font, false));
    }
}

// ---- limits ----------------------------------------------------------------------------------

TEST_F(CompositionTest, HugeEmIsOutOfResourcesBeforeAnyBitmap) {
    const TFont font = Font("100000");  // an em of 133,333 pixels
    // Armed only after the font is made, so the reading covers the composition attempt alone.
    LargestAllocationProbe probe;
    EXPECT_THROW(ComposeTextImage("A", font, false), EOutOfResources);
    if (probe.Available) {
        // An em square of that size would take about 71 GB at four bytes per pixel. Staying under
        // 1 MiB shows that the refusal came from the measures and not from a failed attempt to get
        // the memory.
        EXPECT_LT(probe.Largest(), std::size_t{1} << 20);
    }
}

TEST_F(CompositionTest, LongStringIsOutOfResourcesBeforeAnyBitmap) {
    const TFont font = Font("24");
    const std::string text(400, 'W');
    const TSize extent = Measure(text, font);
    // Four bytes per pixel, the 20 margin columns included. The arithmetic is in 64 bits from the
    // first factor on, so a long text cannot overflow it.
    const int64_t compositionBytes = (static_cast<int64_t>(extent.cx) + 20) * 4 * extent.cy;
    // The composition alone would fit; the double-size drawing of the string would not.
    TBitmap::SetStorageLimit(compositionBytes * 2);
    // The limit is now twice the composition's bytes. A drawing doubled in both directions has
    // four times the pixels and so passes the limit, while the composition by itself stays within
    // it.
    LargestAllocationProbe probe;
    EXPECT_THROW(ComposeTextImage(text, font, false), EOutOfResources);
    if (probe.Available) {
        // No single request reached even half of the composition's size, so the refusal came
        // before its bitmap was set up.
        EXPECT_LT(static_cast<int64_t>(probe.Largest()), compositionBytes / 2);
    }

    // Now the composition itself is over the limit, not just the larger drawing made on the way.
    TBitmap::SetStorageLimit(compositionBytes / 2);
    EXPECT_THROW(ComposeTextImage(text, font, false), EOutOfResources);

    TBitmap::SetStorageLimit(TBitmap::DefaultStorageLimit);
    // The same text and font succeed under the default limit, which shows that the limit caused
    // the two refusals and not the text.
    EXPECT_NO_THROW(ComposeTextImage(text, font, false));
}

// ---- mask, preview, save ------------------------------------------------------------------

// A small bitmap whose transparency byte varies from pixel to pixel.
void FillPattern(TABitmap& Bitmap, int32_t Width, int32_t Height) {
    // Each channel follows its own formula, so swapped channels, rows or columns show up in a
    // comparison. The casts let larger values wrap: x = 7 gives blue 280 - 256 = 24.
    Bitmap.SetSize(TPoint{Width, Height});
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = Bitmap.ScanLine(y);
        for (int32_t x = 0; x < Width; ++x) {
            row[4 * x] = static_cast<uint8_t>(x * 40);
            row[4 * x + 1] = static_cast<uint8_t>(y * 50);
            row[4 * x + 2] = static_cast<uint8_t>(x * 7 + y * 11);
            row[4 * x + 3] = static_cast<uint8_t>((x * 31 + y * 17) % 256);
        }
    }
}

TEST(AlphaToMaskTest, CopiesTheFourthByteOfEveryPixel) {
    TABitmap source;
    FillPattern(source, 7, 5);
    TBitmap mask;
    // Set by the caller before the call. The test then checks that AlphaToMask sizes the mask to
    // the source and leaves it at one byte per pixel.
    mask.SetPixelFormat(pf8bit);
    AlphaToMask(mask, source);
    ASSERT_EQ(mask.Width(), 7);
    ASSERT_EQ(mask.Height(), 5);
    EXPECT_EQ(mask.PixelFormat(), pf8bit);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(mask.ScanLine(y)[x], PixelAt(source, x, y)[3]) << x << "," << y;
}

TEST(AlphaToMaskTest, ZeroWideSourceGivesAnEmptyMask) {
    TABitmap source;
    // No pixels, but still four rows: the mask has to take over both dimensions, not just end up
    // empty.
    source.SetSize(TPoint{0, 4});
    TBitmap mask;
    mask.SetPixelFormat(pf8bit);
    EXPECT_NO_THROW(AlphaToMask(mask, source));
    EXPECT_EQ(mask.Width(), 0);
    EXPECT_EQ(mask.Height(), 4);
}

TEST(RenderPreviewTest, ShowsTheCompositionOverWhite) {
    TABitmap image;
    image.SetSize(TPoint{3, 1});
    uint8_t* row = image.ScanLine(0);
    const std::array<uint8_t, 12> pixels{10, 100, 200, 0,     // opaque
                                         10, 100, 200, 255,   // fully transparent
                                         0,  0,   0,   128};  // half
    std::copy(pixels.begin(), pixels.end(), row);
    struct Case {
        bool MMX;
        Pixel Opaque, Clear, Half;
    };
    // Portable: target keeps (T + 1)/256; MMX: ((T >> 1) + 1)/128, which lifts dark bytes by one.
    const Case cases[] = {
        {false, {10, 100, 200}, {255, 255, 255}, {128, 128, 128}},
        {true, {11, 101, 200}, {255, 255, 255}, {129, 129, 129}},
    };
    // Worked for the byte 10 at T = 0: the portable way gives 10 + 245 / 256, cut to 10, and the
    // MMX way 10 + 245 / 128, cut to 11. For black at T = 128 white keeps 129 / 256 or 65 / 128 of
    // 255, cut to 128 and 129.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.MMX ? "MMX" : "portable");
        TBitmap picture;
        RenderPreview(image, picture, c.MMX);
        ASSERT_EQ(picture.Width(), 3);
        ASSERT_EQ(picture.Height(), 1);
        EXPECT_EQ(picture.PixelFormat(), pf32bit);
        // Compares blue, green and red only. The fourth byte of the preview has no meaning here,
        // and the table leaves it at 0.
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(PixelAt(picture, 0, 0)[k], c.Opaque[k]) << k;
            EXPECT_EQ(PixelAt(picture, 1, 0)[k], c.Clear[k]) << k;
            EXPECT_EQ(PixelAt(picture, 2, 0)[k], c.Half[k]) << k;
        }
    }
}

// Decodes the file with the test support's decoder rather than the program's own code, so an error
// shared by writing and reading cannot hide. An ASSERT that fails here ends this function only;
// the calling test goes on.
void ExpectFileHoldsImage(const std::string& FileName, TABitmap& Image) {
    testsupport::PngRgba file;
    std::string error;
    ASSERT_TRUE(testsupport::DecodePngRgba(testsupport::ReadFileBytes(FileName), file, error)) << error;
    ASSERT_EQ(file.Width, static_cast<uint32_t>(Image.Width()));
    ASSERT_EQ(file.Height, static_cast<uint32_t>(Image.Height()));
    for (int32_t y = 0; y < Image.Height(); ++y)
        for (int32_t x = 0; x < Image.Width(); ++x) {
            const Pixel p = PixelAt(Image, x, y);
            const uint8_t* q = file.Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            // The file has red first and opacity last, the bitmap blue first and transparency
            // last. So bytes 0 and 2 change places and a transparency of 31 must read back as
            // alpha 224.
            ASSERT_EQ(q[0], p[2]) << "red at " << x << "," << y;
            ASSERT_EQ(q[1], p[1]) << "green at " << x << "," << y;
            ASSERT_EQ(q[2], p[0]) << "blue at " << x << "," << y;
            ASSERT_EQ(q[3], 255 - p[3]) << "alpha at " << x << "," << y;
        }
}

TEST(SavePngTest, SavePngWithAlphaWritesColoursAndAlphaFromTheMask) {
    testsupport::TempDir dir;
    TABitmap image;
    FillPattern(image, 13, 9);
    TBitmap mask;
    mask.SetPixelFormat(pf8bit);
    // The mask is built by hand here, which tests SavePngWithAlpha apart from SaveComposition.
    AlphaToMask(mask, image);
    SavePngWithAlpha(dir.File("pattern.png"), image, mask);
    ExpectFileHoldsImage(dir.File("pattern.png"), image);
}

TEST_F(CompositionTest, SavedCompositionReadsBackThroughLibPng) {
    testsupport::TempDir dir;
    // The colour's three parts differ (red C0, green 40, blue 20), so a wrong channel order in the
    // file would not go unseen.
    const auto image = ComposeTextImage("Hi ソ", Font("30", static_cast<TColor>(0x2040C0)), true);
    SaveComposition(dir.File("text.png"), *image);
    ExpectFileHoldsImage(dir.File("text.png"), *image);
    // Saving again replaces the file.
    const auto other = ComposeTextImage("x", Font("12"), false);
    SaveComposition(dir.File("text.png"), *other);
    ExpectFileHoldsImage(dir.File("text.png"), *other);
}

// The chunks of a PNG file in order, each as its type and data bytes, tIME left out.
std::vector<std::string> ChunksButTime(const std::vector<uint8_t>& Png) {
    std::vector<std::string> chunks;
    // Skips the eight bytes of the PNG signature; the first chunk follows them directly.
    size_t at = 8;
    while (at + 12 <= Png.size()) {
        // Chunk lengths are stored with the high byte first and count the data only, not the type
        // or the checksum.
        const size_t length =
            (size_t{Png[at]} << 24) | (size_t{Png[at + 1]} << 16) | (size_t{Png[at + 2]} << 8) | Png[at + 3];
        // A chunk whose stated length runs past the end of the data ends the walk, so a cut file
        // is not read beyond its end.
        if (at + 12 + length > Png.size()) break;
        // Takes the four type bytes and the data and leaves out length and checksum. An IHDR with
        // 13 data bytes becomes a string of 17.
        std::string chunk(Png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          Png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        if (chunk.compare(0, 4, "tIME") != 0) chunks.push_back(std::move(chunk));
        // Twelve is the fixed part of a chunk: length, type and checksum of four bytes each. From
        // offset 8 the IHDR leads on to 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return chunks;
}

TEST_F(CompositionTest, CompositionPngBytesAreTheFileSaveChunks) {
    testsupport::TempDir dir;
    const auto image = ComposeTextImage("ab ソ", Font("20", static_cast<TColor>(0x2040C0)), true);
    SaveComposition(dir.File("file.png"), *image);
    const std::vector<uint8_t> streamed = CompositionPngBytes(*image);
    const std::vector<uint8_t> saved = testsupport::ReadFileBytes(dir.File("file.png"));
    // The sizes must agree even if the clock moved on between the two encodings, because a tIME
    // chunk has a fixed length and only its content changes.
    ASSERT_EQ(streamed.size(), saved.size());
    ASSERT_TRUE(std::equal(saved.begin(), saved.begin() + 8, streamed.begin()));
    const auto chunks = ChunksButTime(streamed);
    EXPECT_GE(chunks.size(), 3u);  // IHDR, IDAT, IEND at least
    EXPECT_EQ(chunks, ChunksButTime(saved));
}

TEST(SavePngTest, MissingFolderRaisesAndWritesNothing) {
    testsupport::TempDir dir;
    TABitmap image;
    FillPattern(image, 4, 4);
    EXPECT_THROW(SaveComposition(dir.File("no/such/folder.png"), image), EStreamError);
    // The folder is listed to show that neither a partial file nor the missing folders were
    // created on the way to the error.
    EXPECT_TRUE(testsupport::ListDir(dir.Path()).empty());
}

// ---- the routine choice ----------------------------------------------------------------------

TEST(UseMMXTest, IsOffUntilStartUpSetsIt) { EXPECT_FALSE(UseMMX); }

TEST_F(CompositionTest, MMXFlagPicksTheBilinearCopyOfTheTurnedWord) {
    const TFont font = Font("36");
    const std::string word = "Qy";
    const TSize extent = Measure(word, font);
    // Builds the turned word once, outside the loop, since the flag is expected to matter only for
    // the copy that squashes it into the band.
    TABitmap upright, turned;
    upright.SetSize(TPoint{extent.cx, extent.cy + 2});
    turned.SetSize(TPoint{extent.cx, extent.cy + 2});
    upright.Fill(255, 255, 255, 255);
    turned.Fill(255, 255, 255, 255);
    DrawTextAA(upright, 0, 0, font, word);
    Rotate(upright, turned, 180);
    for (bool mmx : {false, true}) {
        SCOPED_TRACE(mmx ? "MMX" : "portable");
        TABitmap expected;
        expected.SetSize(TPoint{extent.cx + 20, extent.cy});
        expected.Fill(255, 255, 255, 255);
        // The third is taken in whole numbers before it becomes a double, so a cell of 64 gives
        // 21.0 and not 21.33. A fractional top would shift the copy against the band.
        const double w = extent.cx, h = extent.cy + 2, top = extent.cy / 3;
        if (mmx)
            StretchCopyMMX(extent.cx, (extent.cy + 2) / 3, turned, 0, 0, w, h, 10, top, expected);
        else
            StretchCopy(extent.cx, (extent.cy + 2) / 3, turned, 0, 0, w, h, 10, top, expected);
        const auto band = ComposeWordBand(word, font, mmx);
        ASSERT_EQ(band->Width(), expected.Width());
        for (int32_t y = 0; y < band->Height(); ++y)
            for (int32_t x = 0; x < band->Width(); ++x)
                ASSERT_EQ(PixelAt(*band, x, y), PixelAt(expected, x, y)) << x << "," << y;
    }
    // The two copies differ, so the comparison above tells them apart.
    const auto mmxBand = ComposeWordBand(word, font, true);
    // Both bands come from the same word and font, so a difference can only stem from the flag.
    // One differing pixel is enough and ends both loops.
    const auto portableBand = ComposeWordBand(word, font, false);
    bool differ = false;
    for (int32_t y = 0; y < mmxBand->Height() && !differ; ++y)
        for (int32_t x = 0; x < mmxBand->Width() && !differ; ++x)
            differ = PixelAt(*mmxBand, x, y) != PixelAt(*portableBand, x, y);
    EXPECT_TRUE(differ);
}

}  // namespace
