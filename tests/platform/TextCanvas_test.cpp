// Tests of the canvas's text: the em and cell rules, measures that add up, drawing that
// agrees with measuring, the fallback face for Japanese, the colour blend, the brush
// styles, clipping at every edge, the limits and drawing from several threads at once.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Graphics.h"
#include "support/TestSupport.h"

namespace {

constexpr uint8_t kFourth = 0x5A;  // the 4th byte every test bitmap starts with

// The cell of a font file as the tables say: OS/2 win ascent and descent (hhea when
// there is no OS/2 table), each scaled to the em and rounded up.
struct Cell {
    int64_t Ascent = 0;
    int64_t Descent = 0;
    int64_t Height() const { return Ascent + Descent; }
};

struct FileMetrics {
    int64_t UnitsPerEm = 0;
    int64_t Ascent = 0;
    int64_t Descent = 0;
    Cell At(int64_t Em) const {
        return Cell{(Ascent * Em + UnitsPerEm - 1) / UnitsPerEm,
                    (Descent * Em + UnitsPerEm - 1) / UnitsPerEm};
    }
};

FileMetrics ReadFileMetrics(const std::string& File) {
    FileMetrics m;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) return m;
    if (FT_New_Face(library, File.c_str(), 0, &face) == 0) {
        m.UnitsPerEm = face->units_per_EM;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF) {
            m.Ascent = os2->usWinAscent;
            m.Descent = os2->usWinDescent;
        } else {
            m.Ascent = face->ascender;
            m.Descent = -face->descender;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return m;
}

const FileMetrics& LatinMetrics() {
    static const FileMetrics m = ReadFileMetrics(testsupport::PinnedLatinFontFile());
    return m;
}

// A 32-bit bitmap of one colour whose 4th bytes are kFourth.
std::unique_ptr<TBitmap> MakeBitmap(int32_t Width, int32_t Height, uint8_t B = 255, uint8_t G = 255,
                                    uint8_t R = 255) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(Width, Height);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int32_t x = 0; x < Width; ++x) {
            row[4 * x] = B;
            row[4 * x + 1] = G;
            row[4 * x + 2] = R;
            row[4 * x + 3] = kFourth;
        }
    }
    return bitmap;
}

// Every pixel, row by row from the top.
std::vector<uint8_t> Pixels(TBitmap& Bitmap) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);
        out.insert(out.end(), row, row + 4 * int64_t{Bitmap.Width()});
    }
    return out;
}

// The part of Bitmap at [Left, Left + Width) x [Top, Top + Height).
std::vector<uint8_t> Crop(TBitmap& Bitmap, int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    std::vector<uint8_t> out;
    for (int32_t y = Top; y < Top + Height; ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);
        out.insert(out.end(), row + 4 * int64_t{Left}, row + 4 * (int64_t{Left} + Width));
    }
    return out;
}

// The box of pixels whose blue byte is below 255 (ink of dark text on white).
struct InkBox {
    int32_t Left = std::numeric_limits<int32_t>::max();
    int32_t Top = std::numeric_limits<int32_t>::max();
    int32_t Right = std::numeric_limits<int32_t>::min();  // exclusive
    int32_t Bottom = std::numeric_limits<int32_t>::min();
    int64_t Ink = 0;  // the sum of 255 - blue
    bool Empty() const { return Ink == 0; }
};

InkBox FindInk(TBitmap& Bitmap) {
    InkBox box;
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);
        for (int32_t x = 0; x < Bitmap.Width(); ++x) {
            if (row[4 * x] == 255) continue;
            box.Ink += 255 - row[4 * x];
            box.Left = std::min(box.Left, x);
            box.Right = std::max(box.Right, x + 1);
            box.Top = std::min(box.Top, y);
            box.Bottom = std::max(box.Bottom, y + 1);
        }
    }
    return box;
}

class TextCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UsePinnedFonts();
        savedPpi_ = PixelsPerInch();
        SetPixelsPerInch(96);
        ASSERT_GT(LatinMetrics().UnitsPerEm, 0);
    }
    void TearDown() override { SetPixelsPerInch(savedPpi_); }

    // Black text without a background, as the anti-aliasing routine draws it.
    static void PrepareBlack(TCanvas& Canvas, int32_t Height) {
        Canvas.Font().Height = Height;
        Canvas.Font().Color = clBlack;
        Canvas.Brush().Style = bsClear;
    }

    // Text drawn black at (X, Y) on a white bitmap of the given size.
    static std::unique_ptr<TBitmap> Render(const std::string& Text, int32_t Height, int32_t Width,
                                           int32_t BitmapHeight, int32_t X, int32_t Y) {
        auto bitmap = MakeBitmap(Width, BitmapHeight);
        PrepareBlack(bitmap->Canvas(), Height);
        bitmap->Canvas().TextOut(X, Y, Text);
        return bitmap;
    }

private:
    int32_t savedPpi_ = 96;
};

// ---- em and cell ------------------------------------------------------------------------------

TEST_F(TextCanvas, CellFollowsTheEmOfEachHeight) {
    struct Case {
        int32_t Height;
        int32_t Ppi;
        int64_t Em;
    };
    const Case cases[] = {
        {-64, 96, 64},                                      // size 48 at 96 dpi
        {-1, 96, 1},   {-12, 96, 12}, {-65535, 96, 65535},  // the largest em
        {0, 96, 16},                                        // 12 points
        {0, 144, 24},  {0, 72, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.Height) + " ppi " + std::to_string(c.Ppi));
        SetPixelsPerInch(c.Ppi);
        TBitmap bitmap;  // 0 x 0: measuring needs no storage
        bitmap.Canvas().Font().Height = c.Height;
        const Cell cell = LatinMetrics().At(c.Em);
        EXPECT_EQ(bitmap.Canvas().TextExtent(""), (TSize{0, static_cast<int32_t>(cell.Height())}));
        EXPECT_EQ(bitmap.Canvas().TextExtent("Ag").cy, cell.Height());
    }
}

TEST_F(TextCanvas, PositiveHeightIsTheLargestCellThatFits) {
    const FileMetrics& m = LatinMetrics();
    for (int32_t height : {1, 2, 7, 20, 63, 100, 101, 500}) {
        SCOPED_TRACE("height " + std::to_string(height));
        TBitmap bitmap;
        bitmap.Canvas().Font().Height = height;
        const int32_t cy = bitmap.Canvas().TextExtent("x").cy;
        // The largest em whose cell does not exceed the height (at least an em of 1).
        int64_t em = 1;
        while (m.At(em + 1).Height() <= height) ++em;
        EXPECT_EQ(cy, m.At(em).Height());
        if (em > 1) {
            EXPECT_LE(cy, height);
        }
        // The same em asked for directly gives the same width.
        TBitmap direct;
        direct.Canvas().Font().Height = static_cast<int32_t>(-em);
        EXPECT_EQ(bitmap.Canvas().TextExtent("Solvina").cx, direct.Canvas().TextExtent("Solvina").cx);
    }
}

TEST_F(TextCanvas, CellComesFromThePrimaryFaceForAnyText) {
    TBitmap bitmap;
    bitmap.Canvas().Font().Height = -64;
    const int32_t cell = static_cast<int32_t>(LatinMetrics().At(64).Height());
    for (const char* text : {"", " ", "a", "日本語", "ソルヴィナ風文字列メーカー", "mixed 日本 text"})
        EXPECT_EQ(bitmap.Canvas().TextExtent(text).cy, cell) << text;

    // The preview window's face has its own cell.
    const FileMetrics japanese = ReadFileMetrics(testsupport::PinnedJapaneseFontFile());
    bitmap.Canvas().Font().Name = "ＭＳ Ｐゴシック";
    EXPECT_EQ(bitmap.Canvas().TextExtent("a").cy, japanese.At(64).Height());
}

// ---- measures -----------------------------------------------------------------------------

