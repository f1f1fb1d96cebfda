// Tests of the streams: memory streams (positions past the end, zero-filled gaps) and
// unbuffered file streams with their error messages.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "support/ExpectError.h"
#include "support/TestSupport.h"

using testsupport::ExpectError;

// ---- the memory stream's reallocations -------------------------------------------------------
// realloc replaced in this program, outside the sanitizer (which brings its own, one that always
// moves the block): it counts the calls, and while a HeapThatMoves lives it moves every block
// it is given and spoils the old bytes before freeing them, as a heap may at any time.

namespace {
std::atomic<int64_t> gReallocs{0};
std::atomic<bool> gMoveEveryBlock{false};

struct HeapThatMoves {
    HeapThatMoves() { gMoveEveryBlock = true; }
    ~HeapThatMoves() { gMoveEveryBlock = false; }
};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t Size);
extern "C" void* __libc_realloc(void* Block, size_t Size);
extern "C" void __libc_free(void* Block);
extern "C" void* realloc(void* Block, size_t Size) noexcept {
    ++gReallocs;
    if (!gMoveEveryBlock || Block == nullptr || Size == 0) return __libc_realloc(Block, Size);
    void* moved = __libc_malloc(Size);
    if (moved == nullptr) return nullptr;
    const size_t held = malloc_usable_size(Block);
    std::memcpy(moved, Block, std::min(held, Size));
    std::memset(Block, 0xDD, held);
    __libc_free(Block);
    return moved;
}
#endif

namespace {

// The memory stream cases drive one position through reads, writes, seeks and size changes and
// compare the whole content, which Bytes copies out without moving that position. The file stream
// cases write in one scope and reopen in the next, so each stream is closed before the file is
// looked at again. Across both kinds, Read and Write report short counts, while ReadBuffer and
// WriteBuffer turn a short transfer into an exception.
std::vector<uint8_t> Bytes(TMemoryStream& s) { return {s.Memory(), s.Memory() + s.Size()}; }

TEST(MemoryStreamTest, WritesReadsAndSeeks) {
    TMemoryStream s;
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Write("abcdef", 6), 6);
    EXPECT_EQ(s.Position(), 6);
    EXPECT_EQ(s.Seek(-2, soFromEnd), 4);
    char buffer[8] = {};
    // Only two of the eight bytes asked for are left after position 4; a short read is a result
    // here, not an error, and the next one gives 0.
    EXPECT_EQ(s.Read(buffer, 8), 2);
    EXPECT_STREQ(buffer, "ef");
    EXPECT_EQ(s.Read(buffer, 8), 0);
    EXPECT_EQ(s.Seek(1, soFromBeginning), 1);
    EXPECT_EQ(s.Seek(2, soFromCurrent), 3);
    // Overwrites indexes 3 and 4 in place, so 'f' stays and the size remains 6.
    EXPECT_EQ(s.Write("XY", 2), 2);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{'a', 'b', 'c', 'X', 'Y', 'f'}));
    EXPECT_EQ(s.Write("", 0), 0);
    // A negative count moves nothing, for writing and reading alike.
    EXPECT_EQ(s.Write("z", -3), 0);
    EXPECT_EQ(s.Read(buffer, -1), 0);
}

TEST(MemoryStreamTest, PositionMayPassTheEndAndAWriteThereFillsTheGapWithZeros) {
    TMemoryStream s;
    s.WriteBuffer("ab", 2);
    EXPECT_EQ(s.Seek(5, soFromBeginning), 5);
    EXPECT_EQ(s.Size(), 2);  // seeking alone does not grow it
    char c = 0;
    EXPECT_EQ(s.Read(&c, 1), 0);
    s.WriteBuffer("z", 1);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'z'}));
    // Bytes cut off by SetSize are gone: a gap over them reads as zeros too.
    s.SetSize(1);
    s.SetPosition(4);
    s.WriteBuffer("y", 1);
    // Index 1 held 'b' before the cut to one byte, so a zero there shows that old content does not
    // come back.
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{'a', 0, 0, 0, 'y'}));
}

