// KTZPNGLoad: the loading side of TKTZPNG: a PNG file read through the decoder, with the
// chunk values taken back as the object's settings.
#include "png/KTZPNG.h"

namespace {

// Puts the graphic's progress handler on the bitmap for one load and gives the bitmap its
// own handler back on every way out.
class TProgressLease {
public:
    TProgressLease(TBitmap& Target, const TProgressEvent& Handler)
        : target_(Target), saved_(Target.OnProgress()), active_(static_cast<bool>(Handler)) {
        if (active_) target_.SetOnProgress(Handler);
    }
    ~TProgressLease() {
        if (active_) target_.SetOnProgress(std::move(saved_));
    }
    TProgressLease(const TProgressLease&) = delete;
    TProgressLease& operator=(const TProgressLease&) = delete;

private:
    TBitmap& target_;
    TProgressEvent saved_;
    bool active_;
};

}  // namespace

void TKTZPNG::LoadFromStream(TStream& Stream) {
    TKTZPNGReadStream decoder;
    decoder.OnReadRow = OnReadRow;
    decoder.OnHookTextNeeded = OnHookTextNeeded;
    decoder.HookText = HookText;
    decoder.SkipMacBinary = SkipMacBinary;
    decoder.RestoreHighColor = RestoreHighColor;
    decoder.ImageTime = &ImageTime;
    decoder.Chromaticities = &Chromaticities;
    decoder.GIFControl = &GIFControl;
    AlphaBitmap().Assign(nullptr);
    decoder.AlphaTarget = &AlphaBitmap();
    {
        const TProgressLease lease(Bitmap(), OnProgress());
        decoder.LoadBitmap(&Bitmap(), &Stream, 0);
    }
    AlphaChannel = decoder.AlphaChannel;
    Comment = decoder.Comment;
    BackgroundColor = decoder.BackgroundColor;
    TransparentColor = decoder.TransparentColor;
    Interlace = static_cast<uint8_t>(decoder.Interlace);
    Gamma = decoder.Gamma;
    PhysUnit = static_cast<uint8_t>(decoder.PhysUnit);
    PhysX = decoder.PhysX;
    PhysY = decoder.PhysY;
    SignificantBits = decoder.SignificantBits;
    LoadedBitCount = decoder.LoadedBitCount;
    GrayScale = decoder.GrayScale;
    ImageChanged();
}

void TKTZPNG::ReadData(TStream& Stream) {
    TKTZPNGReadStream decoder;
    decoder.ImageTime = &ImageTime;
    decoder.Chromaticities = &Chromaticities;
    decoder.GIFControl = &GIFControl;
    AlphaBitmap().Assign(nullptr);
    decoder.AlphaTarget = &AlphaBitmap();
    decoder.LoadBitmap(&Bitmap(), &Stream, 0);
    AlphaChannel = decoder.AlphaChannel;
    Comment = decoder.Comment;
    BackgroundColor = decoder.BackgroundColor;
    TransparentColor = decoder.TransparentColor;
    Gamma = decoder.Gamma;
    PhysUnit = static_cast<uint8_t>(decoder.PhysUnit);
    PhysX = decoder.PhysX;
    PhysY = decoder.PhysY;
    SignificantBits = decoder.SignificantBits;
    LoadedBitCount = decoder.LoadedBitCount;
    GrayScale = decoder.GrayScale;
    ImageChanged();
    Changed();
}
