// Damaged and hostile PNG files: truncation at and inside every chunk, damaged CRCs, broken
// compressed data, a missing IDAT, hostile chunk lengths and decompression bombs. Every case
// ends either in one of the decoder's error texts or in its defined quiet result; none may
// crash, hang or allocate what the file merely claims. (docs/robustness.md lists the cases.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "ReadTestSupport.h"
#include "WriteTestSupport.h"
#include "png/KTZPNG.h"
#include "png/KTZPNGStream.h"
#include "png/KTZZLIB.h"
#include "support/TestSupport.h"

namespace {

using readtest::Bytes;
using readtest::Compress;
using readtest::PlainRows;
using readtest::PngBuilder;
using readtest::StreamOf;

constexpr size_t kSignatureSize = 8;
constexpr size_t kChunkFrame = 12;  // length, type, CRC

// What a load ended in: the error text ("" when none) and the image it left.
using decodeoutcome::Outcome;

Outcome Load(const Bytes& File) {
    Outcome out;
    TKTZPNG png;
    TMemoryStream stream = StreamOf(File);
    decodeoutcome::LoadInto(png, stream, out);
    return out;
}

// A file of the encoder with every kind of chunk it writes before, between and after the
// image data, and the image data spread over several IDAT chunks; plain or Adam7.
Bytes EncoderFile(uint8_t Interlace = 0) {
    constexpr int32_t kWidth = 24, kHeight = 16;
    TKTZPNG png;
    png.Assign(writetest::RandomBitmap(pf32bit, kWidth, kHeight, 7).get());
    png.AssignAlpha(writetest::RandomMask(kWidth, kHeight, 8).get());
    png.AlphaChannel = true;
    png.IDATSize = 256;
    png.Comment = "robust";
    png.BackgroundColor = 0x102030;
    png.PhysX = png.PhysY = 3780;
    png.PhysUnit = 1;
    png.Interlace = Interlace;
    TMemoryStream out;
    png.SaveToStream(out);
    Bytes bytes(static_cast<size_t>(out.Size()));
    out.SetPosition(0);
    out.ReadBuffer(bytes.data(), out.Size());
    return bytes;
}

struct ChunkSpan {
    std::string Type;
    size_t Start = 0;   // offset of the length field
    size_t Length = 0;  // data length
    size_t End() const { return Start + kChunkFrame + Length; }
};

std::vector<ChunkSpan> Chunks(const Bytes& File) {
    std::vector<ChunkSpan> chunks;
    for (size_t at = kSignatureSize; at + kChunkFrame <= File.size();) {
        ChunkSpan c;
        c.Start = at;
        c.Length = (size_t{File[at]} << 24) | (size_t{File[at + 1]} << 16) | (size_t{File[at + 2]} << 8) |
                   File[at + 3];
        c.Type.assign(File.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      File.begin() + static_cast<std::ptrdiff_t>(at + 8));
        chunks.push_back(c);
        at = c.End();
    }
    return chunks;
}

Bytes Prefix(const Bytes& File, size_t Size) {
    return Bytes(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Size));
}

// Rows of a 4 x 3 truecolour image and the file around them.
const Bytes kRgbRows = PlainRows(3, 12);
Bytes RgbFileWithData(const Bytes& Compressed) {
    return PngBuilder().Ihdr(4, 3, 8, 2).Idat(Compressed).Iend().Get();
}

// ---- truncation --------------------------------------------------------------------------------

TEST(PngRobustness, CutsInsideTheSignatureAreNotPng) {
    const Bytes file = EncoderFile();
    for (size_t size = 0; size < kSignatureSize; ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Load(Prefix(file, size)).Error, kMsgNotPng);
    }
}

