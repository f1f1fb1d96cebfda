// ABitmapEtcs.cpp: DrawTextAA and its reduction of the double-size rendering.
#include "imaging/ABitmapEtcs.h"

#include <algorithm>
#include <limits>

#include "imaging/ImagingMath.h"
#include "imaging/PixelKernels.h"
#include "platform/GreyPlane.h"
#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace {

constexpr uint32_t kNoInk = 4 * 255;  // four white samples

// Doubled sizes are formed in 64 bits and raise EOutOfResources here when they do not fit, rather
// than wrapping to a wrong size.
int32_t CheckedInt32(int64_t V) {
    if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max())
        throw EOutOfResources();
    return static_cast<int32_t>(V);
}

// A block that holds colour samples (a colour glyph's, marked by their fourth byte, see
// FontRaster.cpp): the mean of its four samples, each an ink of its own with its coverage,
// the colour glyph's at its coverage and the text's in the text colour at 255 - blue. The
// transparency follows the coverage as it does for the text alone.
void WriteColourBlock(uint8_t* P, const uint8_t* const Samples[4], uint8_t Blue, uint8_t Green, uint8_t Red) {
    uint32_t coverage = 0;
    uint32_t b = 0, g = 0, r = 0;  // premultiplied sums
    for (int k = 0; k < 4; ++k) {
        const uint8_t* s = Samples[k];
        if (s[3] > 0) {
            // Drawn over the white temporary: sample = colour + 255 - coverage.
            const uint32_t a = s[3];
            const uint32_t over = 255 - a;
            coverage += a;
            b += s[0] > over ? s[0] - over : 0;
            g += s[1] > over ? s[1] - over : 0;
            r += s[2] > over ? s[2] - over : 0;
        } else {
            const uint32_t a = 255u - s[0];
            coverage += a;
            b += (Blue * a + 127) / 255;
            g += (Green * a + 127) / 255;
            r += (Red * a + 127) / 255;
        }
    }
    if (coverage == 0) return;
    const auto unpremultiply = [&](uint32_t v) {
        return static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255 + coverage / 2) / coverage));
    };
    P[0] = unpremultiply(b);
    P[1] = unpremultiply(g);
    P[2] = unpremultiply(r);
    P[3] = static_cast<uint8_t>((kNoInk - coverage) >> 2);
}

// What both reductions need: the text colour's bytes, and the block columns [Begin, End)
// that land inside Target at X and whose samples exist in a rendering DoubledWidth wide.
struct TReduction {
    uint8_t Blue = 0, Green = 0, Red = 0;
    int64_t Begin = 0, End = 0;
};

TReduction ReductionOf(const TBitmap& Target, int32_t X, int32_t HalfWidth, int64_t DoubledWidth,
                       TColor Rgb) {
    const auto c = static_cast<uint32_t>(Rgb);
    TReduction r;
    r.Red = static_cast<uint8_t>(c & 255);
    r.Green = static_cast<uint8_t>((c >> 8) & 255);
    r.Blue = static_cast<uint8_t>((c >> 16) & 255);
    r.Begin = std::max<int64_t>(0, -int64_t{X});
    r.End = std::min<int64_t>({HalfWidth, int64_t{Target.Width()} - X, DoubledWidth / 2});
    return r;
}

// ReduceDoubledText of a rendering without colour glyphs held as a grey plane (its blue
// bytes): the same blocks, the same sums, the same pixels written.
void ReduceGreyText(TABitmap& Bitmap, int32_t X, int32_t Y, const TGreyPlane& Doubled, int32_t HalfWidth,
                    int32_t HalfHeight, TColor Rgb) {
    if (HalfWidth <= 0 || HalfHeight <= 0) return;
    const TReduction r = ReductionOf(Bitmap, X, HalfWidth, Doubled.Width(), Rgb);
    const int64_t jBegin = r.Begin, jEnd = r.End;
    if (jBegin >= jEnd) return;
    const uint32_t colour = uint32_t{r.Blue} | uint32_t{r.Green} << 8 | uint32_t{r.Red} << 16;
    const auto& kernels = pixelkernels::Kernels();
    for (int64_t i = 0; i < HalfHeight; ++i) {
        const int64_t ty = int64_t{Y} + i;
        if (ty < 0 || ty >= Bitmap.Height()) continue;
        const auto upperRow = static_cast<int32_t>(2 * i + 1), lowerRow = static_cast<int32_t>(2 * i + 2);
        if (!Doubled.Reached(upperRow) && !Doubled.Reached(lowerRow)) continue;
        uint8_t* dst = Bitmap.ScanLine(static_cast<int32_t>(ty));
        const uint8_t* upper = Doubled.ReadRow(upperRow);
        const uint8_t* lower = Doubled.ReadRow(lowerRow);
        kernels.ReduceGreyRow(upper + 2 * jBegin, lower + 2 * jBegin, dst + 4 * (int64_t{X} + jBegin),
                              jEnd - jBegin, colour);
    }
}

