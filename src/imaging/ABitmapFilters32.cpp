// ABitmapFilters32.cpp: rotation, ClipStretch and the two scaled copies.
#include "imaging/ABitmapFilters32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/ImagingMath.h"
#include "imaging/PixelKernels.h"
#include "imaging/StretchSetup.h"

using imagingmath::Clamp64;
using imagingmath::Row;

namespace {

constexpr int64_t kFixedOne = 65536;     // 16.16 fixed point
constexpr int64_t kRotationUnit = 1024;  // rotation positions are 1/1024 px

// How many of Count positions Fx, Fx + Step, ... (Step > 0) lie below Limit.
int64_t CountBelow(int64_t Fx, int64_t Step, int64_t Count, int64_t Limit) {
    if (Fx >= Limit) return 0;
    int64_t gap = 0;
    if (!CheckedSub(Limit, Fx, gap)) return Count;
    const int64_t n = (gap - 1) / Step + 1;
    return std::min(n, Count);
}

using TStretchRow = decltype(pixelkernels::TKernels::StretchRowMMX);

// Count bilinear pixels from the position Fx on; positions below 0 count as 0 and a
// column past the row as the last column. The run where neither can happen goes to the
// kernel of the instruction set in use.
void BilinearRun(const uint8_t* A, const uint8_t* B, int64_t SrcWidth, uint8_t* D, int64_t Count, int64_t Fx,
                 int64_t Step, uint32_t Wy, const TStretchRow& Kernel) {
    auto clamped = [&](int64_t n) {
        for (int64_t i = 0; i < n; ++i, Fx += Step, D += 4) {
            const int64_t pos = std::max<int64_t>(Fx, 0);
            const int64_t sx = std::min(pos >> 16, SrcWidth - 1);
            const int64_t sx1 = std::min(sx + 1, SrcWidth - 1);
            const auto wx = static_cast<uint32_t>((pos & 0xFFFF) >> 8);
            pixelkernels::BilinearPixel(A + sx * 4, A + sx1 * 4, B + sx * 4, B + sx1 * 4, wx, Wy, D);
        }
    };
    if (Count <= 0) return;
    if (Step <= 0) {
        clamped(Count);
        return;
    }
    const int64_t below0 = CountBelow(Fx, Step, Count, 0);
    clamped(below0);
    // Safe while the right-hand neighbour sx + 1 is still inside the row.
    const int64_t safe = CountBelow(Fx, Step, Count - below0, (SrcWidth - 1) * kFixedOne);
    Kernel(A, B, D, safe, Fx, Step, Wy);
    Fx += safe * Step;
    D += safe * 4;
    clamped(Count - below0 - safe);
}

// One destination row of the bilinear copy: pass 1 over Cols1 columns, pass 2 one step
// back over the rest.
void BilinearRow(const stretchsetup::TStretchPlan& P, const uint8_t* A, const uint8_t* B, int64_t SrcWidth,
                 uint8_t* D, uint32_t Wy, const TStretchRow& Kernel) {
    BilinearRun(A, B, SrcWidth, D, P.Cols1, P.Fx0, P.StepX, Wy, Kernel);
    const int64_t fx2 = P.Fx0 + (P.Cols1 - 1) * P.StepX;
    BilinearRun(A, B, SrcWidth, D + P.Cols1 * 4, P.Width - P.Cols1, fx2, P.StepX, Wy, Kernel);
}

void CopyRow(const uint8_t* S, uint8_t* D, int64_t Count) {
    if (Count > 0) std::memcpy(D, S, static_cast<size_t>(Count) * 4);
}

}  // namespace

void Rotate(TABitmap& Src, TABitmap& Dst, int32_t Angle) {
    RotateRect(Src, Dst, 0, 0, Dst.Width(), Dst.Height(), 0, 0, Angle);
}

