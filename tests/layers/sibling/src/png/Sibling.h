// A codec header reaching across into the imaging layer beside it: the layer check refuses it.
#pragma once

#include "platform/Types.h"
#include "imaging/ABitmap.h"
