// Tests of the canvas's filling and stretching (text is tested with the fonts).
#include <gtest/gtest.h>

#include <array>

#include "platform/Graphics.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

// The bytes come back in memory order: blue, green, red and a fourth byte. The offset assumes four
// bytes per pixel, so this suits only pf32bit bitmaps and coordinates inside them.
Pixel At(const TBitmap& b, int32_t x, int32_t y) {
    const uint8_t* p = b.ScanLine(y) + int64_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Which pixels of a bitmap are not white, as rows of '#' and '.'.
std::vector<std::string> Mask(const TBitmap& b) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < b.Height(); ++y) {
        std::string row;
        // The fourth byte is compared too, so a white pixel with a nonzero fourth byte shows as
        // '#'.
        for (int32_t x = 0; x < b.Width(); ++x) row += At(b, x, y) == Pixel{0xFF, 0xFF, 0xFF, 0} ? '.' : '#';
        rows.push_back(row);
    }
    return rows;
}

TEST(CanvasTest, FillRectIsHalfOpenAndClipped) {
    struct Case {
        TRect rect;
        std::vector<std::string> mask;
    };
    // Right and Bottom are excluded: Rect(1, 1, 3, 2) paints x 1 and 2 on row 1 alone. In the
    // INT32 case Right - Left does not fit in an int32_t, so the rectangle has to be clipped
    // before such a width is taken.
    const Case cases[] = {
        {Rect(1, 1, 3, 2), {"....", ".##.", "...."}},
        {Rect(-5, -5, 1, 1), {"#...", "....", "...."}},
        {Rect(3, 2, 99, 99), {"....", "....", "...#"}},
        {Rect(2, 1, 2, 3), {"....", "....", "...."}},  // empty
        {Rect(3, 2, 1, 1), {"....", "....", "...."}},  // inverted
        {Rect(4, 0, 9, 3), {"....", "....", "...."}},  // outside
        {Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), {"####", "####", "####"}},
    };
    for (const auto& c : cases) {
        TBitmap b;
        b.SetPixelFormat(pf32bit);
        b.SetSize(4, 3);
        b.Canvas().Brush().Color = 0x0080FF;
        b.Canvas().FillRect(c.rect);
        EXPECT_EQ(Mask(b), c.mask) << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << ","
                                   << c.rect.Bottom;
    }
}

TEST(CanvasTest, FillRectUsesTheBrushAndClearsTheFourthByte) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(2, 1);
    b.ScanLine(0)[3] = 0xAA;
    b.ScanLine(0)[7] = 0xBB;
    int changes = 0;
    b.SetOnChange([&](TObject*) { ++changes; });
    b.Canvas().Brush().Color = clBtnFace;
    b.Canvas().FillRect(Rect(0, 0, 1, 1));
    EXPECT_EQ(At(b, 0, 0), (Pixel{0xF0, 0xF0, 0xF0, 0}));
    EXPECT_EQ(At(b, 1, 0)[3], 0xBB);
    EXPECT_EQ(changes, 1);
    b.Canvas().Brush().Style = bsClear;
    // Setting the colour after the style checks that a new colour does not make a clear brush
    // paint again; black would show on the grey pixel.
    b.Canvas().Brush().Color = clBlack;
    b.Canvas().FillRect(Rect(0, 0, 2, 1));
    EXPECT_EQ(At(b, 0, 0), (Pixel{0xF0, 0xF0, 0xF0, 0}));
}

