// KTZPNGStream: the PNG encoder TKTZPNGWriteStream and the PNG decoder TKTZPNGReadStream.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Graphics.h"
#include "png/KTZStream.h"
#include "png/KTZZLIB.h"
#include "png/PngFormat.h"
#include "png/SFunc.h"

// ==== encoder ==============================================================================

inline constexpr char kMsgWriteError[] = "Write Image (PNG): Write Error";
inline constexpr char kMsgNoPalette[] = "Write Image (PNG): No Palette";
inline constexpr char kMsgIdatSize[] = "Write PNG Param: Err IDAT Size(min:256  max:100000)";
inline constexpr int32_t kMinIdatSize = 256;
inline constexpr int32_t kMaxIdatSize = 100000;
inline constexpr int32_t kDefaultIdatSize = 32768;
inline constexpr char kSoftwareText[] = "KTZPNG ver 3.4";

// Writes one TBitmap, with an optional 8-bit alpha bitmap of the same size, as a PNG file.
// The owner sets the settings, then calls SaveBitmap once.
class TKTZPNGWriteStream : public TKTZCustomGraphicWriteStream {
public:
    TKTZPNGWriteStream();
    ~TKTZPNGWriteStream() override;

    std::string ClassName() const override { return "TKTZPNGWriteStream"; }

    // The data length of every IDAT chunk but the last: 256 to 100,000, else EKTZPNG.
    void SetIDATSize(int32_t Value);
    int32_t IDATSize() const { return IDATSize_; }

    // One chunk: length, type (its big-endian bytes are the letters), data, CRC-32.
    void WriteChunk(uint32_t ChunkType, const void* Data, int32_t Length);

    int32_t CompressionLevel = -1;  // 0..9, anything else zlib's default
    int32_t FilterType = 1;         // 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth
    int32_t Interlace = 0;          // 1 Adam7, anything else none
    bool GrayScale = false;
    int32_t BackgroundColor = -1;  // -1 none; bit 24: palette index; else 0x00BBGGRR
    int32_t TransparentColor = -1;
    std::string Comment;
    double Gamma = 0;      // 0: no gAMA
    int32_t PhysUnit = 0;  // 0 unknown, 1 metre, 2 inch
    int32_t PhysX = 0;
    int32_t PhysY = 0;
    int32_t SignificantBits = 0;  // sBIT bytes from the least significant
    bool UseCurrentTime = true;
    const TKTZPNGTime* ImageTime = nullptr;
    const TKTZPNGChromaticities* Chromaticities = nullptr;
    const TKTZPNGGIFControl* GIFControl = nullptr;
    TBitmap* AlphaBitmap = nullptr;  // candidate alpha source, not owned
    std::string HookText;
    TKTZRowEvent OnWriteRow;

protected:
    void WriteImage() override;

private:
    struct TRowMemory;

    void WriteHeaderChunks();
    // One writer per chunk before the image data, in file order.
    void WriteHeader();
    void WriteTime();
    void WritePrivateChunk();
    void WriteGIFControl();
    void WriteGamma();
    void WriteChromaticities();
    void WriteSignificantBits();
    void WritePalette();
    void WriteBackground();
    void WriteTransparency();
    void WritePhysicalSize();
    void WriteText(const std::string& Keyword, const std::string& Text);
    void WriteColorChunk(uint32_t ChunkType, int32_t Color);
    void WriteImageData();
    void BuildGrayTable();
    // One row of the current pass as PNG samples: Src is the image's scan line, Alpha the
    // alpha bitmap's (when HasAlpha). One converter per source format.
    using TSampleConverter = void (*)(TKTZPNGWriteStream& Self, const uint8_t* Src, const uint8_t* Alpha,
                                      uint8_t* Dst);
    // Picks the converter of the image and the row kernels of the SIMD level in use.
    void ChooseConverter();
    static int32_t FlushIDAT(TDeflateContext& Context);

    int32_t IDATSize_ = kDefaultIdatSize;

