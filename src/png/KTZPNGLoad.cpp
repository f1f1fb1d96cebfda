// KTZPNGLoad: the loading side of TKTZPNG: a PNG file read through the decoder, with the
// chunk values taken back as the object's settings.
#include "png/KTZPNG.h"

void TKTZPNG::PrepareDecoder(TKTZPNGReadStream& Decoder) {
    Decoder.ImageTime = &ImageTime;
    Decoder.Chromaticities = &Chromaticities;
    Decoder.GIFControl = &GIFControl;
    AlphaBitmap().Assign(nullptr);
    Decoder.AlphaTarget = &AlphaBitmap();
}

void TKTZPNG::TakeLoadedSettings(const TKTZPNGReadStream& Decoder, bool TakeInterlace) {
    AlphaChannel = Decoder.AlphaChannel;
    Comment = Decoder.Comment;
    BackgroundColor = Decoder.BackgroundColor;
    TransparentColor = Decoder.TransparentColor;
    if (TakeInterlace) Interlace = static_cast<uint8_t>(Decoder.Interlace);
    Gamma = Decoder.Gamma;
    PhysUnit = static_cast<uint8_t>(Decoder.PhysUnit);
    PhysX = Decoder.PhysX;
    PhysY = Decoder.PhysY;
    SignificantBits = Decoder.SignificantBits;
    LoadedBitCount = Decoder.LoadedBitCount;
    GrayScale = Decoder.GrayScale;
}

void TKTZPNG::LoadFromStream(TStream& Stream) {
    TKTZPNGReadStream decoder;
    decoder.OnReadRow = OnReadRow;
    decoder.OnHookTextNeeded = OnHookTextNeeded;
    decoder.HookText = HookText;
    decoder.SkipMacBinary = SkipMacBinary;
    decoder.RestoreHighColor = RestoreHighColor;
    PrepareDecoder(decoder);
    {
        const TProgressOnBitmap progress(Bitmap(), OnProgress());
        decoder.LoadBitmap(&Bitmap(), &Stream, 0);
    }
    TakeLoadedSettings(decoder, true);
    ImageChanged();
}

void TKTZPNG::ReadData(TStream& Stream) {
    TKTZPNGReadStream decoder;
    PrepareDecoder(decoder);
    decoder.LoadBitmap(&Bitmap(), &Stream, 0);
    // WriteData always stores the image without interlacing, so the stored data says nothing
    // about the object's own Interlace setting: it is kept.
    TakeLoadedSettings(decoder, false);
    ImageChanged();
    Changed();
}
