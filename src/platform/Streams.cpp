// Streams: the stream base's whole-buffer and copy operations, the memory stream and the
// unbuffered file stream.
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/AtomicSave.h"
#include "platform/SysUtils.h"

namespace {

constexpr int64_t kCopyBufferSize = 64 * 1024;
// The most one read or write system call is asked to move.
constexpr int64_t kMaxSystemTransfer = int64_t{1} << 30;

}  // namespace

// ---- TStream ------------------------------------------------------------------------------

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
        if (fd_ < 0) throw EFCreateError(FileName, std::strerror(errno));
    } else {
        int flags = O_CLOEXEC;
        switch (Mode & kAccessMask) {
            case fmOpenRead: flags |= O_RDONLY; break;
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: throw EFOpenError(FileName, std::strerror(EINVAL));
        }
        fd_ = ::open(FileName.c_str(), flags);
        if (fd_ < 0) throw EFOpenError(FileName, std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        if ((Mode & fmCreate) == fmCreate) throw EFCreateError(FileName, std::strerror(EISDIR));
        throw EFOpenError(FileName, std::strerror(EISDIR));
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
