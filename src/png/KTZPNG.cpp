// KTZPNG: the PNG graphic class (everything but loading) and its registration with the
// picture registry.
#include "png/KTZPNG.h"

namespace {

// Implements a PNG graphic around two owned bitmaps, the picture and its alpha. Size, palette and
// drawing requests are answered from the picture bitmap, and resizing reaches both. Operations
// that replace the picture end in ImageChanged, which brings the object's transparency flag into
// line with the bitmap's. Saving builds a fresh encoder, copies the settings into it and hands it
// the picture. A new object takes its image time from the system clock.
TKTZPNGTime CurrentTime() {
    TSystemTime now;
    GetSystemTime(now);
    return TKTZPNGTime{now.wYear,
                       static_cast<uint8_t>(now.wMonth),
                       static_cast<uint8_t>(now.wDay),
                       static_cast<uint8_t>(now.wHour),
                       static_cast<uint8_t>(now.wMinute),
                       static_cast<uint8_t>(now.wSecond)};
}

TGraphic* NewKTZPNG() { return new TKTZPNG; }

}  // namespace

void RegisterKTZPNG() { TPicture::RegisterFileFormat("PNG", "PNG Format", &NewKTZPNG); }

// The registry is given the same function address as at registration, so both calls must keep
// naming NewKTZPNG.
void UnregisterKTZPNG() { TPicture::UnregisterGraphicClass(&NewKTZPNG); }

TKTZPNG::TKTZPNG() : ImageTime(CurrentTime()) {
    // Both bitmaps exist from here until destruction, which is why the other methods use them
    // without a null test.
    bitmap_ = std::make_unique<TBitmap>();
    alphaBitmap_ = std::make_unique<TBitmap>();
}

TKTZPNG::~TKTZPNG() {
    alphaBitmap_.reset();
    bitmap_.reset();
}

void TKTZPNG::Assign(const TPersistent* Source) {
    // This test must come before the TGraphic one, which a TKTZPNG would also pass, losing its
    // alpha and settings.
    if (const auto* png = dynamic_cast<const TKTZPNG*>(Source)) {
        // Self-assignment copies nothing but still reaches ImageChanged below.
        if (png != this) {
            bitmap_->Assign(png->bitmap_.get());
            alphaBitmap_->Assign(png->alphaBitmap_.get());
            CompressionLevel = png->CompressionLevel;
            FilterType = png->FilterType;
            IDATSize = png->IDATSize;
            Interlace = png->Interlace;
            GrayScale = png->GrayScale;
            Comment = png->Comment;
            BackgroundColor = png->BackgroundColor;
            TransparentColor = png->TransparentColor;
            Gamma = png->Gamma;
            SignificantBits = png->SignificantBits;
            PhysUnit = png->PhysUnit;
            PhysX = png->PhysX;
            PhysY = png->PhysY;
            UseCurrentTime = png->UseCurrentTime;
            ImageTime = png->ImageTime;
            Chromaticities = png->Chromaticities;
        }
    } else if (dynamic_cast<const TGraphic*>(Source) != nullptr) {
        bitmap_->Assign(Source);
    } else {
        // A null Source also ends up here, since both casts yield null. Returning at once skips
        // the change signal, as no image was replaced.
        TGraphic::Assign(Source);
        return;
    }
    ImageChanged();
}