TEST(MemoryStreamTest, SeekBeforeTheStartIsRefused) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    // 3 - 4 would be position -1, so the seek reports -1 and the position stays put.
    EXPECT_EQ(s.Seek(-4, soFromEnd), -1);
    EXPECT_EQ(s.Position(), 3);
    // 3 + INT64_MAX does not fit in 64 bits and must be refused, not wrapped to a negative
    // position.
    EXPECT_EQ(s.Seek(INT64_MAX, soFromCurrent), -1);
    EXPECT_EQ(s.Position(), 3);
}

TEST(MemoryStreamTest, WritingItsOwnBytesAgain) {
    const HeapThatMoves heap;
    TMemoryStream s;
    s.WriteBuffer("abcd", 4);
    // Doubled from 4 bytes to 16 KiB: from 512 bytes on (256 is the least capacity) every
    // write grows the block, which may move it while its bytes are the source.
    for (int i = 0; i < 12; ++i) s.WriteBuffer(s.Memory(), s.Size());
    EXPECT_EQ(s.Size(), 4 << 12);
    for (int64_t i = 0; i < s.Size(); ++i) ASSERT_EQ(s.Memory()[i], "abcd"[i % 4]) << i;
    s.SetPosition(1);
    s.WriteBuffer(s.Memory(), 2);  // overlapping, inside
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "aabd");
}

TEST(MemoryStreamTest, ByteByByteTheBlockGrowsByDoubling) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's realloc is not counted";
#endif
    TMemoryStream s;
    const int64_t before = gReallocs;
    for (int i = 0; i < 64 * 1024; ++i) s.WriteBuffer("x", 1);
    // 256 bytes, then doubled up to 64 KiB: 9 blocks. Growing by what each write needs
    // would take a block a byte.
    EXPECT_LE(gReallocs - before, 9);
    EXPECT_EQ(s.Size(), 64 * 1024);
}

TEST(MemoryStreamTest, SetSizeAndClear) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    s.SetSize(2);
    EXPECT_EQ(s.Size(), 2);
    EXPECT_EQ(s.Position(), 2);  // pulled back to the end
    s.SetSize(4);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{'a', 'b', 0, 0}));
    EXPECT_THROW(s.SetSize(-1), EStreamError);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer ends the process on a huge request
    // A failed growth must leave the stream as it was, hence the check that the size is still 4.
    EXPECT_THROW(s.SetSize(INT64_MAX), EOutOfMemory);
    EXPECT_EQ(s.Size(), 4);
#endif
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStreamTest, AMoveTakesTheBytesAndLeavesAnEmptyStream) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    TMemoryStream moved = std::move(s);
    EXPECT_EQ(Bytes(moved), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(moved.Position(), 3);
    EXPECT_EQ(s.Size(), 0);  // NOLINT(bugprone-use-after-move): a moved-from stream is empty
    EXPECT_EQ(s.Position(), 0);
    s.WriteBuffer("d", 1);
    // Assigning over a stream that already holds "abc" replaces that content, and shows that a
    // moved-from stream can be filled and moved again.
    moved = std::move(s);
    EXPECT_EQ(Bytes(moved), (std::vector<uint8_t>{'d'}));
}

TEST(MemoryStreamTest, BufferCallsRaiseOnShortTransfers) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    s.SetPosition(1);
    char buffer[4] = {};
    // Two bytes are left from position 1, one fewer than asked for.
    ExpectError<EReadError>([&] { s.ReadBuffer(buffer, 3); }, "Stream read error");
    s.SetPosition(0);
    EXPECT_NO_THROW(s.ReadBuffer(buffer, 0));
    // With a count of zero or less the pointer is not used, so null is accepted.
    EXPECT_NO_THROW(s.ReadBuffer(nullptr, -5));
    EXPECT_NO_THROW(s.WriteBuffer(nullptr, 0));
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(INT64_MAX - 1);
    EXPECT_THROW(s.WriteBuffer("abc", 3), EWriteError);  // the end would not fit
}

TEST(MemoryStreamTest, CopyFromTakesAllOrACount) {
    TMemoryStream source, target;
    source.WriteBuffer("hello", 5);
    EXPECT_EQ(target.CopyFrom(source, 0), 5);  // 0: all of it, from the start
    EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    // With a count the copy starts at the source's position: from 1 it takes "el", which makes the
    // target "helloel". The source then stands at 3 with two bytes left, too few for the 10 asked
    // for below.
    source.SetPosition(1);
    EXPECT_EQ(target.CopyFrom(source, 2), 2);
    EXPECT_EQ(target.Size(), 7);
    EXPECT_EQ(target.Memory()[6], 'l');
    EXPECT_THROW(target.CopyFrom(source, 10), EReadError);
}

