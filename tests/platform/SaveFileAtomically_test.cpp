// Tests of the atomic replace of a file: nothing is lost or left behind on an error, the
// mode is kept, links are followed, and file-system errors name the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/AtomicSave.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The cases call SaveFileAtomically on a path inside a fresh temporary folder and judge the
// outcome from outside, by the bytes, the mode and the folder listing. kOld and kNew differ in
// length and content, so a comparison tells which version survived. The listing counts as much as
// the bytes, since a forgotten temporary would show up as an extra name. Cases that need a killed
// process or another user run the save in a child through testsupport::TextFromChild and compare
// the text it gives back; other failures are caught as exceptions in the test itself.
const std::vector<uint8_t> kOld{'o', 'l', 'd', 0, 1, 2};
const std::vector<uint8_t> kNew{'n', 'e', 'w'};

void WriteNew(TStream& s) { s.WriteBuffer(kNew.data(), static_cast<int64_t>(kNew.size())); }

// stat follows links, so a link gives the mode of its target. The mask 07777 drops the file type
// but keeps the set-id and sticky bits beside the nine permission bits.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(SaveFileAtomicallyTest, CreatesANewFileWithTheUmaskMode) {
    testsupport::TempDir dir;
    const std::string name = dir.File("new.png");
    // The umask belongs to the whole process, so it is put back right after the save. A mask of
    // 027 turns the usual 0666 of a new file into 0640.
    const mode_t saved = umask(027);
    SaveFileAtomically(name, WriteNew);
    umask(saved);
    EXPECT_EQ(ReadFileBytes(name), kNew);
    EXPECT_EQ(ModeOf(name), 0640u);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"new.png"});
}

TEST(SaveFileAtomicallyTest, ReplacesAnExistingFileKeepingItsPermissionsButNoSetIdOrStickyBit) {
    // Mode before the save and mode expected after it. In 06777 the leading 6 is set-user-id plus
    // set-group-id, and both go; the 0777 that stays also shows that the umask, commonly 022, is
    // not applied to a replaced file.
    const std::pair<mode_t, mode_t> cases[] = {
        {0604, 0604}, {04755, 0755}, {02755, 0755}, {01644, 0644}, {06777, 0777},
    };
    for (const auto& [before, after] : cases) {
        // The trace shows the mode in decimal: 0604 appears as 388.
        SCOPED_TRACE(std::to_string(before));
        testsupport::TempDir dir;
        const std::string name = dir.File("old.png");
        WriteFileBytes(name, kOld);
        ASSERT_EQ(chmod(name.c_str(), before), 0);
        // chmod may succeed and still drop a special bit, for instance set-group-id for a foreign
        // group. Without this check the case could pass with nothing to strip.
        ASSERT_EQ(ModeOf(name), before);
        SaveFileAtomically(name, WriteNew);
        EXPECT_EQ(ReadFileBytes(name), kNew);
        EXPECT_EQ(ModeOf(name), after);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"old.png"});
    }
}

// Another name of the same file keeps the old content: the replace gives the name a new file.
TEST(SaveFileAtomicallyTest, AHardLinkIsSplit) {
    testsupport::TempDir dir;
    const std::string name = dir.File("a.png");
    WriteFileBytes(name, kOld);
    // Both names now share one inode, so a save that wrote in place would change b.png as well.
    ASSERT_EQ(link(name.c_str(), dir.File("b.png").c_str()), 0);
    SaveFileAtomically(name, WriteNew);
    EXPECT_EQ(ReadFileBytes(name), kNew);
    EXPECT_EQ(ReadFileBytes(dir.File("b.png")), kOld);
}

// A save killed in the middle of writing leaves the old file and nothing else.
TEST(SaveFileAtomicallyTest, AKilledSaveLeavesNoTemporary) {
    testsupport::TempDir dir;
    const int probe = open(dir.Path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system has no unnamed files; a killed save leaves its temporary";
    close(probe);
    const std::string name = dir.File("keep.png");
    WriteFileBytes(name, kOld);
    const std::string died = testsupport::TextFromChild([&] {
        SaveFileAtomically(name, [](TStream& s) {
            const std::vector<uint8_t> part(100'000, 'x');
            s.WriteBuffer(part.data(), static_cast<int64_t>(part.size()));
            raise(SIGKILL);
        });
        return std::string("the save went on");
    });
    EXPECT_EQ(died, "the child died (signal 9)");
    EXPECT_EQ(ReadFileBytes(name), kOld);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"keep.png"});
}

