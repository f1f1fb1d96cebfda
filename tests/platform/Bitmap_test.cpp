// Tests of TBitmap: rows reached by index, sizing and re-creation, the pixel formats and
// their conversions, the storage limit, palettes, copies and change events.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Graphics.h"
#include "support/ExpectError.h"

using testsupport::ExpectError;

namespace {

using Pixel = std::array<uint8_t, 4>;  // B, G, R, 4th

// Works only on a pf32bit bitmap with x inside the row, since the byte offset is taken without a
// check; a wrong y is caught by ScanLine, which throws. The offset is widened to 64 bits before
// the multiplication so that a large x cannot overflow it.
Pixel Pixel32(const TBitmap& b, int32_t x, int32_t y) {
    const uint8_t* p = b.ScanLine(y) + int64_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Entries are written red, green, blue, flags, the reverse of the blue-first order of Pixel. An
// entry {10, 20, 30, 0} therefore reads back from a 32-bit row as {30, 20, 10, 0}.
HPALETTE MakePalette(std::initializer_list<PALETTEENTRY> entries) {
    LOGPALETTE log;
    log.palNumEntries = static_cast<uint16_t>(entries.size());
    log.palPalEntry = entries;
    return CreatePalette(log);
}

// Counts OnChange calls.
struct ChangeCounter {
    int count = 0;
    void Attach(TBitmap& b) {
        b.SetOnChange([this](TObject*) { ++count; });
    }
};

// Restores the storage limit a test lowers.
class StorageLimitTest : public testing::Test {
protected:
    // The limit is static, so a lowered value would carry over into the tests that run later in
    // the process. gtest calls TearDown even when an ASSERT has ended the test early, which a
    // reset at the end of the test body would miss.
    void TearDown() override { TBitmap::SetStorageLimit(TBitmap::DefaultStorageLimit); }
};

TEST(BitmapTest, NewBitmapIsEmpty) {
    TBitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PixelFormat(), pfDevice);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Palette(), nullptr);
    EXPECT_FALSE(b.HasCanvas());
    EXPECT_FALSE(b.Transparent());
    EXPECT_EQ(b.HandleType(), bhDIB);
    EXPECT_EQ(b.RowStride(), 0);
}

// The count is the storage a pixel takes, not its colour depth: pf15bit fills 16 bits, pfDevice is
// stored as 24, and pfCustom answers 0 because it has no layout to measure.
TEST(BitmapTest, StoredBitsPerPixel) {
    const std::pair<TPixelFormat, int32_t> cases[] = {{pfDevice, 24}, {pf1bit, 1},   {pf4bit, 4},
                                                      {pf8bit, 8},    {pf15bit, 16}, {pf16bit, 16},
                                                      {pf24bit, 24},  {pf32bit, 32}, {pfCustom, 0}};
    for (const auto& [format, bits] : cases) EXPECT_EQ(StoredBitsPerPixel(format), bits) << format;
}

// Pixel bits are first rounded up to whole bytes, then to a multiple of four. At 1 bit, 32 pixels
// fill exactly 4 bytes, while 33 need 5 and so take 8; five pixels of 24 bits need 15 and take 16.
TEST(BitmapTest, RowStrideIsPaddedToFourBytes) {
    struct Case {
        TPixelFormat format;
        int32_t width;
        int64_t stride;
    };
    const Case cases[] = {{pf1bit, 1, 4},   {pf1bit, 32, 4},   {pf1bit, 33, 8}, {pf4bit, 9, 8},
                          {pf8bit, 5, 8},   {pf15bit, 3, 8},   {pf16bit, 2, 4}, {pf24bit, 1, 4},
                          {pf24bit, 5, 16}, {pfDevice, 3, 12}, {pf32bit, 3, 12}};
    for (const auto& c : cases) {
        TBitmap b;
        b.SetPixelFormat(c.format);
        b.SetSize(c.width, 2);
        EXPECT_EQ(b.RowStride(), c.stride) << c.format << " x " << c.width;
    }
}

// Rows sit bottom-up: row y + 1 lies one stride below row y, never above it. Code that
// steps from row 0 by +stride would land on the wrong rows.
TEST(BitmapTest, RowsAreStoredBottomUp) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(3, 5);
    for (int32_t y = 0; y + 1 < b.Height(); ++y) {
        // With three 32-bit pixels the stride is 12, so row 0 has the highest address and row 4
        // starts 48 bytes below it.
        EXPECT_EQ(b.ScanLine(y + 1), b.ScanLine(y) - b.RowStride()) << y;
        EXPECT_NE(b.ScanLine(y + 1), b.ScanLine(y) + b.RowStride()) << y;
    }
}

