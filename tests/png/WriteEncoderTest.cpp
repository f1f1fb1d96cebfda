// The PNG encoder's chunks and their conditions, Adam7, IDAT chunking, the row hook,
// progress, and its failure paths.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <limits>

#include "WriteTestSupport.h"
#include "png/KTZPNGStream.h"
#include "support/ExpectError.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

using testsupport::ExpectError;

namespace {

using testsupport::PngChunk;
using writetest::RandomBitmap;
using writetest::RandomMask;
using writetest::RecordingStream;

// Holds one saved PNG in two forms: the raw bytes, and the chunks that SplitPngChunks cut from
// them. The methods read only Chunks, in file order, so a test can look at structure without
// decoding the pixels.
struct Encoded {
    std::vector<uint8_t> File;
    std::vector<PngChunk> Chunks;

    // Gives the first chunk of the type, or null if there is none. The pointer leads into Chunks,
    // so it must not be used once this Encoded is gone; calls on a temporary are fine only within
    // the same expression, as in the comparisons with nullptr.
    const PngChunk* Find(const std::string& Type) const {
        for (const auto& c : Chunks) {
            if (c.Type == Type) return &c;
        }
        return nullptr;
    }
    std::vector<std::string> Types() const {
        std::vector<std::string> t;
        for (const auto& c : Chunks) {
            // A chunk is skipped only if it is an IDAT and the one before it was an IDAT too. A
            // run of IDATs thus shows as one entry, so the expected order does not depend on the
            // data size, while IDATs split by another chunk would show up as two entries.
            if (t.empty() || t.back() != "IDAT" || c.Type != "IDAT") t.push_back(c.Type);
        }
        return t;
    }
    std::vector<size_t> IdatSizes() const {
        std::vector<size_t> sizes;
        for (const auto& c : Chunks) {
            if (c.Type == "IDAT") sizes.push_back(c.Data.size());
        }
        return sizes;
    }
    // Joins the data of all IDATs, since they carry one zlib stream cut at arbitrary points, and
    // inflates it. The result still has the filter byte in front of each row, so 4 rows of 6 RGB
    // pixels give 4 * (1 + 18) = 76 bytes.
    std::vector<uint8_t> Rows() const {
        std::vector<uint8_t> idat;
        for (const auto& c : Chunks) {
            if (c.Type == "IDAT") idat.insert(idat.end(), c.Data.begin(), c.Data.end());
        }
        // The output buffer is fixed at 4 MiB. A larger image makes uncompress fail and the result
        // empty, just like damaged data, so a test with bigger images must raise this first.
        std::vector<uint8_t> out(1 << 22);
        uLongf size = out.size();
        if (uncompress(out.data(), &size, idat.data(), idat.size()) != Z_OK) return {};
        out.resize(size);
        return out;
    }
};

// Every file that Encode makes is kept, and at the end of the test program pngcheck reads
// them all: whatever a test sets, the encoder writes only files that PNG allows. Skipped
// where pngcheck is not installed.
class PngcheckEveryFile : public testing::Environment {
public:
    void Keep(const std::vector<uint8_t>& File) {
        // The counter gives each file its own name in the folder, from encoded0.png on, so no test
        // overwrites the file of another.
        testsupport::WriteFileBytes(folder_.File("encoded" + std::to_string(count_++) + ".png"), File);
    }
    void TearDown() override {
        std::string output;
        // With no file kept, for example when a filter ran only tests that never call Encode, the
        // *.png pattern would match nothing and pngcheck would fail on the pattern itself.
        if (count_ == 0 || testsupport::RunCommand("command -v pngcheck", output) != 0) return;
        const int status = testsupport::RunCommand("pngcheck -q " + folder_.Path() + "/*.png", output);
        EXPECT_EQ(status, 0) << output;
        // With -q pngcheck prints only problems, so any output fails the run even if the exit
        // status is 0.
        EXPECT_EQ(output, "");
    }

private:
    testsupport::TempDir folder_;
    int count_ = 0;
};

// Registered during static initialisation, which is before RUN_ALL_TESTS as googletest demands.
// Googletest takes ownership and deletes the object, so nothing here may delete it. The cast is
// needed because the call returns the base class pointer.
PngcheckEveryFile* const gPngcheck =
    static_cast<PngcheckEveryFile*>(testing::AddGlobalTestEnvironment(new PngcheckEveryFile));

using Setup = std::function<void(TKTZPNGWriteStream&)>;

// Saves the image with a fresh encoder, so no setting carries over from one call to the next.
// Configure runs before the save and may store pointers in the encoder, such as a mask or a time
// record; what they point to has to live until Encode returns. An exception from SaveBitmap passes
// through, and then no file is kept for pngcheck.
Encoded Encode(TBitmap& Image, const Setup& Configure = {}) {
    TKTZPNGWriteStream encoder;
    if (Configure) Configure(encoder);
    TMemoryStream stream;
    encoder.SaveBitmap(Image, stream);
    Encoded e;
    e.File.assign(stream.Memory(), stream.Memory() + stream.Size());
    testsupport::SplitPngChunks(e.File, e.Chunks);
    gPngcheck->Keep(e.File);
    return e;
}

// An absent chunk and a chunk without data both give an empty vector. The tables below use an
// empty expected value to mean that the chunk is not written.
std::vector<uint8_t> DataOf(const Encoded& E, const std::string& Type) {
    const PngChunk* c = E.Find(Type);
    return c != nullptr ? c->Data : std::vector<uint8_t>{};
}

// IHDR is the first chunk and holds width (4 bytes), height (4), bit depth (1) and then the colour
// type, hence offset 9. The values are 0 grey, 2 RGB, 3 palette, 4 grey with alpha and 6 RGB with
// alpha. Both at() calls throw instead of reading past the end if the file has no IHDR.
int ColorTypeOf(const Encoded& E) { return E.Chunks.at(0).Data.at(9); }

TEST(EncoderAlpha, AnAlphaBitmapIsWrittenOnlyWhenItMatchesTheImage) {
    auto image = RandomBitmap(pf32bit, 6, 4, 1);
    auto good = RandomMask(6, 4, 2);
    auto wider = RandomMask(7, 4, 3);
    auto taller = RandomMask(6, 5, 3);
    auto wrongFormat = RandomBitmap(pf24bit, 6, 4, 4);
    // Has the right pixel format for a mask but is never given a size, so it can only be turned
    // down for its dimensions.
    TBitmap empty;
    empty.SetPixelFormat(pf8bit);
    struct Case {
        const char* Name;
        TBitmap* Alpha;
        int ColorType;
    };
    const Case cases[] = {
        {"matching mask", good.get(), 6},     {"no mask", nullptr, 2},
        {"other width", wider.get(), 2},      {"other height", taller.get(), 2},
        {"24-bit", wrongFormat.get(), 2},     {"empty", &empty, 2},
        {"the image itself", image.get(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) { w.AlphaBitmap = c.Alpha; });
        EXPECT_EQ(ColorTypeOf(e), c.ColorType);
        // Checks that the row data agrees with the header: 4 rows of 6 pixels take 4 * 25 = 100
        // bytes with alpha and 4 * 19 = 76 without. A mask that is refused must leave no fourth
        // sample behind in the rows.
        EXPECT_EQ(e.Rows().size(), 4u * (1 + 6u * (c.ColorType == 6 ? 4 : 3)));
    }
    // An image that is itself 8-bit can never be its own alpha, grey or not.
    auto grey8 = RandomBitmap(pf8bit, 6, 4, 5, 256);
    // Without GrayScale the 8-bit image stays a palette file (3); with it the file is plain grey
    // (0). Type 4, grey with alpha, would mean that the image had been taken as its own mask.
    for (const bool gray : {false, true}) {
        const auto e = Encode(*grey8, [&](TKTZPNGWriteStream& w) {
            w.AlphaBitmap = grey8.get();
            w.GrayScale = gray;
        });
        EXPECT_EQ(ColorTypeOf(e), gray ? 0 : 3);
    }
}

// The same mask and image are saved twice, and only GrayScale differs. PNG has no colour type that
// joins a palette with an alpha channel, so the mask is dropped for type 3, while grey output can
// take it and becomes type 4 without a PLTE.
TEST(EncoderAlpha, AnEightBitImageIgnoresAlphaAsPaletteAndUsesItAsGrey) {
    auto image = RandomBitmap(pf8bit, 5, 3, 6, 256);
    auto mask = RandomMask(5, 3, 7);
    const auto palette = Encode(*image, [&](TKTZPNGWriteStream& w) { w.AlphaBitmap = mask.get(); });
    EXPECT_EQ(ColorTypeOf(palette), 3);
    EXPECT_NE(palette.Find("PLTE"), nullptr);
    const auto grey = Encode(*image, [&](TKTZPNGWriteStream& w) {
        w.AlphaBitmap = mask.get();
        w.GrayScale = true;
    });
    EXPECT_EQ(ColorTypeOf(grey), 4);
    EXPECT_EQ(grey.Find("PLTE"), nullptr);
}

TEST(EncoderChunks, SignificantBitsOfHighColourSources) {
    struct Case {
        TPixelFormat Format;
        bool Alpha;
        // Packs one value per byte with the first sample in the lowest byte: 0x00070605 gives 5,
        // 6, 7, and 0x04030201 gives 1, 2, 3, 4 when alpha is written. The 15-bit and 16-bit
        // sources report their own depths; the 15-bit case with alpha shows that a setting does
        // not override them.
        int32_t Setting;
        std::vector<uint8_t> Expected;
    };
    const Case cases[] = {
        {pf16bit, false, 0, {5, 6, 5}},
        {pf16bit, true, 0, {5, 6, 5, 8}},
        {pf15bit, false, 0, {5, 5, 5}},
        {pf15bit, true, 0x01020304, {5, 5, 5, 8}},
        {pf24bit, false, 0, {}},
        {pf24bit, false, 0x00070605, {5, 6, 7}},
        {pf32bit, true, 0x04030201, {1, 2, 3, 4}},
        // Each value lies in 1 to the sample depth of 8, or the chunk is left out: 13 bits from
        // a 16-bit file, a 0, 14 and 24, a missing alpha value, or one of 9 bits.
        {pf24bit, false, 0x000D0D0D, {}},
        {pf24bit, false, 0x00080800, {}},
        {pf24bit, false, 0x000E0808, {}},
        {pf24bit, false, 0x00180808, {}},
        {pf24bit, false, 0x09080808, {8, 8, 8}},  // the fourth value is not written
        {pf32bit, true, 0x00080808, {}},
        {pf32bit, true, 0x09080808, {}},
        {pf32bit, true, 0x08080808, {8, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Format << (c.Alpha ? " alpha" : ""));
        auto image = RandomBitmap(c.Format, 4, 4, 8);
        auto mask = RandomMask(4, 4, 9);
        const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) {
            w.SignificantBits = c.Setting;
            if (c.Alpha) w.AlphaBitmap = mask.get();
        });
        EXPECT_EQ(DataOf(e, "sBIT"), c.Expected);
        // The colour type is checked as well because the length of sBIT must follow it: three
        // values for type 2, four for type 6.
        EXPECT_EQ(ColorTypeOf(e), c.Alpha ? 6 : 2);
    }
    // Grey output writes no sBIT.
    auto image = RandomBitmap(pf16bit, 4, 4, 8);
    EXPECT_EQ(Encode(*image, [](TKTZPNGWriteStream& w) { w.GrayScale = true; }).Find("sBIT"), nullptr);
}

