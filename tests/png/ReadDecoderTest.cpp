// The PNG decoder on hand-made files: every header error and every quiet end as a table,
// hostile lengths and sizes, small IDAT chunks joined for zlib, the chunk rules, palette
// transparency, the image-data layouts, the row hook and progress.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ReadTestSupport.h"
#include "png/KTZPNG.h"
#include "png/KTZZLIB.h"
#include "support/ExpectError.h"

using testsupport::ExpectError;

using namespace readtest;

// ---- the largest single allocation while a load runs -------------------------------------------
// Replacing the global allocator is the one way to see that a hostile length never becomes an
// allocation; outside a measurement it only forwards to malloc.

namespace {
// Both variables have constant initial values, so allocations made while other globals are still
// being constructed find them ready. They are atomic because the allocator can be entered from
// more than one thread.
std::atomic<bool> gMeasuring{false};
std::atomic<size_t> gLargest{0};

void* Allocate(size_t Size) {
    if (gMeasuring && Size > gLargest) gLargest = Size;
    // malloc may return null for a size of zero, but operator new must not, so a request for
    // nothing asks for one byte.
    if (void* p = std::malloc(Size ? Size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Every replaced new takes its memory from malloc through Allocate and every replaced delete hands
// it to free. The two sides must change together, the sized deletes included.
void* operator new(size_t Size) { return Allocate(Size); }
void* operator new[](size_t Size) { return Allocate(Size); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }
void operator delete[](void* P, size_t) noexcept { std::free(P); }
// The nothrow forms are replaced too, so that every new is paired with the free above.
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
    // Allocate reports failure by throwing, while this form promises null. The catch is needed
    // because an exception leaving a noexcept function ends the program.
    try {
        return Allocate(Size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t Size, const std::nothrow_t& Tag) noexcept { return operator new(Size, Tag); }
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own calloc cannot be forwarded to
// The bitmaps' storage and the codec's blocks come zeroed from calloc, watched the same way.
extern "C" void* __libc_calloc(size_t Count, size_t Size);
// Memory that comes from calloc never passes through operator new, so without this a large zeroed
// block would go unnoticed. The real work is handed to the C library's own entry point, since
// calling calloc here would recurse.
extern "C" void* calloc(size_t Count, size_t Size) noexcept {
    if (gMeasuring && Count * Size > gLargest) gLargest = Count * Size;
    return __libc_calloc(Count, Size);
}
#endif

namespace {

// zlib's inflate, counted: the calls a load takes show whether the data of many chunks
// reaches zlib as one input. The exported symbol of this program comes before the library's.
std::atomic<int> gInflateCalls{0};

}  // namespace

// Counts a call and passes it on unchanged. The signature has to match zlib's exactly, because
// callers reach this definition by symbol name alone.
extern "C" int inflate(z_streamp Stream, int Flush) {
    using Inflate = int (*)(z_streamp, int);
    // RTLD_NEXT searches the objects loaded after this one, so the lookup finds the library's
    // function and not this wrapper. The static keeps the result, so the lookup is made once.
    static const auto library = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    ++gInflateCalls;
    return library(Stream, Flush);
}

namespace {

// Measures for as long as it is in scope. The peak is shared by the whole program, so two of these
// must not overlap: the second would reset the first one's figure, and whichever ends first would
// stop the measuring for both.
class LargestAllocation {
public:
    LargestAllocation() {
        // The old peak is cleared before measuring starts, so that a value from an earlier test
        // cannot be taken for this one's.
        gLargest = 0;
        gMeasuring = true;
    }
    ~LargestAllocation() { gMeasuring = false; }
    size_t Bytes() const { return gLargest; }
};

// The limit belongs to TBitmap as a whole and not to one bitmap, so a test that lowers it must put
// it back. Doing so in the destructor also covers a failed ASSERT, which returns from the test
// early.
class StorageLimit {
public:
    explicit StorageLimit(int64_t Bytes) : saved_(TBitmap::StorageLimit()) {
        TBitmap::SetStorageLimit(Bytes);
    }
    ~StorageLimit() { TBitmap::SetStorageLimit(saved_); }

private:
    int64_t saved_;
};

// Builds the 13 data bytes of an IHDR: two longs of 4 bytes and five single bytes. Nothing is
// checked, so a test can give sizes and methods that a decoder should refuse.
Bytes Ihdr(uint32_t W, uint32_t H, uint8_t Depth, uint8_t ColorType, uint8_t Compression = 0,
           uint8_t Filter = 0, uint8_t Interlace = 0) {
    Bytes d;
    PutLong(d, W);
    PutLong(d, H);
    d.insert(d.end(), {Depth, ColorType, Compression, Filter, Interlace});
    return d;
}

// A 4 x 3 truecolour image of known rows, and its compressed data.
const Bytes kRgbRows = PlainRows(3, 12);
// Each of the three rows is a filter byte and 12 sample bytes, 39 in all, so row y starts at y *
// 13. This must stay below kRgbRows, because globals of one source file are initialised in the
// order they are written.
const Bytes kRgbData = Compress(kRgbRows);

// The chunks in Before let a test place extra ones into an otherwise valid file, such as the tpNG
// chunk of the row hook test.
Bytes RgbFile(const std::vector<std::pair<std::string, Bytes>>& Before = {}) {
    return SimplePng(4, 3, 8, 2, kRgbRows, Before);
}

// The position is noted separately because the stream is gone by the time a test looks at the
// result.
struct Loaded {
    std::unique_ptr<TKTZPNG> Png = std::make_unique<TKTZPNG>();
    int64_t Position = 0;
};

// Loads File; the bitmap starts as a 3 x 3 image so that a load that leaves it alone shows.
Loaded Load(const Bytes& File, const std::function<void(TKTZPNG&)>& Setup = {}) {
    Loaded l;
    l.Png->Bitmap().SetPixelFormat(pf24bit);
    l.Png->Bitmap().SetSize(3, 3);
    // Setup runs before the load, since options such as RestoreHighColor and the hook handlers
    // have to be in place when the first chunk is read.
    if (Setup) Setup(*l.Png);
    TMemoryStream s = StreamOf(File);
    l.Png->LoadFromStream(s);
    l.Position = s.Position();
    return l;
}

// Turns the outcome of a load into text, so one table can compare them all. Running out of
// resources gets a prefix that tells it from a codec message. Any other exception type passes
// through and fails the test.
std::string LoadError(const Bytes& File) {
    try {
        Load(File);
    } catch (const EKTZPNG& e) {
        return e.Message();
    } catch (const EOutOfResources& e) {
        return "EOutOfResources: " + e.Message();
    }
    return "(no error)";
}

// ---- header and data errors ------------------------------------------------------------------

TEST(ReadDecoder, EveryErrorRaisesItsMessage) {
    Bytes badSignature = RgbFile();
    // The eighth signature byte is 0x0A in a valid file, so this differs from one in the last byte
    // only and shows that all eight are compared.
    badSignature[7] = 0x0B;
    Bytes badFilterByte = kRgbRows;
    badFilterByte[13] = 5;  // the second row's filter type
    Bytes corrupt = kRgbData;
    // The first two bytes are the zlib header. Flipping the third damages the start of the deflate
    // data and leaves a header that zlib accepts.
    corrupt[2] ^= 0xFF;
    const Bytes half(kRgbData.begin(), kRgbData.begin() + static_cast<long>(kRgbData.size() / 2));
    const Bytes rest(kRgbData.begin() + static_cast<long>(kRgbData.size() / 2), kRgbData.end());
    // zlib header with the preset-dictionary flag, then a dictionary id and some bytes.
    const Bytes presetDictionary = {0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x63, 0x60, 0x00, 0x00};
    // A stored stream of 10 bytes where 39 are needed.
    const Bytes earlyEnd = Compress(Bytes(10, 0));

    struct Case {
        const char* Name;
        Bytes File;
        const char* Message;
    };
    // The rows also fix which check answers first. Grey with alpha at depth 4 gets the message for
    // alpha, but at depth 3 it gets the general grey one. The colour type and method cases need no
    // image data to fail, while the depth cases carry some, because the depth is judged only at
    // the first IDAT.
    const Case cases[] = {
        {"signature ending 0B", badSignature, kMsgNotPng},
        {"five bytes", Bytes(kSignature.begin(), kSignature.begin() + 5), kMsgNotPng},
        {"empty file", {}, kMsgNotPng},
        {"second IHDR", PngBuilder().Ihdr(4, 3, 8, 2).Ihdr(4, 3, 8, 2).Get(), kMsgTwoIhdr},
        {"colour type 1", PngBuilder().Ihdr(4, 3, 8, 1).Get(), kMsgColorType},
        {"colour type 5", PngBuilder().Ihdr(4, 3, 8, 5).Get(), kMsgColorType},
        {"colour type 7", PngBuilder().Ihdr(4, 3, 8, 7).Get(), kMsgColorType},
        {"colour type 9 (low bits 1)", PngBuilder().Ihdr(4, 3, 8, 9).Get(), kMsgColorType},
        // The whole byte counts: these are not truecolour, palette and truecolour with alpha.
        {"colour type 10 (low bits 2)", SimplePng(4, 3, 8, 10, PlainRows(3, 12)), kMsgColorType},
        {"colour type 131 (low bits 3)", SimplePng(4, 3, 8, 131, PlainRows(3, 4)), kMsgColorType},
        {"colour type 14 (low bits 6)", SimplePng(4, 3, 8, 14, PlainRows(3, 16)), kMsgColorType},
        {"compression method 2", PngBuilder().Ihdr(4, 3, 8, 2, 2).Get(), kMsgCompression},
        {"filter method 2", PngBuilder().Ihdr(4, 3, 8, 2, 0, 2).Get(), kMsgFilterMethod},
        {"interlace method 2", PngBuilder().Ihdr(4, 3, 8, 2, 0, 0, 2).Get(), kMsgInterlace},
        {"grey at depth 3", SimplePng(4, 3, 3, 0, PlainRows(3, 2)), kMsgGrayBitDepth},
        {"grey at depth 32", SimplePng(4, 3, 32, 0, PlainRows(3, 2)), kMsgGrayBitDepth},
        {"grey with alpha at depth 4", SimplePng(4, 3, 4, 4, PlainRows(3, 4)), kMsgGrayAlpha},
        {"grey with alpha at depth 3", SimplePng(4, 3, 3, 4, PlainRows(3, 4)), kMsgGrayBitDepth},
        {"truecolour at depth 4", SimplePng(4, 3, 4, 2, PlainRows(3, 6)), kMsgBitDepth},
        {"truecolour with alpha at depth 1", SimplePng(4, 3, 1, 6, PlainRows(3, 2)), kMsgBitDepth},
        {"palette at depth 16", SimplePng(4, 3, 16, 3, PlainRows(3, 8)), kMsgBitDepth},
        {"filter type byte 5", SimplePng(4, 3, 8, 2, badFilterByte), kMsgReadError},
        {"corrupt compressed data", PngBuilder().Ihdr(4, 3, 8, 2).Idat(corrupt).Iend().Get(), kMsgReadError},
        {"compressed data ends early", PngBuilder().Ihdr(4, 3, 8, 2).Idat(earlyEnd).Iend().Get(),
         kMsgReadError},
        {"file ends inside the image data", PngBuilder().Ihdr(4, 3, 8, 2).Idat(half).Get(), kMsgReadError},
        {"other chunk between IDATs",
         PngBuilder().Ihdr(4, 3, 8, 2).Idat(half).Chunk("tEXt", {'a'}).Idat(rest).Iend().Get(),
         kMsgReadError},
        {"preset dictionary", PngBuilder().Ihdr(4, 3, 8, 2).Idat(presetDictionary).Iend().Get(),
         kMsgReadError},
        {"following IDAT of length 2^31",
         PngBuilder().Ihdr(4, 3, 8, 2).Idat(half).ChunkWithLength("IDAT", rest, 0x80000000u).Iend().Get(),
         kMsgReadError},
        // The over-long header inside the data joined for zlib, with bytes enough behind it
        // to fill the input: taken as data, they would end the image as if nothing were wrong.
        {"following IDAT of length 2^31, joined to the first",
         PngBuilder()
             .Ihdr(4, 3, 8, 2)
             .Idat(half)
             .ChunkWithLength("IDAT", rest, 0x80000000u)
             .Chunk("zzZz", Bytes(TInflateContext::kInBufferSize, 0))
             .Iend()
             .Get(),
         kMsgReadError},
        {"first IDAT of length 2^31 + 5",
         PngBuilder().Ihdr(4, 3, 8, 2).ChunkWithLength("IDAT", kRgbData, 0x80000005u).Iend().Get(),
         kMsgReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LoadError(c.File), c.Message);
    }
}

TEST(ReadDecoder, BitDepthErrorsWaitForTheFirstIdat) {
    // The chunks before the image data are read first; without an IDAT nothing is refused.
    const Bytes noData = PngBuilder().Ihdr(4, 3, 3, 0).Chunk("gAMA", {0, 0, 0xB1, 0x8F}).Iend().Get();
    // Depth 3 is not valid for grey, yet this load succeeds. The gamma bytes 00 00 B1 8F are
    // 45455, which divided by 100000 gives 0.45455, and the width of 3 is the one Load set
    // beforehand.
    const Loaded l = Load(noData);
    EXPECT_DOUBLE_EQ(l.Png->Gamma, 0.45455);
    EXPECT_EQ(l.Png->Bitmap().Width(), 3);
}

TEST(ReadDecoder, HeaderVariationsThatAreAccepted) {
    struct Case {
        const char* Name;
        Bytes Header;
    };
    const Case cases[] = {
        {"compression method 1", Ihdr(4, 3, 8, 2, 1)},
        {"filter method 1", Ihdr(4, 3, 8, 2, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The IHDR is added as a plain chunk, so the header bytes go in just as the table has
        // them. Method 1 passes here for compression and for filter, whereas method 2 is an error
        // in the table of messages.
        const Bytes file = PngBuilder().Chunk("IHDR", c.Header).Idat(kRgbData).Iend().Get();
        const Loaded l = Load(file);
        EXPECT_EQ(l.Png->Bitmap().PixelFormat(), pf24bit);
        EXPECT_EQ(l.Png->Bitmap().Width(), 4);
        EXPECT_EQ(l.Png->LoadedBitCount, 24);
    }
}

// ---- ends without an error --------------------------------------------------------------------

TEST(ReadDecoder, QuietEndsLeaveTheBitmapAlone) {
    struct Case {
        const char* Name;
        Bytes File;
    };
    // None of these files brings a usable IDAT before its end, and that is what makes the end
    // quiet. In the fourth, valid image data stands behind IEND and must not be read. Once image
    // data has begun, a file that breaks off is an error instead.
    const Case cases[] = {
        {"signature only", kSignature},
        {"file ends after IHDR", PngBuilder().Ihdr(4, 3, 8, 2).Get()},
        {"file ends inside a chunk before the image data",
         PngBuilder().Ihdr(4, 3, 8, 2).ChunkWithLength("zzZz", {1, 2, 3}, 1000).Get()},
        {"IEND before any IDAT", PngBuilder().Ihdr(4, 3, 8, 2).Iend().Idat(kRgbData).Get()},
        {"tEXt claiming 2^31 - 1 bytes",
         PngBuilder().Ihdr(4, 3, 8, 2).ChunkWithLength("tEXt", {'C'}, 0x7FFFFFFF).Get()},
        {"unknown critical chunk then the end", PngBuilder().Ihdr(4, 3, 8, 2).Chunk("ABCD", {1, 2}).Get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        // The load is assigned to an object declared outside the macro, so the checks below can
        // still use it.
        ASSERT_NO_THROW(l = Load(c.File));
        EXPECT_EQ(l.Png->Bitmap().Width(), 3);
        EXPECT_EQ(l.Png->Bitmap().Height(), 3);
        EXPECT_FALSE(l.Png->Bitmap().Transparent());
    }
}

TEST(ReadDecoder, ImageWithoutIendIsCompleteButNotMadeTransparent) {
    const Bytes file = PngBuilder().Ihdr(4, 3, 8, 2).Chunk("tRNS", {0, 1, 0, 2, 0, 3}).Idat(kRgbData).Get();
    const Loaded l = Load(file);
    EXPECT_EQ(l.Png->Bitmap().Width(), 4);
    // The low bytes of the three samples are 1, 2 and 3. Red goes into the lowest byte of the
    // colour: 1 + (2 << 8) + (3 << 16) = 0x030201.
    EXPECT_EQ(l.Png->TransparentColor, 0x030201);
    // The colour is known after the load, but the bitmap is switched to transparent only when IEND
    // is reached, and this file has none.
    EXPECT_FALSE(l.Png->Bitmap().Transparent());
    EXPECT_EQ(l.Png->Bitmap().ScanLine(2)[2], kRgbRows[2 * 13 + 1]);  // red of the last row's first pixel
}

TEST(ReadDecoder, IdatBeforeIhdrGivesAnEmptyImage) {
    // The first IDAT meets a header that has not been read. The valid IHDR and IDAT behind it do
    // not rescue the load: the result is a bitmap of no size, not the 3 x 3 one that was there
    // before and not the 4 x 3 image.
    const Bytes file = PngBuilder().Idat(kRgbData).Ihdr(4, 3, 8, 2).Idat(kRgbData).Iend().Get();
    const Loaded l = Load(file);
    EXPECT_EQ(l.Png->Bitmap().Width(), 0);
    EXPECT_EQ(l.Png->Bitmap().Height(), 0);
    EXPECT_EQ(l.Png->Bitmap().PixelFormat(), pf24bit);
}

// ---- hostile sizes and lengths ------------------------------------------------------------

TEST(ReadDecoder, HugeClaimsFailBeforeAnythingIsAllocated) {
    struct Case {
        const char* Name;
        Bytes Header;
        int64_t Limit;
    };
    // The lowered limits are chosen to fail at different places. 5000 x 5000 at 3 bytes needs
    // 75,000,000 bytes, above 64 << 20 = 67,108,864. The last width needs 201,326,595 bytes as a
    // bitmap, below 256 << 20 = 268,435,456, so there it is the row memory that must be refused.
    const Case cases[] = {
        {"100000 x 100000 truecolour with alpha", Ihdr(100000, 100000, 8, 6), TBitmap::DefaultStorageLimit},
        {"width 2^31 (negative)", Ihdr(0x80000000u, 1, 8, 0), TBitmap::DefaultStorageLimit},
        {"height 2^32 - 1 (negative)", Ihdr(1, 0xFFFFFFFFu, 8, 0), TBitmap::DefaultStorageLimit},
        {"largest width and height", Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 16, 6), TBitmap::DefaultStorageLimit},
        {"bitmap above a lowered limit", Ihdr(5000, 5000, 8, 2), 64 << 20},
        // The bitmap (201 MB) fits, the row memory of 64-bit samples (1.3 GB) does not.
        {"width 67,108,865 at 16-bit RGBA", Ihdr(67108865, 1, 16, 6), 256 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const StorageLimit limit(c.Limit);
        const Bytes file = PngBuilder().Chunk("IHDR", c.Header).Idat(kRgbData).Iend().Get();
        // A tiny file shows that the sizes are claims in the header only, with no data to back
        // them.
        ASSERT_LT(file.size(), 300u);
        // Measuring starts after the file has been built, so that the test's own preparations do
        // not count.
        const LargestAllocation largest;
        EXPECT_EQ(LoadError(file), "EOutOfResources: Out of system resources");
        // One megabyte leaves room for the decoder's working buffers and for the strings of the
        // check, but is far below what any of the headers asks for.
        EXPECT_LT(largest.Bytes(), size_t{1} << 20);
    }
}

TEST(ReadDecoder, HugeChunkLengthsAreNeverAllocated) {
    // The first comment is well formed and must survive. The second claims 2^31 - 1 bytes but
    // brings nine, so it must be dropped without a buffer of the claimed size.
    const Bytes text = PngBuilder()
                           .Ihdr(4, 3, 8, 2)
                           .Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'})
                           .ChunkWithLength("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'y'}, 0x7FFFFFFF)
                           .Get();
    const LargestAllocation largest;
    const Loaded l = Load(text);
    EXPECT_LT(largest.Bytes(), size_t{1} << 20);
    EXPECT_EQ(l.Png->Comment, "x\r\n");
    // The nine data bytes and the four of the CRC stay unread: the source stands just behind the
    // length and type of the chunk that could not be held.
    EXPECT_EQ(l.Position, static_cast<int64_t>(text.size()) - 9 - 4);  // the range ends there
}

TEST(ReadDecoder, EmptyIdatBetweenIdatsIsPassedOver) {
    const Bytes half(kRgbData.begin(), kRgbData.begin() + 7);
    const Bytes rest(kRgbData.begin() + 7, kRgbData.end());
    // An empty IDAT stands before the data and two more inside it. A length of zero must not be
    // taken for the end of the image data, or the rows would stay incomplete.
    const Bytes file =
        PngBuilder().Ihdr(4, 3, 8, 2).Idat({}).Idat(half).Idat({}).Idat({}).Idat(rest).Iend().Get();
    const Loaded l = Load(file);
    EXPECT_EQ(l.Png->Bitmap().Width(), 4);
    // Bitmap pixels are stored blue first, so byte 0 of the row is the third sample of the file's
    // pixel: 2 * 13 + 3 = 29 in the raw rows.
    EXPECT_EQ(l.Png->Bitmap().ScanLine(2)[0], kRgbRows[2 * 13 + 3]);
    EXPECT_EQ(l.Position, static_cast<int64_t>(file.size()));
}

TEST(ReadDecoder, IdatChunksOfOneByteDecodeLikeOne) {
    PngBuilder b;
    b.Ihdr(4, 3, 8, 2);
    // With one byte in each chunk even the two-byte zlib header is split, so no step of the
    // decoder can count on finding a whole unit within one chunk.
    for (uint8_t byte : kRgbData) b.Idat({byte});
    b.Iend();
    const Loaded split = Load(b.Get());
    const Loaded whole = Load(RgbFile());
    // Four pixels of 3 bytes fill 12 bytes, which is the whole row. The comparison is with the
    // same image loaded from a single IDAT.
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(split.Png->Bitmap().ScanLine(y), whole.Png->Bitmap().ScanLine(y), 12));
}

TEST(ReadDecoder, ManySmallIdatChunksReachZlibAsOneInput) {
    // 64 x 64 truecolour in IDAT chunks of 8 bytes: joined, their data is one input to zlib.
    const Bytes raw = PlainRows(64, 192);
    const Bytes data = Compress(raw);
    PngBuilder b;
    b.Ihdr(64, 64, 8, 2);
    size_t chunks = 0;
    // The last chunk takes what is left, which may be fewer than 8 bytes.
    for (size_t at = 0; at < data.size(); at += 8, ++chunks)
        b.Idat(Bytes(data.begin() + static_cast<long>(at),
                     data.begin() + static_cast<long>(std::min(at + 8, data.size()))));
    b.Iend();
    // Guards the point of the test: if the rows compressed into only a few chunks, a small number
    // of calls would prove nothing.
    ASSERT_GE(chunks, 50u);
    // The counter runs on through all tests of the program, so only the difference across this
    // load counts.
    const int before = gInflateCalls;
    const Loaded l = Load(b.Get());
    const int calls = gInflateCalls - before;
    // A raw row is 1 + 64 * 3 = 193 bytes, so this is the red sample of the last row's first
    // pixel. It shows that the joined data was decoded to the end.
    EXPECT_EQ(l.Png->Bitmap().ScanLine(63)[2], raw[63 * 193 + 1]);
    // Each chunk on its own would take a call of its own.
    EXPECT_LE(calls, 2) << chunks << " chunks";
}

// ---- chunk rules ----------------------------------------------------------------------------

TEST(ReadDecoder, ChunkRules) {
    const Bytes comment = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    // Puts the keyword and its closing zero byte in front of the text, as a tEXt chunk has them.
    auto text = [&](const std::string& t) {
        Bytes d = comment;
        d.insert(d.end(), t.begin(), t.end());
        return d;
    };
    {
        SCOPED_TRACE("two comments, one in other letter case, one empty, one after the image");
        Bytes lower = text("no");
        // The keyword is compared with its letter case, so this chunk counts as some other text
        // and its "no" must not show up.
        lower[0] = 'c';
        const Bytes file = PngBuilder()
                               .Ihdr(4, 3, 8, 2)
                               .Chunk("tEXt", text("a"))
                               .Chunk("tEXt", lower)
                               .Chunk("tEXt", comment)
                               .Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'q'})
                               .Idat(kRgbData)
                               .Chunk("tEXt", text("b"))
                               .Iend()
                               .Get();
        // Each accepted comment adds its text and a line end. The empty one therefore gives a bare
        // line end between a and b, while the lower-case keyword and Title add nothing.
        EXPECT_EQ(Load(file).Png->Comment, "a\r\n\r\nb\r\n");
    }
    {
        SCOPED_TRACE("cHRM of 31 bytes and tIME of 8 are skipped; 32 and 7 are read");
        // Both chunks are accepted at their exact length only. The contents of the refused ones
        // are not zero, so reading them by mistake would change the fields.
        Bytes chrm31(31, 1), chrm32(32, 0), time7 = {0x07, 0xE8, 2, 29, 23, 59, 58}, time8(8, 9);
        // Bytes 3 and 31 are the low bytes of the first and the eighth big-endian value, so both
        // ends of the chunk are checked. In the time, 0x07E8 is the year 2024.
        chrm32[3] = 7;
        chrm32[31] = 9;
        const Loaded skipped = Load(PngBuilder()
                                        .Ihdr(4, 3, 8, 2)
                                        .Chunk("cHRM", chrm31)
                                        .Chunk("tIME", time8)
                                        .Idat(kRgbData)
                                        .Iend()
                                        .Get());
        EXPECT_EQ(skipped.Png->Chromaticities, TKTZPNGChromaticities{});
        EXPECT_EQ(skipped.Png->ImageTime, TKTZPNGTime{});
        const Loaded read = Load(PngBuilder()
                                     .Ihdr(4, 3, 8, 2)
                                     .Chunk("cHRM", chrm32)
                                     .Idat(kRgbData)
                                     .Chunk("tIME", time7)
                                     .Iend()
                                     .Get());
        EXPECT_EQ(read.Png->Chromaticities, (TKTZPNGChromaticities{7, 0, 0, 0, 0, 0, 0, 9}));
        EXPECT_EQ(read.Png->ImageTime, (TKTZPNGTime{2024, 2, 29, 23, 59, 58}));
    }
    {
        SCOPED_TRACE("gAMA, sBIT and gIFg after PLTE are ignored; bKGD after the image counts");
        // PLTE is optional for truecolour, but its position matters: the three chunks behind it
        // come too late. After the image data bKGD still counts while pHYs does not, hence the
        // zero in PhysX.
        const Bytes file = PngBuilder()
                               .Ihdr(4, 3, 8, 2)
                               .Chunk("PLTE", {1, 2, 3})
                               .Chunk("gAMA", {0, 0, 0xB1, 0x8F})
                               .Chunk("sBIT", {5, 6, 5})
                               .Chunk("gIFg", {1, 2, 3, 4})
                               .Idat(kRgbData)
                               .Chunk("bKGD", {0, 9, 0, 8, 0, 7})
                               .Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 2, 1})
                               .Iend()
                               .Get();
        const Loaded l = Load(file);
        EXPECT_EQ(l.Png->Gamma, 0.0);
        EXPECT_EQ(l.Png->SignificantBits, 0);
        EXPECT_EQ(l.Png->GIFControl, TKTZPNGGIFControl{});
        // The samples 9, 8 and 7 are red, green and blue, and with red in the lowest byte they
        // read 0x070809.
        EXPECT_EQ(l.Png->BackgroundColor, 0x070809);
        EXPECT_EQ(l.Png->PhysX, 0);
        EXPECT_EQ(l.Png->Bitmap().Palette() != nullptr, true);  // a truecolour PLTE becomes the palette
    }
    {
        SCOPED_TRACE("gIFg, pHYs and sBIT before PLTE are read; sBIT of a grey image is not");
        const Bytes file = PngBuilder()
                               .Ihdr(4, 3, 8, 2)
                               .Chunk("gIFg", {1, 2, 3, 4})
                               .Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x14, 1})
                               .Chunk("sBIT", {5, 6, 5})
                               .Idat(kRgbData)
                               .Iend()
                               .Get();
        const Loaded l = Load(file);
        EXPECT_EQ(l.Png->GIFControl, (TKTZPNGGIFControl{1, 2, 3, 4}));
        // 0x0B13 is 11 * 256 + 19 = 2835. The two axes differ by one, so a swap of them would be
        // seen.
        EXPECT_EQ(l.Png->PhysX, 2835);
        EXPECT_EQ(l.Png->PhysY, 2836);
        EXPECT_EQ(l.Png->PhysUnit, 1);
        EXPECT_EQ(l.Png->SignificantBits, 0x050605);
        // A grey image has a one-byte sBIT. SignificantBits holds three channels and stays at zero
        // for it.
        const Bytes grey = SimplePng(4, 3, 8, 0, PlainRows(3, 4), {{"sBIT", {5}}});
        EXPECT_EQ(Load(grey).Png->SignificantBits, 0);
    }
}

// PLTE counts only between IHDR and the first IDAT; a palette image without one (none, one
// too short for an entry, or one in the wrong place) has no colours: the load ends quietly
// without an image and leaves the bitmap alone.
TEST(ReadDecoder, PaletteOnlyBetweenHeaderAndImageData) {
    const Bytes rows = {0, 0x01, 0, 0x10, 0, 0x11};  // 2 x 3 pixels of 4-bit indices 0 and 1
    // Each palette has two entries. In red they are red and green, in blue they are blue and a
    // dark grey, so a pixel's colour tells which PLTE was used.
    const Bytes red = {255, 0, 0, 0, 255, 0}, blue = {0, 0, 255, 9, 9, 9};
    // An IHDR entry in the list marks only the place of the header. Its data is ignored and the
    // fixed 2 x 3 header at depth 4 is written, so the order of the chunks is all that varies.
    auto file = [&](const std::vector<std::pair<std::string, Bytes>>& Before, const Bytes& After) {
        PngBuilder b;
        for (const auto& [type, data] : Before) {
            if (type == "IHDR")
                b.Ihdr(2, 3, 4, 3);
            else
                b.Chunk(type, data);
        }
        b.Idat(Compress(rows));
        if (!After.empty()) b.Chunk("PLTE", After);
        return b.Iend().Get();
    };
    {
        SCOPED_TRACE("before IHDR, a second one and one after the image data are ignored");
        const Loaded l = Load(file({{"PLTE", blue}, {"IHDR", {}}, {"PLTE", red}, {"PLTE", blue}}, blue));
        ASSERT_EQ(l.Png->Bitmap().Width(), 2);
        // Pixel (0, 0) has index 0 and pixel (0, 1) index 1. Had any of the three blue palettes
        // been taken, the first would be blue.
        EXPECT_EQ(ColorAt(l.Png->Bitmap(), 0, 0), clRed);
        EXPECT_EQ(ColorAt(l.Png->Bitmap(), 0, 1), 0x00FF00);  // green
    }
    // Two bytes make 2 / 3 = 0 whole entries, so the last case counts as having no palette, and
    // the tRNS behind it must cope with that.
    const std::pair<const char*, Bytes> noPalette[] = {
        {"no PLTE", file({{"IHDR", {}}}, {})},
        {"PLTE before IHDR only", file({{"PLTE", red}, {"IHDR", {}}}, {})},
        {"PLTE after the image data only", file({{"IHDR", {}}}, red)},
        {"PLTE of two bytes, and a tRNS after it", file({{"IHDR", {}}, {"PLTE", {1, 2}}, {"tRNS", {0}}}, {})},
    };
    for (const auto& [name, f] : noPalette) {
        SCOPED_TRACE(name);
        const Loaded l = Load(f);
        EXPECT_EQ(l.Png->Bitmap().Width(), 3);  // as it was before the load
        EXPECT_EQ(l.Png->Bitmap().PixelFormat(), pf24bit);
    }
}

TEST(ReadDecoder, TransparentAndBackgroundColours) {
    struct Case {
        const char* Name;
        uint8_t Depth, ColorType;
        Bytes Chunk;
        int32_t Transparent;
    };
    // Grey samples are scaled to 8 bits and repeated in all three channels: at depth 2, sample 1
    // becomes 1 * 85 = 0x55. At depth 16 the high byte is kept, so 0x1234 gives 0x12. At depth 4 a
    // sample above 15 cannot occur in the image and is left unscaled.
    const Case cases[] = {
        {"grey 16 0x1234", 16, 0, {0x12, 0x34}, 0x121212},
        {"grey 8 0x0042", 8, 0, {0x00, 0x42}, 0x424242},
        {"grey 1 sample 1 is white", 1, 0, {0x00, 0x01}, 0xFFFFFF},
        {"grey 2 sample 1 is 85", 2, 0, {0x00, 0x01}, 0x555555},
        {"grey 4 sample 20 matches nothing and keeps its value", 4, 0, {0x00, 0x14}, 0x141414},
        {"truecolour 16 FF00 8000 0000", 16, 2, {0xFF, 0x00, 0x80, 0x00, 0x00, 0x00}, 0x0080FF},
        {"truecolour 8 takes the low bytes", 8, 2, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x060402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int channels = c.ColorType == 2 ? 3 : 1;
        // Bytes in a row of four pixels, rounded up: one pixel row at depth 1 needs (4 + 7) / 8 =
        // 1, and truecolour at depth 16 needs (192 + 7) / 8 = 24.
        const Bytes rows = PlainRows(3, static_cast<size_t>((4 * c.Depth * channels + 7) / 8));
        const Loaded t = Load(SimplePng(4, 3, c.Depth, c.ColorType, rows, {{"tRNS", c.Chunk}}));
        EXPECT_EQ(t.Png->TransparentColor, c.Transparent);
        EXPECT_TRUE(t.Png->Bitmap().Transparent());
        EXPECT_EQ(t.Png->Bitmap().TransparentColor(), c.Transparent);
        // The same bytes as bKGD must give the same colour, since both chunks use the same sample
        // layout, but they must leave the transparent colour at -1.
        const Loaded b = Load(SimplePng(4, 3, c.Depth, c.ColorType, rows, {{"bKGD", c.Chunk}}));
        EXPECT_EQ(b.Png->BackgroundColor, c.Transparent);
        EXPECT_EQ(b.Png->TransparentColor, -1);
    }
    const Loaded alpha = Load(SimplePng(4, 3, 8, 6, PlainRows(3, 16), {{"tRNS", {0, 1, 0, 2, 0, 3}}}));
    EXPECT_EQ(alpha.Png->TransparentColor, -1);  // an image with alpha takes no tRNS
}

TEST(ReadDecoder, PaletteTransparency) {
    const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const Bytes rows = {0, 0x01, 0x23, 0, 0x32, 0x10};  // 4 x 2 at 4 bits: 0 1 2 3 / 3 2 1 0
    struct Case {
        const char* Name;
        Bytes Trns;
        int32_t Transparent;
        bool Alpha;
        uint8_t AlphaBytes[4];  // for indices 0..3
    };
    // One entry of 0 with all others at 255 becomes a transparent palette index, 0x01000000 plus
    // the index, and needs no alpha bitmap. Everything else does, even when all entries are
    // opaque. Entries missing from tRNS are opaque, and those beyond the palette's four are
    // ignored, so the 7s in the last case do not count as partial alpha.
    const Case cases[] = {
        {"255 0 255: one transparent entry", {255, 0, 255}, 0x01000001, false, {}},
        {"255 128: alpha bitmap", {255, 128}, -1, true, {0, 127, 0, 0}},
        {"255 255 255: alpha bitmap, all opaque", {255, 255, 255}, -1, true, {0, 0, 0, 0}},
        {"0 0: two transparent entries", {0, 0}, -1, true, {255, 255, 0, 0}},
        {"longer than the palette", {255, 255, 255, 0, 7, 7}, 0x01000003, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Loaded l = Load(SimplePng(4, 2, 4, 3, rows, {{"PLTE", plte}, {"tRNS", c.Trns}}));
        EXPECT_EQ(l.Png->TransparentColor, c.Transparent);
        EXPECT_EQ(l.Png->AlphaChannel, c.Alpha);
        EXPECT_EQ(l.Png->Bitmap().Transparent(), !c.Alpha);
        if (!c.Alpha) {
            EXPECT_TRUE(l.Png->AlphaBitmap().Empty());
            continue;
        }
        ASSERT_EQ(l.Png->AlphaBitmap().Width(), 4);
        // Alpha is stored inverted, so 128 becomes 255 - 128 = 127. Row 1 has the indices 3 2 1 0,
        // which is why it is compared in reverse.
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(l.Png->AlphaBitmap().ScanLine(0)[x], c.AlphaBytes[x]);
            EXPECT_EQ(l.Png->AlphaBitmap().ScanLine(1)[x], c.AlphaBytes[3 - x]);
        }
    }
}

TEST(ReadDecoder, OneBitPaletteAlphaTakesThePixelsInTheirBitOrder) {
    // 9 x 2: index 1 (opaque) first in row 0 and last in row 1, index 0 (alpha 0x80) elsewhere;
    // the ninth pixel is the high bit of a row's second byte.
    const Bytes rows = {0, 0x80, 0x00, 0, 0x00, 0x80};
    const Bytes plte = {10, 20, 30, 40, 50, 60};
    const Loaded l = Load(SimplePng(9, 2, 1, 3, rows, {{"PLTE", plte}, {"tRNS", {0x80, 0xFF}}}));
    ASSERT_EQ(l.Png->AlphaBitmap().Width(), 9);
    // Index 0 gives 255 - 0x80 = 0x7F and index 1 gives 0. The lone opaque pixel sits at opposite
    // ends of the two rows, so reading the bits from the low end would move it.
    for (int32_t x = 0; x < 9; ++x) {
        EXPECT_EQ(l.Png->AlphaBitmap().ScanLine(0)[x], x == 0 ? 0 : 0x7F) << "row 0, pixel " << x;
        EXPECT_EQ(l.Png->AlphaBitmap().ScanLine(1)[x], x == 8 ? 0 : 0x7F) << "row 1, pixel " << x;
    }
}

TEST(ReadDecoder, EmptyOrEarlyTransparencyIsConsumedAndChangesNothing) {
    const Bytes plte = {10, 20, 30, 40, 50, 60};
    const Bytes rows = {0, 0x01, 0x00, 0, 0x10, 0x00};
    struct Case {
        const char* Name;
        std::vector<std::pair<std::string, Bytes>> Chunks;
    };
    // In the second case the tRNS would make index 0 transparent if it were applied. Arriving
    // before the palette, it is passed over, and the image loads as if it were not there.
    const Case cases[] = {
        {"empty tRNS", {{"PLTE", plte}, {"tRNS", {}}}},
        {"tRNS before PLTE", {{"tRNS", {0, 255}}, {"PLTE", plte}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Loaded l = Load(SimplePng(4, 2, 4, 3, rows, c.Chunks));
        EXPECT_EQ(l.Png->Bitmap().Width(), 4);
        EXPECT_EQ(l.Png->Bitmap().PixelFormat(), pf4bit);
        EXPECT_EQ(l.Png->TransparentColor, -1);
        EXPECT_FALSE(l.Png->AlphaChannel);
        EXPECT_EQ(l.Png->Bitmap().ScanLine(1)[0], 0x10);
    }
}

// ---- image data layouts --------------------------------------------------------------------

TEST(ReadDecoder, SampleLayouts) {
    {
        SCOPED_TRACE("2-bit grey becomes 4-bit with four grey levels");
        // 0x1B is 00 01 10 11 in binary. The bitmap has two pixels to a byte, so the four samples
        // spread over 0x01 and 0x23.
        const Loaded l = Load(SimplePng(4, 1, 2, 0, {0, 0x1B}));  // samples 0 1 2 3
        EXPECT_EQ(l.Png->Bitmap().PixelFormat(), pf4bit);
        EXPECT_EQ(l.Png->Bitmap().ScanLine(0)[0], 0x01);
        EXPECT_EQ(l.Png->Bitmap().ScanLine(0)[1], 0x23);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ColorAt(l.Png->Bitmap(), i, 0), 0x555555 * i);
        EXPECT_EQ(l.Png->LoadedBitCount, 2);
    }
    {
        SCOPED_TRACE("16-bit grey becomes 8-bit, the high byte");
        const Loaded l = Load(SimplePng(2, 1, 16, 0, {0, 0xAB, 0xCD, 0x12, 0x34}));
        EXPECT_EQ(l.Png->Bitmap().PixelFormat(), pf8bit);
        EXPECT_EQ(l.Png->Bitmap().ScanLine(0)[0], 0xAB);
        EXPECT_EQ(l.Png->Bitmap().ScanLine(0)[1], 0x12);
        EXPECT_EQ(ColorAt(l.Png->Bitmap(), 0, 0), 0xABABAB);
    }
    {
        SCOPED_TRACE("16-bit grey with alpha: high bytes, 255 - alpha");
        const Loaded l = Load(SimplePng(1, 1, 16, 4, {0, 0x80, 0x01, 0x30, 0x02}));
        EXPECT_EQ(l.Png->Bitmap().ScanLine(0)[0], 0x80);
        EXPECT_EQ(l.Png->AlphaBitmap().ScanLine(0)[0], 255 - 0x30);
        EXPECT_TRUE(l.Png->AlphaChannel);
        EXPECT_TRUE(l.Png->GrayScale);
        // Two samples of 16 bits were read for the pixel, but LoadedBitCount leaves out the alpha.
        // For truecolour with alpha below it is likewise 3 * 16 = 48.
        EXPECT_EQ(l.Png->LoadedBitCount, 16);
    }
    {
        SCOPED_TRACE("truecolour with alpha at 16 bits");
        const Loaded l = Load(SimplePng(1, 1, 16, 6, {0, 1, 0, 2, 0, 3, 0, 4, 0}));
        const uint8_t* p = l.Png->Bitmap().ScanLine(0);
        EXPECT_EQ(p[0], 3);
        EXPECT_EQ(p[1], 2);
        EXPECT_EQ(p[2], 1);
        EXPECT_EQ(l.Png->AlphaBitmap().ScanLine(0)[0], 251);
        EXPECT_EQ(l.Png->LoadedBitCount, 48);
    }
}

TEST(ReadDecoder, RowsCopiedAsStoredLeaveTheirPaddingClear) {
    // 5 x 3 grey at 8 bits, rows of 5 bytes in bitmap rows of 8. Where a row was inflated, the
    // next row's filter byte (1, never 0 here) and data follow it.
    Bytes rows = PlainRows(3, 5);
    // A row is 6 bytes here, so 6 and 12 are the filter bytes of the second and third rows. A copy
    // of 8 bytes instead of 5 would carry such a 1 into the padding.
    rows[6] = rows[12] = 1;
    const Loaded l = Load(SimplePng(5, 3, 8, 0, rows));
    ASSERT_EQ(l.Png->Bitmap().PixelFormat(), pf8bit);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 5; x < 8; ++x)
            EXPECT_EQ(l.Png->Bitmap().ScanLine(y)[x], 0) << "row " << y << ", byte " << x;
}

TEST(ReadDecoder, RestoreHighColor) {
    struct Case {
        const char* Name;
        uint8_t Depth;
        Bytes Sbit;
        TPixelFormat Format;
        int32_t Loaded;
    };
    // Both 5 6 5 and 5 5 5 give a 16-bit bitmap and differ only in the reported bit count. Samples
    // of 16 bits are never packed this way, whatever the sBIT says.
    const Case cases[] = {
        {"5 6 5", 8, {5, 6, 5}, pf16bit, 16},
        {"5 5 5", 8, {5, 5, 5}, pf16bit, 15},
        {"other sBIT", 8, {5, 6, 6}, pf24bit, 24},
        {"5 6 5 at 16 bits stays 24-bit", 16, {5, 6, 5}, pf24bit, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // At 16 bits each sample takes two bytes with the high one first, so both rows describe
        // the same colour.
        const Bytes rows = c.Depth == 8 ? Bytes{0, 0xFF, 0x80, 0x08} : Bytes{0, 0xFF, 0, 0x80, 0, 0x08, 0};
        const Bytes file = SimplePng(1, 1, c.Depth, 2, rows, {{"sBIT", c.Sbit}});
        const Loaded l = Load(file, [](TKTZPNG& p) { p.RestoreHighColor = true; });
        EXPECT_EQ(l.Png->Bitmap().PixelFormat(), c.Format);
        EXPECT_EQ(l.Png->LoadedBitCount, c.Loaded);
        if (c.Format == pf16bit) {
            const uint8_t* p = l.Png->Bitmap().ScanLine(0);
            // The sample bytes are cut to 5, 6 and 5 bits: 0xFF >> 3 = 31, 0x80 >> 2 = 32 and 0x08
            // >> 3 = 1. The word is 0xFC01, stored low byte first as 01 FC. The 5 5 5 case expects
            // the same layout.
            const unsigned word = (31u << 11) | (32u << 5) | 1u;
            EXPECT_EQ(p[0], word & 0xFF);
            EXPECT_EQ(p[1], word >> 8);
        }
    }
    // The sBIT alone is not enough: RestoreHighColor is off unless it is set, and the image stays
    // at 24 bits.
    const Bytes off = SimplePng(1, 1, 8, 2, {0, 1, 2, 3}, {{"sBIT", {5, 6, 5}}});
    EXPECT_EQ(Load(off).Png->Bitmap().PixelFormat(), pf24bit);
}

TEST(ReadDecoder, Adam7ReadsOnlyThePassesTheSizeAllows) {
    // 1 x 1: pass 1 only, one row of one grey byte.
    const Loaded one = Load(SimplePng(1, 1, 8, 0, {0, 0x77}, {}, 1));
    EXPECT_EQ(one.Png->Bitmap().ScanLine(0)[0], 0x77);
    EXPECT_EQ(one.Png->Interlace, 1);
    // 4 x 4: passes 1 (1 x 1), 4 (1 x 1), 5 (2 x 1), 6 (2 x 2), 7 (4 x 2).
    const Bytes raw = {0,        1, /*p4*/ 0, 2,  /*p5*/ 0, 3, 4,  /*p6*/ 0, 5,  6, 0, 7, 8,
                       /*p7*/ 0, 9, 10,       11, 12,       0, 13, 14,       15, 16};
    const Loaded four = Load(SimplePng(4, 4, 8, 0, raw, {}, 1));
    // Pass 1 sets (0, 0) and pass 4 sets (2, 0). Pass 5 fills columns 0 and 2 of row 2, pass 6 the
    // odd columns of rows 0 and 2, and pass 7 the odd rows. Passes 2 and 3 start at column 4 and
    // row 4, so they have no pixels here and no filter bytes in the data.
    const uint8_t want[4][4] = {{1, 5, 2, 6}, {9, 10, 11, 12}, {3, 7, 4, 8}, {13, 14, 15, 16}};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(four.Png->Bitmap().ScanLine(y)[x], want[y][x]) << x << "," << y;
    EXPECT_EQ(four.Position, static_cast<int64_t>(SimplePng(4, 4, 8, 0, raw, {}, 1).size()));
}

// ---- row hook and progress ----------------------------------------------------------------

TEST(ReadDecoder, RowHookRunsOnlyForHookedFiles) {
    // The two chunks differ only in the byte after the four letters, which decides whether the
    // rows are hooked.
    const Bytes hooked = {'K', 'T', 'Z', '3', 1, 0, 0, 0};
    const Bytes plain = {'K', 'T', 'Z', '3', 0, 0, 0, 0};
    struct Case {
        const char* Name;
        Bytes Chunk;
        std::string HookText;
        bool SupplyText;
        int Calls;
    };
    const Case cases[] = {
        {"hooked with text", hooked, "key", false, 3},
        {"hooked, text supplied by the event", hooked, "", true, 3},
        {"hooked without any text", hooked, "", false, 0},
        {"not hooked", plain, "key", false, 0},
        {"other magic", {'K', 'T', 'Z', '2', 1, 0, 0, 0}, "key", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<int32_t> indices;
        std::string seenText;
        const Loaded l = Load(RgbFile({{"tpNG", c.Chunk}}), [&](TKTZPNG& p) {
            p.HookText = c.HookText;
            // The event is the second source of the text. It is set only where HookText is empty,
            // and the text it fills in must reach the row handler.
            if (c.SupplyText) p.OnHookTextNeeded = [](TObject*, std::string& t) { t = "given"; };
            p.OnReadRow = [&](TObject*, uint8_t* Row, int32_t Bytes, int32_t Index, const std::string& Text) {
                indices.push_back(Index);
                seenText = Text;
                // Four pixels of 3 bytes: the row handed over does not include the filter byte.
                EXPECT_EQ(Bytes, 12);
                Row[0] = 0xEE;  // what the hook leaves is stored
            };
        });
        ASSERT_EQ(static_cast<int>(indices.size()), c.Calls);
        // Without a call there is no text and no changed row to compare.
        if (c.Calls == 0) continue;
        EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(seenText, c.SupplyText ? "given" : c.HookText);
        // The next row is unfiltered against the stored row, and the pixel shows the change.
        EXPECT_EQ(l.Png->Bitmap().ScanLine(1)[2], 0xEE);
        // The hook wrote only the row's first byte, which is red, so the green sample must still
        // be the one from the file.
        EXPECT_EQ(l.Png->Bitmap().ScanLine(1)[1], kRgbRows[13 + 2]);
    }
}

TEST(ReadDecoder, RowAfterAHookedRowIsUnfilteredAgainstTheStoredRow) {
    // Row 1 is row 0 again, filtered Up with zero differences.
    Bytes rows = {0, 10, 20, 30, 2, 0, 0, 0};
    const Bytes file = SimplePng(1, 2, 8, 2, rows, {{"tpNG", {'K', 'T', 'Z', '3', 1, 0, 0, 0}}});
    const Loaded l = Load(file, [](TKTZPNG& p) {
        p.HookText = "key";
        p.OnReadRow = [](TObject*, uint8_t* Row, int32_t, int32_t Index, const std::string&) {
            // The hook sees the samples in file order, red first, so index 1 is green here.
            if (Index == 0) Row[1] = 99;  // green of row 0
        };
    });
    EXPECT_EQ(l.Png->Bitmap().ScanLine(0)[1], 99);
    // The Up filter with zero differences repeats the row it is measured against. The result is
    // 20, the value from the file, and not the 99 the hook put into the bitmap.
    EXPECT_EQ(l.Png->Bitmap().ScanLine(1)[1], 20);
}

TEST(ReadDecoder, ProgressRunsFromStartToEndThroughTheBitmap) {
    const Bytes file = SimplePng(3, 40, 8, 0, PlainRows(40, 3));
    std::vector<std::pair<TProgressStage, int>> events;
    TKTZPNG png;
    png.SetOnProgress(
        [&](TObject* Sender, TProgressStage Stage, uint8_t Percent, bool, const TRect&, const std::string&) {
            // The handler is set on the PNG object, but the events name its bitmap as the sender.
            EXPECT_EQ(Sender, &png.Bitmap());
            events.emplace_back(Stage, Percent);
        });
    TMemoryStream s = StreamOf(file);
    png.LoadFromStream(s);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), std::make_pair(psStarting, 0));
    EXPECT_EQ(events.back(), std::make_pair(psEnding, 100));
    // Leaves out the first and last events, which have their own checks above. The percentage must
    // rise at every step, so repeated values are not reported.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].first, psRunning);
        EXPECT_GT(events[i].second, events[i - 1].second);
    }
    // The rows' band runs from 29 to 97.
    EXPECT_GT(events[events.size() - 2].second, 90);
    EXPECT_FALSE(png.Bitmap().OnProgress());  // the bitmap's own (empty) handler is back
}

TEST(ReadDecoder, MacBinaryHeaderIsSkipped) {
    // The header is 128 bytes of filler with zeros at offsets 0 and 74, and the PNG signature
    // follows directly behind it.
    Bytes file(128, 0x20);
    file[0] = 0;
    file[74] = 0;
    const Bytes bare = RgbFile();
    file.insert(file.end(), bare.begin(), bare.end());
    EXPECT_EQ(Load(file).Png->Bitmap().Width(), 4);
    // Without the option the header is read as the signature.
    TKTZPNG png;
    png.SkipMacBinary = false;
    TMemoryStream s = StreamOf(file);
    ExpectError<EKTZPNG>([&] { png.LoadFromStream(s); }, kMsgNotPng);
}

TEST(ReadDecoder, SourceStandsBehindTheConsumedBytes) {
    Bytes file = RgbFile();
    // Taken before the five extra bytes are added, so it marks the end of the IEND chunk.
    const auto pngSize = static_cast<int64_t>(file.size());
    file.insert(file.end(), {1, 2, 3, 4, 5});  // after IEND: not read
    {
        TMemoryStream s = StreamOf(file);
        TKTZPNG png;
        png.LoadFromStream(s);
        EXPECT_EQ(s.Position(), pngSize);
    }
    {
        // The same expectation with a second kind of source: the decoder must not leave it
        // standing behind bytes that it read ahead.
        ByteSource s(file);
        TKTZPNG png;
        png.LoadFromStream(s);
        EXPECT_EQ(s.Position(), pngSize);
        EXPECT_EQ(png.Bitmap().ScanLine(0)[2], kRgbRows[1]);
    }
    {
        // After an error too: behind the IHDR chunk that raised it.
        const Bytes bad = PngBuilder().Ihdr(4, 3, 8, 2).Ihdr(4, 3, 8, 2).Iend().Get();
        ByteSource s(bad);
        TKTZPNG png;
        EXPECT_THROW(png.LoadFromStream(s), EKTZPNG);
        // 8 bytes of signature, 25 for the first IHDR (4 + 4 + 13 + 4) and 8 for the length and
        // type of the second. The second chunk's own data and CRC have not been consumed when the
        // error is raised.
        EXPECT_EQ(s.Position(), 8 + 25 + 8);
    }
}

}  // namespace
