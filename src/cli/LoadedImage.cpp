// LoadedImage: what info and recode accept as the outcome of a load.
#include "cli/Commands.h"
#include "png/KTZPNG.h"

void RequireLoadedImage(const TKTZPNG& Png) {
    // The decoder ends some files quietly before it has an image (image data before the
    // header, a palette image whose PLTE holds no whole entry, no image data at all); PNG has
    // no picture without pixels, so such a file is one that could not be read.
    if (Png.Bitmap().Empty()) throw EKTZPNG(kMsgReadError);
}
