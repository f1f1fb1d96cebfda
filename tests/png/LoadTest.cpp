// Loading into TKTZPNG: files of our own encoder come back with the mask unchanged and the
// settings taken back; form streaming differs only where it should; the picture registry
// loads a ".png" file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChunkSettingsSupport.h"
#include "ReadTestSupport.h"
#include "WriteTestSupport.h"
#include "png/KTZPNG.h"
#include "support/ExpectError.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

using testsupport::ExpectError;

using namespace readtest;

namespace {

// Builds small bitmaps from formulas, saves them with TKTZPNG into memory, loads the bytes into a
// fresh TKTZPNG and compares pixels, mask and settings with the source. FillSource, Save and
// SaveWithSettings prepare the input; a few tests instead assemble or edit a file chunk by chunk,
// to reach states the encoder does not produce. The palette and grey test also decodes the file
// with a second decoder, so that an encoder and a loader wrong in the same way do not cancel out.
// Tests share the two dimensions and helpers but no objects, apart from the picture registry,
// which is process-wide.
constexpr int32_t kW = 23;
// 23 by 17 is awkward on purpose for row handling: 23 pixels of 3 bytes are 69 bytes, which a
// bitmap row pads to 72. In Adam7 the first pass takes columns 0, 8 and 16 of rows 0, 8 and 16, so
// it is 3 by 3, and none of the seven passes is empty.
constexpr int32_t kH = 17;

// An odd-sized 32-bit image and a mask whose byte varies per pixel.
void FillSource(TBitmap& Image, TBitmap& Mask) {
    Image.SetPixelFormat(pf32bit);
    Image.SetSize(kW, kH);
    Mask.SetPixelFormat(pf8bit);
    Mask.SetSize(kW, kH);
    for (int32_t y = 0; y < kH; ++y) {
        uint8_t* p = Image.ScanLine(y);
        uint8_t* m = Mask.ScanLine(y);
        for (int32_t x = 0; x < kW; ++x) {
            p[4 * x] = static_cast<uint8_t>(x * 11);
            p[4 * x + 1] = static_cast<uint8_t>(y * 13);
            // The product can pass 255 and wraps: x = 22, y = 16 gives 352, stored as 96.
            p[4 * x + 2] = static_cast<uint8_t>(x * y);
            // The fourth byte differs from the mask formula below, so a mask taken from the image
            // instead of from the assigned mask would show up in the comparison.
            p[4 * x + 3] = static_cast<uint8_t>(x + y);
            // The largest value is 22 * 7 + 16 * 3 = 202, so the mask never wraps and neighbouring
            // pixels always differ.
            m[x] = static_cast<uint8_t>(x * 7 + y * 3);
        }
    }
}

Bytes Save(TKTZPNG& Png) {
    // The bytes are copied out before the stream goes out of scope. Png is not const, and a caller
    // may read its fields after the save, as SystemDefaultsLoadBack does with ImageTime.
    TMemoryStream out;
    Png.SaveToStream(out);
    return Bytes(out.Memory(), out.Memory() + out.Size());
}

// Keeps the source bitmaps next to the encoded bytes, so that a test can compare a loaded image
// with what went in.
struct Saved {
    TBitmap Image, Mask;
    Bytes File;
};

// A file of the system's kind, with every setting the encoder writes changed from its default.
std::unique_ptr<Saved> SaveWithSettings(uint8_t Interlace) {
    auto s = std::make_unique<Saved>();
    FillSource(s->Image, s->Mask);
    TKTZPNG png;
    png.Assign(&s->Image);
    png.AssignAlpha(&s->Mask);
    png.AlphaChannel = true;
    png.Interlace = Interlace;
    png.FilterType = 0;
    chunksettings::SetEveryChunkSetting(png);
    s->File = Save(png);
    return s;
}

// Runs the round trip once plain and once interlaced; both must give the same pixels, and only the
// Interlace setting may differ.
TEST(Load, OwnFileComesBackWithMaskAndSettings) {
    for (uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(interlace ? "Adam7" : "plain");
        const auto saved = SaveWithSettings(interlace);
        TKTZPNG png;
        TMemoryStream in = StreamOf(saved->File);
        png.LoadFromStream(in);
        // The load must consume the file exactly, through its last chunk, without leaving bytes
        // behind.
        EXPECT_EQ(in.Position(), in.Size());

        ASSERT_EQ(png.Bitmap().Width(), kW);
        ASSERT_EQ(png.Bitmap().Height(), kH);
        // The 32-bit source comes back with 24 bits, its transparency held in the separate 8-bit
        // mask. That is why the loop below steps 3 bytes in the result and 4 in the source, and
        // never looks at the source's fourth byte.
        EXPECT_EQ(png.Bitmap().PixelFormat(), pf24bit);
        EXPECT_EQ(png.AlphaBitmap().PixelFormat(), pf8bit);
        for (int32_t y = 0; y < kH; ++y) {
            const uint8_t* src = saved->Image.ScanLine(y);
            const uint8_t* got = png.Bitmap().ScanLine(y);
            for (int32_t x = 0; x < kW; ++x) {
                ASSERT_EQ(got[3 * x], src[4 * x]) << x << "," << y;
                ASSERT_EQ(got[3 * x + 1], src[4 * x + 1]) << x << "," << y;
                ASSERT_EQ(got[3 * x + 2], src[4 * x + 2]) << x << "," << y;
            }
            // Only kW bytes are compared, since the padding at the end of a row is not part of the
            // image.
            EXPECT_EQ(0, std::memcmp(png.AlphaBitmap().ScanLine(y), saved->Mask.ScanLine(y), kW))
                << "mask row " << y;
        }
        EXPECT_TRUE(png.AlphaChannel);
        EXPECT_FALSE(png.GrayScale);
        EXPECT_EQ(png.Interlace, interlace);
        // Counts the colour bits alone: the file has alpha too, yet the value is 24 and not 32.
        EXPECT_EQ(png.LoadedBitCount, 24);
        EXPECT_EQ(png.TransparentColor, -1);
        // The load ends a comment with a line break, so the expected text is the saved one plus CR
        // LF.
        chunksettings::ExpectEveryChunkSetting(png, "\r\n");
    }
}

// Sets nothing but the image, the mask and the alpha flag, so the values read back are those a new
// TKTZPNG saves by itself.
TEST(Load, SystemDefaultsLoadBack) {
    TBitmap image, mask;
    FillSource(image, mask);
    TKTZPNG png;
    png.Assign(&image);
    png.AssignAlpha(&mask);
    png.AlphaChannel = true;
    const Bytes file = Save(png);
    const TKTZPNGTime saveTime = png.ImageTime;

    TKTZPNG loaded;
    TMemoryStream in = StreamOf(file);
    loaded.LoadFromStream(in);
    // The gAMA chunk stores gamma times 100000 as an integer, here 45455, so the value survives
    // the trip to five decimals.
    EXPECT_DOUBLE_EQ(loaded.Gamma, 0.45455);
    // With no comment saved the result is fully empty: the line break is not added on its own.
    EXPECT_EQ(loaded.Comment, "");
    EXPECT_EQ(loaded.LoadedBitCount, 24);
    EXPECT_NE(loaded.ImageTime, TKTZPNGTime{});  // the time of saving, which is now
    EXPECT_GE(loaded.ImageTime.Year, saveTime.Year);
}

TEST(Load, ImageWithoutAlphaOrTime) {
    TBitmap image, mask;
    FillSource(image, mask);
    TKTZPNG png;
    png.Assign(&image);
    png.AlphaChannel = false;
    const Bytes file = Save(png);
    // Drop the tIME chunk: the decoder then leaves the record all zero.
    std::vector<testsupport::PngChunk> chunks;
    // Splitting and rebuilding keeps the other chunks in their order, which PNG requires of IHDR,
    // IDAT and IEND.
    ASSERT_TRUE(testsupport::SplitPngChunks(file, chunks));
    PngBuilder b;
    for (const auto& c : chunks)
        if (c.Type != "tIME") b.Chunk(c.Type, c.Data);

    TKTZPNG loaded;
    // The target starts with a stale 2 by 2 mask and the flag set. Loading a file without alpha
    // must clear both, or an old mask would stay attached to a new image.
    loaded.AlphaChannel = true;
    loaded.AlphaBitmap().SetPixelFormat(pf8bit);
    loaded.AlphaBitmap().SetSize(2, 2);
    TMemoryStream in = StreamOf(b.Get());
    loaded.LoadFromStream(in);
    EXPECT_FALSE(loaded.AlphaChannel);
    EXPECT_TRUE(loaded.AlphaBitmap().Empty());
    EXPECT_EQ(loaded.ImageTime, TKTZPNGTime{});
    EXPECT_EQ(loaded.Bitmap().Width(), kW);
}

// The same interlaced file goes through both entry points. LoadFromStream takes Interlace from the
// file and signals one change; ReadData leaves the new object's 0 in place and signals two.
TEST(Load, FormStreamingKeepsInterlaceAndSignalsTwice) {
    const auto saved = SaveWithSettings(1);
    struct Case {
        const char* Name;
        bool FormStreaming;
        uint8_t WantInterlace;
        int WantChanges;
    };
    for (const Case& c : {Case{"LoadFromStream", false, 1, 1}, Case{"ReadData", true, 0, 2}}) {
        SCOPED_TRACE(c.Name);
        TKTZPNG png;
        int changes = 0;
        png.SetOnChange([&](TObject*) { ++changes; });
        png.HookText = "unused";
        TMemoryStream in = StreamOf(saved->File);
        if (c.FormStreaming) {
            png.ReadData(in);
        } else {
            png.LoadFromStream(in);
        }
        EXPECT_EQ(png.Interlace, c.WantInterlace);
        EXPECT_EQ(changes, c.WantChanges);
        EXPECT_TRUE(png.AlphaChannel);
        EXPECT_EQ(png.Bitmap().Width(), kW);
    }
}

// The settings must survive a rejected file, so a load may reset them only after the signature has
// been accepted.
TEST(Load, NotAPngLeavesTheSettingsAlone) {
    TKTZPNG png;
    png.Comment = "keep";
    png.Gamma = 1.25;
    png.AlphaChannel = true;
    // Ten bytes, longer than the 8-byte PNG signature, so the load fails on the content and not on
    // a short read.
    TMemoryStream in = StreamOf({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
    ExpectError<EKTZPNG>([&] { png.LoadFromStream(in); }, kMsgNotPng);
    EXPECT_EQ(png.Comment, "keep");
    EXPECT_DOUBLE_EQ(png.Gamma, 1.25);
    EXPECT_TRUE(png.AlphaChannel);
    // Only the signature was read; the last two bytes are still in the stream.
    EXPECT_EQ(in.Position(), 8);
}

TEST(Load, PictureLoadsAPngFileThroughTheRegistry) {
    // Must come before LoadFromFile, which picks the graphic class from the registered extensions.
    RegisterKTZPNG();
    const auto saved = SaveWithSettings(0);
    testsupport::TempDir dir;
    // The upper-case extension also checks that the lookup ignores case.
    const std::string file = dir.File("picture.PNG");
    testsupport::WriteFileBytes(file, saved->File);
    TPicture picture;
    picture.LoadFromFile(file);
    auto* png = dynamic_cast<TKTZPNG*>(picture.Graphic());
    // The cast gives null if the registry chose another class; the assertion stops the test before
    // the pointer is used.
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->Width(), kW);
    EXPECT_EQ(png->Height(), kH);
    EXPECT_TRUE(png->AlphaChannel);
    EXPECT_EQ(0, std::memcmp(png->AlphaBitmap().ScanLine(3), saved->Mask.ScanLine(3), kW));
}

TEST(Load, PaletteAndGreyFilesOfTheEncoder) {
    struct Case {
        const char* Name;
        TPixelFormat Format;
        bool Gray;
        TPixelFormat Want;
    };
    const Case cases[] = {
        {"8-bit palette", pf8bit, false, pf8bit},
        {"4-bit palette", pf4bit, false, pf4bit},
        {"1-bit palette", pf1bit, false, pf1bit},
        {"grey from 24-bit", pf24bit, true, pf8bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap image;
        image.SetPixelFormat(c.Format);
        image.SetSize(kW, kH);
        if (c.Format != pf24bit) {
            LOGPALETTE pal;
            // The 8-bit case fills only 16 of its 256 possible entries. Entry i has red i * 15,
            // green i and blue 7, so all entries differ and a wrong index shows as a wrong colour.
            const int n = c.Format == pf1bit ? 2 : 16;
            pal.palNumEntries = static_cast<uint16_t>(n);
            for (int i = 0; i < n; ++i)
                pal.palPalEntry.push_back(
                    PALETTEENTRY{static_cast<uint8_t>(i * 15), static_cast<uint8_t>(i), 7, 0});
            image.SetPalette(CreatePalette(pal));
        }
        for (int32_t y = 0; y < kH; ++y) {
            uint8_t* row = image.ScanLine(y);
            // The 8-bit rows are held below 16, inside the palette. The other formats may take any
            // byte: a nibble cannot exceed 15, a bit cannot exceed 1, and 24-bit rows hold colours
            // and no indices.
            for (int64_t i = 0; i < image.RowStride(); ++i)
                row[i] = static_cast<uint8_t>(c.Format == pf8bit ? (i + y) % 16 : (i * 37 + y));
        }
        TKTZPNG png;
        png.Assign(&image);
        png.GrayScale = c.Gray;
        const Bytes file = Save(png);
        TKTZPNG loaded;
        TMemoryStream in = StreamOf(file);
        loaded.LoadFromStream(in);
        EXPECT_EQ(loaded.Bitmap().PixelFormat(), c.Want);
        EXPECT_EQ(loaded.GrayScale, c.Gray);
        testsupport::PngRgba oracle;
        std::string error;
        ASSERT_TRUE(testsupport::DecodePngRgba(file, oracle, error)) << error;
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const uint8_t* want = oracle.Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                // The decoder's bytes run red, green, blue, while a colour value has red lowest.
                // Palette entry 3 is 45, 3, 7 and becomes 0x07032D.
                ASSERT_EQ(ColorAt(loaded.Bitmap(), x, y), want[0] | (want[1] << 8) | (want[2] << 16))
                    << x << "," << y;
                // A palette image keeps its colours exactly.
                if (!c.Gray) {
                    // Skipped for grey, where saving has replaced the source colours; there the
                    // second decoder is the only reference.
                    ASSERT_EQ(ColorAt(loaded.Bitmap(), x, y), ColorAt(image, x, y)) << x << "," << y;
                }
            }
        }
    }
}

// A 5-6-5 image saved with and without alpha, plain and Adam7, comes back under
// RestoreHighColor as the same 16-bit words (two bytes per pixel in every pass) and the
// same mask (the alpha inverted back).
TEST(Load, HighColourComesBackWithAlphaAndInterlace) {
    constexpr int32_t kWidth = 13, kHeight = 9;
    auto image = writetest::RandomBitmap(pf16bit, kWidth, kHeight, 31);
    auto mask = writetest::RandomMask(kWidth, kHeight, 32);
    for (const uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (interlace ? "Adam7" : "plain") << (alpha ? " with alpha" : ""));
            TKTZPNG out;
            out.Assign(image.get());
            if (alpha) out.AssignAlpha(mask.get());
            out.AlphaChannel = alpha;
            out.Interlace = interlace;
            const Bytes file = Save(out);

            TKTZPNG in;
            // Set on the loading object before the load, as it decides the format of the bitmap
            // the load creates.
            in.RestoreHighColor = true;
            TMemoryStream stream = StreamOf(file);
            in.LoadFromStream(stream);
            ASSERT_EQ(in.Bitmap().PixelFormat(), pf16bit);
            ASSERT_EQ(in.AlphaChannel, alpha);
            for (int32_t y = 0; y < kHeight; ++y) {
                // Compares 26 bytes a row, the 13 pixels of two bytes, and leaves out the padding
                // up to 28.
                EXPECT_EQ(Bytes(in.Bitmap().ScanLine(y), in.Bitmap().ScanLine(y) + 2 * kWidth),
                          Bytes(image->ScanLine(y), image->ScanLine(y) + 2 * kWidth))
                    << "row " << y;
                if (alpha) {
                    EXPECT_EQ(Bytes(in.AlphaBitmap().ScanLine(y), in.AlphaBitmap().ScanLine(y) + kWidth),
                              Bytes(mask->ScanLine(y), mask->ScanLine(y) + kWidth))
                        << "alpha row " << y;
                }
            }
        }
    }
}