TEST_F(TextCanvas, MeasuresOfPiecesAddUp) {
    struct Case {
        const char* Left;
        const char* Right;
    };
    const Case cases[] = {
        {"a", "b"},           {"Hello", " "}, {"Hello ", "World"}, {"f", "i"},       // no ligature
        {"A", "V"},           {"T", "o"},     {"日本", "語"},      {"abc", "日本"},  // face change
        {"ソルヴィナ", "風"}, {"W", "W"},     {"", "x"},           {"1", "."},
    };
    TBitmap bitmap;
    for (int32_t height : {-12, -64, -128}) {
        bitmap.Canvas().Font().Height = height;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Left) + "|" + c.Right + " at " + std::to_string(height));
            TCanvas& canvas = bitmap.Canvas();
            const TSize whole = canvas.TextExtent(std::string(c.Left) + c.Right);
            EXPECT_EQ(whole.cx, canvas.TextExtent(c.Left).cx + canvas.TextExtent(c.Right).cx);
            EXPECT_EQ(whole.cy, canvas.TextExtent(c.Left).cy);
        }
    }
}

TEST_F(TextCanvas, JapaneseWidthIsTheSumOfItsCharacters) {
    TBitmap bitmap;
    bitmap.Canvas().Font().Height = -64;
    const std::vector<std::string> characters = {"ソ", "ル", "ヴ", "ィ", "ナ", "風", "文", "字", "列"};
    std::string text;
    int32_t sum = 0;
    for (const std::string& c : characters) {
        text += c;
        const int32_t w = bitmap.Canvas().TextExtent(c).cx;
        EXPECT_GT(w, 0) << c;
        sum += w;
    }
    EXPECT_EQ(bitmap.Canvas().TextExtent(text).cx, sum);
}

TEST_F(TextCanvas, InvalidBytesMeasureAsReplacementCharacters) {
    TBitmap bitmap;
    bitmap.Canvas().Font().Height = -40;
    TCanvas& canvas = bitmap.Canvas();
    EXPECT_EQ(canvas
                  .TextExtent("a\xFF"
                              "b")
                  .cx,
              canvas
                  .TextExtent("a\xEF\xBF\xBD"
                              "b")
                  .cx);
    EXPECT_EQ(canvas.TextExtent("\xE6\x97").cx, canvas.TextExtent("\xEF\xBF\xBD").cx);
}

// ---- drawing agrees with measuring --------------------------------------------------------------

TEST_F(TextCanvas, InkStaysWithinTheMeasuredCell) {
    // Comfortaa's and IPA P Gothic's glyphs for these texts have no negative side
    // bearings, so their ink lies within the advance; the cell holds ascent and descent.
    for (const char* text : {"Hello World", "Solvina", "ABCXYZ", "日本語", "ソルヴィナ風", "Text 文字"}) {
        SCOPED_TRACE(text);
        constexpr int32_t X = 7, Y = 5;
        TBitmap measure;
        measure.Canvas().Font().Height = -64;
        const TSize extent = measure.Canvas().TextExtent(text);
        auto bitmap = Render(text, -64, extent.cx + 2 * X, extent.cy + 2 * Y, X, Y);
        const InkBox ink = FindInk(*bitmap);
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.Left, X);
        EXPECT_LE(ink.Right, X + extent.cx);
        EXPECT_GE(ink.Top, Y);
        EXPECT_LE(ink.Bottom, Y + extent.cy);
        // The last glyph reaches close to the end of the measure.
        EXPECT_GT(ink.Right, X + extent.cx - extent.cy / 4);
    }
}

TEST_F(TextCanvas, BaselineSitsAtTheAscent) {
    // A flat-bottomed capital ends on the baseline; light hinting snaps it to a pixel edge.
    for (int32_t em : {20, 64, 128}) {
        SCOPED_TRACE("em " + std::to_string(em));
        const Cell cell = LatinMetrics().At(em);
        auto bitmap = Render("H", -em, 3 * em, static_cast<int32_t>(cell.Height()) + 10, 0, 4);
        const InkBox ink = FindInk(*bitmap);
        ASSERT_FALSE(ink.Empty());
        EXPECT_EQ(ink.Bottom, 4 + cell.Ascent);
    }
}

