// Bitmap: TBitmap's storage, sizing, pixel formats, palettes and copies.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Graphics.h"
#include "platform/PixelRows.h"

namespace {

constexpr int32_t kDeviceBits = 24;

// A new block for Width x Height pixels, zeroed (so row padding is defined), or null
// while either side is 0. Raises EOutOfResources for a negative side, a size that does
// not fit, one above the storage limit or a failed allocation; touches no bitmap.
std::unique_ptr<uint8_t[]> AllocateStorage(int32_t Width, int32_t Height, int32_t Bits, int64_t& Stride) {
    if (Width < 0 || Height < 0) throw EOutOfResources();
    int64_t stride = 0;
    if (!pixelrows::RowStride(Width, Bits, stride)) throw EOutOfResources();
    std::unique_ptr<uint8_t[]> block;
    if (Width > 0 && Height > 0) {
        int64_t bytes = 0;
        if (!CheckedMul(stride, Height, bytes) || bytes > TBitmap::StorageLimit()) throw EOutOfResources();
        block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
        if (!block) throw EOutOfResources();
    }
    Stride = stride;
    return block;
}

// Row y (from the top) of a bottom-up block.
uint8_t* RowOf(uint8_t* Base, int32_t Height, int64_t Stride, int32_t y) {
    return Base + int64_t{Height - 1 - y} * Stride;
}

HPALETTE BlackAndWhite() {
    return std::make_shared<const std::vector<PALETTEENTRY>>(
        std::vector<PALETTEENTRY>{PALETTEENTRY{0, 0, 0, 0}, PALETTEENTRY{255, 255, 255, 0}});
}

// A palette format keeps at most 2^bits entries as its colour table.
HPALETTE ColourTable(const HPALETTE& Palette, TPixelFormat Format) {
    if (!Palette || !pixelrows::IsPaletteFormat(Format)) return Palette;
    const size_t most = size_t{1} << StoredBitsPerPixel(Format);
    if (Palette->size() <= most) return Palette;
    return std::make_shared<const std::vector<PALETTEENTRY>>(
        Palette->begin(), Palette->begin() + static_cast<std::ptrdiff_t>(most));
}

}  // namespace

int32_t StoredBitsPerPixel(TPixelFormat Format) {
    switch (Format) {
        case pfDevice: return kDeviceBits;
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit:
        case pf16bit: return 16;
        case pf24bit: return 24;
        case pf32bit: return 32;
        case pfCustom: break;
    }
    return 0;
}

std::atomic<int64_t> TBitmap::storageLimit_{TBitmap::DefaultStorageLimit};

int64_t TBitmap::StorageLimit() { return storageLimit_.load(std::memory_order_relaxed); }

void TBitmap::SetStorageLimit(int64_t Bytes) {
    storageLimit_.store(std::max<int64_t>(Bytes, 0), std::memory_order_relaxed);
}

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() = default;

void TBitmap::SetWidth(int32_t Value) {
    if (Value == width_) return;
    Recreate(Value, height_);
}

void TBitmap::SetHeight(int32_t Value) {
    if (Value == height_) return;
    Recreate(width_, Value);
}

void TBitmap::SetSize(int32_t NewWidth, int32_t NewHeight) {
    if (NewWidth == width_ && NewHeight == height_) return;
    Recreate(NewWidth, NewHeight);
}