TEST(EncoderChunks, CommentAndSoftwareTexts) {
    auto image = RandomBitmap(pf24bit, 2, 2, 10);
    const auto none = Encode(*image);
    int texts = 0;
    // Counts the tEXt chunks instead of using Find, which would stop at the first one and miss a
    // second, empty comment.
    for (const auto& c : none.Chunks) texts += c.Type == "tEXt" ? 1 : 0;
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(DataOf(none, "tEXt"),
              (std::vector<uint8_t>{'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0,   'K', 'T', 'Z',
                                    'P', 'N', 'G', ' ', 'v', 'e', 'r', ' ', '3', '.', '4'}));
    // The two bytes C3 A9 are the UTF-8 form of one letter. They have to come back unchanged, so
    // the encoder makes no conversion to another character set.
    const auto with = Encode(*image, [](TKTZPNGWriteStream& w) { w.Comment = "caf\xC3\xA9"; });
    testsupport::PngRaw raw;
    std::string error;
    ASSERT_TRUE(testsupport::DecodePngRaw(with.File, raw, error)) << error;
    ASSERT_EQ(raw.Texts.size(), 2u);
    EXPECT_EQ(raw.Texts[0], (std::pair<std::string, std::string>{"Comment", "caf\xC3\xA9"}));  // as held
    EXPECT_EQ(raw.Texts[1].first, "Software");

    // A text cannot hold a zero byte: it is cut there, and what is left may be nothing.
    const auto cut = Encode(*image, [](TKTZPNGWriteStream& w) { w.Comment = std::string("ab\0cd", 5); });
    EXPECT_EQ(DataOf(cut, "tEXt"), (std::vector<uint8_t>{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'a', 'b'}));
    const auto gone = Encode(*image, [](TKTZPNGWriteStream& w) { w.Comment = std::string("\0cd", 3); });
    // The comment is written ahead of the software text, and DataOf returns the first tEXt. A
    // first byte of S therefore means that no Comment chunk was written; an empty one would have
    // started with C.
    EXPECT_EQ(DataOf(gone, "tEXt")[0], 'S');  // only "Software"
}

