// The pixel routines step through rows 4 bytes a pixel. A TABitmap is a TBitmap, so a
// caller can switch it to another format; every routine must then refuse the call, with
// both bitmaps exactly as they were, instead of writing or reading past the rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImagingTestUtil.h"
#include "imaging/ABitmapEtcs.h"
#include "imaging/ABitmapFilters32.h"
#include "support/ExpectError.h"
#include "support/TestSupport.h"

using namespace imagingtest;
using testsupport::ExpectError;

namespace {

// Every stored byte of every row.
std::vector<uint8_t> Storage(TBitmap& B) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < B.Height(); ++y) {
        const uint8_t* row = B.ScanLine(y);
        out.insert(out.end(), row, row + B.RowStride());
    }
    return out;
}

TFont TextFont() {
    TFont f;
    f.Name = "SOLVINA_Regular";
    f.SetSize(12);
    return f;
}

TEST(PixelRoutines, RefuseABitmapSwitchedToAnotherFormatBeforeTouchingAPixel) {
    testsupport::UsePinnedFonts();
    using TRoutine = std::function<void(TABitmap & Src, TABitmap & Dst)>;
    struct Routine {
        const char* Name;
        TRoutine Call;
        bool UsesSource;
    };
    const Routine routines[] = {
        {"Rotate", [](TABitmap& s, TABitmap& d) { Rotate(s, d, 180); }, true},
        {"RotateRect", [](TABitmap& s, TABitmap& d) { RotateRect(s, d, 0, 0, 40, 20, 0, 0, 90); }, true},
        {"StretchCopy", [](TABitmap& s, TABitmap& d) { StretchCopy(40, 20, s, 0, 0, 40, 20, 0, 0, d); },
         true},
        {"StretchCopyMMX", [](TABitmap& s, TABitmap& d) { StretchCopyMMX(40, 20, s, 0, 0, 40, 20, 0, 0, d); },
         true},
        // Above the top edge, so that only the lower rows of the text are drawn.
        {"DrawTextAA", [](TABitmap&, TABitmap& d) { DrawTextAA(d, 0, -8, TextFont(), "Wg"); }, false},
    };
    const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit};
    std::mt19937 rng(10);
    for (const Routine& r : routines)
        for (const bool switchSource : {false, true}) {
            if (switchSource && !r.UsesSource) continue;
            for (const TPixelFormat format : formats) {
                SCOPED_TRACE(std::string(r.Name) + (switchSource ? ", source" : ", destination") +
                             " in format " + std::to_string(StoredBitsPerPixel(format)));
                auto src = MakeBitmap(40, 20);
                auto dst = MakeBitmap(40, 20);
                FillRandom(*src, rng);
                FillRandom(*dst, rng);
                (switchSource ? *src : *dst).SetPixelFormat(format);
                const auto srcBefore = Storage(*src);
                const auto dstBefore = Storage(*dst);
                ExpectError<EInvalidGraphic>([&] { r.Call(*src, *dst); }, "Invalid pixel format");
                EXPECT_EQ(Storage(*src), srcBefore);
                EXPECT_EQ(Storage(*dst), dstBefore);
            }
        }
}

}  // namespace
