// ABitmapFilters32: moving the pixels of alpha bitmaps geometrically: rotation by whole
// degrees about the centre, and the scaled copy of a rectangle, nearest pixel or bilinear.
// Whole 32-bit pixels are moved (the bilinear copy filters the 4th byte like the others);
// nothing is blended with what the destination held. Every routine here raises
// EInvalidGraphic "Invalid pixel format" before it touches a pixel when a bitmap it is
// given has been switched to a format other than pf32bit.
#pragma once

#include <cstdint>

#include "imaging/ABitmap.h"

// RotateRect(Src, Dst, 0, 0, Dst.Width, Dst.Height, 0, 0, Angle).
void Rotate(TABitmap& Src, TABitmap& Dst, int32_t Angle);

// Fills the Width x Height rectangle of Dst at (DstX, DstY) with Src turned clockwise by
// Angle degrees about (Width / 2, Height / 2). Positions are 1/1024 px: S and C are
// sin and cos of (360 - Angle) degrees times 1024, truncated. Destination pixel (x, y)
// looks at u = OffsetX + x + 1 - hw, v = OffsetY + y + 1 - hh. All rows are fetched before
// any pixel is written. Pixels whose source lies outside the rectangle (or outside Src's
// columns), and columns outside Dst, are left as they were.
void RotateRect(TABitmap& Src, TABitmap& Dst, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height,
                int32_t OffsetX, int32_t OffsetY, int32_t Angle);

// Clips a scaled copy of a source rectangle onto a DstWidth x DstHeight destination
// rectangle against both bitmaps. False when nothing is left; values changed before a
// later test fails stay changed. The scale (SrcWidth / DstWidth) raises EZeroDivide, or
// EInvalidOp for 0 / 0, when a destination size is 0.
bool ClipStretch(double& SrcX, double& SrcY, double& SrcWidth, double& SrcHeight, double& DstX, double& DstY,
                 int32_t& DstWidth, int32_t& DstHeight, int32_t SrcBitmapWidth, int32_t SrcBitmapHeight,
                 int32_t DstBitmapWidth, int32_t DstBitmapHeight);

// Copies the source rectangle onto DstWidth x DstHeight pixels at (DstX, DstY) of Dst,
// nearest pixel, with 16.16 steps of SrcWidth * 65535 / DstWidth (so an unscaled copy
// moves one pixel right) and the row position starting at 1. A destination size of 0
// raises EZeroDivide (EInvalidOp for 0 / 0) before any pixel is touched; so does
// EInvalidOp for a position beyond the 64-bit range.
void StretchCopy(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY,
                 double SrcWidth, double SrcHeight, double DstX, double DstY, TABitmap& Dst);

// The same with bilinear filtering (weights w and 255 - w, products shifted by 8), the row
// position starting at 0, each row written in two passes split at cols1, and edge rows
// that show the last source row when the source has no row below the rectangle. A source
// size of 0 raises too. Positions below 0 are taken as 0, a right-hand neighbour past the
// row as the last column.
void StretchCopyMMX(int32_t DstWidth, int32_t DstHeight, TABitmap& Src, double SrcX, double SrcY,
                    double SrcWidth, double SrcHeight, double DstX, double DstY, TABitmap& Dst);
