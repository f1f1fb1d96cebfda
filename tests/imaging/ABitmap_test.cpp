// Tests of the alpha bitmap: its 32-bit invariant, Fill, ClipBlit, the processor test and
// the two compositing routines.
#include "imaging/ABitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "ImagingTestUtil.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

using namespace imagingtest;

// Pins down exact pixel results, so a change in rounding, clipping or byte order shows up as a
// wrong number. Most tests run a table of cases: they build small bitmaps, fill them with known
// words, make one call and compare bytes or whole pixels. Where a test loops over the SIMD levels,
// one expected value serves for them all, so the levels must agree bit for bit. BlendTo and
// BlendToMMX go through the same cases but have separate expected values, because their rounding
// differs. The error tests also look at the target afterwards, to fix how much may have been drawn
// before the exception.
TEST(TABitmap, StartsEmptyAt32Bits) {
    TABitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PixelFormat(), pf32bit);
    EXPECT_FALSE(b.HasImage());
    EXPECT_EQ(b.ClassName(), "TABitmap");
}

TEST(TABitmap, SetSizeForces32BitsAndHasImageLooksAtWidthOnly) {
    TABitmap b;
    // SetPixelFormat can take the bitmap away from 32 bits; it is the SetSize below that brings it
    // back, even though the width it sets is 0.
    b.SetPixelFormat(pf24bit);
    b.SetSize(TPoint{0, 5});
    EXPECT_EQ(b.PixelFormat(), pf32bit);
    EXPECT_TRUE(b.Empty());
    EXPECT_FALSE(b.HasImage());
    b.Fill(1, 2, 3, 4);  // nothing to fill, and no fault

    TABitmap noRows;
    // The mirror case of the 0 x 5 bitmap: width 4 with no rows still counts as having an image,
    // so HasImage returning true does not promise that row 0 exists. Fill has to cope with that.
    noRows.SetSize(TPoint{4, 0});
    EXPECT_TRUE(noRows.HasImage());
    noRows.Fill(1, 2, 3, 4);

    b.SetSize(TPoint{3, 2});
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    // 3 pixels of 4 bytes each give 12.
    EXPECT_EQ(b.RowStride(), 12);
}

TEST(TABitmap, FillStoresBlueGreenRedTransparency) {
    struct Case {
        uint8_t R, G, B, T;
        uint8_t Bytes[4];
        uint32_t Word;
    };
    // Fill takes red first, but memory holds blue first. R=16, G=32, B=48, T=64 is stored as 48,
    // 32, 16, 64, and read as a little-endian word that is 0x40102030, with the transparency in
    // the top byte.
    const Case cases[] = {
        {255, 255, 255, 255, {255, 255, 255, 255}, 0xFFFFFFFFu},
        {16, 32, 48, 64, {48, 32, 16, 64}, 0x40102030u},
        {0, 0, 0, 0, {0, 0, 0, 0}, 0},
    };
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ImagingSimdLevelName(level) << " R=" << int{c.R});
            auto b = MakeBitmap(19, 3);  // odd width: the vector tails are written too
            b->Fill(c.R, c.G, c.B, c.T);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 19; ++x) {
                    // The raw bytes and the word are both compared, so the stored order and the
                    // Pixel helper have to agree with each other.
                    const uint8_t* p = b->ScanLine(y) + 4 * x;
                    ASSERT_EQ(0, std::memcmp(p, c.Bytes, 4)) << "x=" << x << " y=" << y;
                    ASSERT_EQ(Pixel(*b, x, y), c.Word);
                }
        }
    }
}

