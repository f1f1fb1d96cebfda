// Decoding checked against libpng: every valid file of the PNG suite and a table of files
// that libpng writes in every colour type, bit depth and interlace decode to the same
// pixels, and the settings taken back agree with what libpng reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "PngLevelSupport.h"
#include "png/KTZPNG.h"
#include "png/ReadTestSupport.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

// The grey or colour value of a tRNS / bKGD entry as this decoder reports it.
int32_t ExpectedColor(const testsupport::PngColor16& C, int ColorType, int Depth) {
    // The low two bits of the colour type are 0 for grey and for grey with alpha, so both take
    // this branch. Palette and truecolour types go on to the RGB packing below.
    if ((ColorType & 3) == 0) {
        uint32_t v = C.Gray;
        // A 16-bit grey keeps its high byte, so 0x1234 becomes 0x12 and is reported as 0x121212.
        if (Depth > 8) {
            v >>= 8;
        } else if (Depth < 8) {
            // Small depths are stretched to 0..255. At 4 bits top is 15, so a value of 7 gives 7 *
            // 255 / 15 = 119, or 0x777777. A value above top is left unscaled.
            const uint32_t top = (1u << Depth) - 1;
            if (v <= top) v = v * 255 / top;
        }
        // The multiplication copies the grey byte into the red, green and blue positions.
        return static_cast<int32_t>(v * 0x010101u);
    }
    // Samples of 16 bits lose their low byte, others are masked to 8 bits. Red ends up in the
    // lowest byte: 0x1234, 0x5678, 0x9ABC pack to 0x9A5612.
    const auto pick = [&](uint16_t s) { return Depth > 8 ? (s >> 8) : (s & 0xFF); };
    return pick(C.Red) | (pick(C.Green) << 8) | (pick(C.Blue) << 16);
}

// The texts of the tEXt chunks named "Comment", joined the way the decoder joins them.
std::string ExpectedComment(const Bytes& File) {
    std::vector<testsupport::PngChunk> chunks;
    testsupport::SplitPngChunks(File, chunks);
    std::string comment;
    for (const auto& c : chunks) {
        if (c.Type == "IEND") break;
        if (c.Type != "tEXt") continue;
        // A tEXt chunk holds the keyword, a zero byte and then the text. A chunk with no zero byte
        // is skipped even if its whole content reads "Comment".
        const auto zero = std::find(c.Data.begin(), c.Data.end(), uint8_t{0});
        if (std::string(c.Data.begin(), zero) != "Comment" || zero == c.Data.end()) continue;
        const std::string text(zero + 1, c.Data.end());
        if (text.empty()) continue;
        // Each text already ends in a line break, so this second one leaves a blank line between
        // texts: "first" and "second" give "first\r\n\r\nsecond\r\n".
        if (!comment.empty()) comment += "\r\n";
        comment += text + "\r\n";
    }
    return comment;
}

