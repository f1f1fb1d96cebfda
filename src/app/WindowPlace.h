// WindowPlace: where a window opens. A window has a designed place; where the screen cannot
// show it there (a small screen, or a screen scaled up so that the designed place lies
// beyond its edge) it is moved onto the screen instead of opening out of sight.
#pragma once

#include "platform/Types.h"

// Window, an outer rectangle (frame included), placed on the available area of a screen (the
// screen less its panels): unchanged where it lies inside Available; otherwise moved the
// least distance on each axis that brings it inside. On an axis where it is longer than
// Available it is cut to Available's length there and starts at its start. An empty
// Available (no screen known) leaves Window as it is.
TRect PlaceOnScreen(const TRect& Window, const TRect& Available);
