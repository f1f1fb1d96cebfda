// StretchSetup: the part of the scaled copies before the first pixel: the 16.16 steps,
// the clipping and the split into passes and rows. Everything that can raise is done
// here, so an error never leaves a pixel touched.
#pragma once

#include <cstdint>

#include "imaging/ABitmap.h"

namespace stretchsetup {

struct TStretchPlan {
    int64_t StepX = 0, StepY = 0;  // 16.16 steps, from the arguments as passed
    int64_t InvX = 0, InvY = 0;    // bilinear only
    int64_t Fx0 = 0;               // first column position, SrcX * 65535
    int64_t Sy0 = 0, Dx0 = 0, Dy0 = 0;
    int64_t Sw = 0, Sh = 0;         // the clipped source size, truncated
    int64_t Width = 0, Height = 0;  // destination columns and rows to write
    int64_t Cols1 = 0;              // bilinear: columns of pass 1
    int64_t MainRows = 0;           // bilinear: rows before the edge rows
};

// False when clipping leaves nothing. Bilinear adds InvX, InvY, Cols1 and MainRows.
bool Plan(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY, double SrcWidth,
          double SrcHeight, double DstX, double DstY, TABitmap& Dst, bool Bilinear, TStretchPlan& P);

}  // namespace stretchsetup
