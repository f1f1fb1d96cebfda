// Tests of the bitmap's own file format: round trips of every stored format, the header
// written, and files that are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Graphics.h"

namespace {

// Builds the value from little-endian bytes. The top byte is widened to unsigned before its shift:
// as an int, a byte of 0x80 or more would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Red and green rise from 0 to 255 while blue falls from 255 to 0, so a loader that swaps red and
// blue gives other entries. The count must be at least 2, because the step divides by entries - 1;
// Grey(4) gives v = 0, 85, 170, 255.
HPALETTE Grey(int entries) {
    LOGPALETTE log;
    log.palNumEntries = static_cast<uint16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (entries - 1));
        log.palPalEntry.push_back(PALETTEENTRY{v, v, static_cast<uint8_t>(255 - v), 0});
    }
    return CreatePalette(log);
}

// Bytes of every row, padding included.
std::vector<uint8_t> Rows(const TBitmap& b) {
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < b.Height(); ++y)
        bytes.insert(bytes.end(), b.ScanLine(y), b.ScanLine(y) + b.RowStride());
    return bytes;
}

class BmpRoundTripTest : public testing::TestWithParam<TPixelFormat> {};

TEST_P(BmpRoundTripTest, KeepsFormatPixelsAndPalette) {
    const TPixelFormat format = GetParam();
    TBitmap b;
    b.SetPixelFormat(format);
    if (format == pf4bit) b.SetPalette(Grey(16));
    if (format == pf8bit) b.SetPalette(Grey(200));
    b.SetSize(13, 5);
    // Bytes that hold pixels, without the row's padding: 13 pixels take 2 bytes at 1 bit, 7 at 4
    // bits and 39 at 24 bits, where the stride is 40.
    const int64_t pixelBytes = (int64_t{13} * StoredBitsPerPixel(format) + 7) / 8;
    // The remainder of 200 keeps each byte a valid index into the 200-entry palette of the 8-bit
    // case.
    for (int32_t y = 0; y < 5; ++y)
        for (int64_t i = 0; i < pixelBytes; ++i)
            b.ScanLine(y)[i] = static_cast<uint8_t>((y * 31 + i * 7) % 200);
    TMemoryStream stream;
    b.SaveToStream(stream);
    stream.SetPosition(0);
    TBitmap loaded;
    int changes = 0;
    loaded.SetOnChange([&](TObject*) { ++changes; });
    loaded.LoadFromStream(stream);
    // Format, palette and size all change during a load, but listeners hear of it once.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(loaded.Width(), 13);
    EXPECT_EQ(loaded.Height(), 5);
    // pfDevice is stored at 24 bits and returns as pf24bit. pf15bit and pf16bit both take 16 bits
    // a pixel, yet each must come back as itself.
    EXPECT_EQ(loaded.PixelFormat(), format == pfDevice ? pf24bit : format);
    EXPECT_EQ(Rows(loaded), Rows(b));
    // The 1-bit case comes through here too, although the test set no palette: sizing gave it
    // black and white.
    if (b.Palette()) {
        ASSERT_NE(loaded.Palette(), nullptr);
        EXPECT_EQ(*loaded.Palette(), *b.Palette());
    } else {
        EXPECT_EQ(loaded.Palette(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpRoundTripTest,
                         testing::Values(pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit,
                                         pfDevice));

TEST(BmpTest, WritesTheHeadersOfAnUncompressedFile) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    TMemoryStream stream;
    b.SaveToStream(stream);
    const uint8_t* p = stream.Memory();
    // Three 24-bit pixels take 9 bytes, padded to 12, so the file has 78 bytes.
    ASSERT_EQ(stream.Size(), 14 + 40 + 2 * 12);
    EXPECT_EQ(p[0], 'B');
    EXPECT_EQ(p[1], 'M');
    EXPECT_EQ(Get32(p + 2), 14u + 40 + 24);  // file size
    EXPECT_EQ(Get32(p + 10), 54u);           // pixel offset
    EXPECT_EQ(Get32(p + 14), 40u);
    EXPECT_EQ(Get32(p + 18), 3u);
    EXPECT_EQ(Get32(p + 22), 2u);  // positive: bottom-up
    EXPECT_EQ(p[28], 24);
    EXPECT_EQ(Get32(p + 30), 0u);  // no compression
    // The last row of the picture comes first in the file.
    b.ScanLine(1)[0] = 0x11;
    TMemoryStream second;
    b.SaveToStream(second);
    EXPECT_EQ(second.Memory()[54], 0x11);
}

TEST(BmpTest, ReadsTopDownFiles) {
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetPalette(Grey(4));
    b.SetSize(2, 2);
    b.ScanLine(0)[0] = 1;
    b.ScanLine(1)[0] = 2;
    TMemoryStream stream;
    b.SaveToStream(stream);
    // Turn the file top-down: negative height, rows swapped.
    uint8_t* p = stream.Memory();
    const int32_t negative = -2;
    std::memcpy(p + 22, &negative, 4);
    // The offset is read from the header because an 8-bit file has its palette between the headers
    // and the pixels.
    const uint32_t offset = Get32(p + 10);
    // Two 8-bit pixels pad to a 4-byte row, so this exchanges the only two rows.
    std::swap_ranges(p + offset, p + offset + 4, p + offset + 4);
    stream.SetPosition(0);
    TBitmap loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Height(), 2);
    EXPECT_EQ(loaded.ScanLine(0)[0], 1);
    EXPECT_EQ(loaded.ScanLine(1)[0], 2);
}

TEST(BmpTest, AnEmptyBitmapRoundTrips) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(0, 3);
    TMemoryStream stream;
    b.SaveToStream(stream);
    stream.SetPosition(0);
    TBitmap loaded;
    // The target starts with a picture, so one left behind by the load would show.
    loaded.SetSize(2, 2);
    loaded.LoadFromStream(stream);
    EXPECT_TRUE(loaded.Empty());
    EXPECT_EQ(loaded.Width(), 0);
    EXPECT_EQ(loaded.Height(), 3);
    EXPECT_EQ(loaded.PixelFormat(), pf32bit);
}

class BmpRefusalTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    // Pokes stay in the file, so each case starts from a fresh, valid one. The target gets one
    // marked byte that a refused load must leave alone.
    void Reset() {
        file_.Clear();
        TBitmap b;
        b.SetPixelFormat(pf32bit);
        b.SetSize(4, 4);
        b.SaveToStream(file_);
        target_.Assign(nullptr);
        target_.SetPixelFormat(pf24bit);
        target_.SetSize(1, 1);
        target_.ScanLine(0)[0] = 0x5A;
    }
    void TearDown() override { TBitmap::SetStorageLimit(TBitmap::DefaultStorageLimit); }
    void Poke32(int64_t offset, uint32_t value) { std::memcpy(file_.Memory() + offset, &value, 4); }
    void Poke16(int64_t offset, uint16_t value) { std::memcpy(file_.Memory() + offset, &value, 2); }
    void ExpectTargetUnchanged() {
        EXPECT_EQ(target_.Width(), 1);
        EXPECT_EQ(target_.PixelFormat(), pf24bit);
        EXPECT_EQ(target_.ScanLine(0)[0], 0x5A);
    }
    void Load() {
        file_.SetPosition(0);
        target_.LoadFromStream(file_);
    }
    TMemoryStream file_;
    TBitmap target_;
};

TEST_F(BmpRefusalTest, HeadersThatAreNotUncompressedBitmaps) {
    struct Case {
        const char* what;
        int64_t offset;
        uint32_t value;
        // True for a 32-bit field. Planes and bit count are neighbouring 16-bit fields, and a
        // 32-bit write to the first would spoil the second.
        bool wide;
    };
    // 0x4D43 puts "CM" where "BM" belongs. The width reads as -1, and the height as the lowest
    // 32-bit integer, which has no positive counterpart.
    const Case cases[] = {
        {"signature", 0, 0x4D43, false}, {"header size", 14, 12, true},    {"planes", 26, 2, false},
        {"bit count", 28, 7, false},     {"run-length", 30, 1, true},      {"jpeg", 30, 4, true},
        {"width", 18, 0xFFFFFFFF, true}, {"height", 22, 0x80000000, true},
    };
    for (const auto& c : cases) {
        Reset();
        if (c.wide)
            Poke32(c.offset, c.value);
        else
            Poke16(c.offset, static_cast<uint16_t>(c.value));
        EXPECT_THROW(Load(), EInvalidGraphic) << c.what;
        ExpectTargetUnchanged();
    }
}

TEST_F(BmpRefusalTest, TruncatedPixelsRaiseAReadError) {
    file_.SetSize(file_.Size() - 1);
    EXPECT_THROW(Load(), EReadError);
    ExpectTargetUnchanged();
    // Ten bytes end inside the 14-byte file header, whereas the cut above loses only the last
    // pixel byte.
    file_.SetSize(10);
    EXPECT_THROW(Load(), EReadError);
    ExpectTargetUnchanged();
}

TEST_F(BmpRefusalTest, SizesAboveTheStorageLimitAreRefusedBeforeReading) {
    Poke32(18, 0x7FFFFFFF);
    Poke32(22, 0x7FFFFFFF);
    // The file holds just 64 pixel bytes, so EOutOfResources instead of EReadError shows that the
    // size is judged before the pixels are read.
    EXPECT_THROW(Load(), EOutOfResources);
    ExpectTargetUnchanged();
    // Reset must come before the limit is lowered: it sizes a 64-byte bitmap itself, which a limit
    // of 63 would refuse.
    Reset();
    TBitmap::SetStorageLimit(63);  // one byte less than 4 x 4 x 4
    EXPECT_THROW(Load(), EOutOfResources);
    ExpectTargetUnchanged();
}

}  // namespace
