// KTZPNGReadImage: the PNG decoder TKTZPNGReadStream's image data: the row operations
// chosen once per image, then inflate, unfilter, convert and store row by row into the
// bitmap made ready for them.
#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "png/KTZPNGStream.h"

namespace {

using namespace pngformat;

constexpr int32_t kHighColor555 = 0x050505;
constexpr int32_t kHighColor565 = 0x050605;

int64_t RowSize(int64_t Width, int64_t BitCount) {
    const int64_t size = DIBRowSize(Width, BitCount);
    if (size < 0) throw EOutOfResources();
    return size;
}

void CopyBytes(uint8_t* Dst, const uint8_t* Src, int64_t Count) {
    if (Count > 0) std::memcpy(Dst, Src, static_cast<size_t>(Count));
}

// Whether the bytes at the read position, already in memory, end this chunk and start an
// IDAT chunk: its CRC, then a length and the type.
bool ImageDataFollows(const TKTZCustomReadStream& S) {
    constexpr int64_t kTypeAt = kChunkCrcBytes + 4;
    if (S.Available < kTypeAt + 4 || S.Cursor == nullptr) return false;
    return BigEndian32(S.Cursor + kTypeAt) == kIDAT;
}

// Calls Body(pass, pass row width in pixels, rows) for every pass the image's rows are stored
// in, in file order: one without interlace; with Adam7 the seven less those that the image is
// too narrow for (passes 2, 4 and 6 of no columns).
template <typename F>
void ForEachPass(int64_t Width, int64_t Height, bool Adam7, F&& Body) {
    for (int32_t p = 0; p < (Adam7 ? 7 : 1); ++p) {
        const TPass& pass = Adam7 ? kAdam7[p] : kPlain;
        const int64_t width = PassCount(Width, pass.Column, pass.ColumnStep);
        if (Adam7 && width == 0 && (p == 1 || p == 3 || p == 5)) continue;
        Body(pass, width, PassCount(Height, pass.Row, pass.RowStep));
    }
}

// The bytes of a stored row of Width pixels, its filter-type byte included.
int64_t StoredRowBytes(int64_t Width, int64_t BitsPerPixel) { return (Width * BitsPerPixel + 7) / 8 + 1; }

// Between an encoder's last symbol and the end of its stream lie no more than the end-of-block
// code, an empty block or two and the checksum: a few bytes. The streaming loop reads its input
// in blocks and stops at the one that completes the rows; where a block starts within this many
// bytes of the stream's end, that may be the block before, so which blocks the loop reads is
// not known, and the stream is left to the loop.
constexpr int64_t kStreamTailBytes = 256;

// Spare bytes behind the rows of a whole stream, as behind the rows inflated ahead: a
// converter may read a byte past the last row.
constexpr int64_t kWholeRowsSpare = 8;

}  // namespace

// The row operations, chosen once per image by SetupDecoding.
struct TKTZPNGRowOps {
    using Self = TKTZPNGReadStream;

    static const uint8_t* AsStored(Self&, const uint8_t* Src) { return Src; }

    // Two-bit samples to four-bit values of the same number, high nibble first.
    static const uint8_t* TwoToFour(Self& S, const uint8_t* Src) {
        const int64_t n = S.PassWidth;
        uint8_t* out = S.ConvRow;
        for (int64_t k = 0; k < n; k += 2) {
            const uint8_t b = Src[k >> 2];
            const int shift = 6 - 2 * static_cast<int>(k & 3);
            const uint8_t hi = (b >> shift) & 3;
            const uint8_t lo = (b >> (shift - 2)) & 3;
            *out++ = static_cast<uint8_t>((hi << 4) | lo);
        }
        return S.ConvRow;
    }

    static const uint8_t* Gray16(Self& S, const uint8_t* Src) {
        for (int64_t k = 0; k < S.PassWidth; ++k) S.ConvRow[k] = Src[2 * k];
        return S.ConvRow;
    }

    static const uint8_t* GrayAlpha8(Self& S, const uint8_t* Src) {
        for (int64_t k = 0; k < S.PassWidth; ++k) {
            S.ConvRow[k] = Src[2 * k];
            S.AlphaRow[k] = static_cast<uint8_t>(kOpaque - Src[2 * k + 1]);
        }
        return S.ConvRow;
    }

    static const uint8_t* GrayAlpha16(Self& S, const uint8_t* Src) {
        for (int64_t k = 0; k < S.PassWidth; ++k) {
            S.ConvRow[k] = Src[4 * k];
            S.AlphaRow[k] = static_cast<uint8_t>(kOpaque - Src[4 * k + 2]);
        }
        return S.ConvRow;
    }

