// StretchSetup.cpp: see StretchSetup.h.
#include "imaging/StretchSetup.h"

#include <algorithm>
#include <cstdint>

#include "imaging/ABitmapFilters32.h"
#include "imaging/ImagingMath.h"

namespace {

constexpr double kStepFactor = 65535.0;  // the scale of steps and start columns

int64_t SaturatingMul(int64_t A, int64_t B) {
    int64_t r = 0;
    if (!CheckedMul(A, B, r)) return (A < 0) != (B < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

}  // namespace

namespace stretchsetup {

bool Plan(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY, double SrcWidth,
          double SrcHeight, double DstX, double DstY, TABitmap& Dst, bool Bilinear, TStretchPlan& P) {
    using imagingmath::Divide;
    using imagingmath::TruncToInt64;
    imagingmath::Require32Bit(Src, Dst);
    P.StepX = TruncToInt64(Divide(SrcWidth * kStepFactor, DstWidth));
    P.StepY = TruncToInt64(Divide(SrcHeight * kStepFactor, DstHeight));
    if (Bilinear) {
        // The products are formed in 64 bits: a destination above 32,768 px stays right.
        P.InvX = TruncToInt64(Divide(static_cast<double>(int64_t{DstWidth} * 65535), SrcWidth));
        P.InvY = TruncToInt64(Divide(static_cast<double>(int64_t{DstHeight} * 65535), SrcHeight));
    }
    if (!ClipStretch(SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, DstWidth, DstHeight, Src.Width(),
                     Src.Height(), Dst.Width(), Dst.Height()))
        return false;
    P.Fx0 = TruncToInt64(SrcX * kStepFactor);
    P.Sy0 = TruncToInt64(SrcY);
    P.Dx0 = TruncToInt64(DstX);
    P.Dy0 = TruncToInt64(DstY);
    P.Sw = TruncToInt64(SrcWidth);
    P.Sh = TruncToInt64(SrcHeight);
    // ClipStretch keeps the rectangle inside Dst; bound it here all the same.
    if (P.Dx0 < 0 || P.Dy0 < 0) return false;
    P.Width = std::min<int64_t>(DstWidth, Dst.Width() - P.Dx0);
    P.Height = std::min<int64_t>(DstHeight, Dst.Height() - P.Dy0);
    if (P.Width <= 0 || P.Height <= 0) return false;
    // Every position the loops reach must be a 64-bit number (one step back for pass 2).
    imagingmath::LastPosition(P.Fx0, P.StepX, P.Width);
    imagingmath::LastPosition(P.Fx0, -P.StepX, 1);
    imagingmath::LastPosition(Bilinear ? 0 : 1, P.StepY, P.Height);
    if (Bilinear) {
        P.Cols1 = imagingmath::Clamp64(SaturatingMul(P.Sw - 1, P.InvX) >> 16, 0, P.Width);
        if (Src.Height() > P.Sy0 + P.Sh)
            P.MainRows = P.Height;
        else
            P.MainRows = imagingmath::Clamp64(SaturatingMul(P.Sh - 1, P.InvY) / 65535, 0, P.Height);
    }
    return true;
}

}  // namespace stretchsetup
