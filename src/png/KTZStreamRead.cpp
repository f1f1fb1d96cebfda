// KTZStreamRead: the read side of the buffered streams, TKTZCustomReadStream and
// TKTZCustomGraphicReadStream.
#include <algorithm>
#include <cstring>

#include "png/KTZStream.h"

// ---- TKTZCustomReadStream ------------------------------------------------------------------

TKTZCustomReadStream::TKTZCustomReadStream() = default;

TKTZCustomReadStream::~TKTZCustomReadStream() = default;

bool TKTZCustomReadStream::Progress(int32_t) { return false; }

// Binds the range and makes its first bytes available, so Cursor is valid before the first read.
// An empty range ends at once with EndOfData set and no buffer allocated.
void TKTZCustomReadStream::BeginRead(TStream* ASource, int64_t ADataSize) {
    Source = ASource;
    StartPosition = Source->Position();
    DataSize = ADataSize > 0 ? ADataSize : Source->Size() - StartPosition;
    Consumed = 0;
    Stopped = false;
    EndOfData = false;
    Available = 0;
    Cursor = nullptr;
    if (DataSize <= 0) {
        DataSize = 0;
        EndOfData = true;
        return;
    }
    if (auto* memory = dynamic_cast<TMemoryStream*>(Source)) {
        // In place: the range must lie inside the memory block.
        const int64_t held = std::max<int64_t>(0, memory->Size() - StartPosition);
        // A request for 500 bytes with only 200 held behind the position becomes a range of 200,
        // since the reads copy straight from the stream's memory.
        DataSize = std::min(DataSize, held);
        if (DataSize <= 0) {
            DataSize = 0;
            EndOfData = true;
            return;
        }
        Cursor = memory->Memory() + StartPosition;
        Available = DataSize;
    } else {
        if (!Buffer) Buffer = NewCodecBlock<uint8_t>(kBufferSize);
        Cursor = Buffer.get();
        FillBuffer(0);
    }
    // The test on Available keeps the look at byte 74 inside the loaded data. Counting the header
    // as consumed keeps Left and the final seek in EndRead correct.
    if (SkipMacBinary && DataSize > kMacBinaryHeaderSize && Available > kMacBinaryZeroOffset &&
        Cursor[0] == 0 && Cursor[kMacBinaryZeroOffset] == 0) {
        Cursor += kMacBinaryHeaderSize;
        Available -= kMacBinaryHeaderSize;
        Consumed = kMacBinaryHeaderSize;
    }
}

void TKTZCustomReadStream::EndRead() {
    Buffer.reset();
    // A buffered source has been read ahead by up to 64 KiB, and a memory source was never moved,
    // so the position is computed from the bytes consumed.
    if (Source) Source->Seek(StartPosition + Consumed, soFromBeginning);
    Cursor = nullptr;
    Available = 0;
}

void TKTZCustomReadStream::FillBuffer(int64_t Keep) {
    // Kept bytes are not yet in Consumed, so they are subtracted separately. With DataSize 100000,
    // Consumed 65533 and Keep 3, the load is 34464 bytes and Available becomes 34467.
    const int64_t n = std::max<int64_t>(0, std::min(kBufferSize - Keep, DataSize - Consumed - Keep));
    if (n > 0) Source->ReadBuffer(Buffer.get() + Keep, n);
    Available = Keep + n;
    Cursor = Buffer.get();
}

void TKTZCustomReadStream::ReadBuffer(void* Data, int64_t Count) {
    if (EndOfData || Stopped) return;
    if (Count <= 0) {
        Stopped = true;
        return;
    }
    // A request longer than the rest of the range is refused whole: nothing is copied or consumed,
    // and Data stays as it was.
    if (Count > DataSize - Consumed) {
        EndOfData = true;
        return;
    }
    auto* out = static_cast<uint8_t*>(Data);
    if (Count <= Available) {
        std::memcpy(out, Cursor, static_cast<size_t>(Count));
        Cursor += Count;
        Consumed += Count;
        Available -= Count;
        return;
    }
    // Only in buffered mode: a memory stream always has the whole range available.
    if (Available > 0) std::memcpy(out, Cursor, static_cast<size_t>(Available));
    out += Available;
    Consumed += Available;
    int64_t wanted = Count - Available;
    Available = 0;
    // Large reads skip the buffer except for their last 64 KiB. For 200000 bytes with 1000
    // buffered, 199000 are still wanted: 133464 go straight to the caller and 65536 pass through
    // the buffer.
    if (wanted >= kBufferSize) {
        const int64_t direct = wanted - kBufferSize;
        if (direct > 0) Source->ReadBuffer(out, direct);
        out += direct;
        Consumed += direct;
        wanted -= direct;
    }
    FillBuffer(0);
    std::memcpy(out, Cursor, static_cast<size_t>(wanted));
    Cursor += wanted;
    Consumed += wanted;
    Available -= wanted;
}

bool TKTZCustomReadStream::Need(int64_t N) {
    if (EndOfData || Stopped) return false;
    if (N > DataSize - Consumed) {
        EndOfData = true;
        return false;
    }
    // Not reached for a memory stream, whose Available always equals the rest of the range; it has
    // no Buffer to reload.
    if (Available < N) {
        // A value split across two loads: keep its first bytes and load the rest behind them.
        std::memmove(Buffer.get(), Cursor, static_cast<size_t>(Available));
        FillBuffer(Available);
    }
    return true;
}

