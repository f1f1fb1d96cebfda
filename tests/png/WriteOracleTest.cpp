// Every sample format the encoder writes, checked against libpng and pngcheck: the system's
// own file byte for byte, and one table of every source format, grey or colour, alpha or
// not, interlaced or not, under every filter setting.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "PngLevelSupport.h"
#include "WriteTestSupport.h"
#include "png/KTZPNG.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

namespace {

using testsupport::PngChunk;

std::vector<uint8_t> SaveToBytes(TKTZPNG& Png) {
    TMemoryStream stream;
    Png.SaveToStream(stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& Data, size_t Expected) {
    // One spare byte lets a stream that is one byte too long show its real size; a still longer
    // one makes uncompress fail and gives an empty vector. Either way the caller's size check
    // catches it.
    std::vector<uint8_t> out(Expected + 1);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, Data.data(), Data.size()) != Z_OK) return {};
    out.resize(size);
    return out;
}

std::vector<uint8_t> JoinedIdat(const std::vector<PngChunk>& Chunks) {
    std::vector<uint8_t> all;
    for (const auto& c : Chunks) {
        if (c.Type == "IDAT") all.insert(all.end(), c.Data.begin(), c.Data.end());
    }
    return all;
}

// A time as one comparable number.
uint64_t Stamp(uint64_t Year, uint64_t Month, uint64_t Day, uint64_t Hour, uint64_t Minute, uint64_t Second) {
    // Each multiplier is larger than the highest value of the field it makes room for, 61 leaving
    // space for a leap second, so later times give larger numbers. December of year Y gives 13Y +
    // 12 and the next January 13Y + 14, so the order holds across the year's end.
    return ((((Year * 13 + Month) * 32 + Day) * 24 + Hour) * 60 + Minute) * 61 + Second;
}