// Each thread's plane for the double-size rendering, kept from one text to the next.
TGreyPlane& ThreadPlane() {
    thread_local TGreyPlane plane;
    return plane;
}

thread_local int64_t greyDrawings = 0;

}  // namespace

int64_t GreyTextDrawings() { return greyDrawings; }

void ReduceDoubledText(TABitmap& Bitmap, int32_t X, int32_t Y, TBitmap& Doubled, int32_t HalfWidth,
                       int32_t HalfHeight, TColor Rgb) {
    if (HalfWidth <= 0 || HalfHeight <= 0) return;
    imagingmath::Require32Bit(Bitmap, Doubled);
    const TReduction r = ReductionOf(Bitmap, X, HalfWidth, Doubled.Width(), Rgb);
    const uint8_t red = r.Red, green = r.Green, blue = r.Blue;
    const int64_t jBegin = r.Begin, jEnd = r.End;
    if (jBegin >= jEnd) return;
    for (int64_t i = 0; i < HalfHeight; ++i) {
        const int64_t ty = int64_t{Y} + i;
        if (ty < 0 || ty >= Bitmap.Height()) continue;  // rows outside the target are skipped
        // Two rows nothing has reached hold their first colour; a blue of 255 is no ink in
        // any of their blocks, and the rows need not be painted to be read.
        TColor upperColour = 0, lowerColour = 0;
        if (Doubled.RowUnreached(static_cast<int32_t>(2 * i + 1), upperColour) &&
            Doubled.RowUnreached(static_cast<int32_t>(2 * i + 2), lowerColour) &&
            Doubled.PixelFormat() == pf32bit && ((upperColour >> 16) & 255) == 255 &&
            ((lowerColour >> 16) & 255) == 255)
            continue;
        uint8_t* dst = Bitmap.ScanLine(static_cast<int32_t>(ty));
        const uint8_t* upper = Doubled.ScanLine(static_cast<int32_t>(2 * i + 1));
        const uint8_t* lower = Doubled.ScanLine(static_cast<int32_t>(2 * i + 2));
        for (int64_t j = jBegin; j < jEnd; ++j) {
            const int64_t s = 8 * j;  // byte offset of sample column 2j
            const uint32_t sum = uint32_t{upper[s]} + upper[s + 4] + lower[s] + lower[s + 4];
            if (sum >= kNoInk) continue;
            uint8_t* p = dst + 4 * (int64_t{X} + j);
            if ((upper[s + 3] | upper[s + 7] | lower[s + 3] | lower[s + 7]) != 0) {
                const uint8_t* samples[4] = {upper + s, upper + s + 4, lower + s, lower + s + 4};
                WriteColourBlock(p, samples, blue, green, red);
                continue;
            }
            p[0] = blue;
            p[1] = green;
            p[2] = red;
            p[3] = static_cast<uint8_t>(sum >> 2);
        }
    }
}

void DrawTextAA(TABitmap& Bitmap, int32_t X, int32_t Y, const TFont& Font, const std::string& Text) {
    imagingmath::Require32Bit(Bitmap);
    const TColor rgb = ColorToRGB(Font.Color);
    TBitmap doubled;
    TCanvas& canvas = doubled.Canvas();
    canvas.SetFont(Font);
    canvas.Font().SetSize(CheckedInt32(int64_t{Font.Size()} * 2));
    const TSize extent = canvas.TextExtent(Text);
    const int32_t hw = extent.cx / 2;
    const int32_t hh = extent.cy / 2;
    const int32_t width = CheckedInt32(2 * int64_t{hw} + 2);
    const int32_t height = CheckedInt32(2 * int64_t{hh} + 2);
    // Text without colour glyphs is black over white: its rendering is one byte a pixel, a
    // quarter of the memory to paint, draw into and read. The 32-bit rendering's limit holds.
    if (CheckedMul(int64_t{width} * 4, int64_t{height}) > TBitmap::StorageLimit()) throw EOutOfResources();
    TGreyPlane& plane = ThreadPlane();
    plane.Reset(width, height);
    if (canvas.TextOutGrey(0, 0, Text, plane)) {
        ReduceGreyText(Bitmap, X, Y, plane, hw, hh, rgb);
        plane.Trim();
        ++greyDrawings;
        return;
    }
    plane.Trim();
    // A fresh bitmap with a canvas is painted with the canvas brush: still solid white.
    doubled.SetPixelFormat(pf32bit);
    doubled.SetWidth(width);
    doubled.SetHeight(height);
    canvas.Brush().Style = bsClear;
    canvas.Font().Color = clBlack;
    canvas.TextOut(0, 0, Text);
    ReduceDoubledText(Bitmap, X, Y, doubled, hw, hh, rgb);
}
