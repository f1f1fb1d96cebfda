// BitmapFile: TBitmap's own file format, uncompressed BMP of the stored pixel formats.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/Graphics.h"
#include "platform/PixelRows.h"

namespace {

// Writes a bitmap as a BMP file and reads one back. Saving computes the sizes, then writes the
// headers, the colour table and the rows from the bottom up. Loading checks the headers, picks the
// matching stored format, reads the table and fills a separate bitmap, whose storage is taken over
// only when the last row has been read. Offsets count from the stream position where loading
// began, so a picture may lie inside a longer stream.
constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBitFieldsSize = 12;  // three masks after a 40-byte header
constexpr uint32_t kRgbQuadSize = 4;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kMaxColourTable = 256;
constexpr int32_t kPelsPerMeter = 3780;  // 96 dpi
constexpr char kMsgInvalidBitmap[] = "Bitmap image is not valid";

// The defaulted comparison covers all three channels, so masks that differ in one channel match no
// stored format.
struct Masks {
    uint32_t red, green, blue;
    bool operator==(const Masks&) const = default;
};
constexpr Masks kMasks565{0xF800, 0x07E0, 0x001F};
constexpr Masks kMasks555{0x7C00, 0x03E0, 0x001F};
constexpr Masks kMasks888{0x00FF0000, 0x0000FF00, 0x000000FF};

// Writes the low byte first whatever the machine's byte order, and needs no alignment: 0x4D42
// becomes 0x42, 0x4D, the letters B and M.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
// Assembled from single bytes in the same low-first order, so the bytes 36 00 00 00 give 54.
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

}  // namespace

void TBitmap::SaveToStream(TStream& Stream) {
    const int32_t bits = StoredBitsPerPixel(format_);
    const bool paletted = IsPaletteFormat(format_);
    // The palette's own entries (at most the format's); a full table of black without one.
    uint32_t tableEntries = 0;
    if (paletted)
        tableEntries = palette_ ? static_cast<uint32_t>(std::min<size_t>(palette_->size(), size_t{1} << bits))
                                : (1u << bits);
    // Only the 5-6-5 layout needs masks in the file. Uncompressed 16-bit data without masks is
    // read as 5-5-5, which is how pf15bit is written.
    const uint32_t masksSize = format_ == pf16bit ? kBitFieldsSize : 0;
    // A 24-bit file starts its pixels at 14 + 40 = 54, a pf16bit one at 66 and an 8-bit one with
    // 256 entries at 54 + 1024 = 1078.
    const uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + masksSize + tableEntries * kRgbQuadSize;
    const int64_t imageBytes = storage_ ? stride_ * height_ : 0;
    int64_t fileSize = 0;
    // The header holds the file size in 32 bits, so a larger picture is refused before anything is
    // written.
    if (!CheckedAdd(offBits, imageBytes, fileSize) || fileSize > UINT32_MAX)
        throw EInvalidGraphic(kMsgInvalidBitmap);

    std::array<uint8_t, kFileHeaderSize + kInfoHeaderSize + kBitFieldsSize> header{};
    uint8_t* file = header.data();
    Put16(file, kBmpSignature);
    Put32(file + 2, static_cast<uint32_t>(fileSize));
    Put32(file + 10, offBits);
    uint8_t* info = file + kFileHeaderSize;
    Put32(info, kInfoHeaderSize);
    Put32(info + 4, static_cast<uint32_t>(width_));
    // The positive height tells readers that the bottom row comes first, which the last loop of
    // this method must match.
    Put32(info + 8, static_cast<uint32_t>(height_));
    Put16(info + 12, 1);  // planes
    Put16(info + 14, static_cast<uint32_t>(bits));
    Put32(info + 16, format_ == pf16bit ? kBiBitFields : kBiRgb);
    Put32(info + 20, static_cast<uint32_t>(imageBytes));
    Put32(info + 24, static_cast<uint32_t>(kPelsPerMeter));
    Put32(info + 28, static_cast<uint32_t>(kPelsPerMeter));
    // The number of entries really written. A reader needs it to accept a table shorter than the
    // format's maximum.
    Put32(info + 32, tableEntries);
    if (masksSize) {
        Put32(info + kInfoHeaderSize, kMasks565.red);
        Put32(info + kInfoHeaderSize + 4, kMasks565.green);
        Put32(info + kInfoHeaderSize + 8, kMasks565.blue);
    }
    // The array always has room for the masks, but they are written only when masksSize counts
    // them; otherwise offBits would point to the wrong place.
    Stream.WriteBuffer(header.data(), kFileHeaderSize + kInfoHeaderSize + masksSize);

    if (tableEntries) {
        std::vector<uint8_t> table(tableEntries * kRgbQuadSize, 0);
        const size_t given = palette_ ? std::min<size_t>(palette_->size(), tableEntries) : 0;
        for (size_t i = 0; i < given; ++i) {
            // The file stores blue, green, red and a zero byte. Entries past the palette's own
            // stay black from the zeroed table.
            table[i * 4] = (*palette_)[i].peBlue;
            table[i * 4 + 1] = (*palette_)[i].peGreen;
            table[i * 4 + 2] = (*palette_)[i].peRed;
        }
        Stream.WriteBuffer(table.data(), static_cast<int64_t>(table.size()));
    }
    if (!storage_) return;
    // Going through ScanLine paints rows not yet reached, so their colour and not raw zeros gets
    // into the file. Whole strides are written, padding included.
    for (int32_t y = height_ - 1; y >= 0; --y) Stream.WriteBuffer(ScanLine(y), stride_);
}

