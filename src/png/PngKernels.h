// PngKernels: the inner loops of the PNG codec over one row, in one table per instruction
// set: undoing the row filters, the decoder's 8-bit truecolour converters and the
// encoder's converter of the system's own 32-bit pixels. The codec chooses the table once
// per image; each kernel only ever sees the row (and the row above) it is given. The table
// also holds the Adler-32 checksum of the zlib format, over any run of bytes.
#pragma once

#include <cstdint>

#include "png/PngFormat.h"
#include "png/PngSimd.h"

// The SIMD files are built on x86-64 unless the build asks for the plain paths only.
#if defined(__x86_64__) && !defined(SOLVINA_PNG_PLAIN)
#define SOLVINA_PNG_X86 1
#else
#define SOLVINA_PNG_X86 0
#endif

namespace pngkernels {

// Undoes one row filter in place: Data holds N filtered bytes, Prior the N bytes of the
// row above as reconstructed (zeros for the first row of a pass), Bpp the bytes of one
// complete pixel (at least 1). The bytes before the first pixel have no left neighbour.
using TUnfilter = void (*)(uint8_t* Data, const uint8_t* Prior, int64_t N, int64_t Bpp);

// Bytes that the decoder's converters may write past the 3 * Count bytes of a row (and
// that they may read past an RGB row); the row buffers hold spare bytes for them.
inline constexpr int64_t kConverterSlack = 4;

struct TKernels {
    // By filter type.
    TUnfilter Unfilter[pngformat::kRowFilterCount];
    // Count RGB pixels of 8-bit samples to blue, green, red. Reads up to one byte past the
    // 3 * Count bytes of Src and writes up to kConverterSlack bytes past those of Dst.
    void (*RgbToBgr)(const uint8_t* Src, uint8_t* Dst, int64_t Count);
    // Count RGBA pixels to blue, green, red in Dst (with the same slack) and 255 - alpha
    // into Alpha, exactly Count bytes.
    void (*RgbaToBgr)(const uint8_t* Src, uint8_t* Dst, uint8_t* Alpha, int64_t Count);
    // Count pixels of the bytes blue, green, red, unused and one mask byte each to red,
    // green, blue, 255 - mask: exactly 4 * Count bytes.
    void (*BgrxToRgba)(const uint8_t* Src, const uint8_t* Mask, uint8_t* Dst, int64_t Count);
    // The Adler-32 checksum Adler continued over Count bytes of Data (start from 1).
    uint32_t (*Adler32)(uint32_t Adler, const uint8_t* Data, int64_t Count);
};

// Adler-32 sums are taken modulo this prime; this many bytes can be summed into 32 bits
// before the second sum has to be reduced (the largest n with 255 n (n + 1) / 2 + (n + 1)
// (kAdlerBase - 1) below 2^32).
inline constexpr uint32_t kAdlerBase = 65521;
inline constexpr int64_t kAdlerBlock = 5552;

const TKernels& ScalarKernels();
#if SOLVINA_PNG_X86
const TKernels& SSE2Kernels();
const TKernels& SSSE3Kernels();
#endif

// The table of the level in use (PngSimdLevel()).
const TKernels& Kernels();

// The Paeth predictor of left a, upper b and upper-left c: the one nearest to a + b - c,
// ties in the order a, b, c. Without branches: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
inline uint8_t PaethPredictor(int32_t a, int32_t b, int32_t c) {
    const int32_t bc = b - c;
    const int32_t ac = a - c;
    const int32_t pa = bc < 0 ? -bc : bc;
    const int32_t pb = ac < 0 ? -ac : ac;
    const int32_t pc = bc + ac < 0 ? -(bc + ac) : bc + ac;
    int32_t best = pa;
    int32_t pick = a;
    if (pb < best) {
        best = pb;
        pick = b;
    }
    if (pc < best) pick = c;
    return static_cast<uint8_t>(pick);
}

}  // namespace pngkernels