uint64_t Now() {
    TSystemTime t;
    GetSystemTime(t);
    return Stamp(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// The file test and the oracle table run once per SIMD level of the codec.
class SystemFile : public pngleveltest::AtEveryLevel {};
class OracleTable : public pngleveltest::AtEveryLevel {};

TEST_P(SystemFile, AnAlphaSaveIsRgbaWithTheFixedChunksAndUnfilteredRows) {
    constexpr int32_t kWidth = 301, kHeight = 97;  // noisy enough for several IDAT chunks
    auto image = writetest::RandomBitmap(pf32bit, kWidth, kHeight, 1);
    auto mask = writetest::RandomMask(kWidth, kHeight, 2);
    TKTZPNG png;
    png.AlphaChannel = true;
    png.Assign(image.get());
    png.AssignAlpha(mask.get());
    // The chunk holds whole seconds and the save may cross into the next one, so the time is
    // bracketed by two readings rather than compared with one.
    const uint64_t before = Now();
    const auto file = SaveToBytes(png);
    const uint64_t after = Now();

    std::vector<PngChunk> chunks;
    ASSERT_TRUE(testsupport::SplitPngChunks(file, chunks));
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.Type);
    ASSERT_GE(types.size(), 8u);
    const std::vector<std::string> head(types.begin(), types.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"IHDR", "tIME", "tEXt", "tpNG", "gAMA"}));
    EXPECT_EQ(types.back(), "IEND");
    for (size_t i = 5; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << i;

    size_t framed = 8;
    for (const auto& c : chunks) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.Type.data()), 4);
        // The CRC covers type and data. An empty vector may return a null pointer, and crc32
        // answers null with its start value, which would throw away the CRC of the type, as for
        // IEND.
        if (!c.Data.empty()) crc = crc32(crc, c.Data.data(), static_cast<uInt>(c.Data.size()));
        EXPECT_EQ(c.Crc, crc) << c.Type;
        framed += 12 + c.Data.size();
    }
    EXPECT_EQ(framed, file.size()) << "bytes after IEND or a broken frame";

    // The width 301 is 1 * 256 + 45. After the height come depth 8, colour type 6 and zeros for
    // compression, filter and interlace method.
    const std::vector<uint8_t> ihdr{0, 0, 1, 45, 0, 0, 0, 97, 8, 6, 0, 0, 0};
    EXPECT_EQ(chunks[0].Data, ihdr);
    const auto& time = chunks[1].Data;
    ASSERT_EQ(time.size(), 7u);
    const uint64_t stamp =
        Stamp((uint32_t{time[0]} << 8) | time[1], time[2], time[3], time[4], time[5], time[6]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The length is given because the keyword ends in a NUL, at which a plain C string would stop:
    // 8 + 1 + 14 = 23 bytes.
    const std::string software("Software\0KTZPNG ver 3.4", 23);
    EXPECT_EQ(std::string(chunks[2].Data.begin(), chunks[2].Data.end()), software);
    EXPECT_EQ(chunks[3].Data, (std::vector<uint8_t>{'K', 'T', 'Z', '3', 0, 0, 0, 0}));
    // 0xB18F is 45455, the default gamma of 0.45455 times 100000.
    EXPECT_EQ(chunks[4].Data, (std::vector<uint8_t>{0x00, 0x00, 0xB1, 0x8F}));
    EXPECT_TRUE(chunks.back().Data.empty());

    const size_t idatCount = types.size() - 6;
    ASSERT_GE(idatCount, 3u);
    // With at least three chunks, two or more are checked as exactly full at the default IDATSize;
    // only the last may be shorter, and it may not be empty.
    for (size_t i = 0; i + 1 < idatCount; ++i) EXPECT_EQ(chunks[5 + i].Data.size(), 32768u);
    EXPECT_GT(chunks[5 + idatCount - 1].Data.size(), 0u);
    EXPECT_LE(chunks[5 + idatCount - 1].Data.size(), 32768u);

    // The rows: filter byte 0, then red, green, blue and 255 - mask, top row first.
    const auto idat = JoinedIdat(chunks);
    const size_t rowLength = 1 + 4 * size_t{kWidth};
    const auto rows = Inflate(idat, rowLength * kHeight);
    ASSERT_EQ(rows.size(), rowLength * kHeight);
    bool same = true;
    for (int32_t y = 0; y < kHeight && same; ++y) {
        const uint8_t* src = image->ScanLine(y);
        const uint8_t* alpha = mask->ScanLine(y);
        const uint8_t* row = rows.data() + rowLength * static_cast<size_t>(y);
        // A wrong filter byte skips the pixel loop and ends the outer one, so it is reported only
        // by the check after the loops, without a pixel position.
        same = row[0] == 0;
        for (int32_t x = 0; x < kWidth && same; ++x) {
            // The bitmap stores blue, green, red, so the colours swap ends on the way to the file.
            // The fourth source byte is not looked at, since alpha comes from the mask.
            same = row[1 + 4 * x] == src[4 * x + 2] && row[2 + 4 * x] == src[4 * x + 1] &&
                   row[3 + 4 * x] == src[4 * x] && row[4 + 4 * x] == 255 - alpha[x];
            if (!same) ADD_FAILURE() << "pixel " << x << ", " << y;
        }
    }
    EXPECT_TRUE(same);

    // zlib at level 6 with the same parameters gives the same stream.
    std::vector<uint8_t> again(compressBound(rows.size()));
    uLongf size = again.size();
    ASSERT_EQ(compress2(again.data(), &size, rows.data(), rows.size(), 6), Z_OK);
    again.resize(size);
    EXPECT_EQ(again, idat);
}

// ---- the oracle table ---------------------------------------------------------------------------

struct SourceFormat {
    const char* Name;
    TPixelFormat Format;
    int PaletteEntries;
};