// A tEXt of 100 KiB and an unknown chunk of 200 KiB before the image data are read and skipped
// past the end of the 64 KiB buffer: from a file, from another stream that is not memory, and
// in place from memory, the same image, comment and end position.
TEST(Load, ChunksLargerThanTheBufferLoadTheSameFromAFileAndFromMemory) {
    const std::string comment(100 << 10, 'c');
    // Appending the NUL as a character keeps it in the string; inside a literal it would end the
    // text. The chunk data is 8 + 102400 = 102408 bytes.
    const std::string chunk = std::string("Comment") + '\0' + comment;
    const Bytes text(chunk.begin(), chunk.end());
    // 204800 bytes are more than three buffers of 65536, so skipping the chunk has to cross
    // several of them. The lower-case first letter of zzZz marks it as ancillary, which a reader
    // may ignore.
    Bytes unknown(200 << 10);
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<uint8_t>(i * 7);
    const Bytes rows = PlainRows(5, 12);
    const Bytes file =
        PngBuilder()
            .Ihdr(4, 5, 8, 2)
            .Chunk("tEXt", text)
            .Chunk("zzZz", unknown)
            .Idat(Compress(rows))
            .Iend()
            .Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'})  // after IEND: not read
            .Get();
    struct Result {
        std::string Comment;
        std::vector<Bytes> Rows;
        int64_t Position = 0;
    };
    // Takes the base stream class so that the three sources go through the same call, and copies
    // the results out because png ends with the lambda.
    auto load = [&](TStream& Source) {
        TKTZPNG png;
        png.LoadFromStream(Source);
        Result r;
        r.Comment = png.Comment;
        for (int32_t y = 0; y < png.Bitmap().Height(); ++y)
            r.Rows.emplace_back(png.Bitmap().ScanLine(y), png.Bitmap().ScanLine(y) + 12);
        r.Position = Source.Position();
        return r;
    };
    TMemoryStream memory = StreamOf(file);
    const Result inPlace = load(memory);
    ASSERT_EQ(inPlace.Comment, comment + "\r\n");
    ASSERT_EQ(inPlace.Rows.size(), 5u);
    const uint8_t* last = rows.data() + 4 * 13 + 1;  // red, green, blue of row 4
    // File rows hold a filter byte and 12 bytes of red, green, blue, so row 4 starts at 4 * 13 + 1
    // = 53. The bitmap stores blue first, hence the swap within each pixel.
    EXPECT_EQ(inPlace.Rows[4], (Bytes{last[2], last[1], last[0], last[5], last[4], last[3], last[8], last[7],
                                      last[6], last[11], last[10], last[9]}));
    // The chunk after IEND takes 4 bytes of length, 4 of type, 9 of data and 4 of CRC, 21 in all,
    // and must be left unread.
    EXPECT_EQ(inPlace.Position, static_cast<int64_t>(file.size()) - 21);

    ByteSource other(file);
    const Result buffered = load(other);
    testsupport::TempDir folder;
    testsupport::WriteFileBytes(folder.File("big.png"), file);
    TFileStream onDisk(folder.File("big.png"), fmOpenRead);
    const Result fromFile = load(onDisk);
    // The in-memory result was checked against known values above, so equality with it is enough
    // for the other two sources.
    for (const Result* r : {&buffered, &fromFile}) {
        EXPECT_EQ(r->Comment, inPlace.Comment);
        EXPECT_EQ(r->Rows, inPlace.Rows);
        EXPECT_EQ(r->Position, inPlace.Position);
    }
}

}  // namespace
