// ImagingMath: the checks the imaging routines share. The floating-point errors of the
// step computations are raised by explicit tests (C++ does not trap), row indices computed
// in 64 bits reach ScanLine only when they fit its range, and every bitmap whose rows a
// routine reads or writes as 4-byte pixels is tested for that format first.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/Graphics.h"
#include "platform/SysUtils.h"

namespace imagingmath {

// Num / Den as the floating-point unit would give it, raising where it would trap:
// EInvalidOp for 0 / 0 (or a NaN operand), EZeroDivide for any other division by zero.
inline double Divide(double Num, double Den) {
    if (std::isnan(Num) || std::isnan(Den)) throw EInvalidOp();
    if (Den == 0.0) {
        if (Num == 0.0) throw EInvalidOp();
        throw EZeroDivide();
    }
    return Num / Den;
}

// Truncation toward zero; a value outside the 64-bit range (or NaN) raises EInvalidOp.
inline int64_t TruncToInt64(double V) {
    // 2^63 is exact as a double; every double below it in magnitude converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(V > -kLimit && V < kLimit)) throw EInvalidOp();
    return static_cast<int64_t>(V);
}

// Truncation toward zero into 32 bits; out of range (or NaN) raises EInvalidOp.
inline int32_t TruncToInt32(double V) {
    if (!(V > -2147483649.0 && V < 2147483648.0)) throw EInvalidOp();
    return static_cast<int32_t>(V);
}

// Start + Count * Step for a 16.16 position that is advanced Count times; EInvalidOp when
// any position on the way would leave the 64-bit range.
inline int64_t LastPosition(int64_t Start, int64_t Step, int64_t Count) {
    if (Count < 0) Count = 0;
    return CheckedAdd<EInvalidOp>(Start, CheckedMul<EInvalidOp>(Step, Count));
}

// Row Y of Bitmap for a 64-bit index: outside 0 .. Height - 1 the platform's range error.
inline uint8_t* Row(TBitmap& Bitmap, int64_t Y) {
    if (Y < 0 || Y >= Bitmap.Height()) throw EInvalidOperation(kMsgScanLineRange);
    return Bitmap.ScanLine(static_cast<int32_t>(Y));
}

// EInvalidGraphic "Invalid pixel format" unless every bitmap given is pf32bit. A TABitmap
// can be switched to another format through its base class, so the routines that step
// through rows 4 bytes a pixel test this before they touch any pixel.
template <typename... TBitmaps>
inline void Require32Bit(const TBitmap& First, const TBitmaps&... Rest) {
    if (First.PixelFormat() != pf32bit || ((Rest.PixelFormat() != pf32bit) || ...))
        throw EInvalidGraphic(kMsgInvalidPixelFormat);
}

inline int64_t Clamp64(int64_t V, int64_t Lo, int64_t Hi) { return V < Lo ? Lo : (V > Hi ? Hi : V); }

}  // namespace imagingmath