namespace {

// What the two headers of a file say, read and checked up to the colour table.
struct BmpHeader {
    uint32_t offBits = 0;
    uint32_t infoSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool topDown = false;
    uint32_t bitCount = 0;
    uint32_t coloursUsed = 0;
    TPixelFormat format = pfCustom;
};

// The stored pixel format a header's bit count, compression and masks describe; pfCustom for
// one this format does not store.
TPixelFormat FormatOf(uint32_t bitCount, uint32_t compression, const Masks& masks) {
    // The compression is not looked at for 1, 4 and 8 bits; ReadBmpHeader refuses masks with those
    // bit counts after this call.
    switch (bitCount) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 16:
            if (compression == kBiRgb || masks == kMasks555) return pf15bit;
            if (masks == kMasks565) return pf16bit;
            return pfCustom;
        case 24: return compression == kBiRgb ? pf24bit : pfCustom;
        case 32: return (compression == kBiRgb || masks == kMasks888) ? pf32bit : pfCustom;
        default: return pfCustom;
    }
}

// Leaves the stream just after the 40-byte header, or after the masks if there are any. Larger
// headers are not read to their end, so callers must position the stream themselves.
BmpHeader ReadBmpHeader(TStream& Stream) {
    BmpHeader h;
    uint8_t file[kFileHeaderSize];
    Stream.ReadBuffer(file, kFileHeaderSize);
    if (Get16(file) != kBmpSignature) throw EInvalidGraphic(kMsgInvalidBitmap);
    h.offBits = Get32(file + 10);

    uint8_t info[kInfoHeaderSize + kBitFieldsSize] = {};
    // The header's size comes first and is checked alone, before the fixed 40 bytes that the
    // fields below rely on are read.
    Stream.ReadBuffer(info, 4);
    h.infoSize = Get32(info);
    if (h.infoSize < kInfoHeaderSize || h.infoSize > 1024) throw EInvalidGraphic(kMsgInvalidBitmap);
    Stream.ReadBuffer(info + 4, kInfoHeaderSize - 4);
    h.width = static_cast<int32_t>(Get32(info + 4));
    const auto rawHeight = static_cast<int32_t>(Get32(info + 8));
    const uint32_t planes = Get16(info + 12);
    h.bitCount = Get16(info + 14);
    const uint32_t compression = Get32(info + 16);
    h.coloursUsed = Get32(info + 32);
    // INT32_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
    if (planes != 1 || h.width < 0 || rawHeight == INT32_MIN) throw EInvalidGraphic(kMsgInvalidBitmap);
    // A negative height marks rows stored from the top: -480 becomes 480 rows with topDown set.
    h.topDown = rawHeight < 0;
    h.height = h.topDown ? -rawHeight : rawHeight;

    // The masks follow a 40-byte header and sit at the same offset inside larger ones.
    Masks masks{};
    if (compression == kBiBitFields) {
        Stream.ReadBuffer(info + kInfoHeaderSize, kBitFieldsSize);
        masks = {Get32(info + kInfoHeaderSize), Get32(info + kInfoHeaderSize + 4),
                 Get32(info + kInfoHeaderSize + 8)};
    } else if (compression != kBiRgb) {
        throw EInvalidGraphic(kMsgInvalidBitmap);
    }
    h.format = FormatOf(h.bitCount, compression, masks);
    if (h.format == pfCustom || (compression == kBiBitFields && h.bitCount < 16))
        throw EInvalidGraphic(kMsgInvalidBitmap);
    return h;
}

