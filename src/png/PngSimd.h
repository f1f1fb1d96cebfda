// PngSimd: which instruction set the row kernels of the PNG codec use (unfiltering, the
// decoder's truecolour converters, the encoder's 32-bit converter). The best level the
// processor offers is chosen once, at first use; tests and benchmarks may force a lower
// one to compare the paths. Every level gives exactly the same bytes.
#pragma once

enum class TPngSimdLevel {
    Scalar,  // plain C++, any processor
    SSE2,    // x86-64 baseline: unfiltering and the encoder's converter
    SSSE3,   // with byte shuffles: the decoder's truecolour converters as well
};

// The best level this processor supports (Scalar in a build without the SIMD paths).
TPngSimdLevel BestPngSimdLevel();

// The level the codec uses now (the best one unless forced lower).
TPngSimdLevel PngSimdLevel();

// Forces a level, lowered to what the processor supports; returns the level now in use.
// Set it before any thread encodes or decodes.
TPngSimdLevel SetPngSimdLevel(TPngSimdLevel Level);

// "Scalar", "SSE2" or "SSSE3", for messages and benchmark labels.
const char* PngSimdLevelName(TPngSimdLevel Level);
