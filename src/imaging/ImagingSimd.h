// ImagingSimd: which instruction set the pixel routines of the imaging layer use. The best
// level the processor offers is chosen once, at first use; tests and benchmarks may force
// a lower one to compare the paths. Every level gives exactly the same pixels.
#pragma once

enum class TImagingSimdLevel {
    Scalar,  // plain C++, any processor
    SSE2,    // x86-64 baseline
    AVX2,    // x86-64 with AVX2
};

// The best level this processor supports.
TImagingSimdLevel BestImagingSimdLevel();

// The level the routines use now (the best one unless forced lower).
TImagingSimdLevel ImagingSimdLevel();

// Forces a level, lowered to what the processor supports; returns the level now in use.
// Set it before any thread runs imaging routines.
TImagingSimdLevel SetImagingSimdLevel(TImagingSimdLevel Level);

// "Scalar", "SSE2" or "AVX2", for messages and benchmark labels.
const char* ImagingSimdLevelName(TImagingSimdLevel Level);