// Cut at every chunk boundary and in the middle of every chunk: before the first IDAT the load
// ends quietly with no image; once image data has begun, a missing rest is the read error (in
// every pass of an interlaced file, however much was read ahead); once all image data is
// there, the image is complete whatever follows is lost.
TEST(PngRobustness, TruncationAtAndInsideEveryChunk) {
    for (const uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(interlace ? "Adam7" : "not interlaced");
        const Bytes file = EncoderFile(interlace);
        const Outcome whole = Load(file);
        ASSERT_EQ(whole.Error, "");
        ASSERT_EQ(whole.Width, 24);
        ASSERT_FALSE(whole.AlphaRows.empty());

        const std::vector<ChunkSpan> chunks = Chunks(file);
        size_t firstIdat = chunks.size(), lastIdat = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i].Type != "IDAT") continue;
            firstIdat = std::min(firstIdat, i);
            lastIdat = i;
        }
        ASSERT_LT(firstIdat, lastIdat) << "the file should spread its image over several IDAT chunks";
        ASSERT_EQ(chunks.back().Type, "IEND");
        ASSERT_EQ(chunks.back().End(), file.size());

        enum class Expect { NoImage, ReadError, Complete };
        for (size_t i = 0; i < chunks.size(); ++i) {
            const ChunkSpan& c = chunks[i];
            // A cut before chunk i, inside its header, and in the middle of its data.
            const size_t cuts[] = {c.Start, c.Start + 6, c.Start + 8 + c.Length / 2};
            for (const size_t cut : cuts) {
                SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of chunk " + std::to_string(i) + " " +
                             c.Type);
                Expect expect = Expect::Complete;
                if (i < firstIdat || (i == firstIdat && cut < c.Start + 8))
                    expect = Expect::NoImage;
                else if (i <= lastIdat)
                    expect = Expect::ReadError;
                const Outcome got = Load(Prefix(file, cut));
                switch (expect) {
                    case Expect::NoImage:
                        EXPECT_EQ(got.Error, "");
                        EXPECT_EQ(got.Width, 0);
                        EXPECT_EQ(got.Height, 0);
                        break;
                    case Expect::ReadError: EXPECT_EQ(got.Error, kMsgReadError); break;
                    case Expect::Complete:
                        EXPECT_EQ(got.Error, "");
                        EXPECT_EQ(got.Rows, whole.Rows);
                        EXPECT_EQ(got.AlphaRows, whole.AlphaRows);
                        break;
                }
            }
        }
    }
}

// Image data that is all there loads, whichever chunk the cut after it falls in: the data
// of a later IDAT chunk already at hand must not take the earlier chunk's bytes down with it.
TEST(PngRobustness, ACutAfterTheLastRowsKeepsTheImageWhenTheChecksumHasAChunkOfItsOwn) {
    const Bytes data = Compress(kRgbRows);
    const Bytes head(data.begin(), data.end() - 2), tail(data.end() - 2, data.end());
    const Bytes file = PngBuilder().Ihdr(4, 3, 8, 2).Idat(head).Idat(tail).Iend().Get();
    const std::vector<ChunkSpan> chunks = Chunks(file);
    ASSERT_EQ(chunks[2].Type, "IDAT");
    const Outcome reference = Load(RgbFileWithData(data));
    ASSERT_EQ(reference.Error, "");
    const Outcome got = Load(Prefix(file, chunks[2].Start + 8 + 1));  // one byte of the second
    EXPECT_EQ(got.Error, "");
    EXPECT_EQ(got.Rows, reference.Rows);
}

// ---- damaged bytes -----------------------------------------------------------------------------

TEST(PngRobustness, ABadCrcOnAnyChunkChangesNothing) {
    const Bytes file = EncoderFile();
    const Outcome whole = Load(file);
    for (const ChunkSpan& c : Chunks(file)) {
        SCOPED_TRACE(c.Type + " at " + std::to_string(c.Start));
        Bytes damaged = file;
        damaged[c.End() - 1] ^= 0x5A;
        const Outcome got = Load(damaged);
        EXPECT_EQ(got.Error, "");
        EXPECT_EQ(got.Rows, whole.Rows);
        EXPECT_EQ(got.AlphaRows, whole.AlphaRows);
    }
}