    // Working state of one WriteImage run.
    int32_t SourceBitCount = 0;
    int32_t ImageBitCount = 0;
    int32_t BitsPerPixel = 0;
    int32_t ColorType = 0;
    bool HasAlpha = false;
    TBitmap* AcceptedAlpha = nullptr;
    int64_t SourceStride = 0;
    uint8_t GrayTable[256] = {};
    int32_t PassWidth = 0;
    int32_t ColumnStart = 0;
    int32_t ColumnStep = 1;
    TSampleConverter Converter = nullptr;
    const pngkernels::TKernels* RowKernels = nullptr;
    TDeflateContext Deflate;

    friend struct TKTZPNGSampleOps;
};

// ==== decoder ==============================================================================

inline constexpr char kMsgNotPng[] = "PNG LoadStream: Not PNG Format";
inline constexpr char kMsgTwoIhdr[] = "Read Header(PNG): appear two IHDR";
inline constexpr char kMsgColorType[] = "Read Header(PNG): Error ColorType";
inline constexpr char kMsgCompression[] = "Read Header(PNG): not support Compression";
inline constexpr char kMsgFilterMethod[] = "Read Header(PNG): not supprt Filter";  // as shipped
inline constexpr char kMsgInterlace[] = "Read Header(PNG): not interlace type";
inline constexpr char kMsgGrayBitDepth[] = "Read Header(PNG): Error Bitdepth";  // small d
inline constexpr char kMsgGrayAlpha[] = "Read Header(PNG): not Use AlphaChannel";
inline constexpr char kMsgBitDepth[] = "Read Header(PNG): Error BitDepth";
inline constexpr char kMsgZlib[] = "PNG LoadStream: Error ZLIB";
inline constexpr char kMsgReadError[] = "Read Image (PNG): Read Error";

// Reads one PNG file into a TBitmap and, when the file carries transparency per pixel, into
// an 8-bit alpha bitmap beside it (255 - alpha: 0 opaque, 255 transparent). It also collects
// the values of the ancillary chunks. The owner sets the inputs, calls LoadBitmap once and
// reads the results.
class TKTZPNGReadStream : public TKTZCustomGraphicReadStream {
public:
    TKTZPNGReadStream();
    ~TKTZPNGReadStream() override;

    std::string ClassName() const override { return "TKTZPNGReadStream"; }

    // Inputs.
    TBitmap* AlphaTarget = nullptr;  // receives the alpha channel; not owned
    TKTZPNGTime* ImageTime = nullptr;
    TKTZPNGChromaticities* Chromaticities = nullptr;
    TKTZPNGGIFControl* GIFControl = nullptr;
    std::string HookText;
    TKTZHookTextEvent OnHookTextNeeded;
    TKTZRowEvent OnReadRow;
    bool RestoreHighColor = false;

    // Results (with Width, Height, BitCount, LoadedBitCount, PaletteCount, PhysUnit, PhysX,
    // PhysY and Comment of the base).
    bool AlphaChannel = false;
    bool GrayScale = false;
    int32_t Interlace = 0;
    int32_t BackgroundColor = -1;
    int32_t TransparentColor = -1;
    double Gamma = 0;
    int32_t SignificantBits = 0;

protected:
    void ReadImage() override;
    void PrepareBitmap() override;

private:
    // TransparentColor while a palette image's tRNS table waits for the image data.
    static constexpr int32_t kPaletteAlphaPending = 0x01FFFFFF;

    enum TChunkFlag : uint8_t {
        HeaderSeen = 1,
        ImageDone = 2,
        EndSeen = 4,
        PaletteSeen = 8,
        PrivateSeen = 16,
    };
    // Turns the unfiltered data bytes of a pass row into bitmap layout (and alpha bytes);
    // returns the pixels to store.
    using TConverter = const uint8_t* (*)(TKTZPNGReadStream& Self, const uint8_t* Src);
    // Stores a converted pass row (pixels or alpha bytes) into a scan line.
    using TRowWriter = void (*)(TKTZPNGReadStream& Self, const uint8_t* Src, uint8_t* Dst);