// The colour table of a paletted file, which starts right after its info header.
HPALETTE ReadColourTable(TStream& Stream, int64_t Start, const BmpHeader& h) {
    // Called only for palette formats, so bitCount is 1, 4 or 8 and the shift gives 2, 16 or 256.
    // A count of 0 in the file means the full table.
    const uint32_t most = 1u << h.bitCount;
    const uint32_t entries = h.coloursUsed == 0 ? most : h.coloursUsed;
    if (entries > most || entries > kMaxColourTable) throw EInvalidGraphic(kMsgInvalidBitmap);
    Stream.SetPosition(Start + kFileHeaderSize + h.infoSize);
    std::vector<uint8_t> table(entries * kRgbQuadSize);
    Stream.ReadBuffer(table.data(), static_cast<int64_t>(table.size()));
    LOGPALETTE log;
    log.palNumEntries = static_cast<uint16_t>(entries);
    for (uint32_t i = 0; i < entries; ++i)
        log.palPalEntry.push_back(PALETTEENTRY{table[i * 4 + 2], table[i * 4 + 1], table[i * 4], 0});
    return CreatePalette(log);
}

}  // namespace

void TBitmap::LoadFromStream(TStream& Stream) {
    const int64_t start = Stream.Position();
    const BmpHeader h = ReadBmpHeader(Stream);
    HPALETTE palette;
    if (IsPaletteFormat(h.format)) palette = ReadColourTable(Stream, start, h);

    // Build the new picture apart, so that a failure leaves this bitmap as it was.
    TBitmap loaded;
    // The order matters: the palette is cut to the format in force, and the storage is laid out
    // for that format. A 1-bit bitmap sized without a palette would get black and white instead of
    // the file's colours.
    loaded.SetPixelFormat(h.format);
    loaded.SetPalette(palette);
    loaded.SetSize(h.width, h.height);
    if (loaded.storage_) {
        // The header's own offset is used, since there may be a gap between the colour table and
        // the pixels.
        Stream.SetPosition(start + h.offBits);
        for (int32_t i = 0; i < h.height; ++i) {
            // For a bottom-up file of 3 rows, i = 0 fills row 2 and i = 2 fills row 0.
            const int32_t y = h.topDown ? i : h.height - 1 - i;
            // The read covers the whole stride, which meets ScanLineToFill's condition that the
            // row is fully overwritten, so painting it first would be wasted.
            Stream.ReadBuffer(loaded.ScanLineToFill(y), loaded.stride_);
        }
    }
    TakeStorage(loaded);
    format_ = loaded.format_;
    palette_ = loaded.palette_;
    PaletteModified = true;
    Changed();
}
