// KTZStream, write side: the buffered output stream, the graphic encoder base and the
// translations between bit counts and pixel formats.
#include "png/KTZStream.h"

#include <cstring>

// Collects encoder output in one fixed memory block and passes it to a target stream in large
// pieces, while turning step counts into whole percentages. SaveBitmap drives a save: it binds the
// target, lets WriteImage append bytes, then flushes the rest. Cursor and Pending move together,
// so Cursor stays Pending bytes into Buffer. Progress results land in Stopped, the flag that turns
// further appends into no-ops.
TPixelFormat BitCountToPixelFormat(int32_t BitCount) {
    switch (BitCount) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 15: return pf15bit;
        case 16: return pf16bit;
        case 32: return pf32bit;
        default: return pf24bit;
    }
}

int32_t PixelFormatToBitCount(TPixelFormat Format) {
    switch (Format) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit: return 15;
        case pf16bit: return 16;
        case pf32bit: return 32;
        case pfCustom: return 15;
        case pfDevice:
        case pf24bit: break;
    }
    return 24;
}

// ---- TKTZCustomWriteStream ------------------------------------------------------------------

TKTZCustomWriteStream::TKTZCustomWriteStream()
    : Buffer(NewCodecBlock<uint8_t>(kWriteBufferSize)), Cursor(Buffer.get()) {}

// Frees the buffer without flushing it, so pending bytes must be flushed beforehand.
TKTZCustomWriteStream::~TKTZCustomWriteStream() = default;

bool TKTZCustomWriteStream::Progress(int32_t /*Percent*/) { return false; }

void TKTZCustomWriteStream::BeginWrite(TStream& ATarget) {
    Target = &ATarget;
    Cursor = Buffer.get();
    // Drops bytes left over from a save that raised before its final flush.
    Pending = 0;
}

void TKTZCustomWriteStream::WriteBuffer(const void* Data, int32_t Count) {
    if (Stopped) return;
    if (Count <= 0) {
        Stopped = true;
        return;
    }
    if (Count >= kWriteBypassSize) {
        // Earlier pending bytes must go out first, or the large block would overtake them in the
        // target.
        Flush();
        Target->WriteBuffer(Data, Count);
        return;
    }
    // Flushes even on an exact fit: 65000 pending plus 536 makes 65536, so the 536 bytes start an
    // empty buffer. Counts here are below kWriteBypassSize, so they fit after a flush.
    if (Pending + Count >= kWriteBufferSize) Flush();
    std::memcpy(Cursor, Data, static_cast<size_t>(Count));
    Cursor += Count;
    Pending += Count;
}

void TKTZCustomWriteStream::WriteLongBE(uint32_t Value) {
    if (Stopped) return;
    if (Pending + 4 >= kWriteBufferSize) Flush();
    Cursor[0] = static_cast<uint8_t>(Value >> 24);
    Cursor[1] = static_cast<uint8_t>(Value >> 16);
    Cursor[2] = static_cast<uint8_t>(Value >> 8);
    Cursor[3] = static_cast<uint8_t>(Value);
    Cursor += 4;
    Pending += 4;
}

void TKTZCustomWriteStream::Flush() {
    if (Pending == 0) return;
    Target->WriteBuffer(Buffer.get(), Pending);
    // Reset only after the target's write returns; if that raises, the bytes still count as
    // pending.
    Pending = 0;
    Cursor = Buffer.get();
}

void TKTZCustomWriteStream::FlushPending() {
    if (Pending > 0) Flush();
}

// ---- TKTZProgressBands ---------------------------------------------------------------------

void TKTZProgressBands::Start() {
    BandStart = 0;
    LastReported = 0;
    BandSize = 0;
    Remaining = 99;
}

void TKTZProgressBands::NextBand(int64_t BandSteps, int32_t SharePercent) {
    // Closes the previous band before BandSize is replaced. After Start, shares of 50 and then 100
    // give bands 0 to 49 (99 * 50 / 100) and 49 to 99.
    BandStart += BandSize;
    LastReported = BandStart;
    Remaining -= BandSize;
    Steps = BandSteps;
    BandSize = SharePercent >= 1 && SharePercent <= 99 ? Remaining * SharePercent / 100 : Remaining;
}

bool TKTZProgressBands::Reach(int64_t Done) {
    // Multiplies before dividing, in 64 bits: step 5 of 10 in a band of 49 gives 24. Steps must
    // not be zero.
    const int64_t position = BandStart + Done * BandSize / Steps;
    if (position <= LastReported) return false;
    LastReported = static_cast<int32_t>(position);
    return true;
}

TProgressStage TKTZProgressBands::Stage(int32_t& Percent) {
    if (Percent == 0) return psStarting;
    if (Percent >= 1 && Percent <= 99) return psRunning;
    // Written back through the reference, so the caller's later narrowing to a byte sees 100.
    Percent = 100;
    return psEnding;
}

// ---- TKTZCustomWriteStream: progress ---------------------------------------------------------

void TKTZCustomWriteStream::ProgressStart() {
    Bands.Start();
    Stopped = false;
    Stopped = Progress(0);
}

void TKTZCustomWriteStream::SetProgressBand(int32_t ASteps, int32_t SharePercent) {
    // Zero steps become one, which keeps the division in Reach valid.
    Bands.NextBand(ASteps == 0 ? 1 : ASteps, SharePercent);
}

void TKTZCustomWriteStream::ProgressStep(int32_t Index) {
    if (Bands.Reach(Index)) Stopped = Progress(Bands.LastReported);
}

void TKTZCustomWriteStream::ProgressEnd() { Stopped = Progress(100); }

// ---- TKTZCustomGraphicWriteStream -----------------------------------------------------------

bool TKTZCustomGraphicWriteStream::Progress(int32_t Percent) {
    if (Bitmap == nullptr || !Bitmap->OnProgress()) return false;
    const TProgressStage stage = TKTZProgressBands::Stage(Percent);
    Bitmap->OnProgress()(Bitmap, stage, static_cast<uint8_t>(Percent), false, TRect{}, "");
    return false;
}

void TKTZCustomGraphicWriteStream::SaveBitmap(TBitmap& ABitmap, TStream& ATarget) {
    BeginWrite(ATarget);
    Bitmap = &ABitmap;
    WriteImage();
    FlushPending();
}