// A pattern written row by row through ScanLine survives every conversion row for row,
// so a conversion that walks rows by address in the wrong direction is caught.
TEST(BitmapTest, ConversionsKeepEachRowInPlace) {
    for (TPixelFormat target : {pf24bit, pf16bit, pf15bit, pf8bit, pfDevice}) {
        TBitmap b;
        b.SetPixelFormat(pf32bit);
        b.SetSize(2, 4);
        // Each level has its low three bits clear, so it survives the 5-bit channels of the 15 and
        // 16-bit formats. The sequence also differs from its own reverse, so a picture turned
        // upside down cannot pass.
        const uint8_t levels[] = {0x00, 0x80, 0xF8, 0x40};
        for (int32_t y = 0; y < 4; ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int32_t x = 0; x < 2; ++x)
                std::memcpy(row + x * 4, Pixel{levels[y], levels[y], levels[y], 0}.data(), 4);
        }
        // The palette holds exactly the four greys in use, so the nearest-entry search finds a
        // perfect match for each. Without a palette the indices would have no colours to come back
        // to.
        if (target == pf8bit)
            b.SetPalette(MakePalette({{0x00, 0x00, 0x00, 0},
                                      {0x80, 0x80, 0x80, 0},
                                      {0xF8, 0xF8, 0xF8, 0},
                                      {0x40, 0x40, 0x40, 0}}));
        b.SetPixelFormat(target);
        b.SetPixelFormat(pf32bit);
        for (int32_t y = 0; y < 4; ++y) {
            const Pixel p = Pixel32(b, 1, y);
            // Widening 5 bits to 8 repeats the top bits in the low ones: 0x80 is packed as 16 and
            // returns as 0x84. Masking the low three bits makes that equal to the level written,
            // and does no harm to the exact formats.
            EXPECT_EQ(p[0] & 0xF8, levels[y]) << "format " << target << " row " << y;
        }
    }
}

TEST(BitmapTest, ScanLineRange) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    EXPECT_THROW(b.ScanLine(0), EInvalidOperation);  // 0 x 0
    b.SetSize(2, 3);
    // Besides the two nearest misses, the extreme values catch a range check whose arithmetic
    // would wrap, such as one that computes an offset from y before comparing it.
    for (int32_t y : {-1, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(y);
        ExpectError<EInvalidOperation>([&] { b.ScanLine(y); }, "Scan line index out of range");
        ExpectError<EInvalidOperation>([&] { b.ScanLineToFill(y); }, "Scan line index out of range");
    }
    EXPECT_NE(b.ScanLine(0), nullptr);
    EXPECT_NE(b.ScanLine(2), nullptr);
}

// The row index is checked against the height alone. A 0 x 4 bitmap thus has four valid rows
// without storage, each a null pointer, whereas a 4 x 0 bitmap has no valid row and throws even
// for index 0. Callers must allow for null when the width can be zero.
TEST(BitmapTest, ZeroWidthGivesNullRowsWithoutError) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(0, 4);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.ScanLine(0), nullptr);
    EXPECT_EQ(b.ScanLine(3), nullptr);
    EXPECT_THROW(b.ScanLine(4), EInvalidOperation);
    b.SetSize(4, 0);
    EXPECT_THROW(b.ScanLine(0), EInvalidOperation);
}

TEST(BitmapTest, NewStorageIsWhiteWithoutCanvas) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetWidth(2);
    EXPECT_TRUE(b.Empty());  // no storage while the height is 0
    b.SetHeight(2);
    ASSERT_FALSE(b.Empty());
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(Pixel32(b, x, y), (Pixel{0xFF, 0xFF, 0xFF, 0}));
}

TEST(BitmapTest, NewStorageTakesTheBrushColourWhateverItsStyle) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.Canvas().Brush().Color = 0x336699;  // R 0x99, G 0x66, B 0x33
    // A clear brush paints nothing when drawing, but new storage looks only at the colour, so the
    // style must make no difference here.
    b.Canvas().Brush().Style = bsClear;
    b.SetSize(2, 1);
    EXPECT_EQ(Pixel32(b, 1, 0), (Pixel{0x33, 0x66, 0x99, 0}));
    b.Canvas().Brush().Color = clBtnFace;  // system colours resolve
    // Growing by one column shows both colours at once: column 2 is new and takes the brush of
    // this sizing, column 0 keeps what the earlier sizing gave it.
    b.SetSize(3, 1);
    EXPECT_EQ(Pixel32(b, 2, 0), (Pixel{0xF0, 0xF0, 0xF0, 0}));
    EXPECT_EQ(Pixel32(b, 0, 0), (Pixel{0x33, 0x66, 0x99, 0}));  // the old picture
}

TEST(BitmapTest, ResizeKeepsTheOldPictureTopLeft) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(2, 2);
    // Every old pixel carries its own coordinates and a 4th byte of 9. A pixel copied to the wrong
    // place is recognised by the first two bytes, and a lost 4th byte by the last, since new
    // storage has 0 there.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            std::memcpy(b.ScanLine(y) + x * 4, Pixel{uint8_t(x), uint8_t(y), 7, 9}.data(), 4);
    b.SetSize(3, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            const Pixel expected =
                (x < 2 && y < 2) ? Pixel{uint8_t(x), uint8_t(y), 7, 9} : Pixel{0xFF, 0xFF, 0xFF, 0};
            EXPECT_EQ(Pixel32(b, x, y), expected) << x << "," << y;
        }
    b.SetWidth(1);  // cut
    EXPECT_EQ(Pixel32(b, 0, 1), (Pixel{0, 1, 7, 9}));
    b.SetHeight(0);  // the picture is gone
    b.SetHeight(1);
    EXPECT_EQ(Pixel32(b, 0, 0), (Pixel{0xFF, 0xFF, 0xFF, 0}));
}