TEST(EncoderChunks, GammaIsWrittenWhenItsScaledValueFitsTheChunk) {
    struct Case {
        double Gamma;
        bool Written;
        // The chunk holds gamma times 100,000 as an unsigned 32-bit number. 0.00001 gives 1, the
        // smallest value written, while 0.000009 gives 0.9 and is left out, not rounded up.
        // 42949.67295 gives 4,294,967,295, the largest 32-bit value, and one step more no longer
        // fits.
        uint32_t Value;
    };
    const Case cases[] = {
        {0.45455, true, 45455},
        {0, false, 0},
        {1.0, true, 100000},
        {0.00001, true, 1},
        {0.000009, false, 0},
        {-0.45, false, 0},
        {42949.67295, true, 0xFFFFFFFF},
        {42949.67296, false, 0},
        {1e12, false, 0},
        {2.2, true, 220000},
    };
    auto image = RandomBitmap(pf24bit, 2, 2, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Gamma);
        const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) { w.Gamma = c.Gamma; });
        const auto data = DataOf(e, "gAMA");
        // An ASSERT is needed here, since the lines below index into data and would read past the
        // end of an empty vector.
        ASSERT_EQ(!data.empty(), c.Written);
        if (c.Written) {
            // PNG stores integers with the most significant byte first, so 45455 arrives as 0, 0,
            // 0xB1, 0x8F. Each byte is widened to uint32_t before the shift, because a shift of 24
            // on a promoted int could reach the sign bit.
            EXPECT_EQ(
                (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3],
                c.Value);
        }
    }
}

TEST(EncoderChunks, PhysicalPixelSize) {
    struct Case {
        // Unit 2 means dots per inch and is turned into pixels per metre by dividing by 0.0254,
        // with the fraction cut off: 72 gives 2834.6 and is written as 2834, and 96 gives 3779.
        // Unit 1 passes the values on as they are. The other units tried here, 0, 5 and -1, also
        // keep the values but are written as unit 0, unknown.
        int32_t Unit, X, Y;
        // One bad axis is enough to drop the whole chunk: a zero or negative value on either side,
        // or a converted value above 32 bits. The last case converts to 4,291,338,582, which is
        // just below 2^32 and is still written.
        bool Written;
        uint32_t OutX, OutY;
        uint8_t OutUnit;
    };
    const Case cases[] = {
        {2, 72, 72, true, 2834, 2834, 1},
        {2, 96, 300, true, 3779, 11811, 1},
        {1, 2834, 100, true, 2834, 100, 1},
        {0, 3, 2, true, 3, 2, 0},
        {5, 3, 2, true, 3, 2, 0},
        {-1, 3, 2, true, 3, 2, 0},
        {1, 0, 100, false, 0, 0, 0},
        {1, 100, -1, false, 0, 0, 0},
        {1, 0x7FFFFFFF, 1, true, 0x7FFFFFFF, 1, 1},
        {2, 429496729, 72, false, 0, 0, 0},  // 16,909,320,039 per metre does not fit
        {2, 109000000, 72, true, 4291338582u, 2834, 1},
    };
    auto image = RandomBitmap(pf24bit, 2, 2, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Unit << " " << c.X << " " << c.Y);
        const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) {
            w.PhysUnit = c.Unit;
            w.PhysX = c.X;
            w.PhysY = c.Y;
        });
        testsupport::PngRaw raw;
        std::string error;
        ASSERT_TRUE(testsupport::DecodePngRaw(e.File, raw, error)) << error;
        ASSERT_EQ(raw.HasPhys, c.Written);
        if (!c.Written) continue;
        EXPECT_EQ(raw.PhysX, c.OutX);
        EXPECT_EQ(raw.PhysY, c.OutY);
        EXPECT_EQ(raw.PhysUnit, c.OutUnit);
    }
}