// (A preset dictionary, a filter type byte above 4, a stream of too few rows and another chunk
// amid the image data are in ReadDecoder.EveryErrorRaisesItsMessage.)
TEST(PngRobustness, BrokenCompressedData) {
    const Bytes good = Compress(kRgbRows);
    ASSERT_EQ(Load(RgbFileWithData(good)).Error, "");

    auto changed = [&](size_t At, uint8_t Value) {
        Bytes b = good;
        b[At] = Value;
        return b;
    };
    Bytes wrongAdler = good;
    wrongAdler.back() ^= 0xFF;
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    const Bytes raw(good.begin() + 2, good.end() - 4);  // the deflate data without zlib's frame
    const Bytes longer = Compress(PlainRows(300, 12));  // the same first rows, and far more
    // Stored (level 0) data carries the samples as they are: only the checksum tells of a
    // changed byte.
    Bytes stored = Compress(kRgbRows, 0);
    stored[stored.size() - 8] ^= 0x10;

    struct Case {
        const char* Name;
        Bytes Data;
        const char* Error;
        bool Complete;  // no error and the same pixels as the good data
    };
    const Case cases[] = {
        {"header check bits wrong", changed(1, static_cast<uint8_t>(good[1] ^ 1)), kMsgReadError, false},
        {"method other than deflate", changed(0, 0x77), kMsgReadError, false},
        {"raw deflate without the zlib frame", raw, kMsgReadError, false},
        {"a reserved block type", changed(2, 0x07), kMsgReadError, false},
        {"stream cut in half", truncated, kMsgReadError, false},
        {"an empty IDAT only", {}, kMsgReadError, false},
        {"random bytes", Bytes(40, 0xA7), kMsgReadError, false},
        {"wrong Adler-32", wrongAdler, kMsgReadError, false},
        {"a stored block with one byte changed", stored, kMsgReadError, false},
        // The rows are complete before the rest is reached; it is not read.
        {"more data than the image needs", longer, "", true},
    };
    const Outcome reference = Load(RgbFileWithData(good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome got = Load(RgbFileWithData(c.Data));
        EXPECT_EQ(got.Error, c.Error);
        if (c.Complete) {
            EXPECT_EQ(got.Rows, reference.Rows);
        }
    }
}

TEST(PngRobustness, NoImageDataEndsQuietlyWithoutAnImage) {
    const Bytes palette = {0, 0, 0, 255, 255, 255};
    const std::pair<const char*, Bytes> cases[] = {
        {"IHDR, IEND", PngBuilder().Ihdr(4, 3, 8, 2).Iend().Get()},
        {"IHDR, PLTE, IEND", PngBuilder().Ihdr(4, 3, 1, 3).Chunk("PLTE", palette).Iend().Get()},
        {"IHDR only", PngBuilder().Ihdr(4, 3, 8, 2).Get()},
        {"signature only", PngBuilder().Get()},
        {"IEND only", PngBuilder().Iend().Get()},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const Outcome got = Load(file);
        EXPECT_EQ(got.Error, "");
        EXPECT_EQ(got.Width, 0);
        EXPECT_EQ(got.Height, 0);
    }
}

// ---- hostile lengths and sizes --------------------------------------------------------------

// Lengths are never allocated up front: the data a length claims but the file does not hold
// ends the load like a truncation.
TEST(PngRobustness, ChunkLengthsOfTwoToTheThirtyOneMinusOneAndMore) {
    const Bytes data = Compress(kRgbRows);
    const Bytes palette = {0, 0, 0, 255, 255, 255};
    struct Case {
        const char* Name;
        Bytes File;
        const char* Error;
    };
    const Case cases[] = {
        {"IDAT of 2^31 - 1", PngBuilder().Ihdr(4, 3, 8, 2).ChunkWithLength("IDAT", data, 0x7FFFFFFF).Get(),
         kMsgReadError},
        {"IDAT of 2^32 - 1", PngBuilder().Ihdr(4, 3, 8, 2).ChunkWithLength("IDAT", data, 0xFFFFFFFF).Get(),
         kMsgReadError},
        {"PLTE of 2^31 - 1", PngBuilder().Ihdr(4, 3, 1, 3).ChunkWithLength("PLTE", palette, 0x7FFFFFFF).Get(),
         ""},
        {"tEXt of 2^32 - 1",
         PngBuilder().Ihdr(4, 3, 8, 2).ChunkWithLength("tEXt", {'a', 0, 'b'}, 0xFFFFFFFF).Get(), ""},
        {"unknown chunk of 2^31 - 1 before the data",
         PngBuilder().Ihdr(4, 3, 8, 2).ChunkWithLength("zzZz", {1, 2, 3}, 0x7FFFFFFF).Idat(data).Iend().Get(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Load(c.File).Error, c.Error);
    }
}

// A small file whose image data inflates a thousand times: refused by the storage limit when
// the claimed image passes it, and decoded row by row when it does not.
TEST(PngRobustness, DecompressionBombs) {
    constexpr uint32_t kSide = 2048;                    // 4 MiB of grey samples in a few kilobytes
    const Bytes zeros(size_t{kSide} * (kSide + 1), 0);  // filter byte None and black samples
    const Bytes bomb = PngBuilder().Ihdr(kSide, kSide, 8, 0).Idat(Compress(zeros)).Iend().Get();
    ASSERT_LT(bomb.size(), 16u << 10);

    const int64_t saved = TBitmap::StorageLimit();
    TBitmap::SetStorageLimit(1 << 20);
    EXPECT_EQ(Load(bomb).Error, "EOutOfResources: Out of system resources");
    TBitmap::SetStorageLimit(saved);

    const Outcome got = Load(bomb);
    EXPECT_EQ(got.Error, "");
    ASSERT_EQ(got.Height, static_cast<int32_t>(kSide));
    EXPECT_EQ(got.Rows.front(), Bytes(got.Rows.front().size(), 0));
    EXPECT_EQ(got.Rows.back(), Bytes(got.Rows.back().size(), 0));
}

// The resident memory of the process now, from /proc/self/statm.
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

// A header claiming an image just inside the storage limit, with the data of a few rows: the
// bitmap and its alpha are sized from the claim (2.7 GB of address space), but memory goes
// only to the rows that arrive, and the rows that did not are still the bitmap's white when
// read. The interlaced file likewise.
TEST(PngRobustness, AHeaderLieCostsAddressSpaceNotMemory) {
    constexpr uint32_t kSide = 26000;  // 24-bit rows of 78,000 bytes: 2.03 GB, and 676 MB of alpha
    constexpr int64_t kMostMemory = 50 << 20;
    Bytes rows = PlainRows(3, size_t{kSide} * 4);
    for (const uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(interlace ? "Adam7" : "not interlaced");
        const Bytes file =
            PngBuilder().Ihdr(kSide, kSide, 8, 6, 0, 0, interlace).Idat(Compress(rows)).Iend().Get();
        ASSERT_LT(file.size(), 4096u);
        TMemoryStream stream = StreamOf(file);
        const int64_t before = ResidentBytes();
        TKTZPNG png;
        std::string error;
        try {
            png.LoadFromStream(stream);
        } catch (const EKTZPNG& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, kMsgReadError);
        ASSERT_EQ(png.Bitmap().Height(), static_cast<int32_t>(kSide));
        ASSERT_EQ(png.AlphaBitmap().Height(), static_cast<int32_t>(kSide));
        EXPECT_LT(ResidentBytes() - before, kMostMemory);

        const uint8_t* last = png.Bitmap().ScanLine(kSide - 1);
        EXPECT_EQ(Bytes(last, last + 3 * kSide), Bytes(3 * kSide, 0xFF));
        const uint8_t* lastAlpha = png.AlphaBitmap().ScanLine(kSide - 1);
        EXPECT_EQ(Bytes(lastAlpha, lastAlpha + kSide), Bytes(kSide, 0xFF));
        if (!interlace) {
            // The rows that came, as stored: red, green, blue of each pixel, and 255 - alpha.
            const uint8_t* first = png.Bitmap().ScanLine(1);
            EXPECT_EQ(first[0], rows[1 * (4 * kSide + 1) + 1 + 2]);
            EXPECT_EQ(first[2], rows[1 * (4 * kSide + 1) + 1 + 0]);
            EXPECT_EQ(png.AlphaBitmap().ScanLine(1)[0], 255 - rows[1 * (4 * kSide + 1) + 1 + 3]);
        }
    }
}

// ---- out of memory -----------------------------------------------------------------------------

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs the whole address space

// The address space of the process now, from /proc/self/status.
int64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            int64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return -1;
}

// Runs Body with room for only Headroom more bytes of address space; the limit is lifted again
// before the caller looks at anything. The class and text of what Body raised, "" for nothing.
template <typename F>
std::string RaisedWithLittleMemory(int64_t Headroom, F Body) {
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + Headroom);
    if (setrlimit(RLIMIT_AS, &tight) != 0) return "no limit could be set";
    std::string raised;
    try {
        Body();
    } catch (const Exception& e) {
        raised = std::string(typeid(e) == typeid(EOutOfMemory) ? "EOutOfMemory: " : "another class: ") +
                 e.Message();
    } catch (const std::bad_alloc&) {
        raised = "std::bad_alloc";
    }
    setrlimit(RLIMIT_AS, &saved);
    return raised;
}