// Loads File with TKTZPNG and compares pixels and settings with libpng's reading.
void ExpectMatchesOracle(const Bytes& File) {
    // Two readings are needed: rgba gives the final pixels, raw the header and chunk values behind
    // the settings. The ASSERT macros return from this function only, so a caller looping over
    // files goes on with its next one.
    testsupport::PngRgba rgba;
    testsupport::PngRaw raw;
    std::string error;
    ASSERT_TRUE(testsupport::DecodePngRgba(File, rgba, error)) << error;
    ASSERT_TRUE(testsupport::DecodePngRaw(File, raw, error)) << error;

    TKTZPNG png;
    TMemoryStream stream = StreamOf(File);
    ASSERT_NO_THROW(png.LoadFromStream(stream));
    TBitmap& image = png.Bitmap();
    ASSERT_EQ(static_cast<uint32_t>(image.Width()), rgba.Width);
    ASSERT_EQ(static_cast<uint32_t>(image.Height()), rgba.Height);

    const bool paletteImage = raw.ColorType == PNG_COLOR_TYPE_PALETTE;
    // A single transparent colour counts only when there is no alpha channel; -1 stands for none.
    // This flag also selects the kind of alpha check made for each pixel below.
    const bool transparentColor = !png.AlphaChannel && png.TransparentColor != -1;
    EXPECT_EQ(image.Transparent(), transparentColor);
    // The alpha bitmap must match the image in size and hold one byte per pixel, because the pixel
    // loop indexes its scan lines directly with x.
    if (png.AlphaChannel) {
        ASSERT_EQ(png.AlphaBitmap().Width(), image.Width());
        ASSERT_EQ(png.AlphaBitmap().Height(), image.Height());
        EXPECT_EQ(png.AlphaBitmap().PixelFormat(), pf8bit);
    } else {
        EXPECT_TRUE(png.AlphaBitmap().Empty());
    }

    // Both loops stop after five differing pixels, so a wholly wrong image does not flood the test
    // output.
    int mismatches = 0;
    for (uint32_t y = 0; y < rgba.Height && mismatches < 5; ++y) {
        for (uint32_t x = 0; x < rgba.Width && mismatches < 5; ++x) {
            const uint8_t* want = rgba.Pixel(x, y);
            uint8_t got[3];
            BitmapRgb(image, static_cast<int32_t>(x), static_cast<int32_t>(y), got);
            const bool rgbOk = got[0] == want[0] && got[1] == want[1] && got[2] == want[2];
            bool alphaOk = true;
            if (png.AlphaChannel) {
                // The alpha bitmap holds the inverse of libpng's alpha: 0 is opaque and 255 fully
                // transparent.
                alphaOk = 255 - png.AlphaBitmap().ScanLine(static_cast<int32_t>(y))[x] == want[3];
            } else if (transparentColor) {
                // A transparent pixel carries the transparent colour (or palette index).
                if (want[3] == 0) {
                    // For a palette image TransparentColor carries a flag above the index, so it
                    // is masked to the low byte before the comparison.
                    alphaOk = paletteImage
                                  ? PaletteIndexAt(image, static_cast<int32_t>(x), static_cast<int32_t>(y)) ==
                                        (png.TransparentColor & 0xFF)
                                  : ColorAt(image, static_cast<int32_t>(x), static_cast<int32_t>(y)) ==
                                        png.TransparentColor;
                } else if (paletteImage) {
                    // The reverse check, that a visible pixel is not the transparent one, is made
                    // for palette images alone. Distinct 16-bit colours can become equal once cut
                    // to 8 bits, for example samples 0x1234 and 0x12FF, so a visible truecolour
                    // pixel may share the reported transparent colour.
                    alphaOk = PaletteIndexAt(image, static_cast<int32_t>(x), static_cast<int32_t>(y)) !=
                              (png.TransparentColor & 0xFF);
                }
            } else {
                // With neither an alpha channel nor a transparent colour, libpng has to see the
                // pixel as fully opaque.
                alphaOk = want[3] == 255;
            }
            if (!rgbOk || !alphaOk) {
                ++mismatches;
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours " << int(got[0]) << ","
                              << int(got[1]) << "," << int(got[2]) << " libpng " << int(want[0]) << ","
                              << int(want[1]) << "," << int(want[2]) << "," << int(want[3]);
            }
        }
    }

    // The settings taken back.
    const int depth = raw.BitDepth;
    EXPECT_EQ(png.Interlace, raw.Interlace);
    EXPECT_EQ(png.GrayScale, (raw.ColorType & 3) == 0);
    // The raw gamma is an integer in units of 1/100000, so 45455 is expected as 0.45455. A file
    // without gamma reports 0.
    EXPECT_DOUBLE_EQ(png.Gamma, raw.HasGamma ? raw.Gamma / 100000.0 : 0.0);
    EXPECT_EQ(png.PhysX, raw.HasPhys ? static_cast<int32_t>(raw.PhysX) : 0);
    EXPECT_EQ(png.PhysY, raw.HasPhys ? static_cast<int32_t>(raw.PhysY) : 0);
    EXPECT_EQ(png.PhysUnit, raw.HasPhys ? raw.PhysUnit : 0);
    int32_t sbit = 0;
    // Grey images report 0 even when sBIT is present. Otherwise red sits in the lowest byte and
    // alpha, if the colour type has it, in the highest: 5, 6, 5 with alpha 8 gives 0x08050605.
    if (raw.HasSBit && (raw.ColorType & 3) != 0) {
        sbit = raw.SBitRed | (raw.SBitGreen << 8) | (raw.SBitBlue << 16);
        if (raw.ColorType & PNG_COLOR_MASK_ALPHA) sbit |= raw.SBitAlpha << 24;
    }
    EXPECT_EQ(png.SignificantBits, sbit);
    int32_t background = -1;
    // A palette background is reported as its index with 0x01000000 added as a marker, so index 3
    // becomes 0x01000003. Without a background the value stays -1.
    if (raw.HasBackground)
        background = paletteImage ? (raw.Background.Index | 0x01000000)
                                  : ExpectedColor(raw.Background, raw.ColorType, depth);
    EXPECT_EQ(png.BackgroundColor, background);
    if (paletteImage && !raw.TransAlpha.empty()) {
        const auto zeros = std::count(raw.TransAlpha.begin(), raw.TransAlpha.end(), 0);
        const bool binary = std::all_of(raw.TransAlpha.begin(), raw.TransAlpha.end(),
                                        [](uint8_t a) { return a == 0 || a == 255; });
        // Palette transparency becomes a single transparent index only if every tRNS value is 0 or
        // 255 and exactly one is 0: {255, 255, 0, 255} gives 0x01000002. Partial values, several
        // zeros or no zero at all lead to an alpha channel and a TransparentColor of -1.
        if (binary && zeros == 1) {
            const auto index =
                std::find(raw.TransAlpha.begin(), raw.TransAlpha.end(), 0) - raw.TransAlpha.begin();
            EXPECT_EQ(png.TransparentColor, static_cast<int32_t>(index) | 0x01000000);
            EXPECT_FALSE(png.AlphaChannel);
        } else {
            EXPECT_EQ(png.TransparentColor, -1);
            EXPECT_TRUE(png.AlphaChannel);
        }
    } else if (raw.HasTransColor && !(raw.ColorType & PNG_COLOR_MASK_ALPHA)) {
        EXPECT_EQ(png.TransparentColor, ExpectedColor(raw.TransColor, raw.ColorType, depth));
    } else {
        EXPECT_EQ(png.TransparentColor, -1);
    }
    EXPECT_EQ(png.Comment, ExpectedComment(File));
    const TKTZPNGTime want = raw.HasTime ? TKTZPNGTime{raw.Time.Year, raw.Time.Month,  raw.Time.Day,
                                                       raw.Time.Hour, raw.Time.Minute, raw.Time.Second}
                                         : TKTZPNGTime{};
    EXPECT_EQ(png.ImageTime, want);
    // Bits are counted without alpha: 16-bit truecolour gives 48 with or without alpha, while
    // 16-bit grey with alpha gives 16. For a palette image it is the index depth.
    const int expectedBits = (raw.ColorType & 3) == 2 ? depth * 3 : depth;
    EXPECT_EQ(png.LoadedBitCount, expectedBits);
}

