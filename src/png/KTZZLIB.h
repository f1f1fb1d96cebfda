// KTZZLIB: the zlib wrappers of the PNG codec: row filtering with deflate for the encoder,
// inflate with row unfiltering for the decoder.
#pragma once

#include <zlib.h>

// ==== deflate (encoder) ====================================================================

// ==== inflate (decoder) ====================================================================
