// KTZPNGReadStream: the PNG decoder TKTZPNGReadStream's chunk reader: the signature, each
// chunk in file order with its reader and the header checks; the image data it meets is
// decoded by KTZPNGReadImage.cpp.
#include <algorithm>
#include <cstring>
#include <limits>

#include "png/KTZPNGStream.h"

namespace {

using namespace pngformat;

// Data lengths fixed by the PNG format: 32 is eight 4-byte values, 7 is a 2-byte year and five
// single bytes, 9 is two 4-byte densities and a unit byte.
constexpr int64_t kChrmLength = 32;
constexpr int64_t kGifgLength = 4;
constexpr int64_t kTimeLength = 7;
constexpr int64_t kPhysLength = 9;

constexpr char kCommentKeyword[] = "Comment";
constexpr char kLineBreak[] = "\r\n";

}  // namespace

// ---- construction --------------------------------------------------------------------------

TKTZPNGReadStream::TKTZPNGReadStream() {
    // FeedInput is static and is handed only the inflate context, so Owner is its way back to this
    // reader.
    Inflate.Owner = this;
    Inflate.OnNeedInput = &TKTZPNGReadStream::FeedInput;
}

TKTZPNGReadStream::~TKTZPNGReadStream() { InflateEnd(Inflate); }

// ---- the chunk reader ----------------------------------------------------------------------

void TKTZPNGReadStream::ReadImage() {
    ProgressStart();
    SetProgressBand(0, 0, 30);
    // A chunk that the file lacks leaves its field untouched, so each result starts at the value
    // that means absent: -1 for a colour, 0 for gamma and significant bits, zeros in the caller's
    // records.
    AlphaBitmap = nullptr;
    AlphaChannel = false;
    GrayScale = false;
    PaletteAlpha = false;
    Interlace = 0;
    ColorType = -1;
    ActiveHookText.clear();
    BackgroundColor = -1;
    TransparentColor = -1;
    SignificantBits = 0;
    Gamma = 0;
    // A tRNS table may be shorter than the palette; the entries it does not reach must stay
    // opaque.
    std::fill(std::begin(PaletteAlphaTable), std::end(PaletteAlphaTable), kOpaque);
    if (ImageTime) *ImageTime = TKTZPNGTime{};
    if (GIFControl) GIFControl->fill(0);
    if (Chromaticities) Chromaticities->fill(0);
    LoadedBitCount = 0;

    uint8_t signature[sizeof kSignature] = {};
    ReadBuffer(signature, sizeof signature);
    if (EndOfData || Stopped || std::memcmp(signature, kSignature, sizeof kSignature) != 0)
        throw EKTZPNG(kMsgNotPng);

    // A destructor does the release, so it also happens when a chunk reader throws. It runs after
    // ApplyPaletteAlpha below, which still needs AlphaBitmap.
    struct Cleanup {
        TKTZPNGReadStream& S;
        ~Cleanup() {
            InflateEnd(S.Inflate);
            S.FreeRows();
            S.AlphaBitmap = nullptr;
        }
    } cleanup{*this};

    ReadChunks();
    // The colour key is set only after a complete read, and not beside an alpha channel, which
    // already gives each pixel its own transparency.
    if (!NoBitmap && !EndOfData && !Stopped && !AlphaChannel && TransparentColor != -1) {
        Bitmap->SetTransparent(true);
        Bitmap->SetTransparentColor(TransparentColor);
    }
    if (PaletteAlpha && AlphaBitmap) ApplyPaletteAlpha();
    ProgressEnd();
}

// Each pass takes one chunk: length, type, data, CRC. A reader subtracts what it consumed from
// ChunkRemaining, and SkipChunk passes over the rest, so a new reader must keep that count exact
// or the next length is read from the wrong place. Chunks of unknown type, or met where they do
// not count, are skipped whole.
void TKTZPNGReadStream::ReadChunks() {
    while (!EndOfData && !Stopped && !Has(EndSeen)) {
        ChunkRemaining = ReadLongBE();
        ChunkType = ReadLongBE();
        if (EndOfData) break;
        // Computed afresh for each chunk, since the readers change ChunkFlags. PNG wants cHRM,
        // gAMA and sBIT ahead of PLTE, hence the narrower beforePalette.
        const bool before = Has(HeaderSeen) && !Has(ImageDone);
        const bool beforePalette = before && !Has(PaletteSeen);
        switch (ChunkType) {
            case kIHDR: ReadHeader(); break;
            case kPLTE:
                if (before && !Has(PaletteSeen) && ColorType != ctGray) ReadPalette();
                break;
            case kIDAT: ReadImageData(); break;
            case kIEND: ChunkFlags |= EndSeen; break;
            case kbKGD:
                if (Has(HeaderSeen)) ReadBackground();
                break;
            case kcHRM:
                // The exact length is tested here because ReadChromaticities takes its 32 bytes
                // without looking at ChunkRemaining; it also relies on the pointer being set.
                if (beforePalette && ChunkRemaining == kChrmLength && Chromaticities) ReadChromaticities();
                break;
            case kgAMA:
                if (beforePalette) ReadGamma();
                break;
            case kgIFg:
                if (beforePalette && ChunkRemaining == kGifgLength && GIFControl) ReadGIFControl();
                break;
            case kpHYs:
                if (before) ReadPhysicalSize();
                break;
            case ksBIT:
                // ReadHeader has already removed the alpha bit from ColorType, so ctRgb covers
                // truecolour with alpha too.
                if (beforePalette && (ColorType == ctRgb || ColorType == ctPalette)) ReadSignificantBits();
                break;
            case ktEXt: ReadText(); break;
            case ktIME:
                if (ChunkRemaining == kTimeLength && ImageTime) ReadTime();
                break;
            case ktRNS:
                if (before && !AlphaChannel) ReadTransparency();
                break;
            case ktpNG:
                if (before && !Has(PrivateSeen)) ReadPrivateChunk();
                break;
            default: break;
        }
        if (ChunkRemaining > 0) SkipChunk();
        ReadLongBE();  // the CRC, never checked
    }
}

