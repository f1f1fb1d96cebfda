// Tests of the glyph cache: a kept glyph is drawn exactly as a fresh one, never in the place of
// another face's, em's or style's glyph, and the cache stays within its bound in bytes.
#include "platform/GlyphCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/FontCache.h"
#include "platform/FontConfig.h"
#include "platform/FontRaster.h"
#include "platform/Graphics.h"
#include "support/TestSupport.h"

namespace {

using fontengine::CachedGlyph;
using fontengine::FaceRef;
using fontengine::GlyphCache;
using fontengine::GlyphKey;

// One glyph drawn by itself, as a face of a layout would be.
struct GlyphCase {
    const char* Name;
    std::shared_ptr<const FaceRef> Ref;
    int64_t Em;
    uint32_t Glyph;
};

std::shared_ptr<const FaceRef> RefTo(const std::string& File, bool Embolden = false, bool Slant = false) {
    auto ref = std::make_shared<FaceRef>();
    ref->File = File;
    ref->Embolden = Embolden;
    if (Slant) {
        ref->Transform = true;
        ref->Matrix = FT_Matrix{0x10000, 0x3000, 0, 0x10000};
    }
    return ref;
}

// The pixels of Case's glyph drawn in black at (20, 20) on a white 32-bit bitmap.
std::vector<uint8_t> Drawn(const GlyphCase& Case) {
    fontengine::TextLayout layout;
    const auto& ref = Case.Ref;
    auto sized = fontengine::Engine().Sized(*ref, Case.Em);
    EXPECT_TRUE(sized) << Case.Name;
    if (!sized) return {};
    layout.Faces.push_back({sized, ref});
    layout.Ascent = static_cast<int32_t>(Case.Em);
    layout.Glyphs.push_back({Case.Glyph, 0, 0, 0, 0, 0});
    layout.Glyphs.push_back({Case.Glyph, 0, 0, Case.Em / 2, 0, 0});  // overlapping: blending counts
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf32bit);
    bitmap.SetWidth(static_cast<int32_t>(4 * Case.Em));
    bitmap.SetHeight(static_cast<int32_t>(3 * Case.Em));
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        std::memset(bitmap.ScanLine(y), 255, 4 * size_t(bitmap.Width()));
    fontengine::Draw(layout, 20, 20, 0, bitmap);
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        pixels.insert(pixels.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + 4 * bitmap.Width());
    return pixels;
}

// Case drawn with nothing kept before or after.
std::vector<uint8_t> DrawnCold(const GlyphCase& Case) {
    GlyphCache& cache = fontengine::Engine().Glyphs();
    const size_t bound = cache.Bound();
    cache.SetBound(0);
    auto pixels = Drawn(Case);
    cache.SetBound(bound);
    return pixels;
}

// After one glyph is kept, a glyph that differs from it in one part of the key only (the em,
// the face, the emboldening, the slant) is still its own: the warm drawing of the second is
// the cold one, which differs from the first's.
TEST(GlyphCache, AKeptGlyphNeverStandsInForAnotherFaceEmOrStyle) {
    testsupport::UsePinnedFonts();
    const std::string latin = testsupport::PinnedLatinFontFile();
    const std::string japanese = testsupport::PinnedJapaneseFontFile();
    const std::string emoji = testsupport::TableFontFiles().back();
    // Glyph 36 is 'A' in the Latin face and another character in the Japanese one; the emoji
    // face's glyph 100 is a colour bitmap.
    const struct {
        GlyphCase First, Second;
    } pairs[] = {
        {{"em 40", RefTo(latin), 40, 36}, {"em 41", RefTo(latin), 41, 36}},
        {{"Latin face", RefTo(latin), 40, 36}, {"Japanese face", RefTo(japanese), 40, 36}},
        {{"regular", RefTo(latin), 40, 36}, {"emboldened", RefTo(latin, true), 40, 36}},
        {{"upright", RefTo(latin), 40, 36}, {"slanted", RefTo(latin, false, true), 40, 36}},
        {{"glyph 36", RefTo(latin), 40, 36}, {"glyph 37", RefTo(latin), 40, 37}},
        {{"emoji em 30", RefTo(emoji), 30, 100}, {"emoji em 31", RefTo(emoji), 31, 100}},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(pair.First.Name) + " then " + pair.Second.Name);
        const auto coldFirst = DrawnCold(pair.First);
        const auto coldSecond = DrawnCold(pair.Second);
        ASSERT_NE(coldFirst, coldSecond) << "the pair does not tell its glyphs apart";
        fontengine::Engine().Glyphs().SetBound(fontengine::kGlyphCacheBytes);
        const auto warmFirst = Drawn(pair.First);  // kept
        EXPECT_EQ(warmFirst, coldFirst);
        EXPECT_EQ(Drawn(pair.Second), coldSecond);
        EXPECT_EQ(Drawn(pair.First), coldFirst);  // now from the cache
        EXPECT_GT(fontengine::Engine().Glyphs().Count(), 0u);
    }
}

