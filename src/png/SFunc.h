// SFunc: row sizes of device-independent bitmaps, nearest-colour search in a palette,
// palettes to and from colour quads, and grey palettes.
#pragma once

#include "platform/Graphics.h"

// (filled in by the PNG writing work)
