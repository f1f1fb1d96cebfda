// Streams: byte streams over memory and files (TStream, TMemoryStream, TFileStream).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Classes.h"

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream : public TObject {
public:
    std::string ClassName() const override { return "TStream"; }

    // Move up to Count bytes; return the number moved (0 for Count <= 0).
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // Returns the new position; seeking past the end is allowed.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soFromBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t NewSize) = 0;

    // Count <= 0 does nothing; fewer than Count bytes raises EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    // Copies Count bytes from Source (0: all of Source from its start); returns the count.
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

// Bytes in one block that grows as writes reach past its end: at least to twice its size
// each time, so that a stream written piece by piece is moved only a few times, and through
// realloc, which moves a large block by remapping its pages rather than copying them.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(TMemoryStream&& Other) noexcept;
    TMemoryStream& operator=(TMemoryStream&& Other) noexcept;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    std::string ClassName() const override { return "TMemoryStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return static_cast<int64_t>(size_); }
    void SetSize(int64_t NewSize) override;

    // Contiguous bytes, valid until the next write or resize.
    uint8_t* Memory() { return data_; }
    const uint8_t* Memory() const { return data_; }
    void Clear();

    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

private:
    // Makes room for at least Bytes bytes; false (and nothing changed) when there is no memory.
    bool Reserve(size_t Bytes);

    uint8_t* data_ = nullptr;  // from malloc; bytes past size_ are undefined
    size_t size_ = 0;
    size_t capacity_ = 0;
    int64_t position_ = 0;
};

constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

// An unbuffered file: every Write reaches the operating system at once, so a full
// disk raises from WriteBuffer. Share-mode flags are accepted and ignored.
class TFileStream : public TStream {
public:
    // fmOpenRead (EFOpenError), fmOpenWrite / fmOpenReadWrite (EFOpenError),
    // fmCreate creates or truncates (EFCreateError).
    TFileStream(const std::string& FileName, uint16_t Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::string ClassName() const override { return "TFileStream"; }
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

    // Writes the file's data to the device (EWriteError on failure).
    void Flush();
    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }
    // The system's reason for the last write that fell short (ENOSPC for a write that
    // moved nothing), 0 while every write went through.
    int LastWriteError() const { return lastWriteError_; }

private:
    // Adopts a handle that is already open (the temporary of SaveFileAtomically).
    TFileStream(int Handle, std::string FileName);
    friend void SaveFileAtomically(const std::string& FileName, const std::function<void(TStream&)>& Writer);

    std::string fileName_;
    int fd_ = -1;
    int lastWriteError_ = 0;
};