TEST_F(TextCanvas, TextDrawnInPiecesEqualsTheWhole) {
    struct Case {
        const char* Left;
        const char* Right;
    };
    const Case cases[] = {
        {"Hello", " World"}, {"ソルヴィナ", "風文字列"}, {"abc", "日本語def"}, {"fl", "ow"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Left) + "|" + c.Right);
        TBitmap measure;
        measure.Canvas().Font().Height = -48;
        const int32_t leftWidth = measure.Canvas().TextExtent(c.Left).cx;
        const TSize whole = measure.Canvas().TextExtent(std::string(c.Left) + c.Right);

        auto once = Render(std::string(c.Left) + c.Right, -48, whole.cx + 20, whole.cy, 10, 0);
        auto pieces = MakeBitmap(whole.cx + 20, whole.cy);
        PrepareBlack(pieces->Canvas(), -48);
        pieces->Canvas().TextOut(10, 0, c.Left);
        pieces->Canvas().TextOut(10 + leftWidth, 0, c.Right);
        EXPECT_EQ(Pixels(*once), Pixels(*pieces));
        EXPECT_FALSE(FindInk(*once).Empty());
    }
}

TEST_F(TextCanvas, JapaneseComesFromTheFallbackFace) {
    // Drawn in the display face, a Japanese character is IPA P Gothic's glyph: the same
    // ink as drawn in that face directly with the baselines lined up, and not the box
    // that stands for a character no face has.
    const int32_t em = 64;
    const int64_t latinAscent = LatinMetrics().At(em).Ascent;
    const int64_t japaneseAscent = ReadFileMetrics(testsupport::PinnedJapaneseFontFile()).At(em).Ascent;
    const int32_t top = 10;
    const int32_t width = 3 * em, height = 3 * em;

    for (const char* text : {"日", "語", "ヴ", "風"}) {
        SCOPED_TRACE(text);
        auto display = Render(text, -em, width, height, 0, top);
        auto direct = MakeBitmap(width, height);
        PrepareBlack(direct->Canvas(), -em);
        direct->Canvas().Font().Name = "ＭＳ Ｐゴシック";
        direct->Canvas().TextOut(0, static_cast<int32_t>(top + latinAscent - japaneseAscent), text);
        EXPECT_FALSE(FindInk(*display).Empty());
        EXPECT_EQ(Pixels(*display), Pixels(*direct));
    }
    // A private-use character is in neither face: the display face draws its box.
    auto box = Render("\xEE\x80\x80", -em, width, height, 0, top);
    auto japanese = Render("日", -em, width, height, 0, top);
    EXPECT_NE(Pixels(*box), Pixels(*japanese));
}

// ---- pixels -------------------------------------------------------------------------------------

TEST_F(TextCanvas, BlackOnWhiteLeavesTheCoverageInEveryByte) {
    auto bitmap = Render("Solvina 日本", -40, 320, 80, 3, 2);
    int partial = 0;
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
        const uint8_t* row = bitmap->ScanLine(y);
        for (int32_t x = 0; x < bitmap->Width(); ++x) {
            const uint8_t* p = row + 4 * x;
            ASSERT_EQ(p[1], p[0]) << x << "," << y;
            ASSERT_EQ(p[2], p[0]) << x << "," << y;
            ASSERT_EQ(p[3], kFourth) << x << "," << y;
            if (p[0] > 0 && p[0] < 255) ++partial;
        }
    }
    EXPECT_GT(partial, 100);  // edges are anti-aliased
    EXPECT_GT(FindInk(*bitmap).Ink, 0);
}

TEST_F(TextCanvas, ColourIsBlendedByCoverage) {
    // The coverage a of every pixel is read from a black-on-white rendering; the same
    // text in colour c over the colour old must give old + (c - old) * a / 255, rounded.
    const std::string text = "Ag日";
    const int32_t width = 200, height = 90;
    auto coverage = Render(text, -48, width, height, 4, 3);

    const uint8_t oldB = 30, oldG = 200, oldR = 90;
    const TColor colour = 0x3264C8;  // R 0xC8, G 0x64, B 0x32
    auto coloured = MakeBitmap(width, height, oldB, oldG, oldR);
    coloured->Canvas().Font().Height = -48;
    coloured->Canvas().Font().Color = colour;
    coloured->Canvas().Brush().Style = bsClear;
    coloured->Canvas().TextOut(4, 3, text);

    const auto blend = [](int old, int c, int a) { return (old * 255 + (c - old) * a + 127) / 255; };
    int covered = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* cov = coverage->ScanLine(y);
        const uint8_t* p = coloured->ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const int a = 255 - cov[4 * x];
            if (a > 0) ++covered;
            ASSERT_EQ(p[4 * x], blend(oldB, 0x32, a)) << x << "," << y;
            ASSERT_EQ(p[4 * x + 1], blend(oldG, 0x64, a)) << x << "," << y;
            ASSERT_EQ(p[4 * x + 2], blend(oldR, 0xC8, a)) << x << "," << y;
            ASSERT_EQ(p[4 * x + 3], kFourth) << x << "," << y;
        }
    }
    EXPECT_GT(covered, 0);
}