void TKTZPNGReadStream::SkipChunk() {
    if (ChunkRemaining > 0) Skip(ChunkRemaining);
    ChunkRemaining = 0;
}

void TKTZPNGReadStream::ReadHeader() {
    if (Has(HeaderSeen)) throw EKTZPNG(kMsgTwoIhdr);
    Width = static_cast<int32_t>(ReadLongBE());
    Height = static_cast<int32_t>(ReadLongBE());
    LoadedBitCount = ReadByte();
    BitDepth = LoadedBitCount;
    // The whole byte: PNG has colour types 0, 2, 3, 4 and 6 only, and a byte such as 10 is
    // not truecolour with a stray bit but a file that no reader can take.
    int32_t c = ReadByte();
    if (c != ctGray && c != ctRgb && c != ctPalette && c != ctGrayAlpha && c != ctRgbAlpha)
        throw EKTZPNG(kMsgColorType);
    // Type 6 becomes AlphaChannel with ColorType 2, and type 4 becomes AlphaChannel with ColorType
    // 0. The bit must go before the grey test below, or grey with alpha would not set GrayScale.
    if (c & kColorTypeAlphaBit) {
        AlphaChannel = true;
        c &= ~kColorTypeAlphaBit;
    }
    if (c == ctGray) GrayScale = true;
    ColorType = c;
    if (ReadByte() > 1) throw EKTZPNG(kMsgCompression);
    if (ReadByte() > 1) throw EKTZPNG(kMsgFilterMethod);
    Interlace = ReadByte();
    if (Interlace > 1) throw EKTZPNG(kMsgInterlace);
    ChunkFlags |= HeaderSeen;
    ProgressStep(0);
    ChunkRemaining -= static_cast<int64_t>(sizeof(TIhdr));
}

void TKTZPNGReadStream::ReadPalette() {
    // Whole entries only: a 10-byte chunk gives 3 colours, and SkipChunk passes over the odd byte.
    const int64_t n = std::min<int64_t>(ChunkRemaining / 3, kMaxPaletteEntries);
    if (n > 0) {
        uint8_t rgb[3 * kMaxPaletteEntries] = {};
        ReadBuffer(rgb, 3 * n);
        RGBQUAD* quads = PaletteBuffer();
        for (int64_t i = 0; i < n; ++i) {
            quads[i].rgbBlue = rgb[3 * i + 2];
            quads[i].rgbGreen = rgb[3 * i + 1];
            quads[i].rgbRed = rgb[3 * i];
        }
        ChunkRemaining -= 3 * n;
    }
    // ReadTransparency limits its table to this count, so a tRNS ahead of PLTE changes nothing.
    PaletteCount = static_cast<int32_t>(n);
    ChunkFlags |= PaletteSeen;
    ProgressStep(0);
}

// A 16-bit sample keeps its high byte: 0x8040 gives 0x808080. At depth 2, sample 2 gives 2 * 255 /
// 3 = 170, so 0xAAAAAA.
int32_t TKTZPNGReadStream::ReadGrayColor() {
    uint32_t v = ReadWordBE();
    ChunkRemaining -= 2;
    const int32_t depth = BitDepth;
    if (depth > 8) {
        v >>= 8;
    } else if (depth == 1 || depth == 2 || depth == 4) {
        // The grey palette's level of the sample, as the bitmap shows it; a sample beyond
        // the depth's range matches no pixel and keeps its raw value.
        const uint32_t top = (1u << depth) - 1;
        if (v <= top) v = v * 255 / top;
    }
    return static_cast<int32_t>(v * 0x010101u);
}

// Red ends in the low byte, as 0x00BBGGRR: at depth 8 the words 0x12, 0x34, 0x56 give 0x563412. At
// depth 16 only the high bytes count, so colours that differ in their low bytes alone become
// equal.
int32_t TKTZPNGReadStream::ReadTrueColor() {
    const bool high = BitDepth > 8;
    uint32_t rgb[3] = {};
    for (uint32_t& c : rgb) {
        const uint16_t w = ReadWordBE();
        c = high ? (w >> 8) : (w & 0xFFu);
    }
    ChunkRemaining -= 6;
    return static_cast<int32_t>(rgb[0] + (rgb[1] << 8) + (rgb[2] << 16));
}