// Where the file system has no unnamed files (or /proc is missing) the temporary is named
// from the start, and a kill leaves it: .NAME.TAG.tmp beside the file, private to its user.
// A later save takes a new tag and leaves it as it is. The child hides /proc in a mount
// namespace of its own to take that path; where it may not make one, the test skips.
TEST(SaveFileAtomicallyTest, ANamedTemporaryLeftByAKillIsRecognisableAndHarmless) {
    testsupport::TempDir dir;
    const std::string name = dir.File("keep.png");
    WriteFileBytes(name, kOld);
    const auto withoutProc = [] {
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
    };
    const std::string died = testsupport::TextFromChild(
        [&] {
            SaveFileAtomically(name, [](TStream& s) {
                const std::vector<uint8_t> part(100'000, 'x');
                s.WriteBuffer(part.data(), static_cast<int64_t>(part.size()));
                raise(SIGKILL);
            });
            return std::string("the save went on");
        },
        withoutProc);
    if (died == "the child could not be prepared")
        GTEST_SKIP() << "no mount namespace: the named temporary cannot be forced";
    EXPECT_EQ(died, "the child died (signal 9)");
    EXPECT_EQ(ReadFileBytes(name), kOld);
    std::vector<std::string> names = ListDir(dir.Path());
    ASSERT_EQ(names.size(), 2u);
    const std::string left = names[0] == "keep.png" ? names[1] : names[0];
    EXPECT_TRUE(std::regex_match(left, std::regex(R"(\.keep\.png\.[0-9a-z]{10}\.tmp)"))) << left;
    EXPECT_EQ(ModeOf(dir.File(left)), 0600u);
    EXPECT_EQ(ReadFileBytes(dir.File(left)).size(), 100'000u);

    const std::string saved = testsupport::TextFromChild(
        [&] {
            SaveFileAtomically(name, WriteNew);
            return std::string("saved");
        },
        withoutProc);
    EXPECT_EQ(saved, "saved");
    EXPECT_EQ(ReadFileBytes(name), kNew);
    WriteFileBytes(name, kOld);
    SaveFileAtomically(name, WriteNew);  // the usual way, unnamed
    EXPECT_EQ(ReadFileBytes(name), kNew);
    names = ListDir(dir.Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{left, "keep.png"}));
    EXPECT_EQ(ReadFileBytes(dir.File(left)).size(), 100'000u);
}

TEST(SaveFileAtomicallyTest, AThrowingWriterLeavesTheOldFileAndNoTemporary) {
    testsupport::TempDir dir;
    const std::string name = dir.File("keep.png");
    WriteFileBytes(name, kOld);
    // Seven bytes go out before the throw, so the failure comes with a partly written new version,
    // not an empty one.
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
    // lstat looks at the link itself; stat would follow it and report a regular file even when the
    // link had survived.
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
    // The message has to be inspected, which EXPECT_THROW does not allow, so FAIL covers the path
    // on which nothing is thrown.
    try {
        SaveFileAtomically(name, WriteNew);
        FAIL() << "a file was written into a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find("\"" + name + "\""), std::string::npos) << e.Message();
    }
}

// The error text of a save of kNew to Name, "" when it saved; in a child prepared by
// Prepare when that is set.
std::string SaveError(const std::string& Name, const std::function<bool()>& Prepare) {
    const auto save = [&]() -> std::string {
        try {
            SaveFileAtomically(Name, WriteNew);
            return "";
        } catch (const Exception& e) {
            return e.Message();
        }
    };
    // What Prepare changes, such as the user, stays in the child, so the parent can still set up
    // and check the next case.
    return Prepare ? testsupport::TextFromChild(save, Prepare) : save();
}