TEST(EncoderChunks, TimeFromTheRecordOnlyWhenValid) {
    struct Case {
        // The fields are year, month, day, hour, minute and second. Second 60 is accepted because
        // PNG allows for leap seconds, and 61 is not. Month and day start at 1, and a year of 0
        // also keeps the chunk out.
        TKTZPNGTime Time;
        bool Written;
    };
    const Case cases[] = {
        {{2024, 2, 29, 23, 59, 60}, true}, {{2024, 12, 31, 0, 0, 0}, true}, {{2024, 1, 1, 0, 0, 61}, false},
        {{2024, 0, 1, 0, 0, 0}, false},    {{2024, 13, 1, 0, 0, 0}, false}, {{0, 1, 1, 0, 0, 0}, false},
        {{2024, 1, 0, 0, 0, 0}, false},    {{2024, 1, 32, 0, 0, 0}, false}, {{2024, 1, 1, 24, 0, 0}, false},
        {{2024, 1, 1, 0, 60, 0}, false},   {{65535, 1, 1, 0, 0, 0}, true},
    };
    auto image = RandomBitmap(pf24bit, 2, 2, 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Time.Year << "-" << int{c.Time.Month} << "-" << int{c.Time.Day} << " "
                     << int{c.Time.Hour} << ":" << int{c.Time.Minute} << ":" << int{c.Time.Second});
        const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) {
            // The current time has to be turned off, or the encoder would write that instead of
            // the record. With it off and no record set, no tIME is written, as the end of this
            // test shows.
            w.UseCurrentTime = false;
            w.ImageTime = &c.Time;
        });
        const auto data = DataOf(e, "tIME");
        ASSERT_EQ(!data.empty(), c.Written);
        if (c.Written) {
            // The year takes two bytes, high byte first: 2024 is 0x07E8 and is written as 7, 232.
            // The other five fields take one byte each, which makes 7 bytes.
            EXPECT_EQ(data, (std::vector<uint8_t>{static_cast<uint8_t>(c.Time.Year >> 8),
                                                  static_cast<uint8_t>(c.Time.Year), c.Time.Month, c.Time.Day,
                                                  c.Time.Hour, c.Time.Minute, c.Time.Second}));
        }
    }
    const auto none = Encode(*image, [](TKTZPNGWriteStream& w) { w.UseCurrentTime = false; });
    EXPECT_EQ(none.Find("tIME"), nullptr);
}

