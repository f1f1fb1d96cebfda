// The PNG graphic class on its saving side: defaults, Assign and AssignAlpha, the size,
// palette and transparency setters, form streaming, drawing and registration.
#include <gtest/gtest.h>
#include <zlib.h>

#include "ChunkSettingsSupport.h"
#include "WriteTestSupport.h"
#include "png/KTZPNG.h"
#include "support/ExpectError.h"
#include "support/LibPngOracle.h"

using testsupport::ExpectError;

namespace {

using testsupport::PngChunk;
using writetest::RandomBitmap;
using writetest::RandomMask;

// The result of the split is dropped, so a file that cannot be split shows up only as missing
// chunks; at() in the tests then throws instead of reading past the end.
std::vector<PngChunk> Chunks(const std::vector<uint8_t>& File) {
    std::vector<PngChunk> chunks;
    testsupport::SplitPngChunks(File, chunks);
    return chunks;
}

std::vector<uint8_t> Save(TKTZPNG& Png) {
    TMemoryStream stream;
    Png.SaveToStream(stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// The first chunk is IHDR: four bytes of width, four of height, the bit depth at 8 and the colour
// type at 9. The tests below meet 2 for truecolour and 6 for truecolour with alpha.
int ColorType(const std::vector<uint8_t>& File) { return Chunks(File).at(0).Data.at(9); }

// The filter bytes of a non-interlaced file's rows.
std::vector<uint8_t> FilterBytes(const std::vector<uint8_t>& File, size_t RowLength) {
    std::vector<uint8_t> idat;
    for (const auto& c : Chunks(File)) {
        if (c.Type == "IDAT") idat.insert(idat.end(), c.Data.begin(), c.Data.end());
    }
    // One MiB is the ceiling for the inflated rows. uncompress does not grow its target, so a
    // larger image would come back as an empty vector.
    std::vector<uint8_t> rows(1 << 20);
    uLongf size = rows.size();
    if (uncompress(rows.data(), &size, idat.data(), idat.size()) != Z_OK) return {};
    std::vector<uint8_t> filters;
    // RowLength includes the filter byte, so each stride lands on the first byte of a row. It must
    // not be 0, or the loop would not end.
    for (size_t at = 0; at < size; at += RowLength) filters.push_back(rows[at]);
    return filters;
}

TEST(Graphic, DefaultsAfterConstruction) {
    TKTZPNG png;
    EXPECT_EQ(png.IDATSize, 32768);
    EXPECT_EQ(png.CompressionLevel, -1);
    EXPECT_EQ(png.FilterType, 1);
    EXPECT_EQ(png.Interlace, 0);
    EXPECT_FALSE(png.GrayScale);
    EXPECT_FALSE(png.AlphaChannel);
    EXPECT_EQ(png.BackgroundColor, -1);
    EXPECT_EQ(png.TransparentColor, -1);
    EXPECT_DOUBLE_EQ(png.Gamma, 0.45455);
    EXPECT_EQ(png.PhysUnit, 0);
    EXPECT_TRUE(png.SkipMacBinary);
    EXPECT_TRUE(png.UseCurrentTime);
    EXPECT_FALSE(png.RestoreHighColor);
    EXPECT_NE(png.ImageTime.Year, 0);
    EXPECT_GE(png.ImageTime.Month, 1);
    EXPECT_TRUE(png.Empty());
    EXPECT_TRUE(png.AlphaBitmap().Empty());
    EXPECT_EQ(png.ClassName(), "TKTZPNG");
}

TEST(Graphic, AlphaIsSavedWhatEverTheOrderOfTheThreeCalls) {
    auto image = RandomBitmap(pf32bit, 7, 5, 1);
    auto mask = RandomMask(7, 5, 2);
    using Step = std::function<void(TKTZPNG&)>;
    const Step assign = [&](TKTZPNG& p) { p.Assign(image.get()); };
    const Step alpha = [&](TKTZPNG& p) { p.AssignAlpha(mask.get()); };
    const Step flag = [](TKTZPNG& p) { p.AlphaChannel = true; };
    const std::vector<std::vector<Step>> orders = {
        {assign, alpha, flag}, {flag, alpha, assign}, {alpha, flag, assign}};
    std::vector<uint8_t> first;
    for (const auto& order : orders) {
        TKTZPNG png;
        // Whole files are compared below. With the clock in use, two saves on either side of a
        // second's change could differ in their time chunk.
        png.UseCurrentTime = false;
        for (const auto& step : order) step(png);
        const auto file = Save(png);
        EXPECT_EQ(ColorType(file), 6);
        if (first.empty()) first = file;
        EXPECT_EQ(file, first);
    }
    // The mask survives as alpha = 255 - mask.
    testsupport::PngRgba rgba;
    std::string error;
    ASSERT_TRUE(testsupport::DecodePngRgba(first, rgba, error)) << error;
    // Row 4 is the last of the five. The mask holds one byte per pixel, so index 3 is pixel x = 3,
    // and channel 3 of the decoded pixel is its alpha: a mask byte of 200 must come back as 55.
    EXPECT_EQ(rgba.Pixel(3, 4)[3], 255 - mask->ScanLine(4)[3]);
}

TEST(Graphic, AlphaChannelOffOrAnUnfitMaskSavesTruecolour) {
    auto image = RandomBitmap(pf32bit, 7, 5, 3);
    auto mask = RandomMask(7, 5, 4);
    auto small = RandomMask(6, 5, 4);
    auto wide = RandomBitmap(pf32bit, 7, 5, 4);
    struct Case {
        const char* Name;
        bool AlphaChannel;
        TBitmap* Mask;
    };
    // Each case breaks one condition and meets the other two: the flag is off, the mask is 6 wide
    // against an image of 7, or the mask has 32 bits instead of 8. A mask that cannot be used is
    // left out without an error, and the file falls back to colour type 2.
    for (const Case& c : {Case{"flag off", false, mask.get()}, Case{"other size", true, small.get()},
                          Case{"32-bit mask", true, wide.get()}}) {
        SCOPED_TRACE(c.Name);
        TKTZPNG png;
        png.Assign(image.get());
        png.AssignAlpha(c.Mask);
        png.AlphaChannel = c.AlphaChannel;
        EXPECT_EQ(ColorType(Save(png)), 2);
    }
}

TEST(Graphic, AssignAlphaTakesTheMaskAsItIsAndSignalsNothing) {
    auto mask = RandomMask(4, 3, 5);
    TKTZPNG png;
    int changes = 0;
    png.SetOnChange([&](TObject*) { ++changes; });
    // AssignAlpha replaces the alpha bitmap alone: the flag stays off, no change event fires, and
    // Empty stays true because it looks at the opaque image, not at the mask.
    png.AssignAlpha(mask.get());
    EXPECT_EQ(png.AlphaBitmap().PixelFormat(), pf8bit);
    EXPECT_EQ(png.AlphaBitmap().Width(), 4);
    EXPECT_EQ(png.AlphaBitmap().ScanLine(2)[3], mask->ScanLine(2)[3]);
    EXPECT_FALSE(png.AlphaChannel);
    EXPECT_TRUE(png.Empty());
    EXPECT_EQ(changes, 0);

    TKTZPNG other;
    other.AssignAlpha(&png);  // from another PNG: its alpha bitmap
    EXPECT_EQ(other.AlphaBitmap().ScanLine(1)[1], mask->ScanLine(1)[1]);
}

TEST(Graphic, AssignFromAnotherPngCopiesTheSavingSettingsOnly) {
    auto image = RandomBitmap(pf24bit, 3, 3, 6);
    auto mask = RandomMask(3, 3, 7);
    TKTZPNG source;
    source.Assign(image.get());
    source.AssignAlpha(mask.get());
    source.CompressionLevel = 9;
    source.FilterType = 5;
    source.IDATSize = 1000;
    source.Interlace = 1;
    source.GrayScale = true;
    // The helper fills the chunk settings and its counterpart checks them on the copy. The values
    // set after this call cannot be overwritten by it.
    chunksettings::SetEveryChunkSetting(source);
    source.TransparentColor = 0x654321;
    source.AlphaChannel = true;
    source.GIFControl = TKTZPNGGIFControl{9, 9, 9, 9};
    source.HookText = "hook";
    source.LoadedBitCount = 24;
    source.SkipMacBinary = false;
    source.RestoreHighColor = true;

    TKTZPNG copy;
    copy.GIFControl = TKTZPNGGIFControl{1, 2, 3, 4};
    int changes = 0;
    copy.SetOnChange([&](TObject*) { ++changes; });
    copy.Assign(&source);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.Bitmap().ScanLine(1)[2], image->ScanLine(1)[2]);
    EXPECT_EQ(copy.AlphaBitmap().ScanLine(2)[1], mask->ScanLine(2)[1]);
    EXPECT_EQ(copy.CompressionLevel, 9);
    EXPECT_EQ(copy.FilterType, 5);
    EXPECT_EQ(copy.IDATSize, 1000);
    EXPECT_EQ(copy.Interlace, 1);
    EXPECT_TRUE(copy.GrayScale);
    chunksettings::ExpectEveryChunkSetting(copy);
    EXPECT_EQ(copy.TransparentColor, 0x654321);
    EXPECT_FALSE(copy.UseCurrentTime);
    // Not copied:
    EXPECT_FALSE(copy.AlphaChannel);
    EXPECT_EQ(copy.GIFControl, (TKTZPNGGIFControl{1, 2, 3, 4}));
    EXPECT_EQ(copy.HookText, "");
    EXPECT_EQ(copy.LoadedBitCount, 0);
    EXPECT_TRUE(copy.SkipMacBinary);
    EXPECT_FALSE(copy.RestoreHighColor);
}

TEST(Graphic, AssignOfAGraphicTakesTheImageAndAnythingElseIsRefused) {
    auto image = RandomBitmap(pf32bit, 4, 2, 8);
    TKTZPNG png;
    png.Comment = "kept";
    // The temporary mask is destroyed at the end of this statement. The width read after Assign
    // shows both that the graphic keeps the mask itself and that a new image leaves it in place.
    png.AssignAlpha(RandomMask(4, 2, 9).get());
    png.Assign(image.get());
    EXPECT_EQ(png.Bitmap().PixelFormat(), pf32bit);
    EXPECT_EQ(png.Comment, "kept");
    EXPECT_EQ(png.AlphaBitmap().Width(), 4);

    TFont font;
    EXPECT_THROW(png.Assign(&font), EConvertError);
    EXPECT_THROW(png.Assign(nullptr), EConvertError);
    EXPECT_THROW(png.AssignTo(&font), EConvertError);

    TBitmap out;
    png.AssignTo(&out);  // the opaque image only
    EXPECT_EQ(out.Width(), 4);
    EXPECT_EQ(out.PixelFormat(), pf32bit);
    EXPECT_EQ(out.ScanLine(1)[5], image->ScanLine(1)[5]);
}

TEST(Graphic, SizeSettersResizeOnlyBitmapsThatHavePixelsAndAlwaysSignal) {
    TKTZPNG png;
    int changes = 0;
    png.SetOnChange([&](TObject*) { ++changes; });
    // There is nothing to resize yet, so no bitmap is created, but each call still signals: two
    // calls, two changes.
    png.SetWidth(10);
    png.SetHeight(10);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(png.Bitmap().Empty());
    EXPECT_TRUE(png.AlphaBitmap().Empty());

    png.Assign(RandomBitmap(pf24bit, 3, 3, 10).get());
    png.SetWidth(6);
    png.SetHeight(2);
    EXPECT_EQ(png.Width(), 6);
    EXPECT_EQ(png.Height(), 2);
    EXPECT_TRUE(png.AlphaBitmap().Empty());
    png.AssignAlpha(RandomMask(6, 2, 11).get());
    // Now both bitmaps have pixels and both follow: the mask goes from 6 to 8 columns. That keeps
    // it the size of the image, and a mask of another size is not used in a save.
    png.SetWidth(8);
    EXPECT_EQ(png.AlphaBitmap().Width(), 8);
}

TEST(Graphic, PaletteAndTransparencyFollowTheBitmap) {
    TKTZPNG png;
    int changes = 0;
    png.SetOnChange([&](TObject*) { ++changes; });
    auto image = RandomBitmap(pf8bit, 2, 2, 12, 4);
    png.Assign(image.get());
    EXPECT_TRUE(png.PaletteModified);
    EXPECT_EQ(png.GetPalette(), image->GetPalette());
    changes = 0;
    png.SetPalette(RandomBitmap(pf8bit, 1, 1, 13, 3)->GetPalette());
    EXPECT_EQ(png.GetPalette()->size(), 3u);
    EXPECT_EQ(changes, 1);

    png.SetTransparent(true);
    EXPECT_TRUE(png.Transparent());
    EXPECT_TRUE(png.Bitmap().Transparent());

    // A new image with its own flag: the graphic takes the flag over.
    auto clear = RandomBitmap(pf24bit, 2, 2, 14);
    clear->SetTransparent(false);
    changes = 0;
    png.Assign(clear.get());
    EXPECT_FALSE(png.Transparent());
    EXPECT_FALSE(png.Bitmap().Transparent());
    EXPECT_GE(changes, 1);
}

TEST(Graphic, WriteDataUsesTheEncoderDefaultsAndNothingForAnEmptyImage) {
    TKTZPNG empty;
    TMemoryStream nothing;
    empty.WriteData(nothing);
    EXPECT_EQ(nothing.Size(), 0);

    auto image = RandomBitmap(pf24bit, 20, 6, 15);
    TKTZPNG png;
    png.Assign(image.get());
    png.FilterType = 0;
    png.Interlace = 1;
    png.IDATSize = 50;  // out of range, but form streaming keeps the encoder's size
    png.Comment = "c";
    TMemoryStream stream;
    png.WriteData(stream);
    const std::vector<uint8_t> file(stream.Memory(), stream.Memory() + stream.Size());
    // Byte 12 of IHDR is the interlace method. It is 0 although Interlace was set to 1, so
    // WriteData does not pass that setting on.
    EXPECT_EQ(Chunks(file).at(0).Data.at(12), 0);
    // A row is 20 pixels of 3 bytes plus its filter byte, 61 in all, and the image has six rows,
    // each with filter byte 0.
    EXPECT_EQ(FilterBytes(file, 1 + 60), std::vector<uint8_t>(6, 0));
    testsupport::PngRaw raw;
    std::string error;
    ASSERT_TRUE(testsupport::DecodePngRaw(file, raw, error)) << error;
    EXPECT_EQ(raw.Gamma, 45455u);
    EXPECT_EQ(raw.Texts.at(0).second, "c");

    // SaveToStream uses every setting, and refuses the IDAT size before writing.
    TMemoryStream refused;
    // The IDATSize of 50 is still set and lies below the minimum of 256. The check must come
    // before the first byte goes out, or the caller would be left with a truncated file.
    ExpectError<EKTZPNG>([&] { png.SaveToStream(refused); },
                         "Write PNG Param: Err IDAT Size(min:256  max:100000)");
    EXPECT_EQ(refused.Size(), 0);
}

TEST(Graphic, AProgressHandlerIsLentToTheBitmapForTheSaveOnly) {
    TKTZPNG png;
    png.Assign(RandomBitmap(pf24bit, 4, 4, 16).get());
    int own = 0;
    png.Bitmap().SetOnProgress(
        [&](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) { ++own; });
    std::vector<int> percents;
    png.SetOnProgress([&](TObject*, TProgressStage, uint8_t Percent, bool, const TRect&, const std::string&) {
        percents.push_back(Percent);
    });
    Save(png);
    EXPECT_EQ(own, 0);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // The bitmap's own handler is back, also after a failed save.
    png.IDATSize = 1;
    TMemoryStream stream;
    EXPECT_THROW(png.SaveToStream(stream), EKTZPNG);
    // Calling the restored handler by hand takes the count from 0 to 1; if the graphic's handler
    // were still attached after the throw, own would stay 0.
    png.Bitmap().OnProgress()(nullptr, psRunning, 1, false, TRect{}, "");
    EXPECT_EQ(own, 1);
}

TEST(Graphic, DrawPaintsTheOpaqueImage) {
    auto image = RandomBitmap(pf32bit, 2, 1, 17);
    TKTZPNG png;
    png.Assign(image.get());
    auto mask = RandomMask(2, 1, 18);
    png.AssignAlpha(mask.get());
    png.AlphaChannel = true;
    TBitmap canvas;
    canvas.SetPixelFormat(pf32bit);
    canvas.SetSize(2, 1);
    png.Draw(canvas.Canvas(), Rect(0, 0, 2, 1));
    // Bytes 4 to 6 are the blue, green and red of the second pixel. The fourth byte is not
    // compared, so drawing is free to leave any value there.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(canvas.ScanLine(0)[4 + i], image->ScanLine(0)[4 + i]) << i;
}

TEST(Graphic, RegistrationMakesThePictureRegistryKnowPng) {
    RegisterKTZPNG();
    const TGraphicFactory factory = TPicture::FindFileFormat("png");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(TPicture::FindFileFormat("PNG"), factory);
    // The factory hands out a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<TGraphic> graphic(factory());
    EXPECT_NE(dynamic_cast<TKTZPNG*>(graphic.get()), nullptr);
    UnregisterKTZPNG();
    EXPECT_EQ(TPicture::FindFileFormat("png"), nullptr);
    RegisterKTZPNG();  // leave the registry as start-up makes it
}

}  // namespace
