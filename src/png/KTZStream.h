// KTZStream: the buffered byte streams under the PNG encoder and decoder, and the
// translations between bit counts and pixel formats.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Graphics.h"
#include "png/SFunc.h"

// ==== shared by encoder and decoder ========================================================

// The PNG codec's own error: a fixed English text for each fault it finds in a file or in
// a setting. Storage that cannot be had raises the platform's EOutOfResources instead.
class EKTZPNG : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// The codec's heap blocks (row memory, stream buffers, the palette, chunk data), zero-filled;
// no memory raises the platform's EOutOfMemory.
template <typename T>
using TCodecBlock = THeapBlock<T>;

template <typename T>
TCodecBlock<T> NewCodecBlock(size_t Count) {
    TCodecBlock<T> block = NewZeroedBlock<T>(Count);
    if (!block) throw EOutOfMemory();
    return block;
}

// The same, not zero-filled, for a block whose every byte is written before it is read.
template <typename T>
TCodecBlock<T> NewUnclearedCodecBlock(size_t Count) {
    TCodecBlock<T> block = NewUnclearedBlock<T>(Count);
    if (!block) throw EOutOfMemory();
    return block;
}

// The tIME record: year, month, day, hour, minute, second (7 bytes, year in host order).
#pragma pack(push, 1)
struct TKTZPNGTime {
    uint16_t Year = 0;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Minute = 0;
    uint8_t Second = 0;
    bool operator==(const TKTZPNGTime&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TKTZPNGTime) == 7);

// cHRM in file order: white x, white y, red x, red y, green x, green y, blue x, blue y.
using TKTZPNGChromaticities = std::array<uint32_t, 8>;
// gIFg in file order: disposal method, user-input flag, delay time (big-endian).
using TKTZPNGGIFControl = std::array<uint8_t, 4>;

// Row hook of encoder and decoder: Row holds RowBytes sample bytes of row RowIndex (counted
// over all passes) and may be changed in place.
using TKTZRowEvent = std::function<void(TObject* Sender, uint8_t* Row, int32_t RowBytes, int32_t RowIndex,
                                        const std::string& Text)>;
// Asks for (or changes) the hook text before the decoder calls the row hook.
using TKTZHookTextEvent = std::function<void(TObject* Sender, std::string& Text)>;

// Bit count to pixel format: 1, 4, 8, 15, 16, 32 map to their formats, anything else pf24bit.
TPixelFormat BitCountToPixelFormat(int32_t BitCount);
// Pixel format to bit count: pfDevice 24, pfCustom 15, every other format its own count.
int32_t PixelFormatToBitCount(TPixelFormat Format);

// ==== write side ===========================================================================

inline constexpr int32_t kWriteBufferSize = 65536;
// A single block of at least this many bytes bypasses the buffer.
inline constexpr int32_t kWriteBypassSize = 65520;

// The progress of one save or load in whole percent: 0 at the start, then bands, each taking
// a share of what is left of 99 and crossed in steps, and 100 at the end.
struct TKTZProgressBands {
    int32_t BandStart = 0;
    int32_t LastReported = 0;
    int32_t BandSize = 0;
    int32_t Remaining = 99;
    int64_t Steps = 1;

    void Start();
    // The next band: SharePercent of what is left (all of it outside 1 .. 99), in Steps steps.
    void NextBand(int64_t BandSteps, int32_t SharePercent);
    // Done steps into the band: true, with LastReported moved on, when that is a percentage
    // above the last one reported.
    bool Reach(int64_t Done);
    // The stage a percentage is reported with: 0 starts, 1 .. 99 run, anything else ends
    // (and is reported as 100).
    static TProgressStage Stage(int32_t& Percent);
};

// A buffered byte sink over a TStream (not owned), with big-endian words, a sticky stop and
// an integer progress scheme of bands and steps.
class TKTZCustomWriteStream : public TObject {
public:
    TKTZCustomWriteStream();
    ~TKTZCustomWriteStream() override;
    TKTZCustomWriteStream(const TKTZCustomWriteStream&) = delete;
    TKTZCustomWriteStream& operator=(const TKTZCustomWriteStream&) = delete;

    std::string ClassName() const override { return "TKTZCustomWriteStream"; }

    // Reports a percentage; the result becomes the stop flag. The base reports nothing.
    virtual bool Progress(int32_t Percent);

    // Binds the target and empties the buffer; the stop flag is left alone.
    void BeginWrite(TStream& ATarget);
    // Appends Count bytes. Ignored once stopped; a count of 0 (or less) sets the stop flag;
    // 65,520 bytes or more flush and go straight to the target.
    void WriteBuffer(const void* Data, int32_t Count);
    // Appends Value most significant byte first (ignored once stopped).
    void WriteLongBE(uint32_t Value);
    // Gives the pending bytes to the target, stopped or not.
    void Flush();
    void FlushPending();

    void ProgressStart();
    void SetProgressBand(int32_t ASteps, int32_t SharePercent);
    void ProgressStep(int32_t Index);
    void ProgressEnd();