// The weights add up to 256, so the shift maps white to exactly 255; pure red gives 255 * 77 >> 8
// = 76.
uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}
// The top bits are repeated in the freed low bits so that full scale stays full scale: 31 gives
// 248 | 7 = 255 and 16 gives 128 | 4 = 132.
uint8_t W5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t W6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// What libpng's full expansion of our file must give for pixel (x, y).
std::array<uint8_t, 4> ExpectedPixel(const TBitmap& Image, const TBitmap* Mask, bool Gray, int32_t X,
                                     int32_t Y) {
    const int bits = StoredBitsPerPixel(Image.PixelFormat());
    const uint8_t* row = Image.ScanLine(Y);
    const HPALETTE palette = Image.GetPalette();
    const bool palettised = bits <= 8;
    std::array<uint8_t, 4> out{0, 0, 0, 255};
    if (palettised) {
        const uint32_t v = writetest::PixelValue(row, X, bits);
        const bool hasPalette = palette && !palette->empty();
        auto entry = [&](uint32_t i) { return (*palette)[i]; };
        auto lumaOf = [&](uint32_t i) { return Luma(entry(i).peRed, entry(i).peGreen, entry(i).peBlue); };
        if (!Gray) {
            out = {entry(v).peRed, entry(v).peGreen, entry(v).peBlue, 255};
            return out;
        }
        uint8_t g = 0;
        if (bits == 1) {
            // One grey bit can say only black or white, so the palette matters just for its order:
            // with white first and black second, value 0 is inverted to 1 and decodes as 255.
            const bool invert = hasPalette && lumaOf(0) > lumaOf(1);
            g = ((v ^ (invert ? 1u : 0u)) & 1) != 0 ? 255 : 0;
        } else if (bits == 4) {
            // The weighted sum is cut to 4 bits in a single shift: white is 65280 >> 12 = 15. The
            // factor 17 that follows is what the expansion from 4 to 8 bits gives, 15 * 17 = 255.
            const uint32_t g4 =
                hasPalette ? (entry(v).peRed * 77u + entry(v).peGreen * 150u + entry(v).peBlue * 29u) >> 12
                           : v;
            g = static_cast<uint8_t>(g4 * 17);
        } else {
            g = hasPalette ? lumaOf(v) : static_cast<uint8_t>(v);
        }
        out = {g, g, g, 255};
        // PNG has grey with alpha only from depth 8 up, so 1-bit and 4-bit grey keep 255 whatever
        // the mask holds.
        if (bits == 8 && Mask != nullptr) out[3] = static_cast<uint8_t>(255 - Mask->ScanLine(Y)[X]);
        return out;
    }
    uint8_t r = 0, g = 0, b = 0;
    if (bits == 16) {
        const uint32_t w = writetest::PixelValue(row, X, 16);
        if (Image.PixelFormat() == pf16bit) {
            r = W5(w >> 11), g = W6((w >> 5) & 63), b = W5(w & 31);
        } else {
            r = W5((w >> 10) & 31), g = W5((w >> 5) & 31), b = W5(w & 31);
        }
    } else {
        const uint8_t* p = row + X * (bits / 8);
        r = p[2], g = p[1], b = p[0];
    }
    if (Gray) r = g = b = Luma(r, g, b);
    out = {r, g, b, 255};
    if (Mask != nullptr) out[3] = static_cast<uint8_t>(255 - Mask->ScanLine(Y)[X]);
    return out;
}

