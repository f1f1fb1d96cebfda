// KTZPNG: the PNG image as a graphic class (TKTZPNG): the picture, its alpha bitmap and the
// settings of the PNG chunks, saved and loaded through the encoder and the decoder.
#pragma once

#include "png/KTZPNGStream.h"

// Registers "PNG" / "PNG Format" with the picture registry (start-up calls it).
void RegisterKTZPNG();
void UnregisterKTZPNG();
