// Tests of where a window opens: its designed place where the screen shows it, the nearest
// place on the screen where it does not.
#include "app/WindowPlace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

// How a failed case shows a rectangle (found by the test framework beside TRect).
static std::ostream& operator<<(std::ostream& Out, const TRect& R) {
    // Prints the two corners, not a corner and a size, so a failed case has to be converted before
    // it is compared with the At() values in the table.
    return Out << "(" << R.Left << ", " << R.Top << ")-(" << R.Right << ", " << R.Bottom << ")";
}

namespace {

// A rectangle by its corner and size, as windows are given.
TRect At(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    // Right and Bottom lie one past the last pixel: At(943, 582, 423, 186) ends at 1366 and 768
    // and so still fits a 1366 x 768 screen. The sums must stay within 32 bits, which is why the
    // extreme case calls Rect directly.
    return Rect(Left, Top, Left + Width, Top + Height);
}

// Each axis is settled by itself: the size is cut to the area, then the position is moved just far
// enough. At 144 dpi, left 780 becomes 1366 - 635 = 731 and top 769 becomes 768 - 279 = 489.
TEST(PlaceOnScreen, KeepsWhatFitsAndMovesTheRestTheLeastDistanceOntoTheScreen) {
    // Used for a window 10 x 20 in size at the far ends of the range. Only its distance from the
    // screen is extreme, so it lands at 800 - 10 = 790 and 0 with its size kept.
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const struct {
        const char* label;
        TRect window;
        // It need not start at 0, 0: a second screen may begin at 1920, and a panel moves the top
        // to 32. An area without width or height leaves the window unchanged.
        TRect available;
        TRect placed;
    } cases[] = {
        {"the designed place on a 1366 x 768 screen", At(520, 485, 423, 186), At(0, 0, 1366, 768),
         At(520, 485, 423, 186)},
        {"touching the right and bottom edges", At(943, 582, 423, 186), At(0, 0, 1366, 768),
         At(943, 582, 423, 186)},
        {"at 144 dpi in device pixels, wholly below the screen", At(780, 769, 635, 279), At(0, 0, 1366, 768),
         At(731, 489, 635, 279)},
        {"scaled by 2: 800 x 500 logical pixels", At(520, 485, 423, 186), At(0, 0, 800, 500),
         At(377, 314, 423, 186)},
        {"past the right edge only: the top stays", At(1000, 100, 423, 186), At(0, 0, 1366, 768),
         At(943, 100, 423, 186)},
        {"above and left of the screen", At(-50, -10, 423, 186), At(0, 0, 1366, 768), At(0, 0, 423, 186)},
        {"under a panel at the top", At(520, 10, 423, 186), At(0, 32, 1366, 736), At(520, 32, 423, 186)},
        {"on a second screen to the right", At(2500, 900, 423, 186), At(1920, 0, 1280, 1024),
         At(2500, 838, 423, 186)},
        {"off a second screen, to its left", At(520, 485, 423, 186), At(1920, 0, 1280, 1024),
         At(1920, 485, 423, 186)},
        {"larger than the screen: cut to it", At(100, 100, 1000, 900), At(0, 0, 800, 600),
         At(0, 0, 800, 600)},
        {"wider only: cut in width, the height kept", At(300, 50, 900, 186), At(0, 0, 800, 600),
         At(0, 50, 800, 186)},
        {"no screen: as it was", At(520, 485, 423, 186), Rect(0, 0, 0, 0), At(520, 485, 423, 186)},
        {"an available area of no height: as it was", At(520, 485, 423, 186), Rect(0, 0, 800, 0),
         At(520, 485, 423, 186)},
        {"extreme coordinates do not overflow", Rect(kMax - 10, kMin, kMax, kMin + 20), At(0, 0, 800, 600),
         At(790, 0, 10, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(PlaceOnScreen(c.window, c.available), c.placed);
    }
}

}  // namespace