TEST(EncoderChunks, BackgroundAndTransparentColours) {
    auto rgb = RandomBitmap(pf24bit, 3, 3, 14);
    auto pal = RandomBitmap(pf8bit, 3, 3, 15, 4);
    auto pal1 = RandomBitmap(pf1bit, 3, 3, 15);  // black and white
    auto mask = RandomMask(3, 3, 16);
    const HPALETTE palette = pal->GetPalette();
    const auto& e2 = (*palette)[2];
    // Builds a colour value with red in the lowest byte, then green, then blue. So 0x00332211 is
    // red 0x11, green 0x22, blue 0x33. Giving the exact colour of entry 2 without the index flag
    // makes the encoder search the palette and arrive at index 2.
    const int32_t colour2 = e2.peRed | (e2.peGreen << 8) | (e2.peBlue << 16);
    struct Case {
        const char* Name;
        TBitmap* Image;
        bool Gray;
        bool Alpha;
        int32_t Colour;
        // The form depends on the colour type: one index byte for a palette, three 16-bit samples
        // for RGB and one for grey, so 0x11 is written as 0, 0x11. For a 1-bit grey image the
        // sample is 0 or 1: 0x80 turns into 1 and 0x7F into 0.
        std::vector<uint8_t> Background;  // empty: no chunk
        // In a palette file tRNS is a list of alpha values from entry 0 up to the transparent one:
        // index 3 gives FF FF FF 00. Entries after the end of the list count as opaque, so the
        // list can stop there. Other files hold the colour itself, and a file with an alpha
        // channel must not have a tRNS.
        std::vector<uint8_t> Transparent;
    };
    // The weights add up to 256, so the shift by 8 is the division that belongs to them. White
    // gives 255 * 256 >> 8 = 255, and equal red, green and blue keep their value.
    const uint8_t luma2 = static_cast<uint8_t>((e2.peRed * 77 + e2.peGreen * 150 + e2.peBlue * 29) >> 8);
    const Case cases[] = {
        {"index 3, the last of 4", pal.get(), false, false, 0x01000003, {3}, {0xFF, 0xFF, 0xFF, 0x00}},
        // An index that the PLTE chunk does not carry cannot be written.
        {"index past the palette", pal.get(), false, false, 0x01000009, {}, {}},
        {"index 255 of 2", pal1.get(), false, false, 0x010000FF, {}, {}},
        {"nearest entry", pal.get(), false, false, colour2, {2}, {0xFF, 0xFF, 0x00}},
        {"palette image, alpha ignored", pal.get(), false, true, 0x01000000, {0}, {0x00}},
        {"rgb",
         rgb.get(),
         false,
         false,
         0x00332211,
         {0, 0x11, 0, 0x22, 0, 0x33},
         {0, 0x11, 0, 0x22, 0, 0x33}},
        {"rgb ignores the index flag",
         rgb.get(),
         false,
         false,
         0x01332211,
         {0, 0x11, 0, 0x22, 0, 0x33},
         {0, 0x11, 0, 0x22, 0, 0x33}},
        {"rgb with alpha: no tRNS", rgb.get(), false, true, 0x00332211, {0, 0x11, 0, 0x22, 0, 0x33}, {}},
        {"grey rgb", rgb.get(), true, false, 0x00FFFFFF, {0, 255}, {0, 255}},
        {"grey from a palette index", pal.get(), true, false, 0x01000002, {0, luma2}, {0, luma2}},
        {"grey 1-bit", pal1.get(), true, false, 0x00808080, {0, 1}, {0, 1}},
        {"grey 1-bit dark", pal1.get(), true, false, 0x007F7F7F, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto e = Encode(*c.Image, [&](TKTZPNGWriteStream& w) {
            w.GrayScale = c.Gray;
            w.BackgroundColor = c.Colour;
            w.TransparentColor = c.Colour;
            if (c.Alpha) w.AlphaBitmap = mask.get();
        });
        EXPECT_EQ(DataOf(e, "bKGD"), c.Background);
        EXPECT_EQ(DataOf(e, "tRNS"), c.Transparent);
    }
    // -1 writes neither.
    EXPECT_EQ(Encode(*pal).Find("bKGD"), nullptr);
}

TEST(EncoderPalette, APaletteImageCarriesThePaletteEntriesThatPngAllows) {
    // The palette is given before the pixel format, so that the bitmap holds all of it.
    const auto held = [](TPixelFormat Format, int Entries) {
        auto image = std::make_unique<TBitmap>();
        image->SetPixelFormat(pf24bit);
        if (Entries > 0) {
            std::vector<PALETTEENTRY> entries;
            for (int i = 0; i < Entries; ++i)
                entries.push_back(PALETTEENTRY{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7, 0});
            image->SetPalette(std::make_shared<const std::vector<PALETTEENTRY>>(entries));
        }
        image->SetPixelFormat(Format);
        image->SetSize(4, 3);
        return image;
    };
    struct Case {
        const char* Name;
        TPixelFormat Format;
        int Held;
        // The smaller of the entries held and the 2^depth that the bit depth can address: 256
        // entries on a 4-bit image give 16, and 5 entries give 5.
        int Written;  // entries in PLTE
    };
    const Case cases[] = {
        {"8-bit, 300 entries", pf8bit, 300, 256}, {"8-bit, 256 entries", pf8bit, 256, 256},
        {"4-bit, 256 entries", pf4bit, 256, 16},  {"4-bit, 5 entries", pf4bit, 5, 5},
        {"1-bit, 16 entries", pf1bit, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto image = held(c.Format, c.Held);
        ASSERT_EQ(image->GetPalette()->size(), static_cast<size_t>(c.Held));
        // An index past the written entries cannot be named by bKGD or tRNS.
        std::vector<int32_t> indices = {c.Written - 1};
        if (c.Written < 256) indices.push_back(c.Written);  // 256 is no index at all
        for (const int32_t index : indices) {
            const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) {
                w.BackgroundColor = kPaletteIndexFlag | index;
                w.TransparentColor = kPaletteIndexFlag | index;
            });
            EXPECT_EQ(ColorTypeOf(e), 3);
            const auto plte = DataOf(e, "PLTE");
            const auto last = static_cast<size_t>(c.Written - 1);
            ASSERT_EQ(plte.size(), 3 * (last + 1));
            EXPECT_EQ(plte[3 * last], static_cast<uint8_t>(last));  // the first entries
            // The last written index has to appear in both chunks, and the one after it in
            // neither. With 16 entries written, index 15 gives a tRNS of 16 bytes and index 16
            // gives none, although the bitmap itself may hold an entry 16.
            const bool named = index < c.Written;
            EXPECT_EQ(e.Find("bKGD") != nullptr, named) << index;
            EXPECT_EQ(DataOf(e, "tRNS").size(), named ? static_cast<size_t>(index) + 1 : 0u) << index;
        }
    }
    // Without any entry only grey is a file: the palette save is refused before the first byte.
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit}) {
        SCOPED_TRACE(format);
        TBitmap bare;
        bare.SetPixelFormat(format);
        bare.SetSize(2, 2);
        if (bare.GetPalette() != nullptr) continue;  // a 1-bit bitmap may come with black and white
        TKTZPNGWriteStream encoder;
        RecordingStream target;
        // The refusal has to come before any output, so that a caller who saves to a file is not
        // left with the start of a PNG. The empty target below confirms the order.
        ExpectError<EInvalidGraphic>([&] { encoder.SaveBitmap(bare, target); }, kMsgNoPalette);
        EXPECT_TRUE(target.Bytes.empty());
        const auto grey = Encode(bare, [](TKTZPNGWriteStream& w) { w.GrayScale = true; });
        EXPECT_EQ(ColorTypeOf(grey), 0);
        EXPECT_EQ(grey.Find("PLTE"), nullptr);
    }
}

TEST(EncoderChunks, ChromaticitiesThatPngRefusesAreLeftOut) {
    struct Case {
        const char* Name;
        // Values are in units of 1/100,000, as in the chunk: white x and y, then red, green and
        // blue. So 31270 is 0.3127.
        TKTZPNGChromaticities Values;
        bool Written;
    };
    // Several rows isolate one rule. Green at y 0.8404 still has x + y of exactly 1, so only its
    // size rules it out. White at 0.47, 0.465 is the midpoint of red and green, so it lies on the
    // edge and not inside the triangle. Equal red and green leave a triangle without area. The
    // values near 2^31 and 2^32 would overflow 32-bit sums or turn negative if they were handled
    // as signed numbers.
    const Case cases[] = {
        {"sRGB", {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}, true},
        {"Adobe RGB", {31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000}, true},
        {"blue at y 0.00001", {34567, 35850, 73470, 26530, 15960, 79000, 3660, 1}, true},
        {"green at y 0.8", {31270, 32900, 64000, 33000, 20000, 80000, 15000, 6000}, true},
        {"green at y 0.8404", {34567, 35850, 73470, 26530, 15960, 84040, 3660, 1}, false},
        {"red at x 0.80001", {31270, 32900, 80001, 10000, 30000, 60000, 15000, 6000}, false},
        {"white x 2^31", {0x80000000u, 32900, 64000, 33000, 30000, 60000, 15000, 6000}, false},
        {"every value 2^31 - 1",
         {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
         false},
        {"blue y 2^32 - 1", {31270, 32900, 64000, 33000, 30000, 60000, 15000, 0xFFFFFFFFu}, false},
        {"white x + y above 1", {60000, 60000, 64000, 33000, 30000, 60000, 15000, 6000}, false},
        {"white at x 1", {100000, 1, 64000, 33000, 30000, 60000, 15000, 6000}, false},
        {"red x + y above 1", {31270, 32900, 80000, 30000, 30000, 60000, 15000, 6000}, false},
        {"red at y 0", {31270, 32900, 64000, 0, 30000, 60000, 15000, 6000}, false},
        {"white outside the primaries", {70000, 29000, 64000, 33000, 30000, 60000, 15000, 6000}, false},
        {"white on the red-green edge", {47000, 46500, 64000, 33000, 30000, 60000, 15000, 6000}, false},
        {"red and green the same", {31270, 32900, 64000, 33000, 64000, 33000, 15000, 6000}, false},
    };
    auto image = RandomBitmap(pf24bit, 2, 2, 27);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) { w.Chromaticities = &c.Values; });
        ASSERT_EQ(e.Find("cHRM") != nullptr, c.Written);
        // libpng takes every cHRM written here without a word.
        testsupport::PngRaw raw;
        std::string error;
        ASSERT_TRUE(testsupport::DecodePngRaw(e.File, raw, error)) << error;
        // Googletest evaluates the streamed part only when the check fails. That matters here,
        // because front() on an empty list is undefined.
        EXPECT_TRUE(raw.Warnings.empty()) << raw.Warnings.front();
    }
}