TEST(TABitmap, AssignAndLoadFromStreamEndAt32Bits) {
    TBitmap rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetSize(2, 2);
    uint8_t* row = rgb.ScanLine(1);
    // At 24 bits a pixel takes 3 bytes, so pixel (1, 1) starts at offset 3 of row 1. Blue 10,
    // green 20 and red 30 make 0x1E140A once the row is widened to 32 bits.
    row[3] = 10;  // pixel (1, 1): B, G, R
    row[4] = 20;
    row[5] = 30;

    TABitmap assigned;
    assigned.Assign(&rgb);
    EXPECT_EQ(assigned.PixelFormat(), pf32bit);
    // The mask drops the fourth byte: the 24-bit source has no value for it, so the test leaves it
    // open.
    EXPECT_EQ(Pixel(assigned, 1, 1) & 0xFFFFFF, 0x1E140Au);

    TMemoryStream stream;
    rgb.SaveToStream(stream);
    // Saving leaves the position behind the last byte written, so without this step the load would
    // start at the end of the data.
    stream.SetPosition(0);
    TABitmap loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.PixelFormat(), pf32bit);
    // ASSERT rather than EXPECT: with a wrong size, the pixel read below could fall outside the
    // bitmap.
    ASSERT_EQ(loaded.Width(), 2);
    EXPECT_EQ(Pixel(loaded, 1, 1) & 0xFFFFFF, 0x1E140Au);

    testsupport::TempDir dir;
    rgb.SaveToFile(dir.File("rgb.bmp"));
    TABitmap fromFile;
    fromFile.LoadFromFile(dir.File("rgb.bmp"));
    EXPECT_EQ(fromFile.PixelFormat(), pf32bit);
    ASSERT_EQ(fromFile.Height(), 2);
    EXPECT_EQ(Pixel(fromFile, 1, 1) & 0xFFFFFF, 0x1E140Au);
}

TEST(ClipBlit, Table) {
    // The first six numbers go in and the Out fields are what the same variables must hold
    // afterwards. Where Result is false, they repeat the input, so a rejected rectangle has to
    // come back unchanged, without a half-finished clip.
    struct Case {
        const char* Name;
        int32_t SrcX, SrcY, Width, Height, DstX, DstY;
        bool Result;
        int32_t OutSrcX, OutSrcY, OutWidth, OutHeight, OutDstX, OutDstY;
    };
    // Target 100 x 50.
    const Case cases[] = {
        {"past the right edge", 0, 0, 120, 10, 10, 5, true, 0, 0, 90, 10, 10, 5},
        {"over the left edge", 0, 0, 20, 10, -5, 0, true, 5, 0, 15, 10, 0, 0},
        {"over both sides", 0, 0, 200, 10, -50, 0, true, 50, 0, 100, 10, 0, 0},
        {"wholly left", 0, 0, 20, 10, -20, 0, false, 0, 0, 20, 10, -20, 0},
        {"at the right edge", 0, 0, 20, 10, 100, 0, false, 0, 0, 20, 10, 100, 0},
        {"at the bottom edge", 0, 0, 20, 10, 0, 50, false, 0, 0, 20, 10, 0, 50},
        {"negative width runs to the edge", 0, 0, -30, 10, 10, 0, true, 0, 0, 90, 10, 10, 0},
        {"over the top edge", 0, 0, 10, 60, 0, -20, true, 0, 20, 10, 40, 0, 0},
        {"zero size passes unchanged", 3, 4, 0, 0, 7, 8, true, 3, 4, 0, 0, 7, 8},
        {"inside", 1, 2, 10, 10, 5, 6, true, 1, 2, 10, 10, 5, 6},
        // Sums in 64 bits: in 32 bits INT32_MIN + -1 would wrap to a large positive end.
        {"far left, sum below the 32-bit range", 0, 0, -1, 10, INT32_MIN, 0, false, 0, 0, -1, 10, INT32_MIN,
         0},
        {"far up, sum below the 32-bit range", 0, 0, 10, -1, 0, INT32_MIN, false, 0, 0, 10, -1, 0, INT32_MIN},
        {"huge width from the right of 0", 0, 0, INT32_MAX, 10, 10, 0, true, 0, 0, 90, 10, 10, 0},
        {"source start pushed past the 32-bit range stops at the limit", INT32_MAX, 0, 20, 10, -5, 0, true,
         INT32_MAX, 0, 15, 10, 0, 0},
    };
    // Both edges can cut one rectangle. Width 200 at -50 first loses 50 on the left, which moves
    // the source start to 50 and leaves 150, and is then cut to the target's 100. A negative width
    // stands for everything up to the edge: from column 10 that is 90.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // ClipBlit changes these in place, so each case works on its own copies.
        int32_t sx = c.SrcX, sy = c.SrcY, w = c.Width, h = c.Height, dx = c.DstX, dy = c.DstY;
        const int32_t tw = 100, th = 50;
        EXPECT_EQ(ClipBlit(sx, sy, w, h, dx, dy, tw, th), c.Result);
        EXPECT_EQ(sx, c.OutSrcX);
        EXPECT_EQ(sy, c.OutSrcY);
        EXPECT_EQ(w, c.OutWidth);
        EXPECT_EQ(h, c.OutHeight);
        EXPECT_EQ(dx, c.OutDstX);
        EXPECT_EQ(dy, c.OutDstY);
    }
}