CachedGlyph GlyphOfSpans(size_t Spans) {
    CachedGlyph glyph;
    glyph.Empty = false;
    glyph.Spans.resize(Spans);
    glyph.Spans.shrink_to_fit();
    return glyph;
}

GlyphKey KeyOf(uint32_t Glyph) {
    GlyphKey key;
    key.File = "/a/face/file/with/a/long/name.ttf";
    key.Em = 40;
    key.Glyph = Glyph;
    return key;
}

// However many glyphs arrive, of whatever sizes, the bytes kept never pass the bound: the
// least recently used go, one larger than the whole bound is refused, and a smaller bound
// drops what no longer fits.
TEST(GlyphCache, NeverPassesItsBound) {
    constexpr size_t kBound = 16 << 10;
    GlyphCache cache(kBound);
    for (uint32_t g = 0; g < 400; ++g) {
        ASSERT_TRUE(cache.Keep(KeyOf(g), GlyphOfSpans(g % 97)));
        ASSERT_LE(cache.Bytes(), kBound) << "after glyph " << g;
        ASSERT_NE(cache.Find(KeyOf(g)), nullptr);
    }
    EXPECT_EQ(cache.Find(KeyOf(0)), nullptr) << "the oldest glyph was never dropped";
    EXPECT_GT(cache.Count(), 1u);

    // The glyph used last stays when a new one needs room.
    ASSERT_NE(cache.Find(KeyOf(399)), nullptr);
    const size_t before = cache.Count();
    EXPECT_FALSE(cache.Keep(KeyOf(1000), GlyphOfSpans(kBound / sizeof(fontengine::CoverageSpan))));
    EXPECT_EQ(cache.Find(KeyOf(1000)), nullptr);
    EXPECT_EQ(cache.Count(), before) << "a glyph too large to keep dropped others";
    ASSERT_TRUE(cache.Keep(KeyOf(1001), GlyphOfSpans(90)));
    EXPECT_NE(cache.Find(KeyOf(399)), nullptr);
    EXPECT_LE(cache.Bytes(), kBound);

    // Keeping a glyph again replaces it and counts it once.
    const size_t bytes = cache.Bytes();
    ASSERT_TRUE(cache.Keep(KeyOf(1001), GlyphOfSpans(90)));
    EXPECT_EQ(cache.Bytes(), bytes);

    cache.SetBound(kBound / 4);
    EXPECT_LE(cache.Bytes(), kBound / 4);
    cache.SetBound(0);
    EXPECT_EQ(cache.Bytes(), 0u);
    EXPECT_EQ(cache.Count(), 0u);
}

// A thread's cache drawing many glyphs at many ems within a small bound stays within it, and
// what it draws is what a cold drawing gives.
TEST(GlyphCache, DrawingUnderASmallBoundStaysWithinItAndDrawsTheSame) {
    testsupport::UsePinnedFonts();
    const std::string latin = testsupport::PinnedLatinFontFile();
    GlyphCache& cache = fontengine::Engine().Glyphs();
    constexpr size_t kBound = 24 << 10;
    cache.SetBound(0);
    std::vector<std::vector<uint8_t>> cold;
    for (int64_t em = 30; em < 36; ++em)
        for (uint32_t g = 36; g < 46; ++g) cold.push_back(Drawn({"cold", RefTo(latin), em, g}));
    cache.SetBound(kBound);
    for (int pass = 0; pass < 2; ++pass) {
        size_t i = 0;
        for (int64_t em = 30; em < 36; ++em) {
            for (uint32_t g = 36; g < 46; ++g) {
                SCOPED_TRACE("em " + std::to_string(em) + " glyph " + std::to_string(g));
                EXPECT_EQ(Drawn({"warm", RefTo(latin), em, g}), cold[i++]);
                ASSERT_LE(cache.Bytes(), kBound);
            }
        }
    }
    EXPECT_GT(cache.Count(), 0u);
    cache.SetBound(fontengine::kGlyphCacheBytes);
}

}  // namespace