    bool IsStopped() const { return Stopped; }
    int32_t PendingBytes() const { return Pending; }

protected:
    TKTZProgressBands Bands;
    int32_t Pending = 0;
    TCodecBlock<uint8_t> Buffer;
    uint8_t* Cursor = nullptr;
    TStream* Target = nullptr;
    bool Stopped = false;
};

// The base of every graphic encoder: binds the target, encodes Bitmap (not owned) with
// WriteImage and flushes; progress becomes the bitmap's OnProgress events.
class TKTZCustomGraphicWriteStream : public TKTZCustomWriteStream {
public:
    std::string ClassName() const override { return "TKTZCustomGraphicWriteStream"; }

    // Calls Bitmap's OnProgress (when assigned) and always returns false.
    bool Progress(int32_t Percent) override;

    // BeginWrite, WriteImage, FlushPending. When WriteImage raises, the pending bytes stay
    // unwritten and the error passes on.
    void SaveBitmap(TBitmap& ABitmap, TStream& ATarget);

protected:
    virtual void WriteImage() = 0;

    TBitmap* Bitmap = nullptr;
};

// ==== read side ============================================================================

// A byte source over a bounded range of a stream: read through a 64 KiB buffer, or in place
// when the stream is a memory stream. Reading past the end of the range never throws: it sets
// the sticky EndOfData flag and yields zeros; a read of no bytes sets the sticky Stopped flag.
// Every later read or skip then does nothing. Sizes and positions are 64-bit.
class TKTZCustomReadStream : public TObject {
public:
    static constexpr int64_t kBufferSize = 64 * 1024;
    static constexpr int64_t kMacBinaryHeaderSize = 128;
    static constexpr int64_t kMacBinaryZeroOffset = 74;

    TKTZCustomReadStream();
    ~TKTZCustomReadStream() override;
    TKTZCustomReadStream(const TKTZCustomReadStream&) = delete;
    TKTZCustomReadStream& operator=(const TKTZCustomReadStream&) = delete;

    std::string ClassName() const override { return "TKTZCustomReadStream"; }

    // Reports a percentage; the result becomes Stopped. The base reports nothing.
    virtual bool Progress(int32_t Percent);

    // Binds Source from its position on; DataSize <= 0 means the rest of the stream.
    void BeginRead(TStream* ASource, int64_t ADataSize);
    // Frees the buffer and puts Source right behind the consumed bytes.
    void EndRead();

    void ReadBuffer(void* Data, int64_t Count);
    uint8_t ReadByte();
    uint16_t ReadWordBE();
    uint32_t ReadLongBE();
    void Skip(int64_t Count);
    // Bytes of the range not yet consumed.
    int64_t Left() const { return DataSize - Consumed; }

    // Mode 0: the band advances with the bytes consumed; mode 1: with the index passed.
    void ProgressStart();
    void SetProgressBand(int32_t Mode, int64_t ASteps, int32_t SharePercent);
    void ProgressStep(int64_t Index);
    void ProgressEnd();

    TKTZProgressBands Bands;
    int32_t BandMode = 0;
    int64_t BandStartPosition = 0;
    int64_t DataSize = 0;
    int64_t Consumed = 0;
    const uint8_t* Cursor = nullptr;
    TCodecBlock<uint8_t> Buffer;  // never used for a memory stream
    int64_t Available = 0;
    int64_t StartPosition = 0;
    bool Stopped = false;
    bool EndOfData = false;
    bool SkipMacBinary = false;
    TStream* Source = nullptr;  // not owned

private:
    // Reloads Buffer behind Keep bytes already moved to its start.
    void FillBuffer(int64_t Keep);
    // Makes at least N (<= 4) bytes available at Cursor; false sets EndOfData.
    bool Need(int64_t N);
};

// The base of every graphic decoder: binds the source, decodes into the bitmap, releases the
// source; keeps the header facts every decoder fills in and sizes the target bitmap from them.
class TKTZCustomGraphicReadStream : public TKTZCustomReadStream {
public:
    TKTZCustomGraphicReadStream();
    ~TKTZCustomGraphicReadStream() override;

    std::string ClassName() const override { return "TKTZCustomGraphicReadStream"; }

    // Reports through Bitmap's OnProgress; never stops the decoder.
    bool Progress(int32_t Percent) override;

    // Decodes Source (DataSize 0: the rest of it) into ABitmap, which may be null. The bitmap's
    // OnChange is silenced meanwhile; the source is repositioned on every exit.
    void LoadBitmap(TBitmap* ABitmap, TStream* ASource, int64_t ADataSize);
    // 256 colour quads, allocated on first request.
    RGBQUAD* PaletteBuffer();
    void FreePalette();

    std::string Comment;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitCount = 0;
    int32_t LoadedBitCount = 0;
    int32_t PaletteCount = 0;
    int32_t PhysUnit = 0;
    int32_t PhysX = 0;
    int32_t PhysY = 0;
    TBitmap* Bitmap = nullptr;  // not owned
    TCodecBlock<RGBQUAD> Palette;
    std::string ProgressMessage;
    bool NoBitmap = false;

protected:
    virtual void ReadImage() = 0;
    // Sizes and formats Bitmap from the header facts (nothing without a bitmap).
    virtual void PrepareBitmap();
};