void TKTZPNGReadStream::ReadTransparency() {
    switch (ColorType) {
        case ctGray: TransparentColor = ReadGrayColor(); break;
        case ctRgb: TransparentColor = ReadTrueColor(); break;
        case ctPalette: {
            const int64_t n = std::min<int64_t>(ChunkRemaining, PaletteCount);
            // An empty table (or one before PLTE) says nothing: consumed, nothing changes.
            if (n <= 0) return;
            ReadBuffer(PaletteAlphaTable, n);
            ChunkRemaining -= n;
            // A marker above 0xFFFFFF, so it cannot be mistaken for a colour from ReadGrayColor or
            // ReadTrueColor.
            TransparentColor = kPaletteAlphaPending;
            break;
        }
        default: return;
    }
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadBackground() {
    switch (ColorType) {
        case ctGray: BackgroundColor = ReadGrayColor(); break;
        case ctRgb: BackgroundColor = ReadTrueColor(); break;
        case ctPalette:
            // The flag tells a palette index from a colour: index 5 is stored as 0x01000005.
            BackgroundColor = ReadByte() | kPaletteIndexFlag;
            ChunkRemaining -= 1;
            break;
        default: return;
    }
    ProgressStep(0);
}

// The first byte goes lowest, the layout the encoder's SignificantBits uses: 5, 6, 5 gives
// 0x050605. Alpha, when present, takes the top byte.
void TKTZPNGReadStream::ReadSignificantBits() {
    uint32_t packed = ReadByte();
    packed |= uint32_t{ReadByte()} << 8;
    packed |= uint32_t{ReadByte()} << 16;
    ChunkRemaining -= 3;
    if (AlphaChannel) {
        packed |= uint32_t{ReadByte()} << 24;
        ChunkRemaining -= 1;
    }
    SignificantBits = static_cast<int32_t>(packed);
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadGamma() {
    // The file holds gamma times 100,000: 45455 becomes 0.45455.
    Gamma = ReadLongBE() / 100000.0;
    ChunkRemaining -= 4;
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadChromaticities() {
    for (uint32_t& v : *Chromaticities) v = ReadLongBE();
    ChunkRemaining -= kChrmLength;
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadGIFControl() {
    ReadBuffer(GIFControl->data(), kGifgLength);
    ChunkRemaining -= kGifgLength;
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadPhysicalSize() {
    PhysX = static_cast<int32_t>(ReadLongBE());
    PhysY = static_cast<int32_t>(ReadLongBE());
    PhysUnit = ReadByte();
    ChunkRemaining -= kPhysLength;
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadText() {
    const int64_t n = ChunkRemaining;
    if (n <= 0) return;
    // Cleared early because every path below either reads the whole chunk or ends the reading.
    ChunkRemaining = 0;
    // Tested before the allocation, so a false length cannot ask for gigabytes.
    if (n > Left()) {
        // The chunk claims more than the stream holds: the read would fail the same way.
        EndOfData = true;
        return;
    }
    const TCodecBlock<uint8_t> block = NewCodecBlock<uint8_t>(static_cast<size_t>(n));
    ReadBuffer(block.get(), n);
    if (EndOfData || Stopped) return;
    const uint8_t* begin = block.get();
    const uint8_t* end = begin + n;
    // Without a zero byte the whole chunk counts as the keyword and there is no text.
    const uint8_t* zero = std::find(begin, end, uint8_t{0});
    const std::string keyword(begin, zero);
    if (keyword != kCommentKeyword) return;
    if (zero != end) {
        const std::string text(zero + 1, end);
        if (!text.empty()) {
            // Every text ends with a line break and a later one adds another in front, so "a" and
            // "b" give "a", an empty line, then "b".
            if (!Comment.empty()) Comment += kLineBreak;
            Comment += text;
            Comment += kLineBreak;
        }
    }
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadTime() {
    ImageTime->Year = ReadWordBE();
    ImageTime->Month = ReadByte();
    ImageTime->Day = ReadByte();
    ImageTime->Hour = ReadByte();
    ImageTime->Minute = ReadByte();
    ImageTime->Second = ReadByte();
    ChunkRemaining -= kTimeLength;
    ProgressStep(0);
}

void TKTZPNGReadStream::ReadPrivateChunk() {
    // Set before the magic is tested, so a first chunk with another magic still causes later ones
    // to be skipped.
    ChunkFlags |= PrivateSeen;
    const uint32_t magic = ReadLongBE();
    ChunkRemaining -= 4;
    if (ChunkRemaining > 0 && magic == kPrivateMagic) {
        // The encoder writes 1 here when it had both a hook text and a row handler. HookText is
        // the default, copied before OnHookTextNeeded is called.
        const uint8_t hooked = ReadByte();
        ChunkRemaining -= 1;
        if (hooked != 0) {
            ActiveHookText = HookText;
            if (OnHookTextNeeded) OnHookTextNeeded(this, ActiveHookText);
        }
        ReadByte();
        ChunkRemaining -= 1;
    }
    ProgressStep(0);
}