    // The 8-bit truecolour rows go through the kernels of the SIMD level chosen for the
    // image. They may read a byte past an RGB row and write a few bytes past the pixels:
    // the stored rows and ConvRow have spare bytes for both (RowLayout).
    static_assert(pngkernels::kConverterSlack <= 4, "the row layout keeps 4 spare bytes");
    static const uint8_t* Rgb8(Self& S, const uint8_t* Src) {
        S.RowKernels->RgbToBgr(Src, S.ConvRow, S.PassWidth);
        return S.ConvRow;
    }

    static const uint8_t* Rgba8(Self& S, const uint8_t* Src) {
        S.RowKernels->RgbaToBgr(Src, S.ConvRow, S.AlphaRow, S.PassWidth);
        return S.ConvRow;
    }

    static const uint8_t* Rgb16(Self& S, const uint8_t* Src) {
        uint8_t* out = S.ConvRow;
        for (int64_t k = 0; k < S.PassWidth; ++k, Src += 6, out += 3) {
            out[0] = Src[4];
            out[1] = Src[2];
            out[2] = Src[0];
        }
        return S.ConvRow;
    }

    static const uint8_t* Rgba16(Self& S, const uint8_t* Src) {
        uint8_t* out = S.ConvRow;
        for (int64_t k = 0; k < S.PassWidth; ++k, Src += 8, out += 3) {
            out[0] = Src[4];
            out[1] = Src[2];
            out[2] = Src[0];
            S.AlphaRow[k] = static_cast<uint8_t>(kOpaque - Src[6]);
        }
        return S.ConvRow;
    }

    static void Store565(uint8_t* Out, const uint8_t* Src) {
        const unsigned word =
            ((unsigned{Src[0]} >> 3) << 11) + ((unsigned{Src[1]} >> 2) << 5) + (unsigned{Src[2]} >> 3);
        Out[0] = static_cast<uint8_t>(word);
        Out[1] = static_cast<uint8_t>(word >> 8);
    }

    static const uint8_t* Rgb8To565(Self& S, const uint8_t* Src) {
        for (int64_t k = 0; k < S.PassWidth; ++k) Store565(S.ConvRow + 2 * k, Src + 3 * k);
        return S.ConvRow;
    }

    static const uint8_t* Rgba8To565(Self& S, const uint8_t* Src) {
        for (int64_t k = 0; k < S.PassWidth; ++k) {
            Store565(S.ConvRow + 2 * k, Src + 4 * k);
            S.AlphaRow[k] = static_cast<uint8_t>(kOpaque - Src[4 * k + 3]);
        }
        return S.ConvRow;
    }

    // ---- writers ----

    static void CopyRow(Self& S, const uint8_t* Src, uint8_t* Dst) { CopyBytes(Dst, Src, S.BitmapRowSize); }

    // A plain row stored as it came: its bytes may be followed by the next row's where it
    // was inflated, so only its own are copied and the padding is cleared, as a row buffer
    // has it.
    static void CopyStoredRow(Self& S, const uint8_t* Src, uint8_t* Dst) {
        const int64_t n = std::min(S.BitmapRowSize, S.Inflate.RowLength - 1);
        CopyBytes(Dst, Src, n);
        if (S.BitmapRowSize > n) std::memset(Dst + n, 0, static_cast<size_t>(S.BitmapRowSize - n));
    }

    // A plain 8-bit truecolour row goes from the unfiltered data straight into the bitmap's
    // row. The kernels may write past their pixels, and the rows are stored bottom-up, so
    // past the last pixel lies the row decoded before this one: the last two pixels are
    // converted here byte by byte, and the row's padding is cleared as a converted row has it.
    static_assert(pngkernels::kConverterSlack <= 2 * 3, "two pixels cover the converters' slack");
    static void FinishBgrRow(Self& S, const uint8_t* Src, int64_t SrcStep, uint8_t* Dst, int64_t From) {
        const int64_t n = S.PassWidth;
        for (int64_t k = From; k < n; ++k) {
            Dst[3 * k] = Src[SrcStep * k + 2];
            Dst[3 * k + 1] = Src[SrcStep * k + 1];
            Dst[3 * k + 2] = Src[SrcStep * k];
        }
        if (S.BitmapRowSize > 3 * n)
            std::memset(Dst + 3 * n, 0, static_cast<size_t>(S.BitmapRowSize - 3 * n));
    }

