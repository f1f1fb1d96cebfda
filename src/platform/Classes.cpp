// Classes: TPersistent's assignment, the memory and file streams, and the atomic replace
// of a file.
#include "platform/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>

#include "platform/SysUtils.h"

// ---- TPersistent ----------------------------------------------------------------------------

void TPersistent::Assign(const TPersistent* Source) {
    if (!Source) throw EConvertError::CannotAssign("nil", ClassName());
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) const {
    throw EConvertError::CannotAssign(ClassName(), Dest ? Dest->ClassName() : "nil");
}

// ---- TStream ------------------------------------------------------------------------------

namespace {

constexpr int64_t kCopyBufferSize = 64 * 1024;
// The most one read or write system call is asked to move.
constexpr int64_t kMaxSystemTransfer = int64_t{1} << 30;

std::string ErrnoText(int Error) { return std::strerror(Error); }

}  // namespace

int64_t TStream::Size() {
    const int64_t position = Seek(0, soFromCurrent);
    const int64_t end = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return end;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    if (Count <= 0) return;
    if (Read(Buffer, Count) != Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Count <= 0) return;
    if (Write(Buffer, Count) != Count) throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    if (Count < 0) return 0;
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, kCopyBufferSize)));
    int64_t left = Count;
    while (left > 0) {
        const int64_t n = std::min(left, kCopyBufferSize);
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

// ---- TMemoryStream --------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    const auto size = static_cast<int64_t>(data_.size());
    if (Count <= 0 || position_ >= size) return 0;
    const int64_t n = std::min(Count, size - position_);
    std::memcpy(Buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    int64_t end = 0;
    if (!CheckedAdd(position_, Count, end)) return 0;
    if (end > static_cast<int64_t>(data_.size())) {
        // Growing may move the bytes; a source inside them is copied out first.
        const auto* source = static_cast<const uint8_t*>(Buffer);
        if (!data_.empty() && source >= data_.data() && source < data_.data() + data_.size()) {
            std::vector<uint8_t> copy(source, source + Count);
            SetSize(end);
            std::memcpy(data_.data() + position_, copy.data(), copy.size());
            position_ = end;
            return Count;
        }
        SetSize(end);  // a gap is zero-filled
    }
    std::memmove(data_.data() + position_, Buffer, static_cast<size_t>(Count));
    position_ = end;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case soFromBeginning: base = 0; break;
        case soFromCurrent: base = position_; break;
        case soFromEnd: base = static_cast<int64_t>(data_.size()); break;
    }
    int64_t target = 0;
    // Before the start (or beyond int64) the position stays and -1 reports it, as for files.
    if (!CheckedAdd(base, Offset, target) || target < 0) return -1;
    position_ = target;
    return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw EWriteError();
    try {
        data_.resize(static_cast<size_t>(NewSize));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
    position_ = std::min(position_, NewSize);
}

void TMemoryStream::Clear() {
    data_.clear();
    data_.shrink_to_fit();
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead);
    const int64_t size = file.Size();
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    file.ReadBuffer(bytes.data(), size);
    data_ = std::move(bytes);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    SaveFileAtomically(FileName, [this](TStream& Stream) {
        Stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
    });
}

// ---- TFileStream ----------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : fileName_(FileName) {
    constexpr uint16_t kAccessMask = 0x0003;
    if ((Mode & fmCreate) == fmCreate) {
        fd_ = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw EFCreateError(FileName, ErrnoText(errno));
    } else {
        int flags = O_CLOEXEC;
        switch (Mode & kAccessMask) {
            case fmOpenRead: flags |= O_RDONLY; break;
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: throw EFOpenError(FileName, ErrnoText(EINVAL));
        }
        fd_ = ::open(FileName.c_str(), flags);
        if (fd_ < 0) throw EFOpenError(FileName, ErrnoText(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        if ((Mode & fmCreate) == fmCreate) throw EFCreateError(FileName, ErrnoText(EISDIR));
        throw EFOpenError(FileName, ErrnoText(EISDIR));
    }
}

TFileStream::TFileStream(int Handle, std::string FileName) : fileName_(std::move(FileName)), fd_(Handle) {}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::read(fd_, out + done, static_cast<size_t>(std::min(Count - done, kMaxSystemTransfer)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::write(fd_, in + done, static_cast<size_t>(std::min(Count - done, kMaxSystemTransfer)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lastWriteError_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int whence = SEEK_SET;
    if (Origin == soFromCurrent) whence = SEEK_CUR;
    if (Origin == soFromEnd) whence = SEEK_END;
    return ::lseek(fd_, Offset, whence);
}

void TFileStream::SetSize(int64_t NewSize) {
    if (NewSize < 0 || ::ftruncate(fd_, NewSize) != 0) throw EWriteError();
    if (Position() > NewSize) SetPosition(NewSize);
}

void TFileStream::Flush() {
    if (::fsync(fd_) != 0) throw EWriteError();
}

// ---- atomic replace ------------------------------------------------------------------------

namespace {

constexpr int kMaxSymlinkDepth = 40;
constexpr int kTemporaryAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // less the umask, applied by the kernel
constexpr mode_t kPrivateMode = 0600;  // while an existing file is being rewritten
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
    throw EFCreateError(FileName, ErrnoText(ELOOP));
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
    return EWriteError("Cannot write file \"" + FileName + "\". " + ErrnoText(Error));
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
    return EWriteError("Cannot replace file \"" + FileName + "\". " + ErrnoText(Error));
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
    return ::open(FolderOf(Target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, Exists ? kPrivateMode : kNewFileMode);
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
    throw EFCreateError(FileName, ErrnoText(error));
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
    throw EFCreateError(FileName, ErrnoText(error));
}

}  // namespace

void SaveFileAtomically(const std::string& FileName, const std::function<void(TStream&)>& Writer) {
    struct stat old {};
    const bool exists = ::stat(FileName.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) throw EFCreateError(FileName, ErrnoText(EISDIR));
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
        if (const int error = WhyNotWritable(target, old)) throw EFCreateError(FileName, ErrnoText(error));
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
            // away, and then the new file is simply the user's); the permissions always, but
            // never the set-user-ID, set-group-ID or sticky bits.
            const bool ownerKept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
            static_cast<void>(ownerKept);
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
        throw EFCreateError(FileName, ErrnoText(errno));
    }
    guard.Release();

    // Make the new name itself durable; a folder that cannot be synced is no error.
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