TEST_P(OracleTable, EveryFormatDecodesWithLibpngToTheExpectedPixelsAndPassesPngcheck) {
    const SourceFormat formats[] = {
        {"1-bit", pf1bit, 2},
        {"4-bit", pf4bit, 16},
        {"4-bit short palette", pf4bit, 5},
        {"4-bit no palette", pf4bit, 0},
        {"8-bit", pf8bit, 256},
        {"8-bit no palette", pf8bit, 0},
        {"15-bit", pf15bit, 0},
        {"16-bit", pf16bit, 0},
        {"24-bit", pf24bit, 0},
        {"32-bit", pf32bit, 0},
    };
    // Neither size is a multiple of 8, so 1-bit and 4-bit rows end inside a byte (13 bits take two
    // bytes, 13 nibbles seven). Both exceed 4, so each of the seven Adam7 passes has pixels.
    constexpr int32_t kWidth = 13, kHeight = 11;
    testsupport::TempDir folder;
    int cases = 0;
    uint32_t seed = 100;
    for (const SourceFormat& source : formats) {
        for (const bool gray : {false, true}) {
            // Palette output needs a palette; without one only grey is a valid file.
            if (source.PaletteEntries == 0 && StoredBitsPerPixel(source.Format) <= 8 && !gray) continue;
            for (const bool withAlpha : {false, true}) {
                for (const uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
                    for (uint8_t filter = 0; filter <= 5; ++filter) {
                        std::ostringstream name;
                        name << source.Name << (gray ? " grey" : " colour") << (withAlpha ? " alpha" : "")
                             << (interlace != 0 ? " adam7" : "") << " filter " << int{filter};
                        SCOPED_TRACE(name.str());
                        auto image = writetest::RandomBitmap(source.Format, kWidth, kHeight, ++seed,
                                                             source.PaletteEntries);
                        auto mask = writetest::RandomMask(kWidth, kHeight, ++seed);
                        TKTZPNG png;
                        png.Assign(image.get());
                        png.AssignAlpha(mask.get());
                        png.AlphaChannel = withAlpha;
                        png.GrayScale = gray;
                        png.Interlace = interlace;
                        png.FilterType = filter;
                        const auto file = SaveToBytes(png);
                        testsupport::WriteFileBytes(folder.File("case" + std::to_string(cases++) + ".png"),
                                                    file);

                        const int bits = StoredBitsPerPixel(source.Format);
                        // A mask counts for sources above 8 bits and for 8-bit grey. Elsewhere the
                        // flag is set, but the file must come out without an alpha channel.
                        const bool alphaWritten = withAlpha && (bits > 8 || (bits == 8 && gray));
                        int colorType = 0;
                        if (bits <= 8 && !gray) {
                            colorType = 3;
                        } else if (gray) {
                            colorType = alphaWritten ? 4 : 0;
                        } else {
                            colorType = alphaWritten ? 6 : 2;
                        }
                        const int depth = bits < 8 ? bits : 8;

                        testsupport::PngRaw raw;
                        std::string error;
                        ASSERT_TRUE(testsupport::DecodePngRaw(file, raw, error)) << error;
                        EXPECT_EQ(raw.ColorType, colorType);
                        EXPECT_EQ(raw.BitDepth, depth);
                        EXPECT_EQ(raw.Interlace, interlace);
                        EXPECT_TRUE(raw.Warnings.empty()) << raw.Warnings.front();

                        testsupport::PngRgba rgba;
                        ASSERT_TRUE(testsupport::DecodePngRgba(file, rgba, error)) << error;
                        ASSERT_EQ(rgba.Width, static_cast<uint32_t>(kWidth));
                        ASSERT_EQ(rgba.Height, static_cast<uint32_t>(kHeight));
                        int wrong = 0;
                        for (int32_t y = 0; y < kHeight; ++y) {
                            for (int32_t x = 0; x < kWidth; ++x) {
                                const auto expected =
                                    ExpectedPixel(*image, alphaWritten ? mask.get() : nullptr, gray, x, y);
                                const uint8_t* got =
                                    rgba.Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                                if (std::equal(expected.begin(), expected.end(), got)) continue;
                                // Only the first wrong pixel is described; the total is checked
                                // after the loops, so one bad case does not print 143 failures.
                                if (wrong++ == 0) {
                                    ADD_FAILURE()
                                        << "pixel " << x << ", " << y << ": " << int{got[0]} << " "
                                        << int{got[1]} << " " << int{got[2]} << " " << int{got[3]}
                                        << " instead of " << int{expected[0]} << " " << int{expected[1]}
                                        << " " << int{expected[2]} << " " << int{expected[3]};
                                }
                            }
                        }
                        EXPECT_EQ(wrong, 0);
                    }
                }
            }
        }
    }
    // Ten formats in colour and grey make 20, less the two without a palette in colour, so 18;
    // with 2 alpha, 2 interlace and 6 filter choices that is 432. The count catches a skip that
    // grows by accident.
    EXPECT_EQ(cases, 18 * 2 * 2 * 6);

    std::string output;
    // The shell expands the pattern, so one pngcheck run covers all the files. With -q it prints
    // only errors, hence the output must be empty too.
    const int status = testsupport::RunCommand("pngcheck -q " + folder.Path() + "/*.png", output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
}

// GoogleTest runs a TEST_P suite only where it is instantiated, so without these two lines neither
// test would run.
PNG_AT_EVERY_LEVEL(SystemFile);
PNG_AT_EVERY_LEVEL(OracleTable);

}  // namespace