    static void Rgb8Into(Self& S, const uint8_t* Src, uint8_t* Dst) {
        const int64_t bulk = std::max<int64_t>(S.PassWidth - 2, 0);
        S.RowKernels->RgbToBgr(Src, Dst, bulk);
        FinishBgrRow(S, Src, 3, Dst, bulk);
    }

    static void Rgba8Into(Self& S, const uint8_t* Src, uint8_t* Dst) {
        const int64_t bulk = std::max<int64_t>(S.PassWidth - 2, 0);
        S.RowKernels->RgbaToBgr(Src, Dst, S.AlphaRow, bulk);
        for (int64_t k = bulk; k < S.PassWidth; ++k)
            S.AlphaRow[k] = static_cast<uint8_t>(kOpaque - Src[4 * k + 3]);
        FinishBgrRow(S, Src, 4, Dst, bulk);
    }

    static void CopyAlpha(Self& S, const uint8_t* Src, uint8_t* Dst) { CopyBytes(Dst, Src, S.PassWidth); }

    static void Interlaced1(Self& S, const uint8_t* Src, uint8_t* Dst) {
        for (int64_t k = 0; k < S.PassWidth; ++k) {
            const int64_t x = S.PassStart + k * S.PassStep;
            const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
            if ((Src[k >> 3] >> (7 - (k & 7))) & 1) {
                Dst[x >> 3] |= mask;
            } else {
                Dst[x >> 3] &= static_cast<uint8_t>(~mask);
            }
        }
    }

    static void Interlaced4(Self& S, const uint8_t* Src, uint8_t* Dst) {
        for (int64_t k = 0; k < S.PassWidth; ++k) {
            const int64_t x = S.PassStart + k * S.PassStep;
            const uint8_t v = (k & 1) ? (Src[k >> 1] & 0x0F) : (Src[k >> 1] >> 4);
            uint8_t& d = Dst[x >> 1];
            d = (x & 1) ? static_cast<uint8_t>((d & 0xF0) | v) : static_cast<uint8_t>((d & 0x0F) | (v << 4));
        }
    }

    template <int Bytes>
    static void InterlacedBytes(Self& S, const uint8_t* Src, uint8_t* Dst) {
        uint8_t* d = Dst + S.PassStart;
        for (int64_t k = 0; k < S.PassWidth; ++k, Src += Bytes, d += S.PassStep) {
            for (int i = 0; i < Bytes; ++i) d[i] = Src[i];
        }
    }

    static void InterlacedAlpha(Self& S, const uint8_t* Src, uint8_t* Dst) {
        for (int64_t k = 0; k < S.PassWidth; ++k) Dst[S.AlphaStart + k * S.AlphaStep] = Src[k];
    }
};

// ---- the image data ------------------------------------------------------------------------

