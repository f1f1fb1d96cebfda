// A platform header reaching up into the codec: the layer check refuses it.
#pragma once

#include "platform/Types.h"
#include "png/KTZPNG.h"