// The stride stays 4 when the width goes from 10 to 14, yet the new pixels begin in the middle of
// a byte. The highest bit is the leftmost pixel, so in byte 1 the bits 0x80 and 0x40 are pixels 8
// and 9 and must survive, 0x3C is pixels 10 to 13, and the last two bits are padding that stays
// clear. The result is 0xBC.
TEST(BitmapTest, ResizeOfPackedRowsKeepsTheBitsOfTheOldPixels) {
    TBitmap b;
    b.SetPixelFormat(pf1bit);
    b.Canvas().Brush().Color = clBlack;  // index 0 of black and white
    b.SetSize(10, 1);
    b.ScanLine(0)[0] = 0xA5;  // pixels 0..7
    b.ScanLine(0)[1] = 0x80;  // pixel 8 set, pixel 9 clear
    b.Canvas().Brush().Color = clWhite;
    b.SetWidth(14);
    EXPECT_EQ(b.ScanLine(0)[0], 0xA5);
    EXPECT_EQ(b.ScanLine(0)[1], 0x80 | 0x3C);  // pixels 10..13 painted white
}

// Covers the three ways a colour becomes bits: direct channels, the nearest palette entry, and all
// bits set for 4 and 8 bits without a palette, where even black gives 0xFF. In the palette case
// 0x0000F0 is red 240, which is 15 away from entry 1 and 240 away from the black entry 0, hence
// index 1. For pf1bit two white pixels give 0xC0, with the padding bits left clear.
TEST(BitmapTest, PaintFollowsThePixelFormat) {
    struct Case {
        TPixelFormat format;
        TColor colour;
        HPALETTE palette;
        std::vector<uint8_t> firstBytes;
    };
    const HPALETTE three = MakePalette({{0, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}});
    const Case cases[] = {
        {pf32bit, clWhite, nullptr, {0xFF, 0xFF, 0xFF, 0x00}},
        {pf32bit, clRed, nullptr, {0x00, 0x00, 0xFF, 0x00}},
        {pf24bit, clRed, nullptr, {0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF}},
        {pfDevice, 0x010203, nullptr, {0x01, 0x02, 0x03}},
        {pf16bit, clWhite, nullptr, {0xFF, 0xFF}},
        {pf16bit, clRed, nullptr, {0x00, 0xF8}},
        {pf15bit, clWhite, nullptr, {0xFF, 0x7F}},
        {pf15bit, clRed, nullptr, {0x00, 0x7C}},
        {pf8bit, clWhite, nullptr, {0xFF, 0xFF}},  // no palette: all bits set
        {pf4bit, clBlack, nullptr, {0xFF}},
        {pf8bit, 0x0000F0, three, {0x01, 0x01}},  // nearest entry: red
        {pf4bit, 0x202020, three, {0x00}},
        {pf1bit, clWhite, nullptr, {0xC0}},  // black and white palette: index 1
        {pf1bit, 0x101010, nullptr, {0x00}},
    };
    for (const auto& c : cases) {
        TBitmap b;
        // Format, palette and brush have to be set before SetSize, because the sizing settles the
        // value that new pixels get.
        b.SetPixelFormat(c.format);
        if (c.palette) b.SetPalette(c.palette);
        b.Canvas().Brush().Color = c.colour;
        b.SetSize(2, 2);
        for (int32_t y = 0; y < 2; ++y)
            EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(y), b.ScanLine(y) + c.firstBytes.size()), c.firstBytes)
                << "format " << c.format << " colour " << std::hex << c.colour << " row " << y;
    }
}