void TKTZPNGReadStream::SetupDecoding() {
    using Ops = TKTZPNGRowOps;
    const int32_t d = LoadedBitCount;
    RowKernels = &pngkernels::Kernels();
    Converter = &Ops::AsStored;
    PixelWriter = &Ops::CopyRow;
    AlphaWriter = &Ops::CopyAlpha;
    switch (ColorType) {
        case ctGray:
            if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) throw EKTZPNG(kMsgGrayBitDepth);
            if (AlphaChannel && d < 8) throw EKTZPNG(kMsgGrayAlpha);
            if (AlphaChannel) {
                BitCount = 8;
                Inflate.BitsPerPixel = d * 2;
                Converter = d == 8 ? &Ops::GrayAlpha8 : &Ops::GrayAlpha16;
            } else if (d == 2) {
                BitCount = 4;
                Inflate.BitsPerPixel = 2;
                Converter = &Ops::TwoToFour;
            } else if (d == 16) {
                BitCount = 8;
                Inflate.BitsPerPixel = 16;
                Converter = &Ops::Gray16;
            } else {
                BitCount = d;
                Inflate.BitsPerPixel = d;
            }
            break;
        case ctRgb: {
            if (d != 8 && d != 16) throw EKTZPNG(kMsgBitDepth);
            const int32_t sbit = SignificantBits & 0xFFFFFF;
            const bool highColor =
                RestoreHighColor && d == 8 && (sbit == kHighColor555 || sbit == kHighColor565);
            const int32_t channels = AlphaChannel ? 4 : 3;
            Inflate.BitsPerPixel = d * channels;
            if (highColor) {
                BitCount = 16;
                LoadedBitCount = sbit == kHighColor555 ? 15 : 16;
                Converter = AlphaChannel ? &Ops::Rgba8To565 : &Ops::Rgb8To565;
            } else {
                BitCount = 24;
                LoadedBitCount = d * 3;
                if (d == 8) {
                    Converter = AlphaChannel ? &Ops::Rgba8 : &Ops::Rgb8;
                } else {
                    Converter = AlphaChannel ? &Ops::Rgba16 : &Ops::Rgb16;
                }
            }
            break;
        }
        case ctPalette:
            if (d != 1 && d != 2 && d != 4 && d != 8) throw EKTZPNG(kMsgBitDepth);
            BitCount = d == 2 ? 4 : d;
            Inflate.BitsPerPixel = d;
            if (d == 2) Converter = &Ops::TwoToFour;
            break;
        default:
            // No header: nothing to check, and the image decodes as empty.
            return;
    }
    if (Interlace == 1) {
        LastPass = 6;
        switch (BitCount) {
            case 1: PixelWriter = &Ops::Interlaced1; break;
            case 4: PixelWriter = &Ops::Interlaced4; break;
            case 8: PixelWriter = &Ops::InterlacedBytes<1>; break;
            case 16: PixelWriter = &Ops::InterlacedBytes<2>; break;
            default: PixelWriter = &Ops::InterlacedBytes<3>; break;
        }
        AlphaWriter = &Ops::InterlacedAlpha;
    } else {
        LastPass = 0;
        if (Converter == &Ops::Rgb8 || Converter == &Ops::Rgba8) {
            PixelWriter = Converter == &Ops::Rgb8 ? &Ops::Rgb8Into : &Ops::Rgba8Into;
            Converter = &Ops::AsStored;
        } else if (Converter == &Ops::AsStored) {
            PixelWriter = &Ops::CopyStoredRow;
        }
    }
}

// The row memory: CurRow and PrevRow, ConvRow, AlphaRow. The spare bytes behind each stored
// and converted row let the row writer copy whole DIB rows without reading outside the block.
struct TKTZPNGReadStream::TRowLayout {
    int64_t Stored = 0;
    int64_t Converted = 0;
    int64_t Alpha = 0;
    int64_t Total = 0;
};

TKTZPNGReadStream::TRowLayout TKTZPNGReadStream::RowLayout() const {
    TRowLayout layout;
    layout.Stored = CheckedAdd(RowSize(Width, Inflate.BitsPerPixel), 4);
    layout.Converted = CheckedAdd(RowSize(Width, BitCount), 4);
    layout.Alpha = RowSize(Width, 8);
    layout.Total = CheckedAdd(CheckedAdd(CheckedMul(layout.Stored, 2), layout.Converted), layout.Alpha);
    return layout;
}

void TKTZPNGReadStream::CheckImageSize() const {
    // Everything is sized from the header before the data arrives, so the header's claim
    // is checked against what a bitmap may hold before anything is allocated. The row
    // memory is pixel storage as well and is held to the same limit.
    if (Width < 0 || Height < 0) throw EOutOfResources();
    const int64_t limit = TBitmap::StorageLimit();
    if (CheckedMul(RowSize(Width, BitCount), Height) > limit) throw EOutOfResources();
    if ((AlphaChannel || TransparentColor == kPaletteAlphaPending) && AlphaTarget &&
        CheckedMul(RowSize(Width, 8), Height) > limit)
        throw EOutOfResources();
    if (RowLayout().Total > limit) throw EOutOfResources();
}

void TKTZPNGReadStream::AllocRows() {
    FreeRows();
    const TRowLayout layout = RowLayout();
    if (static_cast<uint64_t>(layout.Total) > std::numeric_limits<size_t>::max()) throw EOutOfResources();
    RowMemory = NewCodecBlock<uint8_t>(static_cast<size_t>(layout.Total));
    Inflate.CurRow = RowMemory.get();
    Inflate.PrevRow = Inflate.CurRow + layout.Stored;
    ConvRow = Inflate.PrevRow + layout.Stored;
    AlphaRow = ConvRow + layout.Converted;
    BitmapRowSize = RowSize(Width, BitCount);
}

void TKTZPNGReadStream::FreeRows() {
    RowMemory.reset();
    WholeRows.reset();
    Inflate.CurRow = nullptr;
    Inflate.PrevRow = nullptr;
    ConvRow = nullptr;
    AlphaRow = nullptr;
}