void TKTZPNG::AssignTo(TPersistent* Dest) const {
    if (auto* graphic = dynamic_cast<TGraphic*>(Dest)) {
        graphic->Assign(bitmap_.get());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TKTZPNG::AssignAlpha(const TPersistent* Source) {
    if (const auto* png = dynamic_cast<const TKTZPNG*>(Source)) {
        // Only the alpha bitmap is replaced. AlphaChannel stays as it was, and CopyChunkSettings
        // hands the alpha to an encoder only when that flag is set.
        if (png != this) alphaBitmap_->Assign(png->alphaBitmap_.get());
        return;
    }
    alphaBitmap_->Assign(Source);
}

void TKTZPNG::Draw(TCanvas& ACanvas, const TRect& R) { ACanvas.StretchDraw(R, bitmap_.get()); }

bool TKTZPNG::GetEmpty() const { return bitmap_->Empty(); }

int32_t TKTZPNG::GetWidth() const { return bitmap_->Width(); }

int32_t TKTZPNG::GetHeight() const { return bitmap_->Height(); }

HPALETTE TKTZPNG::GetPalette() const { return bitmap_->GetPalette(); }

void TKTZPNG::SetPalette(HPALETTE Value) {
    bitmap_->SetPalette(std::move(Value));
    Changed();
}

void TKTZPNG::SetWidth(int32_t Value) {
    // Each bitmap is tested by itself, so an empty one is left alone while the other is resized.
    // Changed is called even when both are empty.
    if (!bitmap_->Empty()) bitmap_->SetWidth(Value);
    if (!alphaBitmap_->Empty()) alphaBitmap_->SetWidth(Value);
    Changed();
}

void TKTZPNG::SetHeight(int32_t Value) {
    if (!bitmap_->Empty()) bitmap_->SetHeight(Value);
    if (!alphaBitmap_->Empty()) alphaBitmap_->SetHeight(Value);
    Changed();
}

void TKTZPNG::SetTransparent(bool Value) {
    // During the sync in ImageChanged the value has just come from the bitmap, so it is not
    // written back; otherwise the bitmap follows the object.
    if (!InTransparentSync && bitmap_->Transparent() != Value) bitmap_->SetTransparent(Value);
    TGraphic::SetTransparent(Value);
}

void TKTZPNG::LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE APalette) {
    bitmap_->LoadFromClipboardFormat(Format, Data, std::move(APalette));
    ImageChanged();
}

void TKTZPNG::SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& APalette) {
    // Only the picture bitmap goes out; the alpha bitmap and the chunk settings are not part of
    // the clipboard data.
    bitmap_->SaveToClipboardFormat(Format, Data, APalette);
}

void TKTZPNG::ImageChanged() {
    PaletteModified = true;
    if (Transparent() == bitmap_->Transparent()) {
        Changed();
        return;
    }
    // The scope object clears the flag even if SetTransparent throws; a flag left set would stop
    // later SetTransparent calls from reaching the bitmap.
    struct TSyncScope {
        bool& Flag;
        explicit TSyncScope(bool& AFlag) : Flag(AFlag) { Flag = true; }
        ~TSyncScope() { Flag = false; }
    } sync(InTransparentSync);
    SetTransparent(bitmap_->Transparent());
}

void TKTZPNG::SaveToStream(TStream& Stream) {
    TKTZPNGWriteStream encoder;
    encoder.CompressionLevel = CompressionLevel;
    encoder.FilterType = FilterType;
    encoder.SetIDATSize(IDATSize);
    encoder.Interlace = Interlace;
    CopyChunkSettings(encoder);
    encoder.UseCurrentTime = UseCurrentTime;
    encoder.OnWriteRow = OnWriteRow;
    encoder.HookText = HookText;
    // This has to be a named object: a temporary would give the bitmap its own handler back before
    // SaveBitmap runs.
    const TProgressOnBitmap progress(*bitmap_, OnProgress());
    encoder.SaveBitmap(*bitmap_, Stream);
}

void TKTZPNG::WriteData(TStream& Stream) {
    // An empty image writes no bytes at all, unlike SaveToStream, which calls the encoder
    // regardless.
    if (bitmap_->Empty()) return;
    // Level, filter, IDAT size, interlace, time source and hook keep the encoder's defaults.
    TKTZPNGWriteStream encoder;
    CopyChunkSettings(encoder);
    encoder.SaveBitmap(*bitmap_, Stream);
}

void TKTZPNG::CopyChunkSettings(TKTZPNGWriteStream& Encoder) {
    Encoder.GrayScale = GrayScale;
    Encoder.Comment = Comment;
    Encoder.BackgroundColor = BackgroundColor;
    Encoder.TransparentColor = TransparentColor;
    Encoder.Gamma = Gamma;
    Encoder.SignificantBits = SignificantBits;
    Encoder.PhysUnit = PhysUnit;
    Encoder.PhysX = PhysX;
    Encoder.PhysY = PhysY;
    // The encoder receives addresses of this object's records, not copies, so it must not outlive
    // the object; both callers keep it as a local variable.
    Encoder.ImageTime = &ImageTime;
    Encoder.Chromaticities = &Chromaticities;
    Encoder.GIFControl = &GIFControl;
    // Assign does not copy AlphaChannel, so after it the target's own flag decides whether the
    // copied alpha is saved.
    if (AlphaChannel) Encoder.AlphaBitmap = alphaBitmap_.get();
}
