// KTZPNG: the PNG image as a graphic class (TKTZPNG): the picture, its alpha bitmap and the
// settings of the PNG chunks, saved and loaded through the encoder and the decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "png/KTZPNGStream.h"

// A PNG picture as a graphic: an ordinary TBitmap, an optional 8-bit alpha bitmap beside it
// (0 opaque, 255 transparent) and the settings of the PNG chunks. Saving goes through
// TKTZPNGWriteStream, loading through TKTZPNGReadStream.
class TKTZPNG : public TGraphic {
public:
    TKTZPNG();
    ~TKTZPNG() override;
    TKTZPNG(const TKTZPNG&) = delete;
    TKTZPNG& operator=(const TKTZPNG&) = delete;

    std::string ClassName() const override { return "TKTZPNG"; }

    // Another TKTZPNG: both bitmaps and the saving settings (not AlphaChannel, GIFControl,
    // HookText, LoadedBitCount, the decoder options or the events). Another graphic: the
    // image only. Anything else: the conversion error.
    void Assign(const TPersistent* Source) override;
    // A graphic gets Bitmap; anything else: the conversion error.
    void AssignTo(TPersistent* Dest) const override;
    // Takes the alpha source (a TKTZPNG's AlphaBitmap, or any graphic as it is); changes
    // nothing else and signals nothing.
    void AssignAlpha(const TPersistent* Source);

    void Draw(TCanvas& ACanvas, const TRect& R) override;
    bool GetEmpty() const override;
    int32_t GetWidth() const override;
    void SetWidth(int32_t Value) override;
    int32_t GetHeight() const override;
    void SetHeight(int32_t Value) override;
    HPALETTE GetPalette() const override;
    void SetPalette(HPALETTE Value) override;
    void SetTransparent(bool Value) override;

    // The graphic's data as a picture stores it: ReadData loads (decoder defaults), WriteData
    // saves (encoder defaults for level, filter, IDAT size, interlace and time; nothing for
    // an empty image).
    void ReadData(TStream& Stream) override;
    void WriteData(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE APalette) override;
    void SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& APalette) override;

    // After the image was replaced: marks the palette modified and signals the change,
    // taking over the bitmap's transparency flag when it differs.
    void ImageChanged();

    TBitmap& Bitmap() { return *bitmap_; }
    const TBitmap& Bitmap() const { return *bitmap_; }
    TBitmap& AlphaBitmap() { return *alphaBitmap_; }
    const TBitmap& AlphaBitmap() const { return *alphaBitmap_; }

    int32_t IDATSize = kDefaultIdatSize;
    int32_t CompressionLevel = -1;
    uint8_t FilterType = 1;
    uint8_t Interlace = 0;
    bool GrayScale = false;
    bool AlphaChannel = false;
    int32_t LoadedBitCount = 0;
    int32_t BackgroundColor = -1;
    int32_t TransparentColor = -1;
    std::string Comment;
    double Gamma = 0.45455;
    std::string HookText;
    int32_t SignificantBits = 0;
    uint8_t PhysUnit = 0;
    int32_t PhysX = 0;
    int32_t PhysY = 0;
    bool SkipMacBinary = true;
    bool UseCurrentTime = true;
    TKTZPNGTime ImageTime;  // the UTC time of construction
    TKTZPNGChromaticities Chromaticities{};
    TKTZPNGGIFControl GIFControl{};
    bool RestoreHighColor = false;
    TKTZHookTextEvent OnHookTextNeeded;
    TKTZRowEvent OnWriteRow;
    TKTZRowEvent OnReadRow;

private:
    // Puts a progress handler on a bitmap for one save or load and gives the bitmap its own
    // handler back on every way out.
    class TProgressOnBitmap {
    public:
        TProgressOnBitmap(TBitmap& ABitmap, const TProgressEvent& Handler)
            : bitmap_(ABitmap), saved_(ABitmap.OnProgress()), installed_(static_cast<bool>(Handler)) {
            if (installed_) bitmap_.SetOnProgress(Handler);
        }
        ~TProgressOnBitmap() {
            if (installed_) bitmap_.SetOnProgress(std::move(saved_));
        }
        TProgressOnBitmap(const TProgressOnBitmap&) = delete;
        TProgressOnBitmap& operator=(const TProgressOnBitmap&) = delete;

    private:
        TBitmap& bitmap_;
        TProgressEvent saved_;
        bool installed_;
    };

    // The chunk settings and the alpha that both saves hand to the encoder.
    void CopyChunkSettings(TKTZPNGWriteStream& Encoder);
    // What both loads give the decoder: the three records and the emptied alpha target.
    void PrepareDecoder(TKTZPNGReadStream& Decoder);
    // The chunk values both loads take back as settings; Interlace only with TakeInterlace.
    void TakeLoadedSettings(const TKTZPNGReadStream& Decoder, bool TakeInterlace);

    bool InTransparentSync = false;
    std::unique_ptr<TBitmap> bitmap_;
    std::unique_ptr<TBitmap> alphaBitmap_;
};

// Registers "PNG" / "PNG Format" with the picture registry (start-up calls it).
void RegisterKTZPNG();
void UnregisterKTZPNG();
