// GreyPlane.cpp: the white one-byte plane with rows painted on first reach. See GreyPlane.h.
#include "platform/GreyPlane.h"

#include <cstring>
#include <new>

#include "platform/SysUtils.h"

namespace {
// Reset clears one flag per row and leaves the pixel bytes as they are, Row paints a row white and
// sets its flag at the first call, and ReadRow hands out one shared white row while the flag is
// clear. Reset has to come before the row calls, because it sizes the flags and the white row.
constexpr uint8_t kWhite = 255;
}  // namespace

void TGreyPlane::Reset(int32_t Width, int32_t Height) {
    if (Width < 0 || Height < 0) throw EOutOfResources();
    int64_t bytes = 0;
    if (!CheckedMul(int64_t{Width}, int64_t{Height}, bytes)) throw EOutOfResources();
    // The size stays 0 x 0 until all storage is ready, so an exception below leaves an empty
    // plane.
    width_ = 0;
    height_ = 0;
    if (static_cast<size_t>(bytes) > capacity_) {
        // The old block is freed before the new one is requested, so the two never take memory
        // together.
        pixels_.reset();
        capacity_ = 0;
        pixels_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
        if (!pixels_) throw EOutOfResources();
        capacity_ = static_cast<size_t>(bytes);
    }
    try {
        reached_.assign(static_cast<size_t>(Height), 0);
        white_.assign(static_cast<size_t>(Width), kWhite);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    width_ = Width;
    height_ = Height;
}

void TGreyPlane::Trim() {
    if (capacity_ <= kGreyPlaneKeptBytes) return;
    pixels_.reset();
    capacity_ = 0;
    width_ = 0;
    height_ = 0;
    reached_ = {};
    white_ = {};
}

uint8_t* TGreyPlane::Row(int32_t y) {
    uint8_t* row = pixels_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    uint8_t& reached = reached_[static_cast<size_t>(y)];
    if (reached == 0) {
        std::memset(row, kWhite, static_cast<size_t>(width_));
        reached = 1;
    }
    return row;
}

const uint8_t* TGreyPlane::ReadRow(int32_t y) const {
    if (!Reached(y)) return white_.data();
    return pixels_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_);
}
