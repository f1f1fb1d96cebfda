// ABitmapReference.cpp: the reference routines.
#include "imaging/ABitmapReference.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/ImagingMath.h"
#include "imaging/StretchSetup.h"

using imagingmath::Row;

namespace imaging_reference {
namespace {

// The frame shared by both blends: tests, ClipBlit, the cut to the source's columns.
template <typename PixelFn>
void Blend(TABitmap& Source, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX,
           int32_t SrcY, TBitmap& Target, PixelFn Pixel) {
    // An absent source image or an empty target returns before the format check, so such a call
    // does nothing even if a bitmap has another format.
    if (!Source.HasImage() || Target.Width() <= 0) return;
    imagingmath::Require32Bit(Source, Target);
    if (!ClipBlit(SrcX, SrcY, Width, Height, DstX, DstY, Target.Width(), Target.Height())) return;
    int64_t sx = SrcX, dx = DstX, w = Width;
    // ClipBlit is given only the target's size, so the source's columns are cut here. A start left
    // of column 0 moves the target start right by the same amount: sx = -3, dx = 10, w = 8 become
    // 0, 13, 5. sx is reset last because both other lines read it.
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    // Goes negative when sx lies past the source's last column; the next test catches that.
    w = std::min<int64_t>(w, int64_t{Source.Width()} - sx);
    if (w <= 0 || Height <= 0) return;
    for (int64_t i = 0; i < Height; ++i) {
        const uint8_t* s = Row(Source, SrcY + i);
        uint8_t* d = Row(Target, DstY + i);
        for (int64_t j = 0; j < w; ++j) Pixel(s + 4 * (sx + j), d + 4 * (dx + j));
    }
}

// F of the bilinear copy at position Fx, with the position taken as 0 below 0 and the
// columns as the last one past the row.
void Bilinear(const uint8_t* A, const uint8_t* B, int64_t SrcWidth, int64_t Fx, uint32_t Wy, uint8_t* Out) {
    // Clamping the position rather than the column also makes the weight 0 left of the row, so
    // column 0 shows unmixed with its neighbour.
    const int64_t pos = Fx < 0 ? 0 : Fx;
    const int64_t sx = std::min(pos >> 16, SrcWidth - 1);
    const int64_t sx1 = std::min(sx + 1, SrcWidth - 1);
    const uint32_t wx = static_cast<uint32_t>(pos & 0xFFFF) >> 8;
    for (int k = 0; k < 4; ++k) {
        // The weights add up to 255 but the shift divides by 256, so each of the two stages rounds
        // down: a flat area of 255 gives 254 here and 253 in Out.
        const uint32_t a = (A[4 * sx + k] * (255 - wx) + A[4 * sx1 + k] * wx) >> 8;
        const uint32_t b = (B[4 * sx + k] * (255 - wx) + B[4 * sx1 + k] * wx) >> 8;
        Out[k] = static_cast<uint8_t>((a * (255 - Wy) + b * Wy) >> 8);
    }
}

void BilinearPasses(const stretchsetup::TStretchPlan& P, const uint8_t* A, const uint8_t* B, int64_t SrcWidth,
                    uint8_t* D, uint32_t Wy) {
    int64_t fx = P.Fx0;
    int64_t c = 0;
    for (; c < P.Cols1; ++c, fx += P.StepX) Bilinear(A, B, SrcWidth, fx, Wy, D + 4 * c);
    // The second pass starts on the position of the first pass's last column. With Fx0 = 0, StepX
    // = 65536 and Cols1 = 4 the columns read 0, 1, 2, 3, then 3, 4 and so on.
    fx -= P.StepX;
    for (; c < P.Width; ++c, fx += P.StepX) Bilinear(A, B, SrcWidth, fx, Wy, D + 4 * c);
}

}  // namespace

// The arguments come as R, G, B, T, but the bytes lie in memory as B, G, R, T.
void Fill(TABitmap& Bitmap, uint8_t R, uint8_t G, uint8_t B, uint8_t T) {
    if (!Bitmap.HasImage()) return;
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        uint8_t* row = Bitmap.ScanLine(y);
        for (int64_t x = 0; x < Bitmap.Width(); ++x) {
            row[4 * x] = B;
            row[4 * x + 1] = G;
            row[4 * x + 2] = R;
            row[4 * x + 3] = T;
        }
    }
}

void BlendTo(TABitmap& Source, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX,
             int32_t SrcY, TBitmap& Target) {
    Blend(Source, DstX, DstY, Width, Height, SrcX, SrcY, Target, [](const uint8_t* s, uint8_t* d) {
        // The fourth byte is transparency: 255 gives h = 256 and leaves the target as it is, while
        // 0 still lets 1/256 of it through. With s = 200, d = 100 and T = 127 both weights are 128
        // and the result is 150. The target's own fourth byte is not written.
        const uint32_t h = s[3] + 1u;
        const uint32_t l = 256 - h;
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * l + d[k] * h) / 256);
    });
}

void BlendToMMX(TABitmap& Source, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX,
                int32_t SrcY, TBitmap& Target) {
    Blend(Source, DstX, DstY, Width, Height, SrcX, SrcY, Target, [](const uint8_t* s, uint8_t* d) {
        // Transparency is halved to 7 bits, so w runs from 1 to 128 and T values 2n and 2n + 1 act
        // alike; 254 and 255 both keep the target. Unlike BlendTo, the fourth byte is blended too.
        const uint32_t w = (s[3] >> 1) + 1u;
        for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>((s[k] * (128 - w) + d[k] * w) / 128);
    });
}