void RotateRect(TABitmap& Src, TABitmap& Dst, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height,
                int32_t OffsetX, int32_t OffsetY, int32_t Angle) {
    imagingmath::Require32Bit(Src, Dst);
    const double theta = (360.0 - Angle) * std::numbers::pi / 180.0;
    const auto s = static_cast<int64_t>(std::sin(theta) * kRotationUnit);
    const auto c = static_cast<int64_t>(std::cos(theta) * kRotationUnit);
    const int64_t hw = Width / 2, hh = Height / 2;

    std::vector<const uint8_t*> srcRows;
    std::vector<uint8_t*> dstRows;
    if (Height > 0) {
        srcRows.resize(static_cast<size_t>(Height));
        dstRows.resize(static_cast<size_t>(Height));
        for (int32_t y = 0; y < Height; ++y) {
            srcRows[static_cast<size_t>(y)] = Row(Src, y);
            dstRows[static_cast<size_t>(y)] = Row(Dst, int64_t{DstY} + y);
        }
    }
    // Columns that exist in the destination, and source columns that exist in Src.
    const int64_t xLo = std::max<int64_t>(0, -int64_t{DstX});
    const int64_t xHi = std::min<int64_t>(Width, int64_t{Dst.Width()} - DstX);
    const int64_t sxLimit = std::min<int64_t>(Width, Src.Width());
    if (xLo >= xHi || sxLimit <= 0) return;

    const auto& kernels = pixelkernels::Kernels();
    if (s == 0 && (c == kRotationUnit || c == -kRotationUnit)) {
        // 0 and 180 degrees: every row is a straight or a reversed run of one source row.
        // Nothing reads the destination rows: a large turn writes them past the caches.
        const bool streaming =
            (xHi - xLo) * 4 * 2 > pixelkernels::kStreamingBytes / std::max<int64_t>(Height, 1);
        const auto reverseRow = streaming ? kernels.ReverseRowStreaming : kernels.ReverseRow;
        for (int64_t y = 0; y < Height; ++y) {
            const int64_t v = int64_t{OffsetY} + y + 1 - hh;
            const int64_t sy = c > 0 ? v + hh : hh - v;
            if (sy < 0 || sy >= Height) continue;
            const auto* src = reinterpret_cast<const uint32_t*>(srcRows[static_cast<size_t>(sy)]);
            // Destination column x is pixel DstX + x of the row; x stays in xLo .. xHi - 1.
            auto* dst = reinterpret_cast<uint32_t*>(dstRows[static_cast<size_t>(y)]);
            const int64_t u0 = int64_t{OffsetX} + 1 - hw;  // u at x = 0
            if (c > 0) {                                   // sx = u0 + hw + x
                const int64_t k = u0 + hw;
                const int64_t first = std::max(xLo, -k), last = std::min(xHi, sxLimit - k);
                if (first < last)
                    CopyRow(reinterpret_cast<const uint8_t*>(src + (k + first)),
                            reinterpret_cast<uint8_t*>(dst + (DstX + first)), last - first);
            } else {  // sx = hw - u0 - x
                const int64_t k = hw - u0;
                const int64_t first = std::max(xLo, k - sxLimit + 1), last = std::min(xHi, k + 1);
                if (first < last) reverseRow(src, k - first, dst + (DstX + first), last - first);
            }
        }
        return;
    }
    for (int64_t y = 0; y < Height; ++y) {
        const int64_t v = int64_t{OffsetY} + y + 1 - hh;
        const int64_t vs = v * s, vc = v * c;
        const int64_t u = int64_t{OffsetX} + xLo + 1 - hw;
        int64_t us = u * s, uc = u * c;
        auto* dst = reinterpret_cast<uint32_t*>(dstRows[static_cast<size_t>(y)]);
        for (int64_t x = xLo; x < xHi; ++x, uc += c, us += s) {
            const int64_t p = uc - vs + hw * kRotationUnit;
            const int64_t q = us + vc + hh * kRotationUnit;
            if (p < 0 || q < 0) continue;
            const int64_t sx = p >> 10, sy = q >> 10;
            if (sx < sxLimit && sy < Height)
                dst[DstX + x] = reinterpret_cast<const uint32_t*>(srcRows[static_cast<size_t>(sy)])[sx];
        }
    }
}