// A row gets its first colour when it is first reached, not when the bitmap is sized; what
// happened in between must not show: the colour is the one of the sizing, whatever became of
// the brush and the palette, through resizing, conversion, copies and files.
TEST(BitmapTest, RowsReachedLateKeepTheColourOfTheSizing) {
    const HPALETTE three = MakePalette({{0, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}});
    const HPALETTE blues = MakePalette({{0, 0, 255, 0}, {0, 0, 250, 0}, {0, 0, 245, 0}});
    // Builds a bitmap whose rows are all still unreached, with 1 as their settled index. The brush
    // and palette are then changed so that painting at the wrong moment gives 2 or 0 instead,
    // which makes each kind of mistake visible in the tests below.
    auto sized = [&] {
        auto b = std::make_unique<TBitmap>();
        b->SetPixelFormat(pf8bit);
        b->SetPalette(three);
        b->Canvas().Brush().Color = 0x0000F0;  // nearest entry: 1 (red)
        b->SetSize(3, 4);
        b->Canvas().Brush().Color = clWhite;  // 2 when painted now
        b->SetPalette(blues);                 // and 0 against these
        return b;
    };
    const std::vector<uint8_t> red = {1, 1, 1};
    auto row = [](const TBitmap& b, int32_t y) {
        return std::vector<uint8_t>(b.ScanLine(y), b.ScanLine(y) + 3);
    };
    {
        SCOPED_TRACE("read late");
        auto b = sized();
        EXPECT_EQ(row(*b, 3), red);
    }
    {
        SCOPED_TRACE("resized before any row was read");
        auto b = sized();
        // Old and new rows now have different pending values: rows 0 to 3 keep index 1 from the
        // first sizing, while row 4 belongs to this one.
        b->SetSize(3, 5);
        EXPECT_EQ(row(*b, 2), red);
        EXPECT_EQ(row(*b, 4), (std::vector<uint8_t>{0, 0, 0}));  // the new row: white against blues
    }
    {
        SCOPED_TRACE("a copy of a bitmap with rows not reached");
        auto b = sized();
        // Reaching row 0 alone leaves the source half painted, so the copy has to take over both
        // finished rows and the value still owed to the others.
        b->ScanLine(0)[0] = 2;
        TBitmap copy;
        copy.Assign(b.get());
        // With the source destroyed, the copy can only answer from what it holds itself.
        b.reset();
        EXPECT_EQ(row(copy, 0), (std::vector<uint8_t>{2, 1, 1}));
        EXPECT_EQ(row(copy, 3), red);
    }
    {
        SCOPED_TRACE("converted to 32 bits");
        auto b = sized();
        b->SetPixelFormat(pf32bit);  // through the palette in use now
        // The unreached pixels count as index 1, and the conversion looks that up in the palette
        // in use now: entry 1 of the blues is red 0, green 0, blue 250.
        EXPECT_EQ(Pixel32(*b, 2, 3), (Pixel{250, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("saved as BMP");
        auto b = sized();
        TMemoryStream file;
        b->SaveToStream(file);
        // Saving leaves the stream at its end, so it must be rewound before the picture can be
        // loaded from it.
        file.SetPosition(0);
        TBitmap loaded;
        loaded.LoadFromStream(file);
        EXPECT_EQ(row(loaded, 1), red);
    }
    {
        SCOPED_TRACE("a row handed out to be filled is not painted first, nor later");
        auto b = sized();
        // ScanLineToFill hands out the row without its first colour, for callers that overwrite it
        // completely. It also marks the row as reached: the later ScanLine(2) must not paint over
        // the 2 written here. Four bytes are checked because three 8-bit pixels are padded to a
        // stride of 4.
        uint8_t* fill = b->ScanLineToFill(2);
        EXPECT_EQ(std::vector<uint8_t>(fill, fill + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
        fill[1] = 2;
        EXPECT_EQ(row(*b, 2), (std::vector<uint8_t>{0, 2, 0}));
        EXPECT_EQ(row(*b, 1), red);
    }
}

TEST(BitmapTest, EqualSizeDoesNothing) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(2, 2);
    b.ScanLine(0)[0] = 1;
    ChangeCounter changes;
    changes.Attach(b);
    // An unchanged address shows that the storage was not made anew, which unchanged contents
    // alone would not prove.
    const uint8_t* before = b.ScanLine(0);
    b.SetWidth(2);
    b.SetHeight(2);
    b.SetSize(2, 2);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(b.ScanLine(0), before);
    EXPECT_EQ(b.ScanLine(0)[0], 1);
}

TEST(BitmapTest, OnChangeFiresForEveryChangeButNotForScanLine) {
    TBitmap b;
    ChangeCounter changes;
    changes.Attach(b);
    int expected = 0;
    // Each action must fire exactly once, so a setter that changes two things, such as SetSize
    // with a new width and height, may not report twice. The steps build on one another: the
    // conversion, for instance, needs the storage the sizing made.
    const auto step = [&](const char* what, auto&& action) {
        action();
        ++expected;
        EXPECT_EQ(changes.count, expected) << what;
    };
    step("format", [&] { b.SetPixelFormat(pf32bit); });
    step("width", [&] { b.SetWidth(3); });
    step("height", [&] { b.SetHeight(3); });
    step("size", [&] { b.SetSize(4, 4); });
    step("convert", [&] { b.SetPixelFormat(pf24bit); });
    step("palette", [&] { b.SetPalette(MakePalette({{1, 2, 3, 0}})); });
    step("transparent", [&] { b.SetTransparent(true); });
    step("transparent colour", [&] { b.SetTransparentColor(0x01000002); });
    step("handle type", [&] { b.SetHandleType(bhDDB); });
    step("assign", [&] { b.Assign(nullptr); });
    b.SetSize(1, 1);
    changes.count = expected = 0;
    b.ScanLine(0);
    EXPECT_EQ(changes.count, 0);
    // These three values were set before Assign(nullptr). That they count as unchanged here also
    // shows that emptying a bitmap leaves its transparency settings and handle type alone.
    b.SetTransparent(true);  // unchanged values fire nothing
    b.SetTransparentColor(0x01000002);
    b.SetHandleType(bhDDB);
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(b.Modified);
}

// One source row and what it becomes at 32 bits. The bytes are laid out as stored, low byte first
// for the 15 and 16-bit formats, and must fit the stride of the given width; expected needs one
// pixel for each column.
struct ToThirtyTwoCase {
    const char* name;
    TPixelFormat format;
    HPALETTE palette;
    std::vector<uint8_t> row;  // the first row's bytes
    int32_t width;
    std::vector<Pixel> expected;
};

class ConvertTo32Test : public testing::TestWithParam<ToThirtyTwoCase> {};

TEST_P(ConvertTo32Test, WidensEveryFormat) {
    const ToThirtyTwoCase& c = GetParam();
    TBitmap b;
    b.SetPixelFormat(c.format);
    if (c.palette) b.SetPalette(c.palette);
    b.SetSize(c.width, 2);
    std::memcpy(b.ScanLine(0), c.row.data(), c.row.size());
    b.SetPixelFormat(pf32bit);
    ASSERT_EQ(b.PixelFormat(), pf32bit);
    ASSERT_EQ(b.Width(), c.width);
    for (int32_t x = 0; x < c.width; ++x) EXPECT_EQ(Pixel32(b, x, 0), c.expected[size_t(x)]) << "pixel " << x;
}

// No two channels of an entry are equal, so red and blue swapped by a conversion show up.
const HPALETTE kThreeColours = MakePalette({{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}});

// Packed formats are read from the high bits: 0xA0 is the bits 1, 0, 1, and 0x12 is index 1
// followed by 2. An index without an entry becomes black. Channels widen by repeating their top
// bits, so 31 gives 255 and 16 gives 132; the six green bits of pf16bit turn 32 into 130 and 1
// into 4.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertTo32Test,
    testing::Values(
        ToThirtyTwoCase{"OneBitBlackAndWhite",
                        pf1bit,
                        nullptr,
                        {0xA0},
                        3,
                        {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}}},
        ToThirtyTwoCase{
            "OneBitPalette", pf1bit, kThreeColours, {0x40}, 2, {{30, 20, 10, 0}, {60, 50, 40, 0}}},
        ToThirtyTwoCase{"FourBit",
                        pf4bit,
                        kThreeColours,
                        {0x12, 0x50},
                        3,
                        {{60, 50, 40, 0}, {90, 80, 70, 0}, {0, 0, 0, 0}}},  // index 5 has no entry
        ToThirtyTwoCase{"FourBitNoPalette", pf4bit, nullptr, {0x3F}, 2, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        ToThirtyTwoCase{"EightBit",
                        pf8bit,
                        kThreeColours,
                        {2, 0, 200},
                        3,
                        {{90, 80, 70, 0}, {30, 20, 10, 0}, {0, 0, 0, 0}}},
        ToThirtyTwoCase{
            "FifteenBit",
            pf15bit,
            nullptr,
            {0xFF, 0x7F, 0x1F, 0x00, 0x21, 0x04, 0x00, 0x7C, 0x10, 0x42},
            5,
            {{255, 255, 255, 0}, {255, 0, 0, 0}, {8, 8, 8, 0}, {0, 0, 255, 0}, {132, 132, 132, 0}}},
        ToThirtyTwoCase{"FifteenBitIgnoresTopBit", pf15bit, nullptr, {0x00, 0x80}, 1, {{0, 0, 0, 0}}},
        ToThirtyTwoCase{
            "SixteenBit",
            pf16bit,
            nullptr,
            {0x00, 0xF8, 0xE0, 0x07, 0x20, 0x00, 0x10, 0x84, 0xFF, 0xFF},
            5,
            {{0, 0, 255, 0}, {0, 255, 0, 0}, {0, 4, 0, 0}, {132, 130, 132, 0}, {255, 255, 255, 0}}},
        ToThirtyTwoCase{
            "TwentyFourBit", pf24bit, nullptr, {1, 2, 3, 4, 5, 6}, 2, {{1, 2, 3, 0}, {4, 5, 6, 0}}},
        ToThirtyTwoCase{"Device", pfDevice, nullptr, {9, 8, 7}, 1, {{9, 8, 7, 0}}}),
    [](const testing::TestParamInfo<ToThirtyTwoCase>& param) { return std::string(param.param.name); });

TEST(BitmapTest, ThirtyTwoBitsNarrowToTheNearestPaletteEntry) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(3, 1);
    const Pixel pixels[] = {{32, 18, 12, 0}, {250, 250, 250, 0}, {61, 49, 41, 0}};
    for (int32_t x = 0; x < 3; ++x) std::memcpy(b.ScanLine(0) + x * 4, pixels[x].data(), 4);
    // While the bitmap has 32 bits the palette is merely kept; the next conversion uses it. Red
    // 12, green 18, blue 32 lies nearest to entry 0, the light grey to entry 2 and the last pixel
    // to entry 1.
    b.SetPalette(kThreeColours);
    b.SetPixelFormat(pf8bit);
    EXPECT_EQ(b.ScanLine(0)[0], 0);
    EXPECT_EQ(b.ScanLine(0)[1], 2);
    EXPECT_EQ(b.ScanLine(0)[2], 1);
    b.SetPixelFormat(pf4bit);
    // Indices 0 and 2 share the first byte, the left pixel in the high half. The third pixel
    // stands alone in the next byte, so its low half is padding and is masked away.
    EXPECT_EQ(b.ScanLine(0)[0], 0x02);
    EXPECT_EQ(b.ScanLine(0)[1] & 0xF0, 0x10);
}

// Channels are cut, not rounded: blue 0x18 becomes 3 and green 0x84 becomes 0x21 in six bits, then
// 0x10 in five. The 4th byte, 0x77, has no place in either format and must not leak into the
// result.
TEST(BitmapTest, ThirtyTwoBitsPackInto16And15Bits) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(1, 1);
    std::memcpy(b.ScanLine(0), Pixel{0x18, 0x84, 0xFF, 0x77}.data(), 4);
    b.SetPixelFormat(pf16bit);
    EXPECT_EQ(b.ScanLine(0)[0] | (b.ScanLine(0)[1] << 8), (0x1F << 11) | (0x21 << 5) | 0x03);
    b.SetPixelFormat(pf15bit);
    EXPECT_EQ(b.ScanLine(0)[0] | (b.ScanLine(0)[1] << 8), (0x1F << 10) | (0x10 << 5) | 0x03);
}

TEST(BitmapTest, FormatWithoutStorageIsOnlyRemembered) {
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_TRUE(b.Empty());
    // A width without a height still makes no storage, so the following format change has nothing
    // to convert. The stride nevertheless follows at once: 5 pixels of 4 bytes give 20.
    b.SetWidth(5);
    b.SetPixelFormat(pf32bit);
    EXPECT_EQ(b.RowStride(), 20);
    b.SetHeight(1);
    EXPECT_EQ(Pixel32(b, 4, 0), (Pixel{0xFF, 0xFF, 0xFF, 0}));
}

TEST(BitmapTest, CustomFormatIsRefused) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(1, 1);
    // The refusal has to come before anything is changed, so the bitmap keeps its former format.
    ExpectError<EInvalidGraphic>([&] { b.SetPixelFormat(pfCustom); }, "Invalid pixel format");
    EXPECT_EQ(b.PixelFormat(), pf24bit);
}

