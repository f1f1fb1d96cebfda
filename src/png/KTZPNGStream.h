// KTZPNGStream: the PNG encoder TKTZPNGWriteStream and the PNG decoder TKTZPNGReadStream.
#pragma once

#include "png/KTZStream.h"
#include "png/KTZZLIB.h"

// ==== encoder ==============================================================================

// ==== decoder ==============================================================================
