// PixelKernels: the inner loops of the imaging routines, one row at a time, in one table
// per instruction set. The routines in ABitmap and ABitmapFilters32 do the clipping and
// fetch every row through ScanLine; the kernels only ever see the addresses of one or two
// rows and never step from one row to another.
#pragma once

#include <cstdint>

#include "imaging/ImagingSimd.h"

// The SSE2 kernels: native on x86-64, and in the web page's SIMD module through the
// toolchain's WebAssembly SIMD form of the SSE2 intrinsics (-msimd128 -msse2).
#if defined(__x86_64__) || (defined(__EMSCRIPTEN__) && defined(__wasm_simd128__) && defined(__SSE2__))
#define SOLVINA_SSE2_KERNELS 1
#endif

namespace pixelkernels {

struct TKernels {
    // Stores Word into Count pixels.
    void (*FillRow)(uint32_t* Row, int64_t Count, uint32_t Word);
    // The same past the caches (non-temporal stores), for pictures far larger than them.
    void (*FillRowStreaming)(uint32_t* Row, int64_t Count, uint32_t Word);
    // Count pixels of BlendTo: bytes 0..2 of D become (s * (255 - T) + d * (T + 1)) >> 8.
    void (*BlendRow)(const uint8_t* S, uint8_t* D, int64_t Count);
    // Count pixels of BlendToMMX: all four bytes of D become
    // (s * (128 - w) + d * w) >> 7 with w = (T >> 1) + 1.
    void (*BlendRowMMX)(const uint8_t* S, uint8_t* D, int64_t Count);
    // D[i] = S[First - i] for i in 0 .. Count - 1 (whole pixels; the rows do not overlap).
    void (*ReverseRow)(const uint32_t* S, int64_t First, uint32_t* D, int64_t Count);
    // The same, written past the caches (non-temporal stores).
    void (*ReverseRowStreaming)(const uint32_t* S, int64_t First, uint32_t* D, int64_t Count);
    // Count bilinear pixels of StretchCopyMMX between the rows A and B at the 16.16
    // positions Fx, Fx + Step, ...; the caller guarantees 0 <= (position >> 16) + 1 <
    // the source width for every one of them.
    void (*StretchRowMMX)(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                          int64_t Step, uint32_t Wy);
    // The same pixels, written past the caches (non-temporal stores).
    void (*StretchRowMMXStreaming)(const uint8_t* A, const uint8_t* B, uint8_t* D, int64_t Count, int64_t Fx,
                                   int64_t Step, uint32_t Wy);
    // D[i] = byte 3 of pixel i of S, for Count pixels: a row of the transparency mask.
    void (*FourthBytes)(const uint8_t* S, uint8_t* D, int64_t Count);
    // The reduction of DrawTextAA's one-byte rendering, Count blocks: block j sums Upper[2j],
    // Upper[2j + 1], Lower[2j] and Lower[2j + 1]; a sum below kNoInkSum makes pixel j of D
    // the bytes of Colour (blue, green, red: Colour's low three bytes from the lowest) and
    // sum >> 2; pixels of blocks without ink are not touched.
    void (*ReduceGreyRow)(const uint8_t* Upper, const uint8_t* Lower, uint8_t* D, int64_t Count,
                          uint32_t Colour);
};

// Four samples of 255: a block without ink.
constexpr uint32_t kNoInkSum = 4 * 255;

// Work that moves more bytes than this goes past the caches: it cannot stay in them anyway,
// and stores that bypass them spare reading every destination line before it is written.
constexpr int64_t kStreamingBytes = 32 * 1024 * 1024;

const TKernels& ScalarKernels();
#if defined(SOLVINA_SSE2_KERNELS)
const TKernels& SSE2Kernels();
#endif
#if defined(__x86_64__)
const TKernels& AVX2Kernels();
#endif

// The table of the level in use (ImagingSimdLevel()).
const TKernels& Kernels();

// One bilinear pixel: the arithmetic every StretchRowMMX kernel reproduces. A0, A1 are
// the pixels sx and sx + 1 of the upper row, B0, B1 those of the lower row.
inline void BilinearPixel(const uint8_t* A0, const uint8_t* A1, const uint8_t* B0, const uint8_t* B1,
                          uint32_t Wx, uint32_t Wy, uint8_t* Out) {
    for (int k = 0; k < 4; ++k) {
        const uint32_t a = (A0[k] * (255 - Wx) + A1[k] * Wx) >> 8;
        const uint32_t b = (B0[k] * (255 - Wx) + B1[k] * Wx) >> 8;
        Out[k] = static_cast<uint8_t>((a * (255 - Wy) + b * Wy) >> 8);
    }
}

}  // namespace pixelkernels
