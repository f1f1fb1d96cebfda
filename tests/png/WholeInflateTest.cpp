// The decoder's whole-stream inflation beside its streaming loop: a file in memory is inflated
// in one piece, and every file that way refuses goes through the loop again from the start,
// so both give the same pixels, errors, progress, row hooks and stream position, intact or
// damaged, at every SIMD level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "PngLevelSupport.h"
#include "ReadTestSupport.h"
#include "png/KTZPNG.h"
#include "png/KTZPNGStream.h"
#include "png/KTZZLIB.h"

namespace {

using readtest::Bytes;
using readtest::Compress;
using readtest::PngBuilder;
using readtest::StreamOf;

const Bytes kHooked = {'K', 'T', 'Z', '3', 1, 0, 0, 0};  // tpNG: the rows go through the hook

// Switches the whole-stream way on or off for one scope.
class WholeInflate {
public:
    explicit WholeInflate(bool On) : before_(WholeInflateOn()) { SetWholeInflate(On); }
    ~WholeInflate() { SetWholeInflate(before_); }
    WholeInflate(const WholeInflate&) = delete;
    WholeInflate& operator=(const WholeInflate&) = delete;

private:
    bool before_;
};

using decodeoutcome::Outcome;

// Where a file is read from: a memory stream, read in place, or a source read through the
// decoder's buffer, as a file is.
enum class Source { Memory, Buffered };
const Source kSources[] = {Source::Memory, Source::Buffered};
const char* NameOf(Source S) { return S == Source::Memory ? "memory stream" : "buffered source"; }

// Loads File, the whole-stream way on or off. The hook changes every row it sees, so that a
// row unfiltered against the changed row instead of the stored one shows; Used tells whether
// the whole-stream way decoded the image, Refused whether it gave the image back to the loop.
Outcome Load(const Bytes& File, bool Whole, bool* Used = nullptr, bool* Refused = nullptr,
             Source From = Source::Memory) {
    const WholeInflate mode(Whole);
    const TWholeInflateCounts before = WholeInflateCounts();
    Outcome out;
    TKTZPNG png;
    png.HookText = "key";
    png.OnReadRow = [&](TObject*, uint8_t* Row, int32_t Count, int32_t Index, const std::string&) {
        out.Hooked.emplace_back(Index, Bytes(Row, Row + Count));
        if (Count > 0) Row[0] ^= 0x5A;
    };
    decodeoutcome::RecordProgress(png, out);
    TMemoryStream memory = StreamOf(File);
    readtest::ByteSource buffered(File);
    TStream& stream = From == Source::Memory ? static_cast<TStream&>(memory) : buffered;
    decodeoutcome::LoadInto(png, stream, out);
    const TWholeInflateCounts after = WholeInflateCounts();
    if (Used) *Used = after.Inflated > before.Inflated;
    if (Refused) *Refused = after.Refused > before.Refused;
    return out;
}

// Rows of Height lines of RowBytes bytes, every filter type in turn, of a pattern noisy enough
// to keep the compressed stream long when Noisy.
Bytes FilteredRows(uint32_t Height, size_t RowBytes, bool Noisy) {
    Bytes raw;
    uint32_t state = 12345;
    for (uint32_t y = 0; y < Height; ++y) {
        raw.push_back(static_cast<uint8_t>(y % 5));
        for (size_t i = 0; i < RowBytes; ++i) {
            state = state * 1103515245u + 12345u;
            raw.push_back(Noisy ? static_cast<uint8_t>(state >> 24)
                                : static_cast<uint8_t>((i * 7 + y * 3) / 5));
        }
    }
    return raw;
}

// Compressed data split into IDAT chunks of Piece bytes.
PngBuilder& Idats(PngBuilder& B, const Bytes& Data, size_t Piece) {
    for (size_t at = 0; at < Data.size(); at += Piece)
        B.Idat(Bytes(Data.begin() + static_cast<std::ptrdiff_t>(at),
                     Data.begin() + static_cast<std::ptrdiff_t>(std::min(Data.size(), at + Piece))));
    return B;
}

// An image's header chunks, before its data: IHDR, tpNG, and for a palette image PLTE and a
// tRNS with a single transparent entry (which only an image read to its end shows).
struct Image {
    const char* Name;
    uint32_t Width, Height;
    uint8_t Depth, ColorType, Interlace;
    size_t RowBytes;  // of a plain row; Adam7 rows are made from the stored size
    bool Noisy;
    size_t Piece;  // IDAT data size
};

PngBuilder Head(const Image& I) {
    PngBuilder b;
    b.Ihdr(I.Width, I.Height, I.Depth, I.ColorType, 0, 0, I.Interlace).Chunk("tpNG", kHooked);
    if (I.ColorType == 3) {
        Bytes palette;
        for (int i = 0; i < 256; ++i)
            palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
        b.Chunk("PLTE", palette).Chunk("tRNS", {255, 255, 0, 255});
    }
    return b;
}

// The stored bytes of an image's rows, every pass of Adam7 included.
Bytes StoredRows(const Image& I) {
    const int64_t bpp = I.Depth * (I.ColorType == 2 ? 3 : I.ColorType == 6 ? 4 : I.ColorType == 4 ? 2 : 1);
    if (!I.Interlace) return FilteredRows(I.Height, I.RowBytes, I.Noisy);
    Bytes all;
    for (const pngformat::TPass& p : pngformat::kAdam7) {
        const int64_t w = pngformat::PassCount(I.Width, p.Column, p.ColumnStep);
        const int64_t h = pngformat::PassCount(I.Height, p.Row, p.RowStep);
        if (w == 0) continue;
        const Bytes rows =
            FilteredRows(static_cast<uint32_t>(h), static_cast<size_t>((w * bpp + 7) / 8), I.Noisy);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

Bytes FileOf(const Image& I, const Bytes& Compressed, const Bytes& After = {}) {
    PngBuilder b = Head(I);
    Idats(b, Compressed, I.Piece);
    b.Raw(After);
    b.Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'e', 'n', 'd'});
    return b.Iend().Get();
}

Bytes Cut(const Bytes& File, size_t Size) {
    return Bytes(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Size));
}

