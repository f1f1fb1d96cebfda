// Saving a PNG to a file never loses the user's data: failures leave an existing file as it
// was and no temporary behind; success replaces it whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WriteTestSupport.h"
#include "png/KTZPNG.h"
#include "support/ExpectError.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

using testsupport::ExpectError;

namespace {

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Not a PNG, so a target that still holds these bytes cannot pass the decode in the success test,
// and the failure tests can compare against them byte for byte.
const std::vector<uint8_t> kOldContent{'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// The fixed seeds 1 and 2 give the same pixels and mask on each run for a given size. Random
// samples hardly compress, so a larger size also means a much longer output.
std::unique_ptr<TKTZPNG> SystemPng(int32_t Width = 40, int32_t Height = 20) {
    auto png = std::make_unique<TKTZPNG>();
    png->AlphaChannel = true;
    png->Assign(writetest::RandomBitmap(pf32bit, Width, Height, 1).get());
    png->AssignAlpha(writetest::RandomMask(Width, Height, 2).get());
    return png;
}

bool MentionsFile(const std::exception& E, const std::string& Name) {
    return std::string(E.what()).find(Name) != std::string::npos;
}

TEST(SaveFile, SuccessReplacesTheFileKeepingItsModeAndFollowingALink) {
    TempDir dir;
    const std::string target = dir.File("out.png");
    WriteFileBytes(target, kOldContent);
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement that
    // did not take over the old mode would show.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = dir.File("link.png");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    auto png = SystemPng();
    png->SaveToFile(link);
    // Read through the real name, not the link: had the save put a regular file in the link's
    // place, the target would still hold the old bytes and the decode would fail.
    const auto bytes = ReadFileBytes(target);
    testsupport::PngRgba rgba;
    std::string error;
    ASSERT_TRUE(testsupport::DecodePngRgba(bytes, rgba, error)) << error;
    EXPECT_EQ(rgba.Width, 40u);
    struct stat st {};
    // lstat does not follow links, so each check sees the entry itself.
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Just out.png and link.png; a third entry would be a leftover temporary.
    EXPECT_EQ(ListDir(dir.Path()).size(), 2u);
}

TEST(SaveFile, AnEncoderErrorLeavesTheOldFileAndNoTemporary) {
    struct Case {
        const char* Name;
        std::function<void(TKTZPNG&)> Spoil;
        const char* Message;
    };
    // 100001 is one past the maximum in the message; a width of 0 leaves the encoder no pixels to
    // write.
    const Case cases[] = {
        {"IDAT size", [](TKTZPNG& p) { p.IDATSize = 100001; },
         "Write PNG Param: Err IDAT Size(min:256  max:100000)"},
        {"no pixels", [](TKTZPNG& p) { p.Bitmap().SetSize(0, 3); }, "Write Image (PNG): Write Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string target = dir.File("keep.png");
        WriteFileBytes(target, kOldContent);
        auto png = SystemPng();
        c.Spoil(*png);
        ExpectError<EKTZPNG>([&] { png->SaveToFile(target); }, c.Message);
        EXPECT_EQ(ReadFileBytes(target), kOldContent);
        EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"keep.png"}));
    }
}

TEST(SaveFile, AFolderThatDoesNotExistRaisesNamingTheFile) {
    TempDir dir;
    const std::string target = dir.File("missing/out.png");
    auto png = SystemPng();
    try {
        png->SaveToFile(target);
        ADD_FAILURE() << "saved";
    } catch (const EStreamError& e) {
        EXPECT_TRUE(MentionsFile(e, target)) << e.what();
    }
    // An empty listing also shows that the save did not create the folder "missing" itself.
    EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(SaveFile, AFolderWithoutWritePermissionLeavesTheOldFile) {
    TempDir dir;
    // The child may run as another user, who needs search permission here to reach "in" at all.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("in").c_str(), 0755), 0);
    const std::string target = dir.File("in/keep.png");
    WriteFileBytes(target, kOldContent);
    // Only after keep.png is written, since a folder without write permission takes no new
    // entries.
    ASSERT_EQ(::chmod(dir.File("in").c_str(), 0555), 0);
    auto png = SystemPng();
    // Root ignores the folder's permission: the save then runs as an ordinary user.
    const std::string error = testsupport::TextFromChild(
        [&]() -> std::string {
            try {
                png->SaveToFile(target);
                return "saved";
            } catch (const EStreamError& e) {
                return e.what();
            }
        },
        testsupport::AsOrdinaryUser());
    // The message must name the file the caller asked for, not a temporary.
    EXPECT_EQ(error, "Cannot create file \"" + target + "\". Permission denied");
    EXPECT_EQ(ReadFileBytes(target), kOldContent);
    EXPECT_EQ(ListDir(dir.File("in")), (std::vector<std::string>{"keep.png"}));
}

TEST(SaveFile, AFullDeviceRaisesTheWriteError) {
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
    // A small file fails at the final flush, a large one in the middle of its IDAT chunks.
    for (const int32_t size : {4, 400}) {
        SCOPED_TRACE(size);
        // /dev/full opens normally and fails writes with "no space left".
        TFileStream stream("/dev/full", fmOpenWrite);
        auto png = SystemPng(size, size);
        // The stream outlives this statement, so the error has to come out of SaveToStream itself,
        // not from closing the stream later.
        EXPECT_THROW(png->SaveToStream(stream), EWriteError);
    }
}

}  // namespace