TEST(BitmapTest, PaletteIsStoredAndCutToTheFormat) {
    std::vector<PALETTEENTRY> entries(20);
    // Red equals the index, so the last entry left after the cut tells that the first 16 were kept
    // and not some other 16.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].peRed = static_cast<uint8_t>(i);
    LOGPALETTE log;
    log.palNumEntries = 20;
    log.palPalEntry = entries;
    const HPALETTE twenty = CreatePalette(log);

    TBitmap b;
    b.SetPixelFormat(pf4bit);
    b.SetPalette(twenty);
    ASSERT_NE(b.Palette(), nullptr);
    EXPECT_EQ(b.Palette()->size(), 16u);
    EXPECT_EQ(b.Palette()->back().peRed, 15);
    EXPECT_TRUE(b.PaletteModified);

    TBitmap rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetPalette(twenty);
    EXPECT_EQ(rgb.Palette()->size(), 20u);  // other formats keep it as given
    rgb.SetPalette(nullptr);
    EXPECT_EQ(rgb.Palette(), nullptr);
}

// One bit gets black and white as soon as storage exists. The 4 and 8-bit formats stay without a
// palette, which is why their new pixels cannot be matched to a colour and get all bits set.
TEST(BitmapTest, OnlyOneBitStorageGetsAPaletteOfItsOwn) {
    TBitmap one, four, eight;
    one.SetPixelFormat(pf1bit);
    four.SetPixelFormat(pf4bit);
    eight.SetPixelFormat(pf8bit);
    EXPECT_EQ(one.Palette(), nullptr);  // not before there is storage
    for (TBitmap* b : {&one, &four, &eight}) b->SetSize(1, 1);
    ASSERT_NE(one.Palette(), nullptr);
    EXPECT_EQ(*one.Palette(), (std::vector<PALETTEENTRY>{{0, 0, 0, 0}, {255, 255, 255, 0}}));
    EXPECT_EQ(four.Palette(), nullptr);
    EXPECT_EQ(eight.Palette(), nullptr);
}