TEST(EncoderChunks, EveryChunkInItsOrder) {
    auto image = RandomBitmap(pf8bit, 4, 4, 17, 16);
    const TKTZPNGChromaticities chromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    const TKTZPNGGIFControl gif{1, 0, 0, 10};
    const TKTZPNGTime time{2020, 5, 6, 7, 8, 9};
    const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) {
        w.Comment = "c";
        w.Gamma = 1;
        w.Chromaticities = &chromaticities;
        w.GIFControl = &gif;
        w.SignificantBits = 0x050505;
        w.BackgroundColor = 0x01000001;
        w.TransparentColor = 0x01000002;
        w.PhysX = w.PhysY = 1;
        w.UseCurrentTime = false;
        w.ImageTime = &time;
    });
    // Part of this order is demanded by PNG: gAMA, cHRM and sBIT must come before PLTE, bKGD and
    // tRNS after it, and all of these and pHYs before the first IDAT. Types() folds the IDATs into
    // one entry.
    EXPECT_EQ(e.Types(),
              (std::vector<std::string>{"IHDR", "tIME", "tEXt", "tEXt", "tpNG", "gIFg", "gAMA", "cHRM",
                                        "sBIT", "PLTE", "bKGD", "tRNS", "pHYs", "IDAT", "IEND"}));
    EXPECT_EQ(DataOf(e, "gIFg"), (std::vector<uint8_t>{1, 0, 0, 10}));
    const auto chrm = DataOf(e, "cHRM");
    ASSERT_EQ(chrm.size(), 32u);
    // The first two numbers are the white point, high byte first: 31270 is 0x7A26 and 32900 is
    // 0x8084. Eight numbers of 4 bytes make up the 32 bytes.
    EXPECT_EQ(std::vector<uint8_t>(chrm.begin(), chrm.begin() + 8),
              (std::vector<uint8_t>{0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84}));
    EXPECT_EQ(DataOf(e, "PLTE").size(), 48u);

    // Records that are all zero, or a white point with a zero, write nothing.
    const TKTZPNGChromaticities noWhite{31270, 0, 1, 1, 1, 1, 1, 1};
    const TKTZPNGGIFControl noGif{};
    // These settings leave the current time on, so tIME still appears without a record, as do the
    // software text and tpNG.
    const auto quiet = Encode(*image, [&](TKTZPNGWriteStream& w) {
        w.Chromaticities = &noWhite;
        w.GIFControl = &noGif;
    });
    EXPECT_EQ(quiet.Types(),
              (std::vector<std::string>{"IHDR", "tIME", "tEXt", "tpNG", "PLTE", "IDAT", "IEND"}));
}

TEST(EncoderAdam7, PassesThatTheImageCannotFillContributeNothing) {
    struct Case {
        int32_t Width, Height;
        // A pass without pixels must not add even a filter byte. In a 1x2 image passes 2, 4 and 6
        // have a row but no columns; only pass 1 and pass 7 hold a pixel, which gives 4 + 4 = 8.
        // Three stray filter bytes would make it 11.
        size_t RowBytes;  // inflated data of all passes, 24-bit pixels
    };
    // 1x1: pass 1 only (1 + 3). 4x4: passes 1, 4, 5, 6 and 7: 4 + 4 + 7 + 2 * 7 + 2 * 13.
    const Case cases[] = {{1, 1, 4}, {4, 4, 55}, {2, 1, 8}, {1, 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        auto image = RandomBitmap(pf24bit, c.Width, c.Height, 18);
        const auto e = Encode(*image, [](TKTZPNGWriteStream& w) { w.Interlace = 1; });
        EXPECT_EQ(e.Chunks.at(0).Data.at(12), 1);
        EXPECT_EQ(e.Rows().size(), c.RowBytes);
        testsupport::PngRgba rgba;
        std::string error;
        ASSERT_TRUE(testsupport::DecodePngRgba(e.File, rgba, error)) << error;
        for (int32_t y = 0; y < c.Height; ++y) {
            for (int32_t x = 0; x < c.Width; ++x) {
                // The bitmap stores its pixels as blue, green, red and the decoded image as red,
                // green, blue, so the first and third byte change places in the comparison.
                const uint8_t* p = image->ScanLine(y) + 3 * x;
                const uint8_t* q = rgba.Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                EXPECT_TRUE(q[0] == p[2] && q[1] == p[1] && q[2] == p[0]) << x << ", " << y;
            }
        }
    }
}

TEST(EncoderAdam7, InterlaceValuesOtherThanOneWriteNoInterlace) {
    auto image = RandomBitmap(pf24bit, 9, 9, 19);
    // 257 becomes 1 when cut to a byte, so it shows that the whole 32-bit value is compared and
    // not just what fits the header field.
    for (const int32_t interlace : {0, 2, 255, 257, -1}) {
        SCOPED_TRACE(interlace);
        const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) { w.Interlace = interlace; });
        EXPECT_EQ(e.Chunks.at(0).Data.at(12), 0);
        EXPECT_EQ(e.Rows().size(), 9u * (1 + 27));
    }
}

