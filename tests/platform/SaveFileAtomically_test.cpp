// Tests of the atomic replace of a file: nothing is lost or left behind on an error, the
// mode is kept, links are followed, and file-system errors name the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "TestSupport.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace {

using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::vector<uint8_t> kOld{'o', 'l', 'd', 0, 1, 2};
const std::vector<uint8_t> kNew{'n', 'e', 'w'};

void WriteNew(TStream& s) { s.WriteBuffer(kNew.data(), static_cast<int64_t>(kNew.size())); }

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}


TEST(SaveFileAtomicallyTest, CreatesANewFileWithTheUmaskMode) {
    testsupport::TempDir dir;
    const std::string name = dir.File("new.png");
    const mode_t saved = umask(027);
    SaveFileAtomically(name, WriteNew);
    umask(saved);
    EXPECT_EQ(ReadFileBytes(name), kNew);
    EXPECT_EQ(ModeOf(name), 0640u);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"new.png"});
}

TEST(SaveFileAtomicallyTest, ReplacesAnExistingFileKeepingItsMode) {
    testsupport::TempDir dir;
    const std::string name = dir.File("old.png");
    WriteFileBytes(name, kOld);
    ASSERT_EQ(chmod(name.c_str(), 0604), 0);
    SaveFileAtomically(name, WriteNew);
    EXPECT_EQ(ReadFileBytes(name), kNew);
    EXPECT_EQ(ModeOf(name), 0604u);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"old.png"});
}

TEST(SaveFileAtomicallyTest, AThrowingWriterLeavesTheOldFileAndNoTemporary) {
    testsupport::TempDir dir;
    const std::string name = dir.File("keep.png");
    WriteFileBytes(name, kOld);
    const auto failing = [](TStream& s) {
        s.WriteBuffer("partial", 7);
        throw std::runtime_error("writer failed");
    };
    EXPECT_THROW(SaveFileAtomically(name, failing), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(name), kOld);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"keep.png"});

    // Without an old file nothing is created at all.
    EXPECT_THROW(SaveFileAtomically(dir.File("never.png"), failing), std::runtime_error);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"keep.png"});
}

TEST(SaveFileAtomicallyTest, FollowsASymbolicLinkAndReplacesItsTarget) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("real").c_str(), 0700), 0);
    const std::string target = dir.File("real/picture.png");
    WriteFileBytes(target, kOld);
    const std::string link = dir.File("link.png");
    ASSERT_EQ(symlink("real/picture.png", link.c_str()), 0);  // relative to the link's folder
    SaveFileAtomically(link, WriteNew);
    EXPECT_EQ(ReadFileBytes(target), kNew);
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ListDir(dir.File("real")), std::vector<std::string>{"picture.png"});
}

TEST(SaveFileAtomicallyTest, ADanglingLinkCreatesItsTarget) {
    testsupport::TempDir dir;
    const std::string link = dir.File("link.png");
    ASSERT_EQ(symlink(dir.File("made.png").c_str(), link.c_str()), 0);
    SaveFileAtomically(link, WriteNew);
    EXPECT_EQ(ReadFileBytes(dir.File("made.png")), kNew);
}

TEST(SaveFileAtomicallyTest, AMissingFolderNamesTheFile) {
    testsupport::TempDir dir;
    const std::string name = dir.File("missing/out.png");
    try {
        SaveFileAtomically(name, WriteNew);
        FAIL() << "a file was written into a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find("\"" + name + "\""), std::string::npos) << e.Message();
    }
}

TEST(SaveFileAtomicallyTest, AReadOnlyFolderRefusesAndKeepsTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: a read-only folder is still writable";
    testsupport::TempDir dir;
    const std::string name = dir.File("locked.png");
    WriteFileBytes(name, kOld);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    EXPECT_THROW(SaveFileAtomically(name, WriteNew), EFCreateError);
    chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(ReadFileBytes(name), kOld);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"locked.png"});
}

TEST(SaveFileAtomicallyTest, AFolderInPlaceOfTheFileIsRefused) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("taken").c_str(), 0700), 0);
    EXPECT_THROW(SaveFileAtomically(dir.File("taken"), WriteNew), EFCreateError);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"taken"});
}

}  // namespace