// The oracle tables run once per SIMD level of the codec, the plain converters and
// unfiltering included.
class ReadOracleAtLevel : public pngleveltest::AtEveryLevel {};

TEST_P(ReadOracleAtLevel, EveryValidFileOfThePngSuiteDecodesLikeLibpng) {
    const std::string dir = testsupport::PngSuiteDir();
    // The licence file shows that the suite is in place, so a missing directory gives this message
    // and not a puzzling count failure further down.
    ASSERT_TRUE(testsupport::FileExists(dir + "/LICENSE")) << "the PNG suite is missing from " << dir;
    int files = 0;
    for (const std::string& name : testsupport::ListDir(dir)) {
        // Names starting with x are the corrupt files, which have their own test below. The length
        // check comes first because size() - 4 would wrap around for a shorter name.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".png" || name[0] == 'x') continue;
        SCOPED_TRACE(name);
        ExpectMatchesOracle(testsupport::ReadFileBytes(dir + "/" + name));
        ++files;
    }
    // A listing that is nearly empty would otherwise pass without having compared much.
    EXPECT_GT(files, 100);
}

struct Format {
    int ColorType;
    int Depth;
};

// These are the fifteen pairs of colour type and bit depth that the PNG standard allows.
constexpr Format kFormats[] = {
    {PNG_COLOR_TYPE_GRAY, 1},        {PNG_COLOR_TYPE_GRAY, 2},       {PNG_COLOR_TYPE_GRAY, 4},
    {PNG_COLOR_TYPE_GRAY, 8},        {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB, 8},        {PNG_COLOR_TYPE_RGB, 16},
    {PNG_COLOR_TYPE_RGB_ALPHA, 8},   {PNG_COLOR_TYPE_RGB_ALPHA, 16}, {PNG_COLOR_TYPE_PALETTE, 1},
    {PNG_COLOR_TYPE_PALETTE, 2},     {PNG_COLOR_TYPE_PALETTE, 4},    {PNG_COLOR_TYPE_PALETTE, 8},
};

struct Size {
    uint32_t W, H;
};
// The small sizes leave some Adam7 passes empty: 1x1 fills just the first pass, and 4x4 has no
// pixel in the passes that start at column 4 or row 4. Widths 13 and 37 end in a partly used byte
// at low bit depths.
constexpr Size kSizes[] = {{1, 1}, {13, 11}, {37, 6}, {4, 4}};