const Image kImages[] = {
    {"RGBA, short stream in small chunks", 61, 40, 8, 6, 0, 61 * 4, false, 700},
    {"grey, 200 KB of noise in 8 KB chunks", 500, 400, 8, 0, 0, 500, true, 8192},
    {"RGB Adam7, noise in one chunk", 97, 83, 8, 2, 1, 0, true, 1 << 20},
    {"palette with a transparent entry", 300, 130, 8, 3, 0, 300, true, 20000},
};

class WholeInflateAtEveryLevel : public pngleveltest::AtEveryLevel {};

// An intact file is inflated whole, and gives what the loop gives.
TEST_P(WholeInflateAtEveryLevel, AnIntactFileIsInflatedWholeWithTheLoopsResult) {
    for (const Source from : kSources)
        for (const Image& image : kImages) {
            SCOPED_TRACE(std::string(image.Name) + ", " + NameOf(from));
            const Bytes file = FileOf(image, Compress(StoredRows(image)));
            bool used = false;
            const Outcome whole = Load(file, true, &used, nullptr, from);
            EXPECT_TRUE(used);
            bool usedWhenOff = true;
            const Outcome loop = Load(file, false, &usedWhenOff, nullptr, from);
            EXPECT_FALSE(usedWhenOff);
            ASSERT_EQ(loop.Error, "");
            ASSERT_EQ(static_cast<uint32_t>(loop.Height), image.Height);
            EXPECT_FALSE(loop.Hooked.empty());
            EXPECT_EQ(loop.Transparent, image.ColorType == 3);
            EXPECT_TRUE(whole == loop);
            EXPECT_EQ(whole.Rows, loop.Rows);
            EXPECT_EQ(whole.Progress, loop.Progress);
            EXPECT_EQ(whole.Position, loop.Position);
        }
}

