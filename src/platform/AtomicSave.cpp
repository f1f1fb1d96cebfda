// AtomicSave: the replace of a file through a complete, flushed temporary beside it.
#include "platform/AtomicSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/SysUtils.h"

namespace {

constexpr int kMaxSymlinkDepth = 40;
constexpr int kTemporaryAttempts = 100;
constexpr mode_t kNewFileMode = 0666;     // less the umask, applied by the kernel
constexpr mode_t kPrivateMode = 0600;     // while an existing file is being rewritten
constexpr mode_t kPermissionBits = 0777;  // set-ID and sticky bits are not carried over
constexpr mode_t kAnyWriteBit = 0222;

std::string FolderOf(const std::string& Path) {
    const auto slash = Path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return Path.substr(0, slash);
}

std::string BaseNameOf(const std::string& Path) {
    const auto slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The file a name finally stands for: symbolic links are followed (a dangling one to the
// name it points at, which is then created).
std::string FollowLinks(const std::string& FileName) {
    std::string path = FileName;
    for (int depth = 0; depth < kMaxSymlinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        target.resize(static_cast<size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : FolderOf(path) + "/" + target;
    }
    // Still a link after that many steps: a loop (or a chain the system would refuse too).
    // Going on would replace one of the links with the file instead of refusing the name.
    throw EFCreateError(FileName, std::strerror(ELOOP));
}

// Room left in a file name for the temporary's dot, tag and ending.
constexpr size_t kMaxTemporaryStem = 200;

std::string TemporaryName(const std::string& Target) {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr int kBase = 36;
    uint64_t tag = random() ^ (counter.fetch_add(1) << 48);
    std::string suffix;
    for (int i = 0; i < 10; ++i, tag /= kBase) suffix += "0123456789abcdefghijklmnopqrstuvwxyz"[tag % kBase];
    return FolderOf(Target) + "/." + BaseNameOf(Target).substr(0, kMaxTemporaryStem) + "." + suffix + ".tmp";
}

// Removes the temporary unless it was renamed into place.
class TemporaryGuard {
public:
    explicit TemporaryGuard(std::string Name) : name_(std::move(Name)) {}
    ~TemporaryGuard() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    void Hold(std::string Name) { name_ = std::move(Name); }
    void Release() { name_.clear(); }

private:
    std::string name_;
};

EWriteError WriteFailure(const std::string& FileName, int Error) {
    return EWriteError("Cannot write file \"" + FileName + "\". " + std::strerror(Error));
}

// Runs Writer on Stream; a write the system refused (a full disk, a file size limit) is
// reported with the file's name and the system's reason instead of the bare stream error.
void WriteNaming(const std::string& FileName, TFileStream& Stream,
                 const std::function<void(TStream&)>& Writer) {
    try {
        Writer(Stream);
    } catch (const EWriteError&) {
        if (Stream.LastWriteError() != 0) throw WriteFailure(FileName, Stream.LastWriteError());
        throw;
    }
}

// The new file is complete but could not be renamed over the old one (in a sticky folder,
// say, whose file belongs to someone else).
EWriteError ReplaceFailure(const std::string& FileName, int Error) {
    return EWriteError("Cannot replace file \"" + FileName + "\". " + std::strerror(Error));
}

// 0 when the user could open the existing file for writing, else the reason. Root may open
// any file, so for root a file without a single write bit counts as read-only.
int WhyNotWritable(const std::string& Target, const struct stat& Old) {
    if ((Old.st_mode & kAnyWriteBit) == 0) return EACCES;
    return ::faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// A file without a name in the target's folder, or -1 where the file system has none
// (the caller then falls back to a named temporary, which also reports any error).
int OpenUnnamedTemporary(const std::string& Target, bool Exists) {
    if (::access("/proc/self/fd", X_OK) != 0) return -1;  // no way to name it later
    return ::open(FolderOf(Target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                  Exists ? kPrivateMode : kNewFileMode);
}

// A new temporary file created exclusively beside the target; its name goes to Temporary.
int CreateNamedTemporary(const std::string& FileName, const std::string& Target, bool Exists,
                         std::string& Temporary) {
    int error = 0;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        Temporary = TemporaryName(Target);
        const int fd = ::open(Temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              Exists ? kPrivateMode : kNewFileMode);
        if (fd >= 0) return fd;
        error = errno;
        if (error != EEXIST) break;
    }
    throw EFCreateError(FileName, std::strerror(error));
}

// Gives the complete unnamed file a temporary name beside the target; returns the name.
std::string LinkTemporary(const std::string& FileName, const std::string& Target, int Handle) {
    const std::string self = "/proc/self/fd/" + std::to_string(Handle);
    int error = 0;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::string name = TemporaryName(Target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
        error = errno;
        if (error != EEXIST) break;
    }
    throw EFCreateError(FileName, std::strerror(error));
}

}  // namespace

void SaveFileAtomically(const std::string& FileName, const std::function<void(TStream&)>& Writer) {
    struct stat old {};
    const bool exists = ::stat(FileName.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) throw EFCreateError(FileName, std::strerror(EISDIR));
    if (exists && !S_ISREG(old.st_mode)) {
        // A device or a pipe cannot be replaced, only written to.
        TFileStream stream(FileName, fmOpenWrite);
        WriteNaming(FileName, stream, Writer);
        return;
    }
    const std::string target = FollowLinks(FileName);
    // The rename needs only the folder's permission; a file its user could not open for
    // writing is protected all the same.
    if (exists) {
        if (const int error = WhyNotWritable(target, old))
            throw EFCreateError(FileName, std::strerror(error));
    }

    // Unnamed while it is written, so that a save killed half-way leaves nothing behind.
    int fd = OpenUnnamedTemporary(target, exists);
    const bool unnamed = fd >= 0;
    std::string temporary;
    if (!unnamed) fd = CreateNamedTemporary(FileName, target, exists, temporary);

    TemporaryGuard guard(temporary);
    {
        TFileStream stream(fd, unnamed ? target : temporary);
        WriteNaming(FileName, stream, Writer);
        if (exists) {
            // The owner is kept where that is allowed (an ordinary user cannot give a file
            // away, and then the new file is simply the user's: the refusal is no error); the
            // permissions always, but never the set-user-ID, set-group-ID or sticky bits.
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
                // not allowed: the saver's own file
            }
            if (::fchmod(fd, old.st_mode & kPermissionBits) != 0) throw WriteFailure(FileName, errno);
        }
        if (::fsync(fd) != 0) throw WriteFailure(FileName, errno);
        if (unnamed) {
            temporary = LinkTemporary(FileName, target, fd);
            guard.Hold(temporary);
        }
    }  // closed here
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        if (exists) throw ReplaceFailure(FileName, errno);
        throw EFCreateError(FileName, std::strerror(errno));
    }
    guard.Release();

    // Make the new name itself durable; a folder that cannot be synced is no error.
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