TEST(CanvasTest, FillRectOnOtherFormatsAndWithoutStorage) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 1);
    b.Canvas().Brush().Color = clRed;
    b.Canvas().FillRect(Rect(1, 0, 2, 1));
    // Pixel 1 takes bytes 3 to 5, and red is stored as 0, 0, 0xFF because blue comes first.
    EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(0), b.ScanLine(0) + 9),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    TBitmap one;
    one.SetPixelFormat(pf1bit);
    one.SetSize(12, 1);
    one.Canvas().Brush().Color = clBlack;
    one.Canvas().FillRect(Rect(2, 0, 11, 1));
    // The leftmost pixel is the highest bit. Clearing pixels 2 to 7 leaves 11000000, or 0xC0;
    // clearing 8 to 10 leaves pixel 11 as 0x10, with the four bits past the width zero.
    EXPECT_EQ(one.ScanLine(0)[0], 0xC0);
    EXPECT_EQ(one.ScanLine(0)[1], 0x10);
    TBitmap empty;
    EXPECT_NO_THROW(empty.Canvas().FillRect(Rect(0, 0, 5, 5)));
}

TEST(CanvasTest, APaletteIndexColourPaintsThatEntry) {
    LOGPALETTE log;
    log.palNumEntries = 2;
    log.palPalEntry = {PALETTEENTRY{0, 0, 0, 0}, PALETTEENTRY{0x10, 0x20, 0x30, 0}};
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetPalette(CreatePalette(log));
    b.SetSize(2, 1);
    // The high byte 0x01 marks a palette index, so this names entry 1 and not a dark red.
    b.Canvas().Brush().Color = 0x01000001;
    b.Canvas().FillRect(Rect(0, 0, 1, 1));
    EXPECT_EQ(At(b, 0, 0), (Pixel{0x30, 0x20, 0x10, 0}));
    b.Canvas().Brush().Color = 0x01000009;  // no such entry
    b.Canvas().FillRect(Rect(1, 0, 2, 1));
    EXPECT_EQ(At(b, 1, 0), (Pixel{0, 0, 0, 0}));
}

TEST(CanvasTest, StretchDrawTakesTheNearestPixel) {
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(2, 2);
    source.Canvas().Brush().Color = clBlack;
    source.Canvas().FillRect(Rect(1, 0, 2, 1));
    source.Canvas().FillRect(Rect(0, 1, 1, 2));
    TBitmap target;
    target.SetPixelFormat(pf32bit);
    target.SetSize(5, 5);
    // The black source pixels (1, 0) and (0, 1) each grow to a 2 by 2 block. Row 4 and column 4
    // lie outside the rectangle and stay white.
    target.Canvas().StretchDraw(Rect(0, 0, 4, 4), &source);
    EXPECT_EQ(Mask(target), (std::vector<std::string>{"..##.", "..##.", "##...", "##...", "....."}));
    // Clipped on the left and at the bottom.
    target.Canvas().Brush().Color = clWhite;
    target.Canvas().FillRect(Rect(0, 0, 5, 5));
    // The scale comes from the whole rectangle, not its visible part: target column 0 lies 2 from
    // the left edge at -2, so it reads source column 2 / 2 = 1, and rows 3 and 4 both read source
    // row 0.
    target.Canvas().StretchDraw(Rect(-2, 3, 2, 7), &source);
    EXPECT_EQ(Mask(target), (std::vector<std::string>{".....", ".....", ".....", "##...", "##..."}));
    target.SetTransparent(true);
    target.Canvas().StretchDraw(Rect(0, 0, 0, 5), &source);  // empty: nothing
    target.Canvas().StretchDraw(Rect(0, 0, 5, 5), nullptr);
    EXPECT_EQ(Mask(target)[0], ".....");
}

TEST(CanvasTest, StretchDrawOfItsOwnBitmapReadsACopy) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(4, 1);
    b.Canvas().Brush().Color = clBlack;
    b.Canvas().FillRect(Rect(0, 0, 1, 1));
    // Twice as wide: drawing from the live rows would read pixels it has just written.
    b.Draw(b.Canvas(), Rect(0, 0, 8, 1));
    // Target x reads source x / 2, giving 0, 0, 1, 1. With live rows, pixel 1 would be black
    // before x 2 reads it, and the result would be "####".
    EXPECT_EQ(Mask(b), (std::vector<std::string>{"##.."}));
}

}  // namespace