TEST(EncoderIdat, ChunksCarryIdatSizeBytesButTheLast) {
    // Stored blocks (level 0) of a single palette row: search the width that compresses to
    // exactly 70,000 bytes.
    TBitmap image;
    image.SetPixelFormat(pf8bit);
    // The image needs a palette, since saving an 8-bit bitmap without entries as a palette file is
    // refused. A 1x1 random bitmap serves only as the source of 256 entries.
    image.SetPalette(writetest::RandomBitmap(pf8bit, 1, 1, 20, 256)->GetPalette());
    Encoded found;
    // Stored data grows slowly and evenly: one filter byte, the width, 6 bytes of zlib frame and 5
    // bytes for each stored block. The width wanted is therefore 69,993 less 5 per block, and the
    // range tried leaves room for up to 18 blocks. The loop ends at the first match.
    for (int32_t width = 69900; width < 70000 && found.Chunks.empty(); ++width) {
        image.SetSize(width, 1);
        const auto e = Encode(image, [](TKTZPNGWriteStream& w) { w.CompressionLevel = 0; });
        size_t total = 0;
        for (size_t s : e.IdatSizes()) total += s;
        if (total == 70000) found = e;
    }
    ASSERT_FALSE(found.Chunks.empty()) << "no width compresses to 70,000 bytes";
    // No size is set, so this also pins the default of 32,768: two full chunks make 65,536 and the
    // remaining 4,464 bring the total to 70,000.
    EXPECT_EQ(found.IdatSizes(), (std::vector<size_t>{32768, 32768, 4464}));

    // Noise hardly compresses, so the 64 * 193 = 12,352 bytes of row data stay about that long.
    // This gives many chunks at size 256, about a dozen at 1000 and a single one at 100,000. 256
    // and 100,000 are also the two ends of the accepted range.
    auto noisy = RandomBitmap(pf32bit, 64, 64, 21);
    for (const int32_t size : {256, 1000, 100000}) {
        SCOPED_TRACE(size);
        const auto e = Encode(*noisy, [&](TKTZPNGWriteStream& w) { w.SetIDATSize(size); });
        const auto sizes = e.IdatSizes();
        ASSERT_FALSE(sizes.empty());
        for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], static_cast<size_t>(size));
        EXPECT_GT(sizes.back(), 0u);
        EXPECT_LE(sizes.back(), static_cast<size_t>(size));
        EXPECT_EQ(e.Rows().size(), 64u * (1 + 64 * 3));
    }
}