void TKTZPNGReadStream::ReadImageData() {
    if (Has(ImageDone)) {
        SkipChunk();
        return;
    }
    SetupDecoding();
    if (ColorType == ctPalette && PaletteCount == 0) {
        // A palette image without a palette has no colours to show: the load ends quietly
        // here, as for a file that ends before its image data, and the bitmap is left alone.
        Stopped = true;
        return;
    }
    if (NoBitmap) {
        SkipChunk();
        ChunkFlags |= ImageDone;
        return;
    }
    CheckImageSize();
    if (InflateStart(Inflate) != 0) throw EKTZPNG(kMsgZlib);
    struct Cleanup {
        TKTZPNGReadStream& S;
        ~Cleanup() {
            InflateReset(S.Inflate);
            InflateEnd(S.Inflate);
            S.FreeRows();
            S.SetProgressBand(0, 0, 0);
        }
    } cleanup{*this};
    PrepareBitmap();
    AllocRows();
    DecodeRows();
    ChunkFlags |= ImageDone;
}

void TKTZPNGReadStream::DecodeRows() {
    const int64_t w = Bitmap->Width();
    const int64_t h = Bitmap->Height();
    const bool adam7 = Interlace == 1;
    const int32_t passes = LastPass + 1;
    const int64_t totalRows = TotalPassRows(h, adam7);
    SetProgressBand(1, totalRows, 98);
    // Every byte of every pass row the image will ask for, which inflating may run ahead to.
    int64_t imageBytes = 0;
    int64_t imageRows = 0;
    ForEachPass(w, h, adam7, [&](const TPass&, int64_t PassPixels, int64_t Rows) {
        imageBytes += Rows * StoredRowBytes(PassPixels, Inflate.BitsPerPixel);
        imageRows += Rows;
    });
    Inflate.AheadLimit = imageBytes;
    InflateWholeImage(imageBytes, imageRows);
    const int64_t byteScale = BitCount == 16 ? 2 : BitCount == 24 ? 3 : 1;
    // The row memory comes zeroed and untouched; of the previous row only the bytes that
    // earlier passes wrote need clearing, so a claimed width costs nothing before its data.
    int64_t rowBytesUsed = 0;
    int64_t c = 1;
    for (int32_t p = 0; p < passes; ++p) {
        const TPass& pass = adam7 ? kAdam7[p] : kPlain;
        PassWidth = PassCount(w, pass.Column, pass.ColumnStep);
        const int64_t rows = PassCount(h, pass.Row, pass.RowStep);
        // Passes 2, 4 and 6 are left out when the image is too narrow for them.
        if (adam7 && PassWidth == 0 && (p == 1 || p == 3 || p == 5)) continue;
        AlphaStart = pass.Column;
        AlphaStep = pass.ColumnStep;
        PassStart = pass.Column * byteScale;
        PassStep = pass.ColumnStep * byteScale;
        if (BitCount == 1 || BitCount == 4) {
            PassStart = pass.Column;
            PassStep = pass.ColumnStep;
        }
        Inflate.RowLength = (PassWidth * Inflate.BitsPerPixel + 7) / 8 + 1;
        std::memset(Inflate.PrevRow, 0, static_cast<size_t>(std::min(Inflate.RowLength, rowBytesUsed)));
        rowBytesUsed = std::max(rowBytesUsed, Inflate.RowLength);
        Inflate.Prior = Inflate.PrevRow;
        for (int64_t r = 0; r < rows; ++r) {
            const auto y = static_cast<int32_t>(pass.Row + r * pass.RowStep);
            if (InflateNextRow(Inflate) < 0) throw EKTZPNG(kMsgReadError);
            // Only a row that has arrived is reached. A plain row is written whole; a pass
            // row of Adam7 leaves the other passes' pixels as the bitmap's first colour.
            uint8_t* dst = adam7 ? Bitmap->ScanLine(y) : Bitmap->ScanLineToFill(y);
            uint8_t* adst = !AlphaBitmap ? nullptr
                            : adam7      ? AlphaBitmap->ScanLine(y)
                                         : AlphaBitmap->ScanLineToFill(y);
            const uint8_t* data = Inflate.Row + 1;
            if (!ActiveHookText.empty() && OnReadRow) {
                // The next row is unfiltered against this row as stored, before the hook.
                uint8_t* kept = Inflate.Row == Inflate.CurRow ? Inflate.PrevRow : Inflate.CurRow;
                std::memcpy(kept, Inflate.Row, static_cast<size_t>(Inflate.RowLength));
                Inflate.Prior = kept;
                const int64_t bytes =
                    std::min<int64_t>(Inflate.RowLength - 1, std::numeric_limits<int32_t>::max());
                OnReadRow(this, Inflate.Row + 1, static_cast<int32_t>(bytes), static_cast<int32_t>(c - 1),
                          ActiveHookText);
                const uint8_t* pixels = Converter(*this, data);
                if (dst) PixelWriter(*this, pixels, dst);
                if (adst) AlphaWriter(*this, AlphaRow, adst);
            } else {
                const uint8_t* pixels = Converter(*this, data);
                if (dst) PixelWriter(*this, pixels, dst);
                if (adst) AlphaWriter(*this, AlphaRow, adst);
                Inflate.Prior = Inflate.Row;
            }
            if (c % 4 == 2 || h < 4) ProgressStep(c);
            ++c;
            if (Stopped) break;
        }
        // The end of the file does not end the image: reading ahead may have met it while
        // rows of later passes are still missing, and the next row then fails for want of
        // them. Only a stop asked for by progress leaves the remaining passes out.
        if (Stopped) break;
    }
}