TEST_F(TextCanvas, SystemColoursResolveBeforeBlending) {
    // clWindowText is black; red on white keeps the red byte at 255.
    auto black = Render("Ab", -30, 80, 60, 0, 0);
    auto text = MakeBitmap(80, 60);
    text->Canvas().Font().Height = -30;
    text->Canvas().Font().Color = clWindowText;
    text->Canvas().Brush().Style = bsClear;
    text->Canvas().TextOut(0, 0, "Ab");
    EXPECT_EQ(Pixels(*text), Pixels(*black));

    auto red = MakeBitmap(80, 60);
    red->Canvas().Font().Height = -30;
    red->Canvas().Font().Color = clRed;
    red->Canvas().Brush().Style = bsClear;
    red->Canvas().TextOut(0, 0, "Ab");
    for (int32_t y = 0; y < 60; ++y) {
        const uint8_t* r = red->ScanLine(y);
        const uint8_t* b = black->ScanLine(y);
        for (int32_t x = 0; x < 80; ++x) {
            ASSERT_EQ(r[4 * x], b[4 * x]);
            ASSERT_EQ(r[4 * x + 1], b[4 * x]);
            ASSERT_EQ(r[4 * x + 2], 255);
        }
    }
}

TEST_F(TextCanvas, SolidBrushFillsTheCellFirstClearBrushOnlyPaintsGlyphs) {
    const std::string text = "Hi 日";
    const int32_t X = 6, Y = 4, width = 160, height = 80;
    TBitmap measure;
    measure.Canvas().Font().Height = -32;
    const TSize extent = measure.Canvas().TextExtent(text);

    // bsClear over a grey background: every pixel without ink keeps its bytes.
    auto clear = MakeBitmap(width, height, 100, 110, 120);
    PrepareBlack(clear->Canvas(), -32);
    clear->Canvas().TextOut(X, Y, text);

    // bsSolid with a brush colour: the cell becomes the brush (4th byte 0), then the
    // glyphs are blended over it; outside the cell nothing changes.
    auto solid = MakeBitmap(width, height, 100, 110, 120);
    TCanvas& canvas = solid->Canvas();
    canvas.Font().Height = -32;
    canvas.Font().Color = clBlack;
    canvas.Brush().Style = bsSolid;
    canvas.Brush().Color = 0x00F0E0D0;  // R D0, G E0, B F0
    canvas.TextOut(X, Y, text);

    auto reference = Render(text, -32, width, height, X, Y);  // black on white: the coverage
    int inkInCell = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* c = clear->ScanLine(y);
        const uint8_t* s = solid->ScanLine(y);
        const uint8_t* r = reference->ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const int a = 255 - r[4 * x];
            const bool inCell = x >= X && x < X + extent.cx && y >= Y && y < Y + extent.cy;
            if (a == 0) {
                ASSERT_EQ(c[4 * x], 100);
                ASSERT_EQ(c[4 * x + 3], kFourth);
            }
            if (!inCell) {
                ASSERT_EQ(a, 0) << x << "," << y;
                ASSERT_EQ(s[4 * x], 100);
                ASSERT_EQ(s[4 * x + 1], 110);
                ASSERT_EQ(s[4 * x + 2], 120);
                ASSERT_EQ(s[4 * x + 3], kFourth);
                continue;
            }
            if (a > 0) ++inkInCell;
            ASSERT_EQ(s[4 * x], (0xF0 * 255 - 0xF0 * a + 127) / 255) << x << "," << y;
            ASSERT_EQ(s[4 * x + 1], (0xE0 * 255 - 0xE0 * a + 127) / 255) << x << "," << y;
            ASSERT_EQ(s[4 * x + 2], (0xD0 * 255 - 0xD0 * a + 127) / 255) << x << "," << y;
            ASSERT_EQ(s[4 * x + 3], 0) << x << "," << y;
        }
    }
    EXPECT_GT(inkInCell, 0);
}

