// WindowPlace.cpp: see WindowPlace.h.
#include "app/WindowPlace.h"

#include <algorithm>
#include <cstdint>

namespace {

// One axis: the window [Start, End) on the area [AreaStart, AreaEnd), as [start, end).
void PlaceOnAxis(int32_t& Start, int32_t& End, int32_t AreaStart, int32_t AreaEnd) {
    // In 64 bits, so that no pair of coordinates can overflow on the way.
    const int64_t area = int64_t{AreaEnd} - AreaStart;
    const int64_t length = std::min(std::max<int64_t>(int64_t{End} - Start, 0), area);
    const int64_t start = std::clamp<int64_t>(Start, AreaStart, AreaEnd - length);
    Start = static_cast<int32_t>(start);
    End = static_cast<int32_t>(start + length);
}

}  // namespace

TRect PlaceOnScreen(const TRect& Window, const TRect& Available) {
    if (Available.Right <= Available.Left || Available.Bottom <= Available.Top) return Window;
    TRect placed = Window;
    PlaceOnAxis(placed.Left, placed.Right, Available.Left, Available.Right);
    PlaceOnAxis(placed.Top, placed.Bottom, Available.Top, Available.Bottom);
    return placed;
}