// Builds an image description with patterned rows and no ancillary settings; callers may alter it
// before handing it to WriteWithLibpng.
LibpngImage MakeImage(const Format& F, const Size& S, int Interlace, uint32_t Seed) {
    LibpngImage img;
    img.Width = S.W;
    img.Height = S.H;
    img.BitDepth = F.Depth;
    img.ColorType = F.ColorType;
    img.Interlace = Interlace;
    int paletteSize = 0;
    if (F.ColorType == PNG_COLOR_TYPE_PALETTE) {
        // An 8-bit palette gets 200 entries and not 256, so the size has to be passed on to
        // PatternRows below. Smaller depths are filled completely, for example 16 entries at 4
        // bits. The green value 255 - i differs for each entry, so a wrong index shows up as a
        // wrong colour.
        paletteSize = std::min(1 << F.Depth, 200);
        for (int i = 0; i < paletteSize; ++i)
            img.Palette.push_back(png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i),
                                            static_cast<png_byte>(i * 11)});
    }
    img.Rows = PatternRows(S.W, S.H, F.Depth, F.ColorType, paletteSize, Seed);
    return img;
}

TEST_P(ReadOracleAtLevel, LibpngFilesOfEveryFormatDecodeLikeLibpng) {
    uint32_t seed = 1;
    for (const Format& f : kFormats) {
        for (const Size& s : kSizes) {
            for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
                SCOPED_TRACE("colour type " + std::to_string(f.ColorType) + " depth " +
                             std::to_string(f.Depth) + " size " + std::to_string(s.W) + "x" +
                             std::to_string(s.H) + " interlace " + std::to_string(interlace));
                // The seed advances with each image, so no two of them are built from the same
                // one.
                ExpectMatchesOracle(WriteWithLibpng(MakeImage(f, s, interlace, seed++)));
            }
        }
    }
}

// The ancillary chunks on top of the formats: each row adds one kind of setting.
TEST_P(ReadOracleAtLevel, SettingsTakenBackAgreeWithLibpng) {
    // Setup runs on the finished image from MakeImage, so it can overwrite rows as well as add
    // settings. The lambdas capture nothing, which lets them convert to a plain function pointer.
    struct Case {
        const char* Name;
        Format F;
        void (*Setup)(LibpngImage&);
    };
    const Case cases[] = {
        {"gamma, pHYs, time and comments",
         {PNG_COLOR_TYPE_RGB, 8},
         [](LibpngImage& i) {
             i.Gamma = 45455;
             i.HasPhys = true;
             i.PhysX = 2835;
             i.PhysY = 3780;
             i.PhysUnit = 1;
             i.HasTime = true;
             i.Time = png_time{2024, 2, 29, 23, 59, 58};
             // The Title text has to be left out, and the two Comment texts have to be joined in
             // file order.
             i.Texts = {{"Comment", "first"}, {"Title", "not a comment"}, {"Comment", "second"}};
         }},
        {"sBIT of truecolour with alpha",
         {PNG_COLOR_TYPE_RGB_ALPHA, 8},
         [](LibpngImage& i) {
             i.HasSBit = true;
             i.SBit = png_color_8{5, 6, 5, 0, 8};
         }},
        {"sBIT of a palette image",
         {PNG_COLOR_TYPE_PALETTE, 8},
         [](LibpngImage& i) {
             i.HasSBit = true;
             i.SBit = png_color_8{4, 4, 4, 0, 0};
         }},
        {"bKGD and tRNS of truecolour 16",
         {PNG_COLOR_TYPE_RGB, 16},
         [](LibpngImage& i) {
             i.HasBackground = true;
             i.Background = png_color_16{0, 0x1234, 0x5678, 0x9ABC, 0};
             i.HasTransColor = true;
             i.TransColor = png_color_16{0, 0xFF00, 0x8000, 0x0000, 0};
             // Writes the transparent colour, high bytes first, into the first pixel of row 1, so
             // that at least one pixel matches tRNS whatever the pattern holds. It is expected
             // back as 0x0080FF.
             i.Rows[1][0] = 0xFF;
             i.Rows[1][1] = 0x00;
             i.Rows[1][2] = 0x80;
             i.Rows[1][3] = 0x00;
             i.Rows[1][4] = 0x00;
             i.Rows[1][5] = 0x00;
         }},
        {"bKGD and tRNS of grey 1-bit",
         {PNG_COLOR_TYPE_GRAY, 1},
         [](LibpngImage& i) {
             i.HasBackground = true;
             // The 1-bit value 1 is the largest at this depth and stretches to 255, so both
             // settings are expected as 0xFFFFFF.
             i.Background.gray = 1;
             i.HasTransColor = true;
             i.TransColor.gray = 1;
         }},
        {"bKGD and tRNS of grey 4-bit",
         {PNG_COLOR_TYPE_GRAY, 4},
         [](LibpngImage& i) {
             i.HasBackground = true;
             i.Background.gray = 3;
             i.HasTransColor = true;
             i.TransColor.gray = 7;
         }},
        {"tRNS of grey 16-bit",
         {PNG_COLOR_TYPE_GRAY, 16},
         [](LibpngImage& i) {
             i.HasTransColor = true;
             i.TransColor.gray = 0x1234;
             // Plants one pixel equal to the transparent grey 0x1234, which is reported as
             // 0x121212.
             i.Rows[2][0] = 0x12;
             i.Rows[2][1] = 0x34;
         }},
        {"palette with one transparent entry",
         {PNG_COLOR_TYPE_PALETTE, 4},
         [](LibpngImage& i) {
             i.TransAlpha = {255, 255, 0, 255};
             i.HasBackground = true;
             i.Background.index = 3;
         }},
        {"palette with partial transparency",
         {PNG_COLOR_TYPE_PALETTE, 2},
         [](LibpngImage& i) {
             // The value 128 is neither 0 nor 255, so an alpha channel is expected although one
             // entry is fully transparent.
             i.TransAlpha = {255, 128, 0};
         }},
        {"palette tRNS without any transparent entry",
         {PNG_COLOR_TYPE_PALETTE, 8},
         [](LibpngImage& i) {
             // No entry is transparent, yet the presence of tRNS alone is expected to produce an
             // alpha channel.
             i.TransAlpha = {255, 255, 255};
         }},
        {"palette 1-bit with two transparent entries",
         {PNG_COLOR_TYPE_PALETTE, 1},
         [](LibpngImage& i) {
             // Two zeros cannot be expressed as one transparent index, so this also has to end in
             // an alpha channel, here with the whole image transparent.
             i.TransAlpha = {0, 0};
         }},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
            SCOPED_TRACE(std::string(c.Name) + (interlace ? ", Adam7" : ""));
            LibpngImage img = MakeImage(c.F, Size{13, 11}, interlace, seed++);
            // This must follow MakeImage, since some cases write into rows that have to exist
            // already.
            c.Setup(img);
            ExpectMatchesOracle(WriteWithLibpng(img));
        }
    }
}

