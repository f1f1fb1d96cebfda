// Tests of the chunk walk behind the command-line tool's report.
#include "png/PngChunkList.h"

#include <gtest/gtest.h>

#include "platform/SysUtils.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk frame with a CRC of zeros: the walk does not look at CRCs.
Bytes Chunk(const std::string& Type, const Bytes& Data, uint32_t Length) {
    // The frame adds 12 bytes to the data: 4 for the length, 4 for the type and 4 for the CRC.
    Bytes out;
    out.reserve(12 + Data.size());
    // The length goes out high byte first and comes from the parameter, not from the data, so a
    // test can declare more than it supplies: 0x80000000 becomes 80 00 00 00 even with no data
    // behind it.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(Length >> shift));
    out.insert(out.end(), Type.begin(), Type.end());
    out.insert(out.end(), Data.begin(), Data.end());
    out.insert(out.end(), 4, 0);
    return out;
}
Bytes Chunk(const std::string& Type, const Bytes& Data) {
    return Chunk(Type, Data, static_cast<uint32_t>(Data.size()));
}

Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kIhdr{0, 0, 1, 2, 0, 0, 0, 3, 8, 6, 0, 0, 1};  // 258 x 3, depth 8, type 6, Adam7

// The walk takes a path, so the bytes go through a real file. The directory object has to outlive
// the read, which is why it is a local here and the result is returned by value.
TPngChunkList Walk(const Bytes& File) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.File("f.png"), File);
    return ReadPngChunkList(dir.File("f.png"));
}

TEST(PngChunkListTest, ListsEveryChunkUpToIendAndReadsTheHeader) {
    // The junk chunk stands after IEND and must not appear: six frames go in and five entries come
    // out, with no problem reported.
    const auto list =
        Walk(Join({kSignature, Chunk("IHDR", kIhdr), Chunk("tEXt", Bytes(5, 'x')), Chunk("IDAT", Bytes(3, 0)),
                   Chunk("IDAT", {}), Chunk("IEND", {}), Chunk("junk", Bytes(2, 0))}));
    EXPECT_TRUE(list.Signature);
    EXPECT_TRUE(list.Problem.empty()) << list.Problem;
    ASSERT_EQ(list.Chunks.size(), 5u);
    const std::pair<const char*, uint32_t> expected[] = {
        {"IHDR", 13}, {"tEXt", 5}, {"IDAT", 3}, {"IDAT", 0}, {"IEND", 0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(list.Chunks[i].Type, expected[i].first);
        EXPECT_EQ(list.Chunks[i].Length, expected[i].second);
    }
    ASSERT_TRUE(list.HasHeader);
    // The width bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258, so a reader with the wrong byte order or
    // one that takes only the low byte fails here.
    EXPECT_EQ(list.Header.Width(), 258u);
    EXPECT_EQ(list.Header.Height(), 3u);
    EXPECT_EQ(list.Header.BitDepth, 8);
    EXPECT_EQ(list.Header.ColorType, 6);
    EXPECT_EQ(list.Header.Interlace, 1);
}

TEST(PngChunkListTest, StopsWithAReasonWhereTheFileCannotHoldTheChunk) {
    struct Case {
        const char* Name;
        Bytes File;
        std::size_t Chunks;
        bool Signature;
    };
    const Bytes header = Join({kSignature, Chunk("IHDR", kIhdr)});
    // Chunks tells whether the offending chunk is itself listed. Three bytes are too few for a
    // length and type, so only IHDR counts. Once all eight header bytes are there, the chunk is
    // listed as the second entry, even when its length or type ends the walk. In the last type, X
    // is no hex digit and so closes the \xC5 escape.
    const Case cases[] = {
        {"no signature", Join({Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, Chunk("IHDR", kIhdr)}), 0, false},
        {"shorter than a signature", Bytes{0x89, 'P'}, 0, false},
        {"no IEND", header, 1, true},
        {"cut in a chunk header", Join({header, Bytes{0, 0, 0}}), 1, true},
        {"cut in chunk data", Join({header, Bytes{0, 0, 0, 9, 'I', 'D', 'A', 'T', 1, 2}}), 2, true},
        {"length beyond 2^31 - 1", Join({header, Chunk("IDAT", {}, 0x80000000u)}), 2, true},
        {"length beyond the file", Join({header, Chunk("IDAT", {}, 0x7FFFFFFFu)}), 2, true},
        // Zeros where the file goes on: a type of four zero bytes ends the walk at once.
        {"a type of zero bytes", Join({header, Bytes(12 * 1000, 0)}), 2, true},
        {"a type with a digit", Join({header, Chunk("IDA1", {}), Chunk("IEND", {})}), 2, true},
        {"a type with a byte above 127", Join({header, Chunk("t\xC5Xt", {}), Chunk("IEND", {})}), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto list = Walk(c.File);
        EXPECT_EQ(list.Signature, c.Signature);
        EXPECT_EQ(list.Chunks.size(), c.Chunks);
        EXPECT_FALSE(list.Problem.empty());
    }
}

// A flood of valid chunks: the walk goes on to IEND, but keeps only the first
// kMaxListedChunks entries and counts the others.
TEST(PngChunkListTest, AFloodOfChunksIsCountedPastTheListedOnes) {
    const Bytes empty = Chunk("tEXt", {});
    Bytes file = Join({kSignature, Chunk("IHDR", kIhdr)});
    // With IHDR and IEND around them, these tEXt chunks make kMaxListedChunks + 7 in total, which
    // leaves 7 for Unlisted.
    for (std::size_t i = 0; i < kMaxListedChunks + 5; ++i)
        file.insert(file.end(), empty.begin(), empty.end());
    file = Join({file, Chunk("IEND", {})});
    const auto list = Walk(file);
    EXPECT_TRUE(list.Problem.empty()) << list.Problem;
    EXPECT_EQ(list.Chunks.size(), kMaxListedChunks);
    EXPECT_EQ(list.Unlisted, 7u);  // IHDR and kMaxListedChunks - 1 tEXt are listed
    EXPECT_EQ(list.Chunks.front().Type, "IHDR");
    EXPECT_EQ(list.Chunks.back().Type, "tEXt");

    const auto exact = Walk(Join({kSignature, Chunk("IHDR", kIhdr), Chunk("IEND", {})}));
    EXPECT_EQ(exact.Unlisted, 0u);
}

TEST(PngChunkListTest, HeaderIsOnlyTakenFromALeadingThirteenByteIhdr) {
    // The IHDR is first but one byte short of 13, so no header may be read from it.
    const auto shortHeader = Walk(Join({kSignature, Chunk("IHDR", Bytes(12, 1)), Chunk("IEND", {})}));
    EXPECT_FALSE(shortHeader.HasHeader);
    // Here the IHDR has the right length but comes second: it is still listed among the three
    // chunks, yet its fields are not taken.
    const auto lateHeader =
        Walk(Join({kSignature, Chunk("tEXt", {}), Chunk("IHDR", kIhdr), Chunk("IEND", {})}));
    EXPECT_FALSE(lateHeader.HasHeader);
    EXPECT_EQ(lateHeader.Chunks.size(), 3u);
}

TEST(PngChunkListTest, MissingFileIsAnOpenError) {
    // A file that cannot be opened throws, unlike a malformed one, whose reason is returned in
    // Problem.
    EXPECT_THROW(ReadPngChunkList("/nonexistent/dir/file.png"), EFOpenError);
}

}  // namespace
