// SysUtils: the exception classes with their fixed messages, and the small routines
// of the run-time library: integer parsing, MulDiv, the clock and the processor test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

// ---- exceptions -------------------------------------------------------------------------

class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : message_(std::move(Message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}

protected:
    explicit EOutOfMemory(std::string Message) : Exception(std::move(Message)) {}
};

// Bitmap storage that cannot be made; fonts and extents beyond the platform's limits.
class EOutOfResources : public EOutOfMemory {
public:
    EOutOfResources() : EOutOfMemory("Out of system resources") {}
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};

class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
    explicit EWriteError(std::string Message) : EStreamError(std::move(Message)) {}
};

// Cannot create file "NAME". REASON
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& FileName, const std::string& Reason)
        : EStreamError("Cannot create file \"" + FileName + "\". " + Reason) {}
};

// Cannot create folder "NAME". REASON
class EDirCreateError : public EStreamError {
public:
    EDirCreateError(const std::string& DirName, const std::string& Reason)
        : EStreamError("Cannot create folder \"" + DirName + "\". " + Reason) {}
};

// Cannot open file "NAME". REASON
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& FileName, const std::string& Reason)
        : EStreamError("Cannot open file \"" + FileName + "\". " + Reason) {}
};

// Cannot assign a SRC to a DST
class EConvertError : public Exception {
public:
    using Exception::Exception;
    static EConvertError CannotAssign(const std::string& Source, const std::string& Dest) {
        return EConvertError("Cannot assign a " + Source + " to a " + Dest);
    }
};

class EMathError : public Exception {
public:
    using Exception::Exception;
};

class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};

// The text an error box shows: the message, with "." added when it is not empty and
// its last code point sorts after "." (U+002E). Other std::exceptions are shown by
// their what(); std::bad_alloc as "Out of memory".
std::string ErrorDisplayText(const std::exception& E);

// ---- checked arithmetic ---------------------------------------------------------------------

// Sizes derived from a file or from the user: false (and Result untouched) when the exact
// value does not fit int64_t.
inline bool CheckedMul(int64_t a, int64_t b, int64_t& Result) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    Result = r;
    return true;
}

inline bool CheckedAdd(int64_t a, int64_t b, int64_t& Result) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return false;
    Result = r;
    return true;
}

inline bool CheckedSub(int64_t a, int64_t b, int64_t& Result) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return false;
    Result = r;
    return true;
}

// The same where a value that does not fit is an error: E is raised in its place.
template <class E = EOutOfResources>
int64_t CheckedMul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (!CheckedMul(a, b, r)) throw E();
    return r;
}

template <class E = EOutOfResources>
int64_t CheckedAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (!CheckedAdd(a, b, r)) throw E();
    return r;
}

// ---- routines -----------------------------------------------------------------------------

// Spaces (code 32 only), an optional sign, then decimal digits or $ / 0x / 0X and hex
// digits, then the end. The signed value must fit 32 bits. Anything else gives Default.
int32_t StrToIntDef(const std::string& S, int32_t Default);

// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigit(char C);

// Num / Den rounded half away from zero. Den is not 0 and the quotient fits.
int64_t RoundedDiv(int64_t Num, int64_t Den);

// a * b / c, exact in 64 bits, rounded half away from zero; -1 when c is 0 or the
// result lies outside +-2,147,483,647.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

struct TSystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;  // 1..12
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;  // 0..59
    uint16_t wMilliseconds = 0;
};

// UTC from the real-time clock.
void GetSystemTime(TSystemTime& Time);

// The processor identification instruction: fills eax, ebx, ecx, edx for Leaf and
// returns true on x86-64; returns false (and zeros) on any other processor.
bool CpuId(uint32_t Leaf, uint32_t Regs[4]);

// For the programs' start: a write past the file size limit or into a closed pipe fails
// with EFBIG or EPIPE, which the writer reports, instead of killing the process with SIGXFSZ
// or SIGPIPE (which would also leave a save's temporary behind).
void IgnoreWriteSignals();

// ---- heap blocks ----------------------------------------------------------------------------

// A block from the C heap (calloc, or malloc where every byte is written at once), freed with
// free. The pages of a large block from calloc that nothing writes stay unmapped, so storage
// sized from a claim costs address space, not memory, until data reaches it.
struct TFreeBlock {
    void operator()(void* Block) const noexcept { std::free(Block); }
};
template <typename T>
using THeapBlock = std::unique_ptr<T[], TFreeBlock>;

// Count zeroed elements, or null when there is no memory.
template <typename T>
THeapBlock<T> NewZeroedBlock(size_t Count) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    return THeapBlock<T>(static_cast<T*>(std::calloc(Count > 0 ? Count : 1, sizeof(T))));
}

// Count elements left as the heap has them, or null when there is no memory (or the size does
// not fit): for a block whose every byte is written before it is read, where calloc would
// clear memory the heap hands out again.
template <typename T>
THeapBlock<T> NewUnclearedBlock(size_t Count) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (Count > SIZE_MAX / sizeof(T)) return nullptr;
    return THeapBlock<T>(static_cast<T*>(std::malloc(Count > 0 ? Count * sizeof(T) : 1)));
}