TEST(BitmapTest, AssignMakesAnIndependentDeepCopy) {
    TBitmap source;
    source.SetPixelFormat(pf8bit);
    source.SetPalette(kThreeColours);
    source.SetSize(3, 2);
    source.ScanLine(1)[2] = 2;
    source.SetTransparent(true);
    source.SetTransparentColor(0x01000001);
    source.SetHandleType(bhDDB);
    int sourceChanges = 0;
    source.SetOnChange([&](TObject*) { ++sourceChanges; });
    // Gives the source a canvas, so that the copy having none shows the canvas is not taken over.
    source.Canvas();

    TBitmap copy;
    ChangeCounter changes;
    changes.Attach(copy);
    copy.Assign(&source);
    // Assign replaces size, format, palette and transparency together but reports them as a single
    // change.
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.Height(), 2);
    EXPECT_EQ(copy.PixelFormat(), pf8bit);
    EXPECT_EQ(copy.Palette(), source.Palette());
    EXPECT_TRUE(copy.Transparent());
    EXPECT_EQ(copy.TransparentColor(), 0x01000001);
    EXPECT_EQ(copy.HandleType(), bhDDB);
    EXPECT_FALSE(copy.HasCanvas());
    EXPECT_EQ(copy.ScanLine(1)[2], 2);
    EXPECT_NE(copy.ScanLine(1), source.ScanLine(1));

    // Writing on both sides after the copy, in different rows, shows that neither bitmap sees the
    // other's pixels.
    copy.ScanLine(1)[2] = 0;
    source.ScanLine(0)[0] = 1;
    EXPECT_EQ(source.ScanLine(1)[2], 2);
    EXPECT_EQ(copy.ScanLine(0)[0], 2);  // white's nearest entry, as painted
    copy.SetSize(1, 1);
    EXPECT_EQ(source.Width(), 3);
    EXPECT_EQ(sourceChanges, 0);  // events were not copied
}

