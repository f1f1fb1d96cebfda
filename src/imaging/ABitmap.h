// ABitmap: the alpha bitmap, a 32-bit bitmap whose 4th byte per pixel is a transparency
// (0 opaque, 255 fully transparent), with its fill, the compositing onto an opaque 32-bit
// bitmap, the clipping of a copy rectangle against a target and the processor test.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "platform/Types.h"

// Pixels are the bytes B, G, R, T. Every operation that can bring in another pixel format
// ends at pf32bit again. Row y is only ever reached through ScanLine(y).
class TABitmap : public TBitmap {
public:
    TABitmap();
    std::string ClassName() const override { return "TABitmap"; }

    // The base class's copy, then Force32Bit.
    void Assign(const TPersistent* Source) override;
    void LoadFromFile(const std::string& FileName) override;
    void LoadFromStream(TStream& Stream) override;

    void Force32Bit();
    // Force32Bit, then Width = Size.x, then Height = Size.y.
    void SetSize(TPoint Size);
    using TBitmap::SetSize;
    // Every pixel becomes the bytes B, G, R, T; nothing without an image.
    void Fill(uint8_t R, uint8_t G, uint8_t B, uint8_t T);
    // Width > 0; the height is not looked at.
    bool HasImage() const { return Width() > 0; }

    // Draws the Width x Height rectangle at (SrcX, SrcY) of this bitmap over Target at
    // (DstX, DstY): colour bytes d = (s * (255 - T) + d * (T + 1)) >> 8; Target's 4th
    // byte is kept. Clipped against Target and cut to this bitmap's columns. Both bitmaps
    // must be pf32bit (else EInvalidGraphic before any pixel is touched).
    void BlendTo(int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX, int32_t SrcY,
                 TBitmap& Target);
    // The same with 7-bit weights over all four bytes: w = (T >> 1) + 1,
    // d = (s * (128 - w) + d * w) >> 7.
    void BlendToMMX(int32_t DstX, int32_t DstY, int32_t Width, int32_t Height, int32_t SrcX, int32_t SrcY,
                    TBitmap& Target);
};

// Cuts a Width x Height copy from (SrcX, SrcY) to (DstX, DstY) down to the part inside a
// DstWidth x DstHeight target. False, with nothing changed, when nothing falls inside. The
// source rectangle is not tested against the source. Sums are formed in 64 bits; a source
// position pushed beyond the 32-bit range stops at its limit.
bool ClipBlit(int32_t& SrcX, int32_t& SrcY, int32_t& Width, int32_t& Height, int32_t& DstX, int32_t& DstY,
              const int32_t& DstWidth, const int32_t& DstHeight);

// True when the processor offers MMX (always false on processors other than x86).
bool CPUHasMMX();
// The decision of CPUHasMMX on given identification values: the highest leaf that leaf 0
// reports, and the EDX feature flags of leaf 1 (bit 23 is MMX).
bool CPUHasMMXFrom(uint32_t MaxLeaf, uint32_t Leaf1Edx);