// Damaged image data: whatever the whole-stream way makes of it, the result is the loop's.
// Which way decoded it is stated where it is certain.
TEST_P(WholeInflateAtEveryLevel, DamagedFilesGiveTheLoopsResult) {
    enum class Way { Whole, Loop, Either };
    for (const Image& image : kImages) {
        SCOPED_TRACE(image.Name);
        const Bytes rows = StoredRows(image);
        const Bytes good = Compress(rows);
        const Bytes file = FileOf(image, good);
        const size_t dataStart = Head(image).Get().size() + 8;  // the first IDAT's data
        const size_t streamEnd = file.size() - 12 - 23 - 4;     // before the last CRC, the tEXt, IEND
        auto changed = [&](size_t At, uint8_t Xor) {
            Bytes b = good;
            b[At] ^= Xor;
            return FileOf(image, b);
        };
        Bytes padded = good;
        padded.insert(padded.end(), {0x12, 0x34, 0x56, 0x78, 0x9A});
        Bytes tailGarbage = good;
        tailGarbage.resize(good.size() - 6);
        tailGarbage.insert(tailGarbage.end(), 10, 0xFF);
        const Bytes shortRows(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(image.RowBytes / 2 + 1));
        Bytes longRows = rows;
        longRows.insert(longRows.end(), rows.begin(),
                        rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 3));
        Bytes badFilter = rows;  // in the middle row, or the first of an interlaced image
        badFilter[image.Interlace ? 0 : rows.size() / 2 / (image.RowBytes + 1) * (image.RowBytes + 1)] = 7;
        Bytes laterIdat = PngBuilder().Idat({1, 2, 3, 4, 5, 6, 7, 8}).Get();  // behind the stream
        laterIdat.erase(laterIdat.begin(), laterIdat.begin() + 8);
        Bytes cutLaterIdat = laterIdat;  // one that claims more than the file holds
        cutLaterIdat[3] = 200;

        struct Case {
            std::string Name;
            Bytes File;
            Way Expect;
        };
        const Case cases[] = {
            {"cut a tenth into the data", Cut(file, dataStart + (streamEnd - dataStart) / 10), Way::Loop},
            {"cut in the middle of the data", Cut(file, dataStart + (streamEnd - dataStart) / 2), Way::Loop},
            {"cut one byte before the stream's end", Cut(file, streamEnd - 1), Way::Loop},
            {"cut inside the checksum", Cut(file, streamEnd - 3), Way::Loop},
            {"cut after the stream, in the CRC", Cut(file, streamEnd + 2), Way::Whole},
            {"cut in the tEXt behind the data", Cut(file, file.size() - 20), Way::Either},
            {"wrong Adler-32", changed(good.size() - 1, 0x01), Way::Loop},
            {"zlib header check bits wrong", changed(1, 0x01), Way::Loop},
            {"zlib header: a preset dictionary", changed(1, 0x20), Way::Loop},
            {"zlib header: method 7", changed(0, 0x0F), Way::Loop},
            {"a byte changed mid-stream", changed(good.size() / 2, 0x40), Way::Loop},
            {"extra bytes behind the stream", FileOf(image, padded), Way::Whole},
            {"garbage where the stream should end", FileOf(image, tailGarbage), Way::Loop},
            {"a further IDAT behind the stream", FileOf(image, good, laterIdat), Way::Whole},
            {"a further IDAT, cut, behind the stream", FileOf(image, good, cutLaterIdat), Way::Whole},
            {"too little data for the rows", FileOf(image, Compress(shortRows)), Way::Loop},
            {"more data than the rows", FileOf(image, Compress(longRows)), Way::Loop},
            {"a filter type of 7", FileOf(image, Compress(badFilter)), Way::Loop},
            {"stored blocks", FileOf(image, Compress(rows, 0)), Way::Whole},
        };
        for (const Source from : kSources)
            for (const Case& c : cases) {
                SCOPED_TRACE(c.Name + ", " + NameOf(from));
                bool used = false;
                const Outcome whole = Load(c.File, true, &used, nullptr, from);
                const Outcome loop = Load(c.File, false, nullptr, nullptr, from);
                EXPECT_EQ(whole.Error, loop.Error);
                EXPECT_EQ(whole.Rows, loop.Rows);
                EXPECT_EQ(whole.AlphaRows, loop.AlphaRows);
                EXPECT_EQ(whole.Progress, loop.Progress);
                EXPECT_EQ(whole.Hooked, loop.Hooked);
                EXPECT_EQ(whole.Position, loop.Position);
                EXPECT_EQ(whole.Transparent, loop.Transparent);
                if (c.Expect == Way::Whole) {
                    EXPECT_TRUE(used);
                } else if (c.Expect == Way::Loop) {
                    EXPECT_FALSE(used);
                }
            }
    }
}

PNG_AT_EVERY_LEVEL(WholeInflateAtEveryLevel);

// Decoders inflate whole streams unless switched off, as the test programs' loop-only run does
// (SOLVINA_TEST_INFLATE=loop), and an intact file in memory is then inflated whole.
TEST(WholeInflate, OnByDefaultAndOffInTheLoopOnlyRun) {
    const char* way = std::getenv("SOLVINA_TEST_INFLATE");
    const bool loopOnly = way && std::string(way) == "loop";
    EXPECT_EQ(WholeInflateOn(), !loopOnly);
    const Image image = kImages[3];
    const Bytes file = FileOf(image, Compress(StoredRows(image)));
    const TWholeInflateCounts before = WholeInflateCounts();
    TKTZPNG png;
    TMemoryStream stream = StreamOf(file);
    png.LoadFromStream(stream);
    EXPECT_EQ(WholeInflateCounts().Inflated - before.Inflated, loopOnly ? 0 : 1);
}

