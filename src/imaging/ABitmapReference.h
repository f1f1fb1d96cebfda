// ABitmapReference: plain scalar versions of the pixel routines, one pixel and one byte at
// a time, written straight from their arithmetic. They define what the fast paths must
// give bit for bit; tests and benchmarks compare against them. Same arguments, clipping and
// errors as the routines of ABitmap and ABitmapFilters32.
#pragma once

#include <cstdint>

#include "imaging/ABitmap.h"

namespace imaging_reference {

void Fill(TABitmap& Bitmap, uint8_t R, uint8_t G, uint8_t B, uint8_t T);

void BlendTo(TABitmap& Source, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX,
             int32_t SrcY, TBitmap& Target);
void BlendToMMX(TABitmap& Source, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX,
                int32_t SrcY, TBitmap& Target);

void Rotate(TABitmap& Src, TABitmap& Dst, int32_t Angle);
void RotateRect(TABitmap& Src, TABitmap& Dst, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height,
                int32_t OffsetX, int32_t OffsetY, int32_t Angle);

void StretchCopy(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY,
                 double SrcWidth, double SrcHeight, double DstX, double DstY, TABitmap& Dst);
void StretchCopyMMX(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY,
                    double SrcWidth, double SrcHeight, double DstX, double DstY, TABitmap& Dst);

}  // namespace imaging_reference
