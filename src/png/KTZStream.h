// KTZStream: the buffered byte streams under the PNG encoder and decoder, and the
// translations between bit counts and pixel formats.
#pragma once

#include "platform/Graphics.h"

// ==== write side ===========================================================================

// ==== read side ============================================================================