TEST(CPUHasMMX, DecidesOnLeafZeroAndFeatureBit23) {
    EXPECT_FALSE(CPUHasMMXFrom(0, 0xFFFFFFFFu));  // leaf 0 reports 0: no leaf 1
    EXPECT_TRUE(CPUHasMMXFrom(1, 1u << 23));
    // Every bit except 23 is set, so a test of the wrong bit would return true here.
    EXPECT_FALSE(CPUHasMMXFrom(13, ~(1u << 23)));
    EXPECT_TRUE(CPUHasMMXFrom(13, 0xFFFFFFFFu));
#if defined(__x86_64__)
    EXPECT_TRUE(CPUHasMMX());  // every x86-64 processor has it
#else
    EXPECT_FALSE(CPUHasMMX());
#endif
}

// ---- compositing ------------------------------------------------------------------------

namespace {

using BlendFn = void (TABitmap::*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, TBitmap&);

// Both routines share one signature, so a member pointer lets each case run through either. Their
// arguments are DstX, DstY, Width, Height, SrcX, SrcY and the target, with the destination first,
// unlike ClipBlit.
struct Variant {
    const char* Name;
    BlendFn Fn;
};

const Variant kVariants[] = {{"BlendTo", &TABitmap::BlendTo}, {"BlendToMMX", &TABitmap::BlendToMMX}};

}  // namespace

TEST(BlendTo, WeightsOfBothPaths) {
    struct Case {
        const char* Name;
        uint8_t T, S, D;  // source transparency, source colour byte, target colour byte
        uint8_t Blend, Mmx;
    };
    // The Blend column fits D + (((S - D) * (255 - T)) >> 8), rounding down: S=255, D=0, T=128
    // gives 255 * 127 >> 8 = 126. The Mmx column fits a 7-bit weight, (255 - T) >> 1, with a shift
    // by 7: the same input gives 255 * 63 >> 7 = 125. Halving the weight is why T = 0 and 1 agree
    // there, as do 254 and 255.
    const Case cases[] = {
        {"opaque white over black", 0, 255, 0, 254, 253},
        {"opaque black over white", 0, 0, 255, 0, 1},
        {"half transparent white over black", 128, 255, 0, 126, 125},
        {"T = 1: MMX weight as for T = 0", 1, 255, 0, 253, 253},
        {"T = 254 and 255 share the MMX weight", 254, 255, 0, 0, 0},
        {"fully transparent", 255, 200, 77, 77, 77},
    };
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ImagingSimdLevelName(level) << ": " << c.Name);
            for (const Variant& v : kVariants) {
                SCOPED_TRACE(v.Name);
                auto src = MakeBitmap(9, 1);  // 9 pixels: a vector body and a tail
                auto dst = MakeBitmap(9, 1);
                FillWith(*src, Bgrt(c.S, c.S, c.S, c.T));
                FillWith(*dst, Bgrt(c.D, c.D, c.D, c.D));
                (src.get()->*v.Fn)(0, 0, 9, 1, 0, 0, *dst);
                // The colour loop below stops at k = 2 because the two routines treat the fourth
                // byte differently, which FourthByteOfTheTarget covers.
                const uint8_t want = v.Fn == &TABitmap::BlendTo ? c.Blend : c.Mmx;
                for (int32_t x = 0; x < 9; ++x)
                    for (int k = 0; k < 3; ++k) ASSERT_EQ(dst->ScanLine(0)[4 * x + k], want) << x;
            }
        }
    }
}

TEST(BlendTo, OverWhiteEveryColourByte) {
    LevelGuard guard;
    for (TImagingSimdLevel level : AvailableLevels()) {
        SetImagingSimdLevel(level);
        SCOPED_TRACE(ImagingSimdLevelName(level));
        auto src = MakeBitmap(256, 1);
        for (int32_t c = 0; c < 256; ++c) SetPixel(*src, c, 0, Bgrt(uint8_t(c), uint8_t(c), uint8_t(c), 0));
        auto plain = MakeBitmap(256, 1);
        auto mmx = MakeBitmap(256, 1);
        FillWith(*plain, 0x00FFFFFFu);
        FillWith(*mmx, 0x00FFFFFFu);
        src->BlendTo(0, 0, 256, 1, 0, 0, *plain);
        src->BlendToMMX(0, 0, 256, 1, 0, 0, *mmx);
        // Over white the plain path gives back every opaque colour exactly. The 7-bit path ends
        // one too high for dark colours: c = 0 gives 255 + ((-255 * 127) >> 7) = 255 - 254 = 1,
        // while c = 128 gives 255 - 127 = 128.
        for (int32_t c = 0; c < 256; ++c) {
            ASSERT_EQ(plain->ScanLine(0)[4 * c], c);
            ASSERT_EQ(mmx->ScanLine(0)[4 * c], c <= 127 ? c + 1 : c);
        }
    }
}

