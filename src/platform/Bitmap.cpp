// Bitmap: TBitmap's storage, sizing, pixel formats, palettes and copies.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Graphics.h"
#include "platform/PixelRows.h"

namespace {

// Keeps a bitmap's pixels in one bottom-up block and paints new rows lazily: a resize notes the
// paint colour for the rows it adds, and such a row is painted when it is first asked for.
// Resizing, converting and copying from another bitmap build the new block aside and swap it in at
// the end, so a failed allocation leaves the old picture. A set of bits marks the rows already
// reached, and Row keeps it in step with the block. Code that reads the storage directly must
// therefore call PaintAllRows first or consult the bits itself.
constexpr int32_t kDeviceBits = 24;

// A new block for Width x Height pixels, zeroed (so row padding is defined) and untouched,
// or null while either side is 0. Raises EOutOfResources for a negative side, a size that
// does not fit, one above the storage limit or a failed allocation; touches no bitmap.
THeapBlock<uint8_t> AllocateStorage(int32_t Width, int32_t Height, int32_t Bits, int64_t& Stride) {
    if (Width < 0 || Height < 0) throw EOutOfResources();
    int64_t stride = 0;
    if (!pixelrows::RowStride(Width, Bits, stride)) throw EOutOfResources();
    THeapBlock<uint8_t> block;
    if (Width > 0 && Height > 0) {
        int64_t bytes = 0;
        // The multiplication is checked before the comparison, so a byte count that overflows is
        // refused and cannot wrap round to a small block. A stride of 4000 with 3000 rows gives
        // 12,000,000 bytes, which raises only under a lower limit.
        if (!CheckedMul(stride, Height, bytes) || bytes > TBitmap::StorageLimit()) throw EOutOfResources();
        block = NewZeroedBlock<uint8_t>(static_cast<size_t>(bytes));
        if (!block) throw EOutOfResources();
    }
    // Written only when nothing can fail any more, so the caller's stride is unchanged if this
    // raises. An empty bitmap gets its stride too, though it has no block.
    Stride = stride;
    return block;
}

// One clear bit per row.
THeapBlock<uint8_t> NoRowsReached(int32_t Height) {
    // Rounds up to whole bytes: 10 rows need (10 + 7) / 8 = 2 bytes.
    auto bits = NewZeroedBlock<uint8_t>((static_cast<size_t>(Height) + 7) / 8);
    if (!bits) throw EOutOfResources();
    return bits;
}

// Row y is bit y & 7 of byte y >> 3, so row 10 is bit 2 of byte 1. The range is not checked here;
// callers keep y within the height.
bool IsSet(const uint8_t* Bits, int32_t y) { return (Bits[y >> 3] >> (y & 7)) & 1; }
void Set(uint8_t* Bits, int32_t y) { Bits[y >> 3] = static_cast<uint8_t>(Bits[y >> 3] | (1u << (y & 7))); }

// Row y (from the top) of a bottom-up block.
uint8_t* RowOf(uint8_t* Base, int32_t Height, int64_t Stride, int32_t y) {
    // With Height 3, row 0 starts at Base + 2 * Stride and row 2 at Base itself. The product is
    // 64-bit, as the offset in a large picture can pass 32 bits.
    return Base + int64_t{Height - 1 - y} * Stride;
}

HPALETTE BlackAndWhite() {
    return std::make_shared<const std::vector<PALETTEENTRY>>(
        std::vector<PALETTEENTRY>{PALETTEENTRY{0, 0, 0, 0}, PALETTEENTRY{255, 255, 255, 0}});
}

// A palette format keeps at most 2^bits entries as its colour table.
HPALETTE ColourTable(const HPALETTE& Palette, TPixelFormat Format) {
    if (!Palette || !IsPaletteFormat(Format)) return Palette;
    const size_t most = size_t{1} << StoredBitsPerPixel(Format);
    if (Palette->size() <= most) return Palette;
    // The entries are shared and immutable, so cutting them makes a new vector and other holders
    // keep the full palette. 256 entries cut for pf4bit leave the first 16.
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
    // Zero means that the format has no stored layout; SetPixelFormat refuses a format by this
    // value.
    return 0;
}

std::atomic<int64_t> TBitmap::storageLimit_{TBitmap::DefaultStorageLimit};

// Relaxed order is enough: the limit is a lone number and publishes no other data between threads.
int64_t TBitmap::StorageLimit() { return storageLimit_.load(std::memory_order_relaxed); }

void TBitmap::SetStorageLimit(int64_t Bytes) {
    // A negative limit becomes 0, under which a bitmap with pixels can no longer be allocated.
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

// Makes the new block, carries over the area both sizes share and only then replaces the members.
// Growing from 60 to 100 rows copies 60 and leaves 40 unreached; shrinking back leaves none. With
// a side of 0 there is no block, but the sizes and the stride are still recorded.
void TBitmap::Recreate(int32_t NewWidth, int32_t NewHeight) {
    const int32_t bits = StoredBitsPerPixel(format_);
    int64_t stride = 0;
    auto block = AllocateStorage(NewWidth, NewHeight, bits, stride);
    HPALETTE palette = palette_;
    THeapBlock<uint8_t> reached;
    int32_t unreached = 0;
    TColor paint = 0;
    if (block) {
        reached = NoRowsReached(NewHeight);
        unreached = NewHeight;
        if (format_ == pf1bit && !palette) palette = BlackAndWhite();
        // The canvas brush colour whatever its style, else white.
        paint = pixelrows::ResolveColour(canvas_ ? canvas_->Brush().Color : clWhite, palette);
        if (storage_) {
            // The rows both sizes share are painted and keep their pixels at once.
            std::vector<uint8_t> first(static_cast<size_t>(stride), 0);
            pixelrows::FillPixels(first.data(), format_, palette, 0, NewWidth, paint);
            const int32_t rows = std::min(height_, NewHeight);
            const int32_t columns = std::min(width_, NewWidth);
            for (int32_t y = 0; y < rows; ++y) {
                uint8_t* to = RowOf(block.get(), NewHeight, stride, y);
                std::memcpy(to, first.data(), first.size());
                // Reading through Row paints an old row that was never reached, so the copy takes
                // its proper colour and not the block's zeros.
                pixelrows::CopyPixels(Row(y, false), bits, columns, to);
                Set(reached.get(), y);
            }
            unreached -= rows;
        }
    }
    // From here on members are replaced. The steps that can run out of memory come before this
    // point.
    storage_ = std::move(block);
    width_ = NewWidth;
    height_ = NewHeight;
    stride_ = stride;
    palette_ = std::move(palette);
    // Null means that every row is reached, which is what Row and RowUnreached test first; an
    // all-set bit block is not kept.
    reached_ = unreached > 0 ? std::move(reached) : nullptr;
    unreached_ = unreached;
    // The colour and palette are fixed at the time of the resize, so a later change of brush or
    // palette does not alter how the remaining rows are painted. The cached row is dropped because
    // it was built for the old width and colour.
    firstColour_ = paint;
    firstPalette_ = palette_;
    firstRow_.clear();
    Changed();
}

// Returns row y and marks it reached, painting it first unless Fill is true. With Fill the caller
// must overwrite the whole row, since it is never painted afterwards. The bitmap must have storage
// and y must be in range; the ScanLine methods check both.
uint8_t* TBitmap::Row(int32_t y, bool Fill) {
    uint8_t* row = RowOf(storage_.get(), height_, stride_, y);
    if (!reached_ || IsSet(reached_.get(), y)) return row;
    if (!Fill) {
        // The painted row is built once, on the first need, and copied for each later row.
        if (firstRow_.empty()) {
            firstRow_.assign(static_cast<size_t>(stride_), 0);
            pixelrows::FillPixels(firstRow_.data(), format_, firstPalette_, 0, width_, firstColour_);
        }
        std::memcpy(row, firstRow_.data(), firstRow_.size());
    }
    Set(reached_.get(), y);
    // The last row reached frees the bits, the cached row and the palette reference, after which
    // Row is a plain address calculation.
    if (--unreached_ == 0) {
        reached_.reset();
        firstRow_ = {};
        firstPalette_.reset();
    }
    return row;
}

// Lets a caller learn that a row is still one plain colour without painting it. Colour is left
// alone when the answer is false.
bool TBitmap::RowUnreached(int32_t y, TColor& Colour) const {
    if (!storage_ || !reached_ || y < 0 || y >= height_ || IsSet(reached_.get(), y)) return false;
    Colour = firstColour_;
    return true;
}

void TBitmap::PaintAllRows() {
    // Row drops reached_ with the last unreached row, which also ends this loop early.
    for (int32_t y = 0; reached_ && y < height_; ++y) Row(y, false);
}

// Moves the pixels with the sizes and paint state that describe them. Format and palette are not
// taken, so the caller must set them to match. From keeps its sizes without storage and is fit
// only to be discarded.
void TBitmap::TakeStorage(TBitmap& From) {
    storage_ = std::move(From.storage_);
    width_ = From.width_;
    height_ = From.height_;
    stride_ = From.stride_;
    reached_ = std::move(From.reached_);
    unreached_ = From.unreached_;
    firstColour_ = From.firstColour_;
    firstPalette_ = std::move(From.firstPalette_);
    firstRow_ = std::move(From.firstRow_);
    From.unreached_ = 0;
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == pfCustom || StoredBitsPerPixel(Value) == 0) throw EInvalidGraphic(kMsgInvalidPixelFormat);
    if (Value == format_) return;
    if (storage_) {
        Convert(Value);
    } else {
        // Without pixels there is nothing to convert, but the stride depends on the bit count and
        // must follow the format.
        int64_t stride = 0;
        if (!pixelrows::RowStride(width_, StoredBitsPerPixel(Value), stride)) throw EOutOfResources();
        format_ = Value;
        stride_ = stride;
    }
    Changed();
}

void TBitmap::Convert(TPixelFormat NewFormat) {
    // The loop below reads the old block directly, so unreached rows must be painted first. It
    // also ends the row tracking, whose colour row is in the old format.
    PaintAllRows();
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
    // Cut to the current format, so a caller that changes both must set the format before the
    // palette.
    palette_ = ColourTable(Value, format_);
    PaletteModified = true;
    Changed();
}

uint8_t* TBitmap::ScanLine(int32_t y) {
    if (y < 0 || y >= height_) throw EInvalidOperation(kMsgScanLineRange);
    // A bitmap of width 0 can still have rows in range, so callers must expect null.
    if (!storage_) return nullptr;
    return Row(y, false);
}

uint8_t* TBitmap::ScanLineToFill(int32_t y) {
    if (y < 0 || y >= height_) throw EInvalidOperation(kMsgScanLineRange);
    if (!storage_) return nullptr;
    return Row(y, true);
}

// Even a const read may paint the row and change the tracking. Threads that read one bitmap
// together need all its rows reached beforehand.
const uint8_t* TBitmap::ScanLine(int32_t y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }

TCanvas& TBitmap::Canvas() {
    // Made on first use; until then Recreate finds no brush and paints new rows white.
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
        // A null source clears the pixels, sizes and palette but keeps the pixel format and the
        // transparency settings.
        TBitmap empty;
        TakeStorage(empty);
        palette_.reset();
        Changed();
        return;
    }
    const auto* source = dynamic_cast<const TBitmap*>(Source);
    if (!source) {
        // A source of another class does the conversion itself; TPersistent's own AssignTo raises
        // EConvertError.
        Source->AssignTo(this);
        return;
    }
    if (source == this) return;
    // Make the copy first, so that a failure leaves this bitmap as it was. Rows the source
    // has not reached yet stay unreached in the copy, to be painted the same way.
    TBitmap copy;
    if (source->storage_) {
        const auto bytes = static_cast<size_t>(source->stride_ * source->height_);
        // Copying every row writes every byte, so only storage that keeps rows unreached
        // needs zeros first.
        copy.storage_ = source->reached_
                            ? NewZeroedBlock<uint8_t>(bytes)
                            : THeapBlock<uint8_t>(static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1)));
        if (!copy.storage_) throw EOutOfResources();
        if (source->reached_) {
            const size_t bitBytes = (static_cast<size_t>(source->height_) + 7) / 8;
            copy.reached_ = NoRowsReached(source->height_);
            std::memcpy(copy.reached_.get(), source->reached_.get(), bitBytes);
            for (int32_t y = 0; y < source->height_; ++y) {
                // Unreached rows are skipped, as their bytes mean nothing until they are painted;
                // the copied bits, colour and palette let the copy paint them later.
                if (!IsSet(source->reached_.get(), y)) continue;
                const int64_t at = int64_t{source->height_ - 1 - y} * source->stride_;
                std::memcpy(copy.storage_.get() + at, source->storage_.get() + at,
                            static_cast<size_t>(source->stride_));
            }
        } else {
            std::memcpy(copy.storage_.get(), source->storage_.get(), bytes);
        }
        copy.unreached_ = source->unreached_;
        copy.firstColour_ = source->firstColour_;
        copy.firstPalette_ = source->firstPalette_;
        copy.firstRow_ = source->firstRow_;
    }
    copy.width_ = source->width_;
    copy.height_ = source->height_;
    copy.stride_ = source->stride_;
    // The format and palette follow at once, because the moved pixels are meaningless under the
    // old ones.
    TakeStorage(copy);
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