// Files and folders the user may not change are refused, the old file kept and nothing left
// behind. As root the cases run as the user nobody, since root ignores permissions, and
// "someone else" is root; for root itself a file without any write bit is read-only too.
TEST(SaveFileAtomicallyTest, WhatTheUserMayNotChangeIsRefusedAndKept) {
    const bool root = geteuid() == 0;
    const auto user = testsupport::AsOrdinaryUser();
    const auto giveToUser = [root](const std::string& path) {
        if (root) {
            ASSERT_EQ(chown(path.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
        }
    };
    struct Case {
        const char* Name;
        mode_t FolderMode;
        mode_t FileMode;
        bool UsersFile;  // false: the file belongs to someone else (root)
        std::function<bool()> Prepare;
        const char* Error;  // the text before the file name
        const char* Reason;
        bool NeedsRoot = false;
    };
    const Case cases[] = {
        {"a read-only folder", 0555, 0644, true, user, "Cannot create file", "Permission denied"},
        {"a read-only file", 0777, 0444, true, user, "Cannot create file", "Permission denied"},
        {"a read-only file, by root", 0755, 0444, true, {}, "Cannot create file", "Permission denied"},
        {"someone else's file in an open folder", 0777, 0644, false, user, "Cannot create file",
         "Permission denied", true},
        {"someone else's writable file in a sticky folder", 01777, 0666, false, user, "Cannot replace file",
         "Operation not permitted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsRoot && !root) continue;  // two users are needed
        testsupport::TempDir dir;
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.File("in").c_str(), 0700), 0);
        const std::string name = dir.File("in/locked.png");
        WriteFileBytes(name, kOld);
        if (c.UsersFile && c.Prepare) giveToUser(name);
        ASSERT_EQ(chmod(name.c_str(), c.FileMode), 0);
        ASSERT_EQ(chmod(dir.File("in").c_str(), c.FolderMode), 0);
        EXPECT_EQ(SaveError(name, c.Prepare), std::string(c.Error) + " \"" + name + "\". " + c.Reason);
        EXPECT_EQ(ReadFileBytes(name), kOld);
        EXPECT_EQ(ListDir(dir.File("in")), std::vector<std::string>{"locked.png"});
    }
}

TEST(SaveFileAtomicallyTest, APipeIsWrittenToNotReplaced) {
    testsupport::TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A non-blocking open for reading returns at once, while opening a pipe for writing normally
    // waits for a reader. Opened after the save, it would come too late.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so that the writer need not wait
    ASSERT_GE(reader, 0);
    SaveFileAtomically(fifo, WriteNew);
    // Larger than the three bytes of kNew, so surplus output would be noticed.
    std::vector<uint8_t> got(16);
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    // A failed read gives -1, which the cast below would turn into a huge size.
    ASSERT_GE(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, kNew);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"pipe"});
}

TEST(SaveFileAtomicallyTest, ALongNameStillGetsATemporary) {
    testsupport::TempDir dir;
    const std::string base(250, 'n');  // the temporary's tag would not fit behind it
    SaveFileAtomically(dir.File(base), WriteNew);
    EXPECT_EQ(ReadFileBytes(dir.File(base)), kNew);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{base});
}

TEST(SaveFileAtomicallyTest, ConcurrentSavesOfOneFileLeaveOneWholeVersion) {
    testsupport::TempDir dir;
    const std::string name = dir.File("shared.bin");
    constexpr int kThreads = 4;
    constexpr size_t kBytes = 100'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; name may be a reference
        // since the threads are joined before it goes away.
        threads.emplace_back([&name, t] {
            // Each thread fills its version with one letter of its own, 'A' for thread 0 up to 'D'
            // for thread 3, so a mixture of two versions can be recognised.
            const std::vector<uint8_t> content(kBytes, static_cast<uint8_t>('A' + t));
            for (int round = 0; round < 10; ++round)
                SaveFileAtomically(name, [&](TStream& s) {
                    s.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
                });
        });
    }
    for (auto& th : threads) th.join();
    const std::vector<uint8_t> result = ReadFileBytes(name);
    // Must stop the test on a wrong size, since front() on an empty vector is undefined.
    ASSERT_EQ(result.size(), kBytes);
    EXPECT_GE(result.front(), 'A');
    EXPECT_LT(result.front(), 'A' + kThreads);
    // Whichever thread came last, all 100,000 bytes must equal the first one; a single byte from
    // another thread lowers the count.
    EXPECT_EQ(std::count(result.begin(), result.end(), result.front()), static_cast<std::ptrdiff_t>(kBytes));
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"shared.bin"});
}

TEST(SaveFileAtomicallyTest, AFolderInPlaceOfTheFileIsRefused) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("taken").c_str(), 0700), 0);
    EXPECT_THROW(SaveFileAtomically(dir.File("taken"), WriteNew), EFCreateError);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"taken"});
}

}  // namespace