TEST(BitmapTest, AssignNothingEmptiesButKeepsTheFormat) {
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetPalette(kThreeColours);
    b.SetSize(4, 4);
    b.Assign(nullptr);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Palette(), nullptr);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
}

TEST(BitmapTest, AssignOfAnEmptyBitmapCopiesItsSize) {
    TBitmap source, copy;
    source.SetPixelFormat(pf32bit);
    // The copy starts out with 5 x 5 storage, which must be given up: the empty source still has a
    // height, so the copy ends with seven valid rows that are all null.
    source.SetSize(0, 7);
    copy.SetSize(5, 5);
    copy.Assign(&source);
    EXPECT_EQ(copy.Width(), 0);
    EXPECT_EQ(copy.Height(), 7);
    EXPECT_TRUE(copy.Empty());
    EXPECT_EQ(copy.ScanLine(6), nullptr);
}

// A graphic of another class that hands over its picture, as a codec's graphic does.
class HandsOverBitmap : public TGraphic {
public:
    std::string ClassName() const override { return "THandsOver"; }
    // TBitmap::Assign hands a source of another class this call with itself as Dest. Assigning the
    // inner picture then calls Assign again with a real TBitmap, so the exchange ends there. Any
    // other destination goes to the base class.
    void AssignTo(TPersistent* Dest) const override {
        if (auto* bitmap = dynamic_cast<TBitmap*>(Dest)) {
            bitmap->Assign(&picture);
            return;
        }
        TGraphic::AssignTo(Dest);
    }
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() const override { return picture.Empty(); }
    int32_t GetWidth() const override { return picture.Width(); }
    void SetWidth(int32_t) override {}
    int32_t GetHeight() const override { return picture.Height(); }
    void SetHeight(int32_t) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    TBitmap picture;
};

// Leaves AssignTo as inherited, so it can be assigned to nothing; its ClassName supplies the first
// name in the error text.
class Unrelated : public TPersistent {
public:
    std::string ClassName() const override { return "TUnrelated"; }
};

TEST(BitmapTest, AssignFromOtherClassesGoesThroughAssignTo) {
    HandsOverBitmap graphic;
    graphic.picture.SetPixelFormat(pf32bit);
    graphic.picture.SetSize(2, 1);
    TBitmap b;
    b.Assign(&graphic);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), pf32bit);

    Unrelated other;
    ExpectError<EConvertError>([&] { b.Assign(&other); }, "Cannot assign a TUnrelated to a TBitmap");
    // The failed assignment must leave the picture from the earlier one in place.
    EXPECT_EQ(b.Width(), 2);
}

// Dropping the old storage before copying from the source would destroy the picture here, as both
// are the same object.
TEST(BitmapTest, SelfAssignKeepsThePicture) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(1, 1);
    b.ScanLine(0)[0] = 42;
    b.Assign(&b);
    EXPECT_EQ(b.ScanLine(0)[0], 42);
}

// Callers may hold on to the canvas reference: neither a new size nor emptying the bitmap replaces
// the object.
TEST(BitmapTest, CanvasIsMadeOnceAndKept) {
    TBitmap b;
    TCanvas& first = b.Canvas();
    EXPECT_TRUE(b.HasCanvas());
    b.SetSize(3, 3);
    b.Assign(nullptr);
    EXPECT_EQ(&b.Canvas(), &first);
}

TEST(BitmapTest, ClipboardFormatsAreRefused) {
    TBitmap b;
    uint16_t format = 0;
    uintptr_t data = 0;
    HPALETTE palette;
    EXPECT_THROW(b.SaveToClipboardFormat(format, data, palette), EInvalidGraphic);
    EXPECT_THROW(b.LoadFromClipboardFormat(format, data, palette), EInvalidGraphic);
}

// ---- the storage limit ---------------------------------------------------------------------