// A cut file is tried whole, refused, and decoded by the loop from the start.
TEST(WholeInflate, ACutFileIsRefusedAndDecodedByTheLoop) {
    const Image image = kImages[3];  // 39 KB of image data in two chunks: cut in the second
    const Bytes file = FileOf(image, Compress(StoredRows(image)));
    const Bytes cut = Cut(file, file.size() - 5000);
    for (const Source from : kSources) {
        SCOPED_TRACE(NameOf(from));
        bool used = true, refused = false;
        const Outcome got = Load(cut, true, &used, &refused, from);
        EXPECT_FALSE(used);
        EXPECT_TRUE(refused);
        EXPECT_EQ(got.Error, kMsgReadError);
        EXPECT_FALSE(got.Hooked.empty());
        EXPECT_TRUE(got == Load(cut, false, nullptr, nullptr, from));
    }
}

// A stream whose last bytes fall into a 32 KiB input block of their own, so that the loop may
// complete the rows a block earlier than the stream's end tells: it is left to the loop.
TEST(WholeInflate, AStreamEndingJustIntoAnInputBlockIsLeftToTheLoop) {
    // One stored block: 2 bytes of zlib header, 5 of block header, the rows, 4 of checksum,
    // 32,770 in all: the last rows end in the first block, the checksum's last 2 bytes in the
    // second. 17 grey rows of 1926 samples are 32,759 bytes.
    constexpr uint32_t kWidth = 1926, kHeight = 17;
    Bytes rows = FilteredRows(kHeight, kWidth, true);
    for (size_t at = 0; at < rows.size(); at += kWidth + 1) rows[at] = 0;
    ASSERT_EQ(rows.size(), 32759u);
    Bytes stream = {0x78,
                    0x01,
                    0x01,
                    static_cast<uint8_t>(rows.size()),
                    static_cast<uint8_t>(rows.size() >> 8),
                    static_cast<uint8_t>(~rows.size()),
                    static_cast<uint8_t>(~rows.size() >> 8)};
    stream.insert(stream.end(), rows.begin(), rows.end());
    readtest::PutLong(stream, static_cast<uint32_t>(adler32(1, rows.data(), static_cast<uInt>(rows.size()))));
    ASSERT_EQ(stream.size(), 32770u);
    const Bytes file = PngBuilder().Ihdr(kWidth, kHeight, 8, 0).Idat(stream).Iend().Get();
    for (const Source from : kSources) {
        SCOPED_TRACE(NameOf(from));
        bool used = true, refused = false;
        const Outcome got = Load(file, true, &used, &refused, from);
        EXPECT_EQ(got.Error, "");
        EXPECT_EQ(got.Height, static_cast<int32_t>(kHeight));
        EXPECT_FALSE(used);
        EXPECT_TRUE(refused);
        EXPECT_TRUE(got == Load(file, false, nullptr, nullptr, from));
    }
    // A row fewer, and the whole stream lies in the first block: inflated whole.
    rows.resize(rows.size() - (kWidth + 1));
    bool used = false;
    const Bytes shorter = PngBuilder().Ihdr(kWidth, kHeight - 1, 8, 0).Idat(Compress(rows, 0)).Iend().Get();
    EXPECT_TRUE(Load(shorter, true, &used) == Load(shorter, false));
    EXPECT_TRUE(used);
}

// Rows of more samples than the bound stream as before.
TEST(WholeInflate, OnlyWithinTheBounds) {
    // Grey rows of 8192 samples: at 8192 rows the samples are exactly the upper bound, one more
    // row passes it. Grey rows of 63 samples and their filter-type bytes: 64 rows are the
    // largest image left to the loop below the lower bound, one more row is inflated whole.
    constexpr uint32_t kBig = 8192, kSmall = 63;
    constexpr auto kBigRows = static_cast<uint32_t>(kWholeInflateLimit / kBig);
    constexpr auto kSmallRows = static_cast<uint32_t>(kWholeInflateMinimum / (kSmall + 1));
    const struct {
        const char* Name;
        uint32_t Width, Height;
        bool Whole;
    } cases[] = {
        {"samples of the upper bound", kBig, kBigRows, true},
        {"one row more than the upper bound", kBig, kBigRows + 1, false},
        {"the stored bytes of the lower bound", kSmall, kSmallRows, false},
        {"one row more than the lower bound", kSmall, kSmallRows + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes zeros(size_t{c.Height} * (c.Width + 1), 0);
        const Bytes file = PngBuilder().Ihdr(c.Width, c.Height, 8, 0).Idat(Compress(zeros)).Iend().Get();
        bool used = !c.Whole, refused = true;
        const Outcome got = Load(file, true, &used, &refused);
        EXPECT_EQ(got.Error, "");
        EXPECT_EQ(got.Height, static_cast<int32_t>(c.Height));
        EXPECT_EQ(used, c.Whole);
        EXPECT_FALSE(refused);
    }
}

}  // namespace
