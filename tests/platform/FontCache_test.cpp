// Tests of the per-thread face cache where HarfBuzz cannot allocate.
#include "platform/FontCache.h"

#include <gtest/gtest.h>

#include "platform/FontConfig.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

namespace {

using fontengine::FaceRef;
using fontengine::SizedFace;
using fontengine::ThreadEngine;

// HarfBuzz's answer to a font it cannot allocate.
hb_font_t* NoMemoryForAFont(hb_face_t* /*Face*/) { return hb_font_get_empty(); }

// The maker replaced while in scope.
class FailingFontMaker {
public:
    FailingFontMaker() : old_(fontengine::SetFontMaker(NoMemoryForAFont)) {}
    ~FailingFontMaker() { fontengine::SetFontMaker(old_); }
    FailingFontMaker(const FailingFontMaker&) = delete;
    FailingFontMaker& operator=(const FailingFontMaker&) = delete;

private:
    fontengine::FontMaker old_;
};

// The glyph of 'A' shaped with a sized face: 0 (the missing glyph) when its tables are gone.
hb_codepoint_t GlyphOfA(const SizedFace& Sized) {
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, "A", 1, 0, 1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(Sized.Font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_codepoint_t glyph = count == 1 ? info[0].codepoint : 0;
    hb_buffer_destroy(buffer);
    return glyph;
}

// A font that cannot be made is an error, and nothing of it is kept: neither a broken entry
// at that em nor a face whose tables were freed with it (the next em of the same file used
// to shape with freed memory).
TEST(FontCache, AFontThatCannotBeMadeIsOutOfMemoryAndLeavesNothingBehind) {
    FaceRef ref;
    ref.File = testsupport::PinnedLatinFontFile();
    ThreadEngine engine;
    {
        FailingFontMaker failing;
        EXPECT_THROW(engine.Sized(ref, 40), EOutOfMemory);
    }
    for (const int64_t em : {41, 40}) {
        SCOPED_TRACE(em);
        const auto sized = engine.Sized(ref, em);
        ASSERT_TRUE(sized);
        ASSERT_NE(sized->Font, hb_font_get_empty());
        EXPECT_NE(GlyphOfA(*sized), 0u);
    }
}

// Every em of a file shares one HarfBuzz face, each holding a reference of its own: a failure
// at a second em leaves the first one working, and so does a later em after it.
TEST(FontCache, AFailureAtAnotherEmLeavesTheSharedFaceWorking) {
    FaceRef ref;
    ref.File = testsupport::PinnedLatinFontFile();
    ThreadEngine engine;
    const auto first = engine.Sized(ref, 40);
    ASSERT_TRUE(first);
    {
        FailingFontMaker failing;
        EXPECT_THROW(engine.Sized(ref, 50), EOutOfMemory);
    }
    EXPECT_NE(GlyphOfA(*first), 0u);
    const auto later = engine.Sized(ref, 50);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->Tables, first->Tables);
    EXPECT_NE(GlyphOfA(*later), 0u);
}

}  // namespace