TEST(BlendTo, FourthByteOfTheTarget) {
    struct Case {
        uint8_t SourceT, TargetT, Blend, Mmx;
    };
    // BlendTo keeps the target's 4th byte; BlendToMMX mixes it like the colour bytes.
    const Case cases[] = {{0, 0, 0, 0}, {128, 0, 0, 63}, {255, 99, 99, 99}, {0, 200, 200, 1}};
    // With source byte 128 over 0, the MMX weight is 63 and the result 128 * 63 >> 7 = 63. Source
    // byte 0 over 200 gives 200 - 199 = 1, so even an opaque source does not fully replace the
    // target's byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.SourceT});
        auto src = MakeBitmap(1, 1);
        SetPixel(*src, 0, 0, Bgrt(10, 20, 30, c.SourceT));
        auto plain = MakeBitmap(1, 1);
        auto mmx = MakeBitmap(1, 1);
        SetPixel(*plain, 0, 0, Bgrt(0, 0, 0, c.TargetT));
        SetPixel(*mmx, 0, 0, Bgrt(0, 0, 0, c.TargetT));
        src->BlendTo(0, 0, 1, 1, 0, 0, *plain);
        src->BlendToMMX(0, 0, 1, 1, 0, 0, *mmx);
        EXPECT_EQ(plain->ScanLine(0)[3], c.Blend);
        EXPECT_EQ(mmx->ScanLine(0)[3], c.Mmx);
    }
}

TEST(BlendTo, ClipsToTheTargetAndCutsToTheSourceColumns) {
    // The colour bytes are all below 128, which lets opaque black bring them to exactly 0 on both
    // paths. A colour byte of 255 would end as 1 through BlendToMMX.
    constexpr uint32_t kMark = 0x11223344u;
    constexpr uint32_t kInk = Bgrt(0, 0, 0, 0);  // opaque black: every written byte becomes 0
    struct Case {
        const char* Name;
        int32_t SrcW, SrcH, DstX, DstY, Width, Height, SrcX, SrcY;
        // written rectangle of the 8 x 5 target
        int32_t Left, Top, Right, Bottom;
    };
    // Source columns that do not exist leave their target columns alone instead of shifting the
    // picture. With SrcX = -2 and DstX = 2, target columns 2 and 3 would need source columns -2
    // and -1, so drawing starts at column 4.
    const Case cases[] = {
        {"past the right edge", 10, 3, 3, 1, 10, 3, 0, 0, 3, 1, 8, 4},
        {"over the top-left corner", 6, 6, -2, -3, 6, 6, 0, 0, 0, 0, 4, 3},
        {"wider than the source", 4, 2, 1, 0, 7, 2, 0, 0, 1, 0, 5, 2},
        {"source offset near its right end", 6, 2, 0, 0, 5, 1, 4, 1, 0, 0, 2, 1},
        {"negative source column", 6, 2, 2, 0, 4, 1, -2, 0, 4, 0, 6, 1},
        {"wholly outside", 4, 4, 8, 0, 4, 4, 0, 0, 0, 0, 0, 0},
    };
    for (const Variant& v : kVariants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << v.Name << ": " << c.Name);
            auto src = MakeBitmap(c.SrcW, c.SrcH);
            FillWith(*src, kInk);
            auto dst = MakeBitmap(8, 5);
            FillWith(*dst, kMark);
            (src.get()->*v.Fn)(c.DstX, c.DstY, c.Width, c.Height, c.SrcX, c.SrcY, *dst);
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 8; ++x) {
                    // Right and Bottom are exclusive, so the all-zero rectangle of the last case
                    // contains no pixel and the whole target must keep its mark.
                    const bool inside = x >= c.Left && x < c.Right && y >= c.Top && y < c.Bottom;
                    // Inside the rectangle the fourth byte is masked off, since BlendTo leaves the
                    // mark's 0x11 there.
                    const uint32_t got = Pixel(*dst, x, y);
                    if (!inside)
                        ASSERT_EQ(got, kMark) << "x=" << x << " y=" << y;
                    else
                        ASSERT_EQ(got & 0x00FFFFFFu, 0u) << "x=" << x << " y=" << y;
                }
        }
    }
}