// A zero can be real data or the end of the range; only EndOfData and Stopped tell them apart.
uint8_t TKTZCustomReadStream::ReadByte() {
    if (!Need(1)) return 0;
    const uint8_t v = Cursor[0];
    Cursor += 1;
    Consumed += 1;
    Available -= 1;
    return v;
}

uint16_t TKTZCustomReadStream::ReadWordBE() {
    if (!Need(2)) return 0;
    const auto v = static_cast<uint16_t>((Cursor[0] << 8) | Cursor[1]);
    Cursor += 2;
    Consumed += 2;
    Available -= 2;
    return v;
}

uint32_t TKTZCustomReadStream::ReadLongBE() {
    if (!Need(4)) return 0;
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    const uint32_t v = (uint32_t{Cursor[0]} << 24) | (uint32_t{Cursor[1]} << 16) |
                       (uint32_t{Cursor[2]} << 8) | uint32_t{Cursor[3]};
    Cursor += 4;
    Consumed += 4;
    Available -= 4;
    return v;
}

void TKTZCustomReadStream::Skip(int64_t Count) {
    if (EndOfData || Stopped) return;
    if (Count < 0 || Count > DataSize - Consumed) {
        EndOfData = true;
    } else if (Count == 0) {
        Stopped = true;
    } else if (Count <= Available) {
        Cursor += Count;
        Consumed += Count;
        Available -= Count;
    } else {
        Consumed += Count;
        // The source already stands behind the buffered bytes, so only the rest is sought:
        // skipping 100 with 30 available moves it by 70. The next read finds Available at 0 and
        // reloads.
        Source->Seek(Count - Available, soFromCurrent);
        Available = 0;
        Cursor = Buffer.get();
    }
}

void TKTZCustomReadStream::ProgressStart() {
    Bands.Start();
    Stopped = false;
    Stopped = Progress(0);
}

void TKTZCustomReadStream::SetProgressBand(int32_t Mode, int64_t ASteps, int32_t SharePercent) {
    int64_t steps = ASteps;
    if (Mode == 0) {
        // Mode 0 ignores ASteps and measures against the whole DataSize, counting from the bytes
        // consumed so far.
        steps = DataSize;
        BandStartPosition = Consumed;
    }
    BandMode = Mode;
    Bands.NextBand(steps <= 0 ? 1 : steps, SharePercent);
}

void TKTZCustomReadStream::ProgressStep(int64_t Index) {
    // Mode 0 counts the bytes consumed since the band began; an index past the band's end
    // counts as its end.
    const int64_t done = BandMode == 0 ? Consumed - BandStartPosition : std::min(Index, Bands.Steps);
    if (Bands.Reach(done)) Stopped = Progress(Bands.LastReported);
}

void TKTZCustomReadStream::ProgressEnd() { Stopped = Progress(100); }

// ---- TKTZCustomGraphicReadStream -----------------------------------------------------------

TKTZCustomGraphicReadStream::TKTZCustomGraphicReadStream() { SkipMacBinary = true; }

TKTZCustomGraphicReadStream::~TKTZCustomGraphicReadStream() = default;

bool TKTZCustomGraphicReadStream::Progress(int32_t Percent) {
    if (NoBitmap || !Bitmap || !Bitmap->OnProgress()) return false;
    // Stage may change Percent to 100, so it must run before Percent is passed on.
    const TProgressStage stage = TKTZProgressBands::Stage(Percent);
    Bitmap->OnProgress()(Bitmap, stage, static_cast<uint8_t>(Percent), false, TRect{}, ProgressMessage);
    return false;
}

void TKTZCustomGraphicReadStream::LoadBitmap(TBitmap* ABitmap, TStream* ASource, int64_t ADataSize) {
    Bitmap = ABitmap;
    NoBitmap = ABitmap == nullptr;
    TNotifyEvent savedOnChange;
    if (Bitmap) {
        savedOnChange = Bitmap->OnChange();
        Bitmap->SetOnChange(nullptr);
    }
    // Shared by both exits. EndRead comes last because its seek may raise, and by then the palette
    // is freed and OnChange restored.
    const auto finish = [&] {
        FreePalette();
        if (Bitmap) Bitmap->SetOnChange(savedOnChange);
        EndRead();
    };
    try {
        Source = ASource;
        BeginRead(ASource, ADataSize);
        // Width, Height and BitCount are not reset here and hold their earlier values until
        // ReadImage sets them.
        Comment.clear();
        PaletteCount = 0;
        PhysUnit = 0;
        PhysX = 0;
        PhysY = 0;
        ReadImage();
    } catch (...) {
        try {
            finish();
        } catch (...) {
            // The decoder's error is the one worth reporting.
        }
        throw;
    }
    // Outside the try block, so an error raised here reaches the caller without running the
    // cleanup twice.
    finish();
}

// The pointer is good only until the load ends, when the palette is freed.
RGBQUAD* TKTZCustomGraphicReadStream::PaletteBuffer() {
    if (!Palette) Palette = NewCodecBlock<RGBQUAD>(256);
    return Palette.get();
}

void TKTZCustomGraphicReadStream::FreePalette() { Palette.reset(); }

// ReadImage must set Width, Height and BitCount before calling this, and fill the palette and
// PaletteCount too if the image has one.
void TKTZCustomGraphicReadStream::PrepareBitmap() {
    if (NoBitmap) return;
    Bitmap->Assign(nullptr);
    Bitmap->SetTransparent(false);
    Bitmap->SetPixelFormat(BitCountToPixelFormat(BitCount));
    Bitmap->SetSize(Width, Height);
    if (Palette) Bitmap->SetPalette(CreatePaletteFromQuads(Palette.get(), PaletteCount));
}