TEST_F(TextCanvas, ClippedDrawingEqualsACropOfAnUnclippedOne) {
    // The small bitmap sits at (M, M) inside a big one; whatever is drawn into the small
    // one must equal the same part of the big one. Writing past a row's end would land
    // in the neighbouring row and show up here.
    const std::string text = "Wide 日本 text";
    const int32_t em = 40;
    const int32_t small = 50;
    TBitmap measure;
    measure.Canvas().Font().Height = -em;
    const TSize extent = measure.Canvas().TextExtent(text);
    const int32_t M = std::max(extent.cx, extent.cy) + 10;

    struct Case {
        const char* Name;
        int32_t X, Y;
    };
    const Case cases[] = {
        {"inside", 2, 1},
        {"left", -extent.cx / 2, 0},
        {"top", 0, -extent.cy / 2},
        {"right", small - 20, 2},
        {"bottom", 3, small - 25},
        {"all edges", -extent.cx / 3, -extent.cy / 3},
        {"just off the left", -extent.cx, 0},
        {"just off the bottom", 0, small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto big = Render(text, -em, small + 2 * M, small + 2 * M, M + c.X, M + c.Y);
        auto part = Render(text, -em, small, small, c.X, c.Y);
        EXPECT_EQ(Pixels(*part), Crop(*big, M, M, small, small));
    }

    // Far away, also where an addition would leave 32 bits: nothing drawn, no fault.
    const int32_t far[][2] = {{std::numeric_limits<int32_t>::max(), 0},
                              {std::numeric_limits<int32_t>::min(), 0},
                              {0, std::numeric_limits<int32_t>::max()},
                              {0, std::numeric_limits<int32_t>::min()},
                              {-100000, -100000}};
    const auto blank = MakeBitmap(small, small);
    for (const auto& xy : far) {
        SCOPED_TRACE(std::to_string(xy[0]) + "," + std::to_string(xy[1]));
        auto part = MakeBitmap(small, small);
        part->Canvas().Font().Height = -em;
        part->Canvas().Brush().Style = bsSolid;  // the cell fill is clipped as well
        part->Canvas().Brush().Color = clBlack;
        part->Canvas().TextOut(xy[0], xy[1], text);
        EXPECT_EQ(Pixels(*part), Pixels(*blank));
    }
}

TEST_F(TextCanvas, WhereThereIsNothingToDrawInto) {
    // No storage: measuring works, drawing does nothing, in any format.
    for (TPixelFormat format : {pf32bit, pf24bit, pf8bit}) {
        TBitmap empty;
        empty.SetPixelFormat(format);
        empty.Canvas().Font().Height = -20;
        EXPECT_GT(empty.Canvas().TextExtent("abc").cx, 0);
        EXPECT_NO_THROW(empty.Canvas().TextOut(0, 0, "abc"));
        EXPECT_TRUE(empty.Empty());
    }
    TBitmap noWidth;  // Width 0, Height above 0: still no storage
    noWidth.SetPixelFormat(pf32bit);
    noWidth.SetHeight(10);
    EXPECT_NO_THROW(noWidth.Canvas().TextOut(0, 0, "abc"));

    // Other formats with storage are not drawn on.
    TBitmap other;
    other.SetPixelFormat(pf24bit);
    other.SetSize(20, 20);
    EXPECT_THROW(other.Canvas().TextOut(0, 0, "abc"), EInvalidOperation);
}

TEST_F(TextCanvas, DrawingSignalsAChange) {
    auto bitmap = MakeBitmap(40, 40);
    int changes = 0;
    bitmap->SetOnChange([&](TObject*) { ++changes; });
    PrepareBlack(bitmap->Canvas(), -20);
    bitmap->Canvas().TextOut(0, 0, "a");
    EXPECT_GE(changes, 1);
}

// ---- limits -------------------------------------------------------------------------------------

TEST_F(TextCanvas, BeyondTheLimitsRaisesOutOfResources) {
    TBitmap bitmap;
    TCanvas& canvas = bitmap.Canvas();
    for (int32_t height :
         {-65536, std::numeric_limits<int32_t>::min(), 1000000, std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(height);
        canvas.Font().Height = height;
        EXPECT_THROW(canvas.TextExtent("a"), EOutOfResources);
        EXPECT_THROW(canvas.TextExtent(""), EOutOfResources);
        EXPECT_THROW(canvas.TextOut(0, 0, "a"), EOutOfResources);
    }
    // The largest em is allowed; a text whose width leaves 31 bits is not.
    canvas.Font().Height = -65535;
    const int32_t w = canvas.TextExtent("W").cx;
    ASSERT_GT(w, 0);
    EXPECT_EQ(canvas.TextExtent("WW").cx, 2 * w);
    const std::string longText(static_cast<size_t>(std::numeric_limits<int32_t>::max() / w + 1), 'W');
    EXPECT_THROW(canvas.TextExtent(longText), EOutOfResources);
    auto target = MakeBitmap(4, 4);
    target->Canvas().Font().Height = -65535;
    EXPECT_THROW(target->Canvas().TextOut(0, 0, longText), EOutOfResources);
}

TEST_F(TextCanvas, GlyphsWiderThanTheRasterStripAreDrawnWhole) {
    // A black square at an em of 25,000 is about 20,000 pixels wide, wider than one pass
    // of the rasteriser. Drawn across a wide bitmap it must equal the same columns drawn
    // into a narrow bitmap, and a glyph far larger than its bitmap is drawn clipped.
    const int32_t em = 25000;
    const std::string square = "\xE2\x96\xA0";  // U+25A0
    const int64_t ascent = ReadFileMetrics(testsupport::PinnedJapaneseFontFile()).At(em).Ascent;
    const int32_t y = static_cast<int32_t>(-(ascent - em * 35 / 100));  // row 0: the square's middle

    const auto draw = [&](int32_t Width, int32_t X) {
        auto bitmap = MakeBitmap(Width, 2);
        PrepareBlack(bitmap->Canvas(), -em);
        bitmap->Canvas().Font().Name = "ＭＳ Ｐゴシック";
        bitmap->Canvas().TextOut(X, y, square);
        return bitmap;
    };
    auto wide = draw(26000, 0);
    const InkBox ink = FindInk(*wide);
    ASSERT_FALSE(ink.Empty());
    ASSERT_GT(ink.Right - ink.Left, 16384);
    for (int32_t left : {ink.Left + 16000, ink.Left + 16384 - 300, ink.Right - 200}) {
        SCOPED_TRACE(left);
        auto narrow = draw(600, -left);
        EXPECT_FALSE(FindInk(*narrow).Empty());
        EXPECT_EQ(Pixels(*narrow), Crop(*wide, left, 0, 600, 2));
    }
}

// ---- threads ------------------------------------------------------------------------------------

TEST_F(TextCanvas, ThreadsDrawTheSamePixelsAsOne) {
    struct Job {
        std::string Text;
        int32_t Height;
    };
    const std::vector<Job> jobs = {
        {"Hello World", -48}, {"ソルヴィナ風文字列メーカー", -30}, {"mixed 日本 text", -96}, {"small", -12}};
    const auto draw = [](const Job& J) {
        TBitmap measure;
        measure.Canvas().Font().Height = J.Height;
        const TSize e = measure.Canvas().TextExtent(J.Text);
        auto bitmap = Render(J.Text, J.Height, e.cx + 4, e.cy, 2, 0);
        return Pixels(*bitmap);
    };
    std::vector<std::vector<uint8_t>> expected;
    for (const Job& j : jobs) expected.push_back(draw(j));

    constexpr int kThreads = 4, kRounds = 10;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t j = static_cast<size_t>(t + r) % jobs.size();
                if (draw(jobs[j]) != expected[j]) ++mismatches[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