TEST_F(StorageLimitTest, RequestsAboveTheLimitKeepThePreviousState) {
    // The limit counts bytes of storage, stride times height, and is itself still allowed: 250
    // pixels of 4 bytes in one row make exactly 1000.
    TBitmap::SetStorageLimit(1000);
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(4, 4);
    b.ScanLine(3)[0] = 17;
    struct Case {
        int32_t width, height;
    };
    // 16 x 16 needs 1024 bytes and is just over; 1000 x 1 would fit if pixels were counted instead
    // of bytes. Negative sides are refused with the same error as sizes that are too large.
    const Case refused[] = {{16, 16},       {1000, 1},     {-1, 4}, {4, -1}, {INT32_MAX, INT32_MAX},
                            {INT32_MAX, 1}, {INT32_MIN, 1}};
    for (const auto& c : refused) {
        ChangeCounter changes;
        changes.Attach(b);
        EXPECT_THROW(b.SetSize(c.width, c.height), EOutOfResources) << c.width << " x " << c.height;
        EXPECT_EQ(changes.count, 0);
        ASSERT_EQ(b.Width(), 4);
        ASSERT_EQ(b.Height(), 4);
        EXPECT_EQ(b.RowStride(), 16);
        EXPECT_EQ(b.ScanLine(3)[0], 17);
    }
    EXPECT_THROW(b.SetWidth(-5), EOutOfResources);
    EXPECT_THROW(b.SetHeight(251), EOutOfResources);
    b.SetSize(250, 1);  // exactly the limit
    EXPECT_EQ(b.Width(), 250);
}

TEST_F(StorageLimitTest, ConversionAboveTheLimitKeepsThePicture) {
    TBitmap::SetStorageLimit(500);
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetSize(16, 15);  // 240 bytes; 960 at 32 bits
    b.ScanLine(0)[0] = 3;
    // The size in the new format is checked before the old rows are given up, so a refused
    // conversion costs nothing.
    EXPECT_THROW(b.SetPixelFormat(pf32bit), EOutOfResources);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.RowStride(), 16);
    EXPECT_EQ(b.ScanLine(0)[0], 3);
}

TEST_F(StorageLimitTest, HugeSizesFailWithoutAllocating) {
    // At the default limit these would need terabytes; they must be refused from the
    // arithmetic alone.
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    // The byte count of this size does not even fit a signed 64-bit number. The next one is 2^32
    // pixels, which would wrap to 0 in 32-bit arithmetic and look like an empty bitmap.
    EXPECT_THROW(b.SetSize(INT32_MAX, INT32_MAX), EOutOfResources);
    EXPECT_THROW(b.SetSize(65536, 65536), EOutOfResources);
    EXPECT_THROW(b.SetSize(INT32_MAX, 2), EOutOfResources);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    // A zero side needs no storage, so any width is fine.
    b.SetSize(INT32_MAX, 0);
    EXPECT_EQ(b.Width(), INT32_MAX);
    // The stride is 8589934588 bytes, beyond 32 bits, so code that takes it must keep it in 64
    // bits.
    EXPECT_EQ(b.RowStride(), int64_t{INT32_MAX} * 4);
}

// A negative limit counts as 0. That still permits bitmaps that need no storage, such as 0 x 1,
// and refuses even a single pixel.
TEST_F(StorageLimitTest, LimitIsNeverNegative) {
    TBitmap::SetStorageLimit(-5);
    EXPECT_EQ(TBitmap::StorageLimit(), 0);
    TBitmap b;
    EXPECT_THROW(b.SetSize(1, 1), EOutOfResources);
    EXPECT_NO_THROW(b.SetSize(0, 1));
}

// ---- threads -------------------------------------------------------------------------------

TEST(BitmapThreadTest, SeparateBitmapsWorkInSeparateThreads) {
    constexpr int kThreads = 4;
    // Each thread writes only its own element, so no lock is needed; the main thread reads them
    // after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 50; ++round) {
                TBitmap b;
                b.SetPixelFormat(pf32bit);
                // Sizing comes before the brush is changed, so the background stays white. The
                // width differs per thread, which would expose working data shared between
                // bitmaps.
                b.SetSize(17 + t, 9);
                b.Canvas().Brush().Color = static_cast<TColor>(t * 0x10);
                b.Canvas().FillRect(Rect(0, 0, 5, 5));
                b.SetPixelFormat(pf24bit);
                TBitmap copy;
                copy.Assign(&b);
                copy.SetPixelFormat(pf32bit);
                // FillRect leaves out its right and bottom edges, so pixel (4, 4) is the last one
                // filled. The colour t * 0x10 sits in the red byte, at offset 2, with blue 0 at
                // offset 0. Row 8 lies outside the rectangle and must still be white after both
                // conversions and the copy.
                if (copy.ScanLine(4)[4 * 4 + 0] != 0 || copy.ScanLine(4)[4 * 4 + 2] != t * 0x10 ||
                    copy.ScanLine(8)[0] != 0xFF)
                    ++failures[size_t(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
}

}  // namespace