void TBitmap::Recreate(int32_t NewWidth, int32_t NewHeight) {
    const int32_t bits = StoredBitsPerPixel(format_);
    int64_t stride = 0;
    auto block = AllocateStorage(NewWidth, NewHeight, bits, stride);
    HPALETTE palette = palette_;
    if (block) {
        if (format_ == pf1bit && !palette) palette = BlackAndWhite();
        // The canvas brush colour whatever its style, else white.
        const TColor paint = pixelrows::ResolveColour(canvas_ ? canvas_->Brush().Color : clWhite, palette);
        uint8_t* first = RowOf(block.get(), NewHeight, stride, 0);
        pixelrows::FillPixels(first, format_, palette, 0, NewWidth, paint);
        for (int32_t y = 1; y < NewHeight; ++y)
            std::memcpy(RowOf(block.get(), NewHeight, stride, y), first, static_cast<size_t>(stride));
        if (storage_) {
            const int32_t rows = std::min(height_, NewHeight);
            const int32_t columns = std::min(width_, NewWidth);
            for (int32_t y = 0; y < rows; ++y)
                pixelrows::CopyPixels(RowOf(storage_.get(), height_, stride_, y), bits, columns,
                                      RowOf(block.get(), NewHeight, stride, y));
        }
    }
    storage_ = std::move(block);
    width_ = NewWidth;
    height_ = NewHeight;
    stride_ = stride;
    palette_ = std::move(palette);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == pfCustom || StoredBitsPerPixel(Value) == 0) throw EInvalidGraphic(kMsgInvalidPixelFormat);
    if (Value == format_) return;
    if (storage_) {
        Convert(Value);
    } else {
        int64_t stride = 0;
        if (!pixelrows::RowStride(width_, StoredBitsPerPixel(Value), stride)) throw EOutOfResources();
        format_ = Value;
        stride_ = stride;
    }
    Changed();
}

void TBitmap::Convert(TPixelFormat NewFormat) {
    int64_t stride = 0;
    auto block = AllocateStorage(width_, height_, StoredBitsPerPixel(NewFormat), stride);
    HPALETTE palette = ColourTable(palette_, NewFormat);
    if (NewFormat == pf1bit && !palette) palette = BlackAndWhite();
    for (int32_t y = 0; y < height_; ++y)
        pixelrows::ConvertRow(RowOf(storage_.get(), height_, stride_, y), format_, palette_,
                              RowOf(block.get(), height_, stride, y), NewFormat, palette, width_);
    storage_ = std::move(block);
    stride_ = stride;
    format_ = NewFormat;
    palette_ = std::move(palette);
}

void TBitmap::SetPalette(HPALETTE Value) {
    palette_ = ColourTable(Value, format_);
    PaletteModified = true;
    Changed();
}

uint8_t* TBitmap::ScanLine(int32_t y) {
    if (y < 0 || y >= height_) throw EInvalidOperation("Scan line index out of range");
    if (!storage_) return nullptr;
    return RowOf(storage_.get(), height_, stride_, y);
}

const uint8_t* TBitmap::ScanLine(int32_t y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }

TCanvas& TBitmap::Canvas() {
    if (!canvas_) canvas_ = std::make_unique<TCanvas>(this);
    return *canvas_;
}

void TBitmap::SetTransparentColor(TColor Value) {
    if (Value == transparentColor_) return;
    transparentColor_ = Value;
    Changed();
}

void TBitmap::SetHandleType(TBitmapHandleType Value) {
    if (Value == handleType_) return;
    handleType_ = Value;
    Changed();
}

void TBitmap::Assign(const TPersistent* Source) {
    if (!Source) {
        storage_.reset();
        width_ = 0;
        height_ = 0;
        stride_ = 0;
        palette_.reset();
        Changed();
        return;
    }
    const auto* source = dynamic_cast<const TBitmap*>(Source);
    if (!source) {
        Source->AssignTo(this);
        return;
    }
    if (source == this) return;
    // Make the copy first, so that a failure leaves this bitmap as it was.
    std::unique_ptr<uint8_t[]> block;
    if (source->storage_) {
        const auto bytes = static_cast<size_t>(source->stride_ * source->height_);
        block.reset(new (std::nothrow) uint8_t[bytes]);
        if (!block) throw EOutOfResources();
        std::memcpy(block.get(), source->storage_.get(), bytes);
    }
    storage_ = std::move(block);
    width_ = source->width_;
    height_ = source->height_;
    stride_ = source->stride_;
    format_ = source->format_;
    palette_ = source->palette_;  // immutable, so sharing it is a copy
    transparentColor_ = source->transparentColor_;
    handleType_ = source->handleType_;
    StoreTransparent(source->GetTransparent());
    Changed();
}

void TBitmap::Draw(TCanvas& ACanvas, const TRect& R) { ACanvas.StretchDraw(R, this); }

void TBitmap::LoadFromClipboardFormat(uint16_t, uintptr_t, HPALETTE) {
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TBitmap::SaveToClipboardFormat(uint16_t&, uintptr_t&, HPALETTE&) {
    throw EInvalidGraphic("Unsupported clipboard format");
}