TEST(EncoderIdat, SizesOutOfRangeRaiseTheParameterError) {
    for (const int32_t size : {255, 100001, 0, -1, std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(size);
        TKTZPNGWriteStream encoder;
        ExpectError<EKTZPNG>([&] { encoder.SetIDATSize(size); },
                             "Write PNG Param: Err IDAT Size(min:256  max:100000)");
        // A refused size must leave the old value in place, which here is the default.
        EXPECT_EQ(encoder.IDATSize(), 32768);
    }
}

TEST(EncoderHook, TheHookSeesEveryRowAndItsChangesAreWritten) {
    auto image = RandomBitmap(pf24bit, 5, 5, 22);
    // The index runs on through all seven passes instead of starting again with each one, so a 5x5
    // image has 11 rows, numbered 0 to 10. The byte count is three times the pass width and leaves
    // out the filter byte.
    std::vector<std::pair<int32_t, int32_t>> seen;  // row index, bytes
    const auto e = Encode(*image, [&](TKTZPNGWriteStream& w) {
        w.Interlace = 1;
        w.HookText = "key";
        w.OnWriteRow = [&](TObject* Sender, uint8_t* Row, int32_t RowBytes, int32_t RowIndex,
                           const std::string& Text) {
            EXPECT_EQ(Sender, &w);
            EXPECT_EQ(Text, "key");
            seen.emplace_back(RowIndex, RowBytes);
            for (int32_t i = 0; i < RowBytes; ++i) Row[i] = static_cast<uint8_t>(Row[i] ^ 0x5A);
        };
    });
    // The fifth byte of tpNG is the flag for rows that went through the hook. It is 1 here and 0
    // in the plain save at the end of this test.
    EXPECT_EQ(DataOf(e, "tpNG"), (std::vector<uint8_t>{'K', 'T', 'Z', '3', 1, 0, 0, 0}));
    // Adam7 on 5x5: passes of widths 1,1,2,1,3,2,5 and rows 1,1,1,2,1,3,2.
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {0, 3}, {1, 3}, {2, 6}, {3, 3}, {4, 3}, {5, 9}, {6, 6}, {7, 6}, {8, 6}, {9, 15}, {10, 15}};
    EXPECT_EQ(seen, expected);
    testsupport::PngRgba rgba;
    std::string error;
    ASSERT_TRUE(testsupport::DecodePngRgba(e.File, rgba, error)) << error;
    const uint8_t* p = image->ScanLine(4) + 3 * 4;
    // The expected value comes from the source image after the save. If the hook had been given
    // the bitmap's own memory, p[2] would already be changed and the two sides would differ, so
    // this also shows that the hook works on a copy.
    EXPECT_EQ(rgba.Pixel(4, 4)[0], p[2] ^ 0x5A);

    // Without hook text the hook is not called and the flag stays 0.
    int calls = 0;
    const auto plain = Encode(*image, [&](TKTZPNGWriteStream& w) {
        w.OnWriteRow = [&](TObject*, uint8_t*, int32_t, int32_t, const std::string&) { ++calls; };
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(DataOf(plain, "tpNG")[4], 0);
}

TEST(EncoderProgress, HeaderBandThenRowsThenTheEnd) {
    struct Case {
        int32_t Height;
        // 0 is the start, 29 the end of the header and 100 the finish. Rows lie in between as 29 +
        // row * 70 / height in whole numbers: with 3 rows, 70 / 3 = 23 gives 52, 140 / 3 = 46
        // gives 75 and 210 / 3 = 70 gives 99.
        std::vector<int> Percents;
    };
    // Eight rows report at rows 2 and 6 (29 + 2 * 70 / 8, 29 + 6 * 70 / 8); fewer than four
    // rows report every row.
    const Case cases[] = {{8, {0, 29, 46, 81, 100}}, {3, {0, 29, 52, 75, 99, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Height);
        auto image = RandomBitmap(pf24bit, 3, c.Height, 23);
        std::vector<int> percents;
        std::vector<TProgressStage> stages;
        image->SetOnProgress([&](TObject* Sender, TProgressStage Stage, uint8_t Percent, bool Redraw,
                                 const TRect& R, const std::string& Msg) {
            EXPECT_EQ(Sender, image.get());
            EXPECT_FALSE(Redraw);
            EXPECT_EQ(R, TRect{});
            EXPECT_EQ(Msg, "");
            percents.push_back(Percent);
            stages.push_back(Stage);
        });
        Encode(*image);
        EXPECT_EQ(percents, c.Percents);
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages.front(), psStarting);
        EXPECT_EQ(stages.back(), psEnding);
        // Exactly one report may carry the starting stage and one the ending stage, so all reports
        // between the first and the last must be running.
        for (size_t i = 1; i + 1 < stages.size(); ++i) EXPECT_EQ(stages[i], psRunning);
    }
}

TEST(EncoderFaults, AnImageWithoutPixelsRaisesBeforeTheFirstByte) {
    // A zero in one dimension is enough for the refusal, so each is tried alone and then both
    // together.
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {5, 0}, {0, 0}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        TBitmap image;
        image.SetPixelFormat(pf24bit);
        image.SetSize(w, h);
        TKTZPNGWriteStream encoder;
        RecordingStream target;
        ExpectError<EKTZPNG>([&] { encoder.SaveBitmap(image, target); }, "Write Image (PNG): Write Error");
        EXPECT_TRUE(target.Bytes.empty());
    }
}

TEST(EncoderFaults, ATargetFailingMidImageRaisesOnceAndIsNotWrittenAgain) {
    auto image = RandomBitmap(pf32bit, 200, 200, 24);
    // 0 stops the very first write and 10 falls just after the 8-byte signature, inside IHDR. The
    // other two fall among the IDAT chunks, as the noisy image has 200 * 601 = 120,200 bytes of
    // row data that hardly shrink.
    for (const int64_t failAfter : {int64_t{0}, int64_t{10}, int64_t{40000}, int64_t{100000}}) {
        SCOPED_TRACE(failAfter);
        TKTZPNGWriteStream encoder;
        RecordingStream target;
        target.FailAfter = failAfter;
        EXPECT_THROW(encoder.SaveBitmap(*image, target), EWriteError);
        // Cleaning up after the error must not flush pending data or add an IEND, since that would
        // be another write to a target that has already failed.
        EXPECT_EQ(target.WritesAfterFailure, 0);
        EXPECT_LE(static_cast<int64_t>(target.Bytes.size()), failAfter);
    }
}

TEST(EncoderFaults, AHookErrorReleasesEverythingAndPassesOn) {
    auto image = RandomBitmap(pf24bit, 300, 300, 25);
    TKTZPNGWriteStream encoder;
    encoder.HookText = "x";
    encoder.OnWriteRow = [](TObject*, uint8_t*, int32_t, int32_t RowIndex, const std::string&) {
        // Row 250 comes late enough that 250 * 901 = 225,250 bytes have already gone to the
        // compressor. Several IDAT chunks have then reached the target, which makes the check on
        // what remains meaningful.
        if (RowIndex == 250) throw std::runtime_error("hook failed");
    };
    RecordingStream target;
    EXPECT_THROW(encoder.SaveBitmap(*image, target), std::runtime_error);
    // The IDAT chunks flushed so far stay; no IEND, and nothing after the error.
    std::vector<PngChunk> chunks;
    testsupport::SplitPngChunks(target.Bytes, chunks);
    ASSERT_FALSE(chunks.empty());
    EXPECT_NE(chunks.back().Type, "IEND");
}

TEST(EncoderFaults, AZeroByteWriteDuringTheRowsStopsQuietlyWithoutIend) {
    auto image = RandomBitmap(pf24bit, 40, 40, 26);
    TKTZPNGWriteStream encoder;
    encoder.HookText = "x";
    encoder.OnWriteRow = [](TObject* Sender, uint8_t*, int32_t, int32_t RowIndex, const std::string&) {
        // A write of zero bytes from inside the hook makes the encoder stop without an exception,
        // so SaveBitmap returns normally. The caller cannot tell this from a finished file except
        // by the missing IEND. Sender is the encoder itself, which is why the cast is valid.
        if (RowIndex == 3) static_cast<TKTZPNGWriteStream*>(Sender)->WriteBuffer(nullptr, 0);
    };
    TMemoryStream target;
    encoder.SaveBitmap(*image, target);
    std::vector<uint8_t> bytes(target.Memory(), target.Memory() + target.Size());
    std::vector<PngChunk> chunks;
    // The split has to succeed: even a stopped save leaves only whole chunks in the file.
    ASSERT_TRUE(testsupport::SplitPngChunks(bytes, chunks));
    ASSERT_FALSE(chunks.empty());
    // The rows compressed so far were still inside zlib, and the stop keeps every later
    // chunk, IEND included, out of the file.
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.Type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tIME", "tEXt", "tpNG"}));
    // The signature takes 8 bytes, and each chunk has 12 bytes around its data: IHDR 13 + 12, tIME
    // 7 + 12, tEXt 23 + 12 and tpNG 8 + 12. The total of 107 leaves no room for the beginning of
    // an IDAT.
    EXPECT_EQ(bytes.size(), 8 + 25 + 19 + 35 + 20u);
}

}  // namespace