bool ClipStretch(double& SrcX, double& SrcY, double& SrcWidth, double& SrcHeight, double& DstX, double& DstY,
                 int32_t& DstWidth, int32_t& DstHeight, int32_t SrcBitmapWidth, int32_t SrcBitmapHeight,
                 int32_t DstBitmapWidth, int32_t DstBitmapHeight) {
    using imagingmath::Divide;
    using imagingmath::TruncToInt32;
    const double kx = Divide(SrcWidth, DstWidth);
    const double ky = Divide(SrcHeight, DstHeight);
    if (SrcX < 0 || SrcBitmapWidth < SrcX || SrcY < 0 || SrcBitmapHeight < SrcY || DstBitmapWidth <= DstX ||
        DstBitmapHeight <= DstY || DstWidth + DstX <= 0 || DstHeight + DstY <= 0)
        return false;
    if (DstX < 0) {
        SrcWidth = (DstWidth + DstX) * kx;
        SrcX = std::fabs(DstX) * kx + SrcX;
        DstWidth = TruncToInt32(DstWidth + DstX);
        DstX = 0;
    }
    if (DstY < 0) {
        SrcHeight = (DstHeight + DstY) * ky;
        SrcY = std::fabs(DstY) * ky + SrcY;
        DstHeight = TruncToInt32(DstHeight + DstY);
        DstY = 0;
    }
    if (DstBitmapWidth < DstWidth + DstX) {
        SrcWidth = (DstBitmapWidth - DstX) * kx;
        DstWidth = TruncToInt32(DstBitmapWidth - DstX);
    }
    if (DstBitmapHeight < DstHeight + DstY) {
        SrcHeight = (DstBitmapHeight - DstY) * ky;
        DstHeight = TruncToInt32(DstBitmapHeight - DstY);
    }
    if (DstWidth <= 0 || DstHeight <= 0) return false;
    if (SrcX < 0 || SrcBitmapWidth < SrcX || SrcY < 0 || SrcBitmapHeight < SrcY) return false;
    if (SrcBitmapWidth < SrcX + SrcWidth) SrcWidth = SrcBitmapWidth - SrcX;
    if (SrcBitmapHeight < SrcY + SrcHeight) SrcHeight = SrcBitmapHeight - SrcY;
    return true;
}

void StretchCopy(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY,
                 double SrcWidth, double SrcHeight, double DstX, double DstY, TABitmap& Dst) {
    stretchsetup::TStretchPlan p;
    if (!stretchsetup::Plan(DstWidth, DstHeight, Src, SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, Dst, false,
                            p))
        return;
    const int64_t srcWidth = Src.Width();
    if (srcWidth <= 0) return;
    // Columns whose position lies inside the row need no clamping: with a step of 0 or
    // more they are the ones from the first non-negative position up to the row's end.
    const bool forward = p.StepX >= 0 && p.Fx0 >= 0;
    const int64_t inside = forward
                               ? (p.StepX == 0 ? (p.Fx0 < srcWidth * kFixedOne ? p.Width : 0)
                                               : CountBelow(p.Fx0, p.StepX, p.Width, srcWidth * kFixedOne))
                               : 0;
    int64_t fy = 1;
    for (int64_t r = 0; r < p.Height; ++r, fy += p.StepY) {
        auto* dst = reinterpret_cast<uint32_t*>(Row(Dst, p.Dy0 + r)) + p.Dx0;
        const auto* src = reinterpret_cast<const uint32_t*>(Row(Src, p.Sy0 + (fy >> 16)));
        int64_t fx = p.Fx0, c = 0;
        for (; c < inside; ++c, fx += p.StepX) dst[c] = src[fx >> 16];
        for (; c < p.Width; ++c, fx += p.StepX) dst[c] = src[Clamp64(fx >> 16, 0, srcWidth - 1)];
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
    // Every destination row reads two source rows: three times its bytes move.
    const auto& kernels = pixelkernels::Kernels();
    const bool streaming = p.Width > pixelkernels::kStreamingBytes / (4 * 3) / p.Height;
    const TStretchRow kernel = streaming ? kernels.StretchRowMMXStreaming : kernels.StretchRowMMX;
    int64_t fy = 0, cached = 0;
    bool haveRows = false;
    const uint8_t *a = nullptr, *b = nullptr;
    for (int64_t r = 0; r < p.MainRows; ++r, fy += p.StepY) {
        uint8_t* dst = Row(Dst, p.Dy0 + r) + p.Dx0 * 4;
        const int64_t t = p.Sy0 + (fy >> 16);
        if (!haveRows || t != cached) {
            cached = t;
            haveRows = true;
            a = Row(Src, t);
            b = Row(Src, t + 1);
        }
        BilinearRow(p, a, b, srcWidth, dst, static_cast<uint32_t>((fy & 0xFFFF) >> 8), kernel);
    }
    // Edge rows: the last source row, blended toward the row above it. Only the low 16 bits
    // of the edge position ((sh - 1) << 16) + k * stepY matter, and they are k * stepY's.
    uint64_t e = 0;
    for (int64_t r = p.MainRows; r < p.Height; ++r, e += static_cast<uint64_t>(p.StepY)) {
        uint8_t* dst = Row(Dst, p.Dy0 + r) + p.Dx0 * 4;
        a = Row(Src, p.Sy0 + p.Sh - 1);
        b = Row(Src, p.Sy0 + p.Sh - 2);
        BilinearRow(p, a, b, srcWidth, dst, static_cast<uint32_t>((e & 0xFFFF) >> 8), kernel);
    }
}