TEST(MemoryStreamTest, CopyFromLargerThanOneBuffer) {
    TMemoryStream source, target;
    std::vector<uint8_t> data(200'000);
    // As 7 is odd, the values repeat only every 256 bytes; index 37 gives 259, stored as 3.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(target.CopyFrom(source, 0), static_cast<int64_t>(data.size()));
    EXPECT_EQ(Bytes(target), data);
}

TEST(FileStreamTest, CreatesWritesAndReadsBack) {
    testsupport::TempDir dir;
    const std::string name = dir.File("data.bin");
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer("0123456789", 10);
        EXPECT_EQ(out.Size(), 10);
        // The position was 10 and is pulled back to the new end.
        out.SetSize(4);
        EXPECT_EQ(out.Position(), 4);
        out.Flush();
    }
    EXPECT_EQ(testsupport::ReadFileBytes(name), (std::vector<uint8_t>{'0', '1', '2', '3'}));
    {
        TFileStream in(name, fmOpenRead | fmShareDenyWrite);
        char buffer[8] = {};
        EXPECT_EQ(in.Read(buffer, 8), 4);
        EXPECT_THROW(in.ReadBuffer(buffer, 1), EReadError);
        EXPECT_EQ(in.Seek(1, soFromBeginning), 1);
        in.ReadBuffer(buffer, 2);
        EXPECT_EQ(std::string(buffer, 2), "12");
        EXPECT_THROW(in.WriteBuffer("x", 1), EWriteError);  // opened for reading
    }
    {
        TFileStream both(name, fmOpenReadWrite);
        // This mode keeps the content, so two bytes written at the end make six.
        both.Seek(0, soFromEnd);
        both.WriteBuffer("45", 2);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(name).size(), 6u);
    {
        TFileStream truncate(name, fmCreate);
        EXPECT_EQ(truncate.Size(), 0);
    }
}

TEST(FileStreamTest, OpenErrorsNameTheFileAndTheReason) {
    testsupport::TempDir dir;
    const std::string missing = dir.File("missing.bin");
    // The reason is built with strerror, so the expected text follows the platform's own wording.
    ExpectError<EFOpenError>([&] { TFileStream s(missing, fmOpenRead); },
                             "Cannot open file \"" + missing + "\". " + std::strerror(ENOENT));
    const std::string inMissingFolder = dir.File("no/such/folder.bin");
    ExpectError<EFCreateError>([&] { TFileStream s(inMissingFolder, fmCreate); },
                               "Cannot create file \"" + inMissingFolder + "\". " + std::strerror(ENOENT));
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EFOpenError);  // a folder is no file
    EXPECT_THROW(TFileStream(dir.Path(), fmCreate), EFCreateError);
}

TEST(FileStreamTest, FullDeviceRaisesAtOnce) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    TFileStream s("/dev/full", fmOpenWrite);
    // The device refuses every write for lack of space. Write reports that as 0 bytes, and
    // WriteBuffer raises it in the same call because nothing is held back in a buffer.
    EXPECT_EQ(s.Write("abc", 3), 0);
    EXPECT_THROW(s.WriteBuffer("abc", 3), EWriteError);
}

TEST(MemoryStreamTest, LoadsAndSavesFiles) {
    testsupport::TempDir dir;
    const std::string name = dir.File("m.bin");
    TMemoryStream s;
    s.WriteBuffer("xyz", 3);
    s.SaveToFile(name);
    EXPECT_EQ(testsupport::ReadFileBytes(name), (std::vector<uint8_t>{'x', 'y', 'z'}));
    TMemoryStream loaded;
    // Longer than the file, so any remainder of the old content would show after the load.
    loaded.WriteBuffer("old content", 11);
    loaded.LoadFromFile(name);
    EXPECT_EQ(Bytes(loaded), (std::vector<uint8_t>{'x', 'y', 'z'}));
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_THROW(loaded.LoadFromFile(dir.File("none")), EFOpenError);
    EXPECT_EQ(loaded.Size(), 3);  // unchanged by the failed load
}

}  // namespace