    bool Has(TChunkFlag Flag) const { return (ChunkFlags & Flag) != 0; }
    void ReadChunks();
    void SkipChunk();
    void ReadHeader();
    void ReadPalette();
    void ReadTransparency();
    void ReadBackground();
    void ReadSignificantBits();
    void ReadGamma();
    void ReadChromaticities();
    void ReadGIFControl();
    void ReadPhysicalSize();
    void ReadText();
    void ReadTime();
    void ReadPrivateChunk();
    // A grey tRNS / bKGD sample as a colour: the grey level of the sample.
    int32_t ReadGrayColor();
    int32_t ReadTrueColor();

    void ReadImageData();
    void SetupDecoding();
    struct TRowLayout;
    TRowLayout RowLayout() const;
    void CheckImageSize() const;
    void AllocRows();
    void FreeRows();
    void DecodeRows();
    // The image's rows inflated in one piece from its IDAT chunks, read whole, when the stream
    // and its rows allow it (ImageBytes: every stored row's bytes, over ImageRows rows), and
    // the input consumed as the streaming loop would; false leaves the rows to the loop, the
    // stream where it was.
    bool InflateWholeImage(int64_t ImageBytes, int64_t ImageRows);
    // Where reading stands, to come back to after a look ahead: a memory stream is read in
    // place, so the counters and the chunk say it all; a source read through the buffer also
    // has its position and the buffer's bytes.
    struct TReadMark {
        bool InMemory = true;
        int64_t Consumed = 0, Available = 0, ChunkRemaining = 0, SourcePosition = 0, BufferBytes = 0;
        const uint8_t* Cursor = nullptr;
        uint32_t ChunkType = 0;
        TCodecBlock<uint8_t> Buffer;
    };
    TReadMark MarkReading();
    void RestoreReading(const TReadMark& Mark);
    // The image data from here, at most Limit bytes of one IDAT chunk after another while the
    // next header follows at once and the file holds the chunk whole, as the loop reads them:
    // In points at them, in place or in Joined. Returns their size; 0 when there is none.
    int64_t GatherImageData(int64_t Limit, const TReadMark& Mark, TCodecBlock<uint8_t>& Joined,
                            const uint8_t*& In);
    // Whether every row of WholeRows has a filter type the loop would take.
    bool WholeRowsHaveKnownFilters() const;
    // The input consumed as the loop would take it, up to the block that completes Used bytes
    // of the stream; false where the loop could have ended in another block.
    bool ConsumeAsTheLoop(int64_t Used, bool InMemory);
    void ApplyPaletteAlpha();
    static int32_t FeedInput(TInflateContext& Context);

    // Working state.
    int64_t ChunkRemaining = 0;
    uint32_t ChunkType = 0;
    uint8_t ChunkFlags = 0;
    int32_t ColorType = -1;
    int32_t BitDepth = 0;  // from IHDR; LoadedBitCount may be replaced by the format
    bool PaletteAlpha = false;
    uint8_t PaletteAlphaTable[256] = {};
    std::string ActiveHookText;
    int32_t LastPass = 0;
    int64_t PassWidth = 0;
    int64_t PassStart = 0;
    int64_t PassStep = 1;
    int64_t AlphaStart = 0;
    int64_t AlphaStep = 1;
    int64_t BitmapRowSize = 0;
    const pngkernels::TKernels* RowKernels = nullptr;  // of the level in use, per image
    TConverter Converter = nullptr;
    TRowWriter PixelWriter = nullptr;
    TRowWriter AlphaWriter = nullptr;
    TBitmap* AlphaBitmap = nullptr;
    TCodecBlock<uint8_t> RowMemory;
    TCodecBlock<uint8_t> WholeRows;  // every stored row, when inflated whole
    bool FeedSkips = false;          // FeedInput passes over the data instead of reading it
    uint8_t* ConvRow = nullptr;
    uint8_t* AlphaRow = nullptr;
    TInflateContext Inflate;

    friend struct TKTZPNGRowOps;
};