void Rotate(TABitmap& Src, TABitmap& Dst, int32_t Angle) {
    RotateRect(Src, Dst, 0, 0, Dst.Width(), Dst.Height(), 0, 0, Angle);
}

void RotateRect(TABitmap& Src, TABitmap& Dst, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height,
                int32_t OffsetX, int32_t OffsetY, int32_t Angle) {
    imagingmath::Require32Bit(Src, Dst);
    const double theta = (360.0 - Angle) * std::numbers::pi / 180.0;
    // The cast truncates toward zero, which turns the tiny rounding residue of a right angle into
    // an exact 0: for 90 degrees S = -1024 and C = 0.
    const auto S = static_cast<int64_t>(std::sin(theta) * 1024);
    const auto C = static_cast<int64_t>(std::cos(theta) * 1024);
    const int64_t hw = Width / 2, hh = Height / 2;
    std::vector<const uint8_t*> srcRows;
    std::vector<uint8_t*> dstRows;
    for (int64_t y = 0; y < Height; ++y) {
        srcRows.push_back(Row(Src, y));
        dstRows.push_back(Row(Dst, DstY + y));
    }
    for (int64_t y = 0; y < Height; ++y) {
        const int64_t v = OffsetY + y + 1 - hh;
        for (int64_t x = 0; x < Width; ++x) {
            const int64_t u = OffsetX + x + 1 - hw;
            // Maps the target pixel back to its source. For 90 degrees on a 4 x 4 rectangle, x = y
            // = 0 gives u = v = -1, p = 1024 and q = 3072, hence source column 1, row 3.
            const int64_t p = u * C - v * S + hw * 1024;
            const int64_t q = u * S + v * C + hh * 1024;
            // Needed before the shift, since the later test checks sx and sy only against their
            // upper bounds.
            if (p < 0 || q < 0) continue;
            const int64_t sx = p >> 10, sy = q >> 10;
            const int64_t dx = DstX + x;
            // Outside the rectangle, Src's columns or Dst's row: left as it was.
            if (sx >= Width || sy >= Height || sx >= Src.Width() || dx < 0 || dx >= Dst.Width()) continue;
            const uint8_t* s = srcRows[static_cast<size_t>(sy)] + 4 * sx;
            uint8_t* d = dstRows[static_cast<size_t>(y)] + 4 * dx;
            for (int k = 0; k < 4; ++k) d[k] = s[k];
        }
    }
}

void StretchCopy(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY,
                 double SrcWidth, double SrcHeight, double DstX, double DstY, TABitmap& Dst) {
    stretchsetup::TStretchPlan p;
    if (!stretchsetup::Plan(DstWidth, DstHeight, Src, SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, Dst, false,
                            p))
        return;
    const int64_t srcWidth = Src.Width();
    if (srcWidth <= 0) return;
    // With a StepY of 65535, starting at 1 brings the second row to 65536, source row 1; starting
    // at 0 it would repeat row 0.
    int64_t fy = 1;
    for (int64_t r = p.Dy0; r < p.Dy0 + p.Height; ++r) {
        uint8_t* d = Row(Dst, r);
        const uint8_t* s = Row(Src, p.Sy0 + (fy >> 16));
        int64_t fx = p.Fx0;
        for (int64_t c = p.Dx0; c < p.Dx0 + p.Width; ++c) {
            // The shift rounds negative positions down, so they fall below 0 and clamp to the
            // first column. Only columns are clamped; the row comes from the plan as it is.
            const int64_t sx = std::clamp<int64_t>(fx >> 16, 0, srcWidth - 1);
            for (int k = 0; k < 4; ++k) d[4 * c + k] = s[4 * sx + k];
            fx += p.StepX;
        }
        fy += p.StepY;
    }
}

void StretchCopyMMX(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY,
                    double SrcWidth, double SrcHeight, double DstX, double DstY, TABitmap& Dst) {
    stretchsetup::TStretchPlan p;
    if (!stretchsetup::Plan(DstWidth, DstHeight, Src, SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, Dst, true,
                            p))
        return;
    const int64_t srcWidth = Src.Width();
    if (srcWidth <= 0) return;
    int64_t fy = 0;
    for (int64_t r = p.Dy0; r < p.Dy0 + p.MainRows; ++r) {
        uint8_t* d = Row(Dst, r) + 4 * p.Dx0;
        // Each of these rows also reads row t + 1, so rows without a source row below them must
        // stay out of MainRows and go to the loop after this one.
        const int64_t t = p.Sy0 + (fy >> 16);
        const uint8_t* a = Row(Src, t);
        const uint8_t* b = Row(Src, t + 1);
        BilinearPasses(p, a, b, srcWidth, d, static_cast<uint32_t>(fy & 0xFFFF) >> 8);
        fy += p.StepY;
    }
    // Only the low 16 bits are used, so the first edge row has weight 0 and shows the last source
    // row alone. Unsigned arithmetic lets the sum wrap harmlessly over many rows.
    uint64_t e = static_cast<uint64_t>(p.Sh - 1) << 16;
    for (int64_t r = p.Dy0 + p.MainRows; r < p.Dy0 + p.Height; ++r) {
        uint8_t* d = Row(Dst, r) + 4 * p.Dx0;
        const uint8_t* a = Row(Src, p.Sy0 + p.Sh - 1);
        // Here the second row is the one above, so a growing weight blends upward, not downward as
        // in the main rows.
        const uint8_t* b = Row(Src, p.Sy0 + p.Sh - 2);
        BilinearPasses(p, a, b, srcWidth, d, static_cast<uint32_t>(e & 0xFFFF) >> 8);
        e += static_cast<uint64_t>(p.StepY);
    }
}

}  // namespace imaging_reference