TEST(BlendTo, SourcePixelsComeFromTheirOwnRows) {
    // Rows of distinct colours catch any step from row to row by address (rows are stored
    // bottom-up).
    auto src = MakeBitmap(3, 4);
    // Neighbouring rows differ by 40 and neighbouring columns by 1, so a wrong value tells which
    // source pixel was read. The largest is 122, which fits the blue byte.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x) SetPixel(*src, x, y, Bgrt(uint8_t(40 * y + x), 0, 0, 0));
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.Name);
        auto dst = MakeBitmap(3, 4);
        FillWith(*dst, 0);
        (src.get()->*v.Fn)(0, 1, 3, 3, 0, 0, *dst);
        for (int32_t y = 1; y < 4; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                // The copy starts at target row 1, so target row y shows source row y - 1. For y =
                // 3, x = 2 the source byte is 82, and over black both formulas give 81.
                const int s = 40 * (y - 1) + x;
                const int want = v.Fn == &TABitmap::BlendTo ? s * 255 / 256 : s * 127 / 128;
                EXPECT_EQ(dst->ScanLine(y)[4 * x], want) << "x=" << x << " y=" << y;
            }
    }
}

TEST(BlendTo, RefusesBitmapsThatAreNot32BitsBeforeTouchingAPixel) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.Name);
        auto src = MakeBitmap(4, 4);
        FillWith(*src, 0);
        TBitmap target24;
        target24.SetPixelFormat(pf24bit);
        target24.SetSize(4, 4);
        // The 24-bit target is not filled first, so its own starting byte serves as the reference.
        const uint8_t before = target24.ScanLine(0)[0];
        EXPECT_THROW((src.get()->*v.Fn)(0, 0, 4, 4, 0, 0, target24), EInvalidGraphic);
        EXPECT_EQ(target24.ScanLine(0)[0], before);

        auto target = MakeBitmap(4, 4);
        FillWith(*target, 0x55555555u);
        // The source's format is changed after it was filled as a 32-bit bitmap, so the check has
        // to look at the format at the time of the call, on the source as well as on the target.
        src->SetPixelFormat(pf24bit);
        EXPECT_THROW((src.get()->*v.Fn)(0, 0, 4, 4, 0, 0, *target), EInvalidGraphic);
        EXPECT_EQ(Pixels(*target), std::vector<uint32_t>(16, 0x55555555u));
    }
}

TEST(BlendTo, EmptyBitmapsAndEmptyRectanglesDrawNothing) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.Name);
        TABitmap empty;
        auto dst = MakeBitmap(3, 3);
        FillWith(*dst, 7);
        (empty.*v.Fn)(0, 0, 3, 3, 0, 0, *dst);
        auto src = MakeBitmap(3, 3);
        // Opaque black would turn the target's blue byte 7 into 0, so any stray write shows.
        FillWith(*src, 0);
        TABitmap emptyTarget;
        (src.get()->*v.Fn)(0, 0, 3, 3, 0, 0, emptyTarget);
        (src.get()->*v.Fn)(0, 0, 3, 0, 0, 0, *dst);
        (src.get()->*v.Fn)(0, 0, 0, 3, 0, 0, *dst);
        EXPECT_EQ(Pixels(*dst), std::vector<uint32_t>(9, 7u));
    }
}

TEST(BlendTo, MissingSourceRowRaisesWithTheRowsBeforeDrawn) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.Name);
        auto src = MakeBitmap(2, 2);
        FillWith(*src, 0);
        auto dst = MakeBitmap(2, 4);
        FillWith(*dst, 0xFFFFFFFFu);
        // Width is cut to the source's columns, but height is not cut to its rows. Rows 0 and 1
        // are drawn, then row 2 is requested from a source of 2 rows and raises, so a caller that
        // catches this is left with a partly drawn target.
        EXPECT_THROW((src.get()->*v.Fn)(0, 0, 2, 4, 0, 0, *dst), EInvalidOperation);
        EXPECT_NE(Pixel(*dst, 0, 1), 0xFFFFFFFFu);
        EXPECT_EQ(Pixel(*dst, 0, 2), 0xFFFFFFFFu);
    }
}