// A source that is not a memory stream and holds Head followed by zeros up to Size bytes, so a
// file can claim a long chunk without the test holding its bytes.
class ZeroTailSource : public TStream {
public:
    ZeroTailSource(Bytes Head, int64_t Size) : head_(std::move(Head)), size_(Size) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        const int64_t n = std::max<int64_t>(0, std::min(Count, size_ - pos_));
        auto* out = static_cast<uint8_t*>(Buffer);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = pos_ + i;
            out[i] = at < static_cast<int64_t>(head_.size()) ? head_[static_cast<size_t>(at)] : 0;
        }
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        pos_ = (Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? pos_ : size_) + Offset;
        return pos_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

private:
    Bytes head_;
    int64_t size_;
    int64_t pos_ = 0;
};

// A block the codec cannot have raises the platform's out-of-memory error, which the window
// and the command line show like any other, not the language's own.
TEST(PngRobustness, NoMemoryForACodecBlockIsOutOfMemory) {
    constexpr int64_t kHeadroom = 160 << 20;
    {
        SCOPED_TRACE("row memory of 320 MB beside a bitmap of 64 MB");
        // 16-bit RGBA, 2^24 pixels wide: the bitmap and its alpha fit, the rows do not.
        const Bytes file = PngBuilder().Ihdr(1u << 24, 1, 16, 6).Idat(Compress({0})).Iend().Get();
        EXPECT_EQ(RaisedWithLittleMemory(kHeadroom, [&] { Load(file); }), "EOutOfMemory: Out of memory");
    }
    {
        SCOPED_TRACE("a tEXt block of 256 MB");
        constexpr uint32_t kTextLength = 256u << 20;
        Bytes head = PngBuilder().Ihdr(4, 3, 8, 2).Get();
        readtest::PutLong(head, kTextLength);
        head.insert(head.end(), {'t', 'E', 'X', 't'});
        ZeroTailSource source(head, static_cast<int64_t>(head.size()) + kTextLength + 64);
        EXPECT_EQ(RaisedWithLittleMemory(kHeadroom,
                                         [&] {
                                             TKTZPNG png;
                                             png.LoadFromStream(source);
                                         }),
                  "EOutOfMemory: Out of memory");
    }
    {
        SCOPED_TRACE("the block of a stream inflated whole, 64 MiB beside a bitmap of 64 MiB");
        // 8192 x 8192 grey: 64 MiB of samples, the most that is inflated whole; the bitmap
        // fits in the room left, the block beside it does not.
        constexpr uint32_t kSide = 8192;
        const Bytes file = PngBuilder()
                               .Ihdr(kSide, kSide, 8, 0)
                               .Idat(Compress(Bytes(size_t{kSide} * (kSide + 1), 0)))
                               .Iend()
                               .Get();
        TMemoryStream stream = StreamOf(file);
        const bool whole = WholeInflateOn();
        SetWholeInflate(true);
        EXPECT_EQ(RaisedWithLittleMemory(100 << 20,
                                         [&] {
                                             TKTZPNG png;
                                             png.LoadFromStream(stream);
                                         }),
                  "EOutOfMemory: Out of memory");
        SetWholeInflate(whole);
    }
    {
        SCOPED_TRACE("the helper itself");
        EXPECT_EQ(RaisedWithLittleMemory(kHeadroom, [] { NewCodecBlock<uint8_t>(size_t{1} << 30); }),
                  "EOutOfMemory: Out of memory");
    }
}