TKTZPNGReadStream::TReadMark TKTZPNGReadStream::MarkReading() {
    TReadMark mark;
    mark.InMemory = !Buffer;
    mark.Consumed = Consumed;
    mark.Available = Available;
    mark.Cursor = Cursor;
    mark.ChunkRemaining = ChunkRemaining;
    mark.ChunkType = ChunkType;
    if (!mark.InMemory) {
        mark.SourcePosition = Source->Position();
        mark.BufferBytes = (Cursor - Buffer.get()) + Available;
        mark.Buffer = NewCodecBlock<uint8_t>(static_cast<size_t>(std::max<int64_t>(mark.BufferBytes, 1)));
        CopyBytes(mark.Buffer.get(), Buffer.get(), mark.BufferBytes);
    }
    return mark;
}

void TKTZPNGReadStream::RestoreReading(const TReadMark& Mark) {
    Consumed = Mark.Consumed;
    Available = Mark.Available;
    Cursor = Mark.Cursor;
    ChunkRemaining = Mark.ChunkRemaining;
    ChunkType = Mark.ChunkType;
    EndOfData = false;
    Stopped = false;
    if (!Mark.InMemory) {
        CopyBytes(Buffer.get(), Mark.Buffer.get(), Mark.BufferBytes);
        Source->Seek(Mark.SourcePosition, soFromBeginning);
    }
    Inflate.Stream.next_in = Inflate.InBuffer;
    Inflate.Stream.avail_in = 0;
}

int64_t TKTZPNGReadStream::GatherImageData(int64_t Limit, const TReadMark& Mark, TCodecBlock<uint8_t>& Joined,
                                           const uint8_t*& In) {
    int64_t total = 0;
    if (Mark.InMemory) {
        // In place when one chunk holds it all.
        const auto walk = [&](auto&& Piece) {
            const uint8_t* at = Cursor;
            int64_t left = Available;
            int64_t length = ChunkRemaining;
            int64_t taken = 0;
            while (length <= kMaxChunkLength && length <= left) {
                const int64_t n = std::min(length, Limit - taken);
                if (n > 0) Piece(at, n);
                taken += n;
                if (taken == Limit) break;
                at += length;
                left -= length;
                if (left < kChunkCrcBytes + 8 || BigEndian32(at + kChunkCrcBytes + 4) != kIDAT) break;
                length = BigEndian32(at + kChunkCrcBytes);
                at += kChunkCrcBytes + 8;
                left -= kChunkCrcBytes + 8;
            }
        };
        int32_t pieces = 0;
        walk([&](const uint8_t* Data, int64_t Size) {
            if (pieces++ == 0) In = Data;
            total += Size;
        });
        if (pieces > 1) {
            Joined = NewCodecBlock<uint8_t>(static_cast<size_t>(total));
            int64_t at = 0;
            walk([&](const uint8_t* Data, int64_t Size) {
                std::memcpy(Joined.get() + at, Data, static_cast<size_t>(Size));
                at += Size;
            });
            In = Joined.get();
        }
        return total;
    }
    // Read through the stream: counted first, passing over the data, then read in.
    const auto walk = [&](uint8_t* Into) {
        int64_t length = ChunkRemaining;
        int64_t taken = 0;
        while (length <= kMaxChunkLength && length <= Left()) {
            const int64_t n = std::min(length, Limit - taken);
            if (n > 0 && Into) {
                ReadBuffer(Into + taken, n);
            } else if (n > 0) {
                Skip(n);
            }
            if (EndOfData || Stopped) break;
            taken += n;
            if (taken == Limit) break;
            Skip(kChunkCrcBytes);
            length = ReadLongBE();
            if (ReadLongBE() != kIDAT || EndOfData || Stopped) break;
        }
        return taken;
    };
    total = walk(nullptr);
    RestoreReading(Mark);
    if (total > 0) {
        Joined = NewCodecBlock<uint8_t>(static_cast<size_t>(total));
        if (walk(Joined.get()) != total) total = 0;
        RestoreReading(Mark);
        In = Joined.get();
    }
    return total;
}