PNG_AT_EVERY_LEVEL(ReadOracleAtLevel);

}  // namespace

namespace {

TEST(ReadOracle, EveryCorruptFileOfThePngSuiteEndsAsExpected) {
    const std::string dir = testsupport::PngSuiteDir();
    ASSERT_TRUE(testsupport::FileExists(dir + "/LICENSE")) << "the PNG suite is missing from " << dir;
    // Empty text: loads without an error (CRCs are not checked; a missing IDAT ends quietly).
    const std::pair<const char*, const char*> expected[] = {
        {"xc1n0g08.png", kMsgColorType},
        {"xc9n2c08.png", kMsgColorType},
        {"xcrn0g04.png", kMsgNotPng},
        {"xcsn0g01.png", ""},
        {"xd0n2c08.png", kMsgBitDepth},
        {"xd3n2c08.png", kMsgBitDepth},
        {"xd9n2c08.png", kMsgBitDepth},
        {"xdtn0g01.png", ""},
        {"xhdn0g08.png", ""},
        {"xlfn0g04.png", kMsgNotPng},
        {"xs1n0g01.png", kMsgNotPng},
        {"xs2n0g01.png", kMsgNotPng},
        {"xs4n0g01.png", kMsgNotPng},
        {"xs7n0g01.png", kMsgNotPng},
    };
    int seen = 0;
    for (const std::string& name : testsupport::ListDir(dir)) {
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        const auto it = std::find_if(std::begin(expected), std::end(expected),
                                     [&](const auto& e) { return name == e.first; });
        // A corrupt file absent from the table ends the test, because there is no expected result
        // to compare it with.
        ASSERT_NE(it, std::end(expected)) << "a corrupt file this table does not know";
        ++seen;
        TKTZPNG png;
        TMemoryStream s = StreamOf(testsupport::ReadFileBytes(dir + "/" + name));
        // The message stays empty when loading succeeds, which is what the empty entries of the
        // table stand for. An exception of a type other than EKTZPNG or its descendants is not
        // caught here and fails the test.
        std::string message;
        try {
            png.LoadFromStream(s);
        } catch (const EKTZPNG& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, it->second);
    }
    // The lookup above finds files without a table entry; this count finds the opposite, entries
    // whose file is absent from the directory.
    EXPECT_EQ(seen, static_cast<int>(std::size(expected)));
}

}  // namespace