// The address space of the process, read without touching the heap.
int64_t AddressSpaceInUseWithoutTheHeap() {
    char status[8192];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, status, sizeof status - 1);
    close(fd);
    if (n <= 0) return -1;
    status[n] = '\0';
    const char* line = std::strstr(status, "VmSize:");
    return line ? std::strtoll(line + 7, nullptr, 10) * 1024 : -1;
}

// The inflate input buffer is one of the codec's blocks. In a child whose heap is used up to
// its end (no top pad, blocks of the buffer's size taken until the heap had to grow) and whose
// address space is then capped where it stands, that buffer is the allocation that fails.
TEST(PngRobustness, NoMemoryForTheInflateInputBufferIsOutOfMemory) {
    const std::string text = testsupport::TextFromChild([] {
        mallopt(M_TOP_PAD, 0);
        std::vector<void*> kept;
        kept.reserve(1 << 16);
        const void* start = sbrk(0);
        while (sbrk(0) == start && kept.size() < kept.capacity())
            kept.push_back(std::malloc(TInflateContext::kInBufferSize));
        if (sbrk(0) == start) return std::string("the heap never grew");
        rlimit saved{};
        getrlimit(RLIMIT_AS, &saved);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(AddressSpaceInUseWithoutTheHeap());
        if (setrlimit(RLIMIT_AS, &tight) != 0) return std::string("no limit could be set");
        TInflateContext context;
        std::string raised;
        try {
            const int32_t result = InflateStart(context);
            setrlimit(RLIMIT_AS, &saved);
            raised = "InflateStart returned " + std::to_string(result);
        } catch (const EOutOfMemory& e) {
            setrlimit(RLIMIT_AS, &saved);
            raised = "EOutOfMemory: " + e.Message();
        }
        InflateEnd(context);
        for (void* block : kept) std::free(block);
        return raised;
    });
    EXPECT_EQ(text, "EOutOfMemory: Out of memory");
}

#endif

}  // namespace