bool TKTZPNGReadStream::WholeRowsHaveKnownFilters() const {
    // A filter type above 4 fails its row, and where the loop had read to by then shows: such
    // rows are left to the loop.
    bool known = true;
    int64_t at = 0;
    ForEachPass(Bitmap->Width(), Bitmap->Height(), Interlace == 1,
                [&](const TPass&, int64_t PassPixels, int64_t Rows) {
                    const int64_t bytes = StoredRowBytes(PassPixels, Inflate.BitsPerPixel);
                    for (int64_t r = 0; r < Rows && known; ++r, at += bytes)
                        known = WholeRows[static_cast<size_t>(at)] < kRowFilterCount;
                });
    return known;
}

bool TKTZPNGReadStream::ConsumeAsTheLoop(int64_t Used, bool InMemory) {
    // Block by block, with every chunk header on the way, until the block that completes the
    // rows. That is the one holding the stream's end, unless the end lies within the few bytes
    // after the last symbol that may follow a block's start: then which block it is remains
    // unknown, and the loop decodes the image. No row reads the stream, so this may come
    // before them.
    FeedSkips = InMemory;  // in memory, passing over the bytes is reading them
    bool fedWell = true;
    int64_t fed = 0;
    int64_t blockStart = 0;
    while (fedWell && fed < Used) {
        blockStart = fed;
        fedWell = FeedInput(Inflate) == 0;
        fed += Inflate.Stream.avail_in;
    }
    FeedSkips = false;
    Inflate.Stream.avail_in = 0;
    return fedWell && (blockStart == 0 || Used - blockStart >= kStreamTailBytes);
}

bool TKTZPNGReadStream::InflateWholeImage(int64_t ImageBytes, int64_t ImageRows) {
    if (!WholeInflateOn() || ImageBytes <= kWholeInflateMinimum ||
        ImageBytes - ImageRows > kWholeInflateLimit)
        return false;
    if (!Cursor || EndOfData || Stopped) return false;
    // A subclass may stop the load from its progress, and what the loop had read by then shows
    // in the stream's position; only the decoder itself, whose progress never stops, comes here.
    if (typeid(*this) != typeid(TKTZPNGReadStream)) return false;

    const TReadMark mark = MarkReading();
    // Of a stream far longer than its rows could need, only so much.
    const int64_t inLimit = CheckedAdd(CheckedAdd(ImageBytes, ImageBytes / 64), int64_t{64} << 10);
    TCodecBlock<uint8_t> joined;
    const uint8_t* in = nullptr;
    const int64_t total = GatherImageData(inLimit, mark, joined, in);
    if (total == 0) return false;

    // Not cleared: the inflater writes every row before anything reads it, and the spare bytes
    // behind the rows are cleared here. Where the heap hands the block out again, clearing it
    // cost 3 to 4 % of the decode (decode bench, pinned, two runs: 4096 x 4096 RGBA 0.80 against
    // 0.78 x zlib's inflate, 2048 x 2048 RGB 0.78 against 0.76).
    WholeRows = NewUnclearedCodecBlock<uint8_t>(static_cast<size_t>(CheckedAdd(ImageBytes, kWholeRowsSpare)));
    std::memset(WholeRows.get() + ImageBytes, 0, static_cast<size_t>(kWholeRowsSpare));
    int64_t used = 0;
    bool accepted = InflateWhole(in, total, WholeRows.get(), ImageBytes, used);
    joined.reset();
    accepted = accepted && WholeRowsHaveKnownFilters();
    if (accepted) {
        accepted = ConsumeAsTheLoop(used, mark.InMemory);
        if (!accepted) RestoreReading(mark);
    }
    CountWholeInflate(accepted);
    if (!accepted) {
        WholeRows.reset();
        return false;
    }
    InflateUseRows(Inflate, WholeRows.get(), ImageBytes);
    return true;
}

