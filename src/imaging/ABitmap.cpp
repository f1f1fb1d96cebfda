// ABitmap.cpp: the alpha bitmap, its compositing and ClipBlit.
#include "imaging/ABitmap.h"

#include <algorithm>
#include <limits>

#include "imaging/ImagingMath.h"
#include "imaging/PixelKernels.h"
#include "platform/SysUtils.h"

namespace {

// Keeps a bitmap at 32 bits a pixel, fills it and composites it onto another. Assigning and
// loading let the base class work first and convert afterwards, since the base may bring in
// another format. Both blends run through BlendRows, which clips against the target, then against
// the source's columns, and hands each row to a kernel; they differ only in that kernel. The
// processor test stands apart: no blend here consults it.
constexpr int kMmxFeatureBit = 23;

int32_t Saturate32(int64_t V) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(V, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

using TBlendRow = void (*)(const uint8_t*, uint8_t*, int64_t);

// The common frame of BlendTo and BlendToMMX: tests, clipping, then one source and one
// target row per row of the rectangle.
void BlendRows(TABitmap& Source, int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX,
               int32_t SrcY, TBitmap& Target, TBlendRow Kernel) {
    if (!Source.HasImage() || Target.Width() <= 0) return;
    // The byte offsets below assume four bytes a pixel in both bitmaps, so this must come before
    // the row pointers are used.
    imagingmath::Require32Bit(Source, Target);
    const int32_t targetWidth = Target.Width();
    const int32_t targetHeight = Target.Height();
    if (!ClipBlit(SrcX, SrcY, Width, Height, DstX, DstY, targetWidth, targetHeight)) return;
    // ClipBlit keeps to the target only; keep the columns inside the source's rows too.
    int64_t sx = SrcX, dx = DstX, w = Width;
    // Both starts move together to keep pixels aligned: sx = -3, dx = 5, w = 10 becomes sx = 0, dx
    // = 8, w = 7.
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    w = std::min<int64_t>(w, int64_t{Source.Width()} - sx);
    // ClipBlit can return true with a zero or negative size when the start lies inside the target,
    // so both are tested again.
    if (w <= 0 || Height <= 0) return;
    for (int32_t i = 0; i < Height; ++i) {
        const uint8_t* s = imagingmath::Row(Source, int64_t{SrcY} + i);
        uint8_t* d = imagingmath::Row(Target, int64_t{DstY} + i);
        Kernel(s + sx * 4, d + dx * 4, w);
    }
}

}  // namespace

TABitmap::TABitmap() { Force32Bit(); }

void TABitmap::Assign(const TPersistent* Source) {
    TBitmap::Assign(Source);
    Force32Bit();
}

void TABitmap::LoadFromFile(const std::string& FileName) {
    TBitmap::LoadFromFile(FileName);
    Force32Bit();
}

void TABitmap::LoadFromStream(TStream& Stream) {
    TBitmap::LoadFromStream(Stream);
    Force32Bit();
}

void TABitmap::Force32Bit() { SetPixelFormat(pf32bit); }

void TABitmap::SetSize(TPoint Size) {
    Force32Bit();
    SetWidth(Size.x);
    SetHeight(Size.y);
}

void TABitmap::Fill(uint8_t R, uint8_t G, uint8_t B, uint8_t T) {
    if (!HasImage()) return;
    // On a little-endian processor the low byte is stored first: R = 1, G = 2, B = 3, T = 4 makes
    // 0x04010203, in memory 03 02 01 04.
    const uint32_t word = uint32_t{T} << 24 | uint32_t{R} << 16 | uint32_t{G} << 8 | B;
    const auto& kernels = pixelkernels::Kernels();
    const bool streaming = RowStride() * Height() > pixelkernels::kStreamingBytes;
    const auto fillRow = streaming ? kernels.FillRowStreaming : kernels.FillRow;
    // Every byte of a row is written (a 32-bit row has no padding): no row is painted first.
    for (int32_t y = 0; y < Height(); ++y)
        fillRow(reinterpret_cast<uint32_t*>(ScanLineToFill(y)), Width(), word);
}

void TABitmap::BlendTo(int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX, int32_t SrcY,
                       TBitmap& Target) {
    BlendRows(*this, DstX, DstY, Width, Height, SrcX, SrcY, Target, pixelkernels::Kernels().BlendRow);
}

void TABitmap::BlendToMMX(int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX,
                          int32_t SrcY, TBitmap& Target) {
    BlendRows(*this, DstX, DstY, Width, Height, SrcX, SrcY, Target, pixelkernels::Kernels().BlendRowMMX);
}

bool ClipBlit(int32_t& SrcX, int32_t& SrcY, int32_t& Width, int32_t& Height, int32_t& DstX, int32_t& DstY,
              const int32_t& DstWidth, const int32_t& DstHeight) {
    int64_t sx = SrcX, sy = SrcY, w = Width, h = Height, dx = DstX, dy = DstY;
    if (dx < 0 && dx + w <= 0) return false;
    if (dy < 0 && dy + h <= 0) return false;
    if (dx >= DstWidth || dy >= DstHeight) return false;
    // The part left of the target is dropped from the source as well: dx = -3, w = 10, sx = 0
    // becomes w = 7, sx = 3, dx = 0.
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    // A right end left of 0 counts as beyond the edge: the width runs to the target's edge.
    if (dx + w < 0 || dx + w > DstWidth) w = DstWidth - dx;
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    if (dy + h < 0 || dy + h > DstHeight) h = DstHeight - dy;
    // Only the source position can outgrow 32 bits: SrcX = 2147483647 with DstX = -10 gives
    // 2147483657, held at the limit.
    SrcX = Saturate32(sx);
    SrcY = Saturate32(sy);
    Width = static_cast<int32_t>(w);
    Height = static_cast<int32_t>(h);
    DstX = static_cast<int32_t>(dx);
    DstY = static_cast<int32_t>(dy);
    return true;
}

bool CPUHasMMXFrom(uint32_t MaxLeaf, uint32_t Leaf1Edx) {
    // Flags of a leaf the processor does not report mean nothing, so they are ignored.
    if (MaxLeaf < 1) return false;
    return ((Leaf1Edx >> kMmxFeatureBit) & 1u) != 0;
}

bool CPUHasMMX() {
    uint32_t regs[4] = {};
    if (!CpuId(0, regs)) return false;
    const uint32_t maxLeaf = regs[0];
    // Leaf 1 is requested only once leaf 0 has reported that it exists.
    if (maxLeaf < 1) return false;
    CpuId(1, regs);
    return CPUHasMMXFrom(maxLeaf, regs[3]);
}
