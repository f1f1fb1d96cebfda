// Streams: the stream base's whole-buffer and copy operations, the memory stream and the
// unbuffered file stream.
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/AtomicSave.h"
#include "platform/SysUtils.h"

namespace {

// TStream builds its size, whole-buffer and copy operations on the virtual Read, Write and Seek.
// TMemoryStream implements these over one block that Reserve enlarges, TFileStream over a file
// descriptor that it closes itself. Read and Write report a shortfall by their count, which
// ReadBuffer and WriteBuffer turn into exceptions. LoadFromFile and SaveToFile connect the memory
// stream to files through those same calls.
constexpr int64_t kCopyBufferSize = 64 * 1024;
// The most one read or write system call is asked to move.
constexpr int64_t kMaxSystemTransfer = int64_t{1} << 30;

}  // namespace

// ---- TStream ------------------------------------------------------------------------------

int64_t TStream::Size() {
    // The size is found by seeking to the end, so the old position is noted first and restored
    // afterwards.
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
    // Only this case rewinds Source; a positive Count copies from where Source stands. The bytes
    // go to this stream's current position either way.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, kCopyBufferSize)));
    int64_t left = Count;
    while (left > 0) {
        const int64_t n = std::min(left, kCopyBufferSize);
        // A source that ends early raises here, after the earlier blocks have already been
        // written.
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

// ---- TMemoryStream --------------------------------------------------------------------------

TMemoryStream::~TMemoryStream() { std::free(data_); }

// The other stream is left empty, and its null pointer keeps its destructor from freeing the block
// a second time.
TMemoryStream::TMemoryStream(TMemoryStream&& Other) noexcept
    : data_(std::exchange(Other.data_, nullptr)),
      size_(std::exchange(Other.size_, 0)),
      capacity_(std::exchange(Other.capacity_, 0)),
      position_(std::exchange(Other.position_, 0)) {}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& Other) noexcept {
    // Without this test a self-move would free the block and go on pointing to it.
    if (this != &Other) {
        std::free(data_);
        data_ = std::exchange(Other.data_, nullptr);
        size_ = std::exchange(Other.size_, 0);
        capacity_ = std::exchange(Other.capacity_, 0);
        position_ = std::exchange(Other.position_, 0);
    }
    return *this;
}

bool TMemoryStream::Reserve(size_t Bytes) {
    if (Bytes <= capacity_) return true;
    constexpr size_t kMinCapacity = 256;
    const size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_;
    // With a capacity of 256, a request for 300 bytes gives 512, while one for 1000 gives exactly
    // 1000.
    const size_t capacity = std::max({Bytes, doubled, kMinCapacity});
    void* grown = std::realloc(data_, capacity);
    // A failed realloc leaves the old block valid, so data_ is replaced only after this check.
    if (grown == nullptr) return false;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    return true;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    const auto size = static_cast<int64_t>(size_);
    // The position may lie past the end after a seek; such a read moves nothing, and the
    // subtraction below stays positive.
    if (Count <= 0 || position_ >= size) return 0;
    const int64_t n = std::min(Count, size - position_);
    std::memcpy(Buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    int64_t end = 0;
    // An end beyond int64 moves nothing, which WriteBuffer reports as EWriteError.
    if (!CheckedAdd(position_, Count, end)) return 0;
    const auto* source = static_cast<const uint8_t*>(Buffer);
    const auto last = static_cast<size_t>(end);
    if (last > capacity_) {
        // Growing may move the bytes; a source inside them moves with them.
        const bool inside = data_ != nullptr && source >= data_ && source < data_ + size_;
        const size_t offset = inside ? static_cast<size_t>(source - data_) : 0;
        if (!Reserve(last)) throw EOutOfMemory();
        if (inside) source = data_ + offset;
    }
    const auto at = static_cast<size_t>(position_);
    if (at > size_) std::memset(data_ + size_, 0, at - size_);  // a gap is zero-filled
    // The source may overlap the target inside this same block, which memcpy does not allow.
    std::memmove(data_ + at, source, static_cast<size_t>(Count));
    // Overwriting in the middle does not shorten the stream: 3 bytes at position 4 of 10 leave the
    // size at 10 and the position at 7.
    size_ = std::max(size_, last);
    position_ = end;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case soFromBeginning: base = 0; break;
        case soFromCurrent: base = position_; break;
        case soFromEnd: base = static_cast<int64_t>(size_); break;
    }
    int64_t target = 0;
    // Before the start (or beyond int64) the position stays and -1 reports it, as for files.
    if (!CheckedAdd(base, Offset, target) || target < 0) return -1;
    // Moving past the end leaves the size alone; a later write there fills the gap.
    position_ = target;
    return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw EWriteError();
    const auto size = static_cast<size_t>(NewSize);
    if (!Reserve(size)) throw EOutOfMemory();
    // Shrinking keeps the block and its old bytes, so growing again has to clear them or they
    // would reappear.
    if (size > size_) std::memset(data_ + size_, 0, size - size_);
    size_ = size;
    position_ = std::min(position_, NewSize);
}

void TMemoryStream::Clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead);
    // The file is read into a temporary, so a failed open or read leaves this stream's contents
    // untouched. On success the position is 0.
    TMemoryStream bytes;
    bytes.SetSize(std::max<int64_t>(file.Size(), 0));
    file.ReadBuffer(bytes.data_, bytes.Size());
    *this = std::move(bytes);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    // The whole block is written from its start, and this stream's position plays no part and does
    // not move.
    SaveFileAtomically(FileName,
                       [this](TStream& Stream) { Stream.WriteBuffer(data_, static_cast<int64_t>(size_)); });
}

// ---- TFileStream ----------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : fileName_(FileName) {
    constexpr uint16_t kAccessMask = 0x0003;
    // All bits of fmCreate must be set. This comes before the access switch because the two low
    // bits of fmCreate are 0, the same as fmOpenRead.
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
    // Opening a directory for reading can succeed, so it is refused here. The handle is closed by
    // hand because the destructor does not run when a constructor throws.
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
        // One system call may move less than asked, so the loop goes on until Count is reached,
        // the file ends or an error occurs.
        const ssize_t n =
            ::read(fd_, out + done, static_cast<size_t>(std::min(Count - done, kMaxSystemTransfer)));
        // A call interrupted by a signal before moving anything is simply repeated.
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
            // The reason is kept here because the return value only shows how much was written.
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
    // A failed seek returns -1 and leaves the file position where it was.
    return ::lseek(fd_, Offset, whence);
}

void TFileStream::SetSize(int64_t NewSize) {
    if (NewSize < 0 || ::ftruncate(fd_, NewSize) != 0) throw EWriteError();
    // ftruncate does not move the file position; left past the new end, it would make the next
    // write leave a gap.
    if (Position() > NewSize) SetPosition(NewSize);
}

void TFileStream::Flush() {
    if (::fsync(fd_) != 0) throw EWriteError();
}