int32_t TKTZPNGReadStream::FeedInput(TInflateContext& Context) {
    auto& self = *static_cast<TKTZPNGReadStream*>(Context.Owner);
    // Empty IDAT chunks carry nothing and are passed over.
    while (self.ChunkRemaining <= 0) {
        self.Skip(kChunkCrcBytes);
        self.ChunkRemaining = self.ReadLongBE();
        self.ChunkType = self.ReadLongBE();
        if (self.EndOfData || self.Stopped || self.ChunkType != kIDAT) return -1;
    }
    if (self.ChunkRemaining > kMaxChunkLength) return -1;
    int64_t filled = 0;
    for (;;) {
        const int64_t n = std::min<int64_t>(self.ChunkRemaining, Context.InSize - filled);
        if (n > 0 && self.FeedSkips) {
            self.Skip(n);
        } else if (n > 0) {
            self.ReadBuffer(Context.InBuffer + filled, n);
        }
        if (self.EndOfData || self.Stopped) {
            // What earlier chunks gave is zlib's all the same, as if read one by one; the
            // failed read shows on the next call.
            if (filled == 0) return -1;
            break;
        }
        self.ChunkRemaining -= n;
        filled += n;
        // zlib stops at the end of each input it is given, and every stop costs it a copy
        // into its window and slower matches across it; so while there is room, the data of
        // the next chunk joins this input when that chunk is already at hand and is image data
        // too. Nothing else is read ahead: any other chunk is left for the chunk loop.
        if (self.ChunkRemaining > 0 || filled == Context.InSize || !ImageDataFollows(self)) break;
        self.Skip(kChunkCrcBytes);
        self.ChunkRemaining = self.ReadLongBE();
        self.ChunkType = self.ReadLongBE();
        if (self.ChunkRemaining > kMaxChunkLength) break;  // refused when its data is wanted
    }
    Context.Stream.next_in = Context.InBuffer;
    Context.Stream.avail_in = static_cast<uInt>(filled);
    return 0;
}

void TKTZPNGReadStream::PrepareBitmap() {
    if (ColorType == ctGray) PaletteCount = GrayPalette(PaletteBuffer(), LoadedBitCount);
    if (TransparentColor == kPaletteAlphaPending) {
        int32_t zeros = 0;
        int32_t index = -1;
        bool binary = true;
        for (int32_t i = 0; i < kMaxPaletteEntries; ++i) {
            const uint8_t a = PaletteAlphaTable[i];
            if (a == 0) {
                ++zeros;
                index = i;
            } else if (a != kOpaque) {
                binary = false;
            }
        }
        if (binary && zeros == 1) {
            TransparentColor = index | kPaletteIndexFlag;
        } else {
            TransparentColor = -1;
            PaletteAlpha = true;
        }
    }
    TKTZCustomGraphicReadStream::PrepareBitmap();
    if ((AlphaChannel || PaletteAlpha) && AlphaTarget) {
        AlphaTarget->Assign(nullptr);
        AlphaTarget->SetTransparent(false);
        AlphaTarget->SetPixelFormat(pf8bit);
        AlphaTarget->SetHandleType(bhDIB);
        AlphaTarget->SetSize(Bitmap->Width(), Bitmap->Height());
        AlphaTarget->SetPalette(AlphaRampPalette());
        AlphaBitmap = AlphaTarget;
    }
}

void TKTZPNGReadStream::ApplyPaletteAlpha() {
    const int32_t w = Bitmap->Width();
    const int32_t h = std::min(Bitmap->Height(), AlphaBitmap->Height());
    if (w != AlphaBitmap->Width()) return;
    // The mask byte of every index, then one loop per index width.
    uint8_t mask[kMaxPaletteEntries];
    for (int32_t i = 0; i < kMaxPaletteEntries; ++i)
        mask[i] = static_cast<uint8_t>(kOpaque - PaletteAlphaTable[i]);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = Bitmap->ScanLine(y);
        uint8_t* dst = AlphaBitmap->ScanLineToFill(y);
        if (!src || !dst) continue;
        switch (BitCount) {
            case 1:
                for (int32_t x = 0; x < w; ++x) dst[x] = mask[(src[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                for (int32_t x = 0; x < w; ++x)
                    dst[x] = mask[(x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)];
                break;
            default:
                for (int32_t x = 0; x < w; ++x) dst[x] = mask[src[x]];
                break;
        }
    }
    AlphaChannel = true;
}
