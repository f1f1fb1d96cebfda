// SysUtils: error texts, integer parsing, MulDiv, the clock and the processor test.
#include "platform/SysUtils.h"

#include <csignal>
#include <ctime>
#include <new>

#include "platform/Utf8.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Turns exceptions into display text, parses integers, does rounded division and wraps a few
// system services. The routines share no state. ErrorDisplayText relies on the UTF-8 decoder to
// judge the last character of a message, StrToIntDef takes its hex digits from HexDigit, and
// MulDiv leaves its rounding to RoundedDiv.
constexpr char32_t kFullStop = U'.';

// The last code point of a UTF-8 text; a malformed tail counts as its last byte.
char32_t LastCodePoint(const std::string& Text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data());
    const size_t size = Text.size();
    // Text must not be empty, or size - 1 would wrap; ErrorDisplayText tests for that before it
    // calls.
    size_t start = size - 1;
    // Step back over at most three continuation bytes to the lead byte.
    while (start > 0 && size - start < 4 && (bytes[start] & 0xC0) == 0x80) --start;
    const TUtf8Sequence last = DecodeUtf8Sequence(bytes + start, bytes + size);
    // The decoded sequence must reach exactly to the end: for the bytes 41 80 it covers only 41,
    // so the stray 80 is returned instead.
    if (last.Length == 0 || start + last.Length != size) return bytes[size - 1];
    return last.Value;
}

}  // namespace

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

std::string ErrorDisplayText(const std::exception& E) {
    std::string text;
    if (const auto* own = dynamic_cast<const Exception*>(&E)) {
        text = own->Message();
    } else if (dynamic_cast<const std::bad_alloc*>(&E)) {
        text = EOutOfMemory().Message();
    } else {
        text = E.what();
    }
    // "Disk full" gains a full stop, while "Really?" does too, since U+003F sorts after U+002E;
    // "Stop!" (U+0021) and a text already ending in "." stay as they are.
    if (!text.empty() && LastCodePoint(text) > kFullStop) text += '.';
    return text;
}

int32_t StrToIntDef(const std::string& S, int32_t Default) {
    constexpr int64_t kMagnitudeLimit = int64_t{1} << 31;  // |INT32_MIN|
    size_t i = 0;
    const size_t n = S.size();
    while (i < n && S[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (S[i] == '+' || S[i] == '-')) {
        negative = S[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && S[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) return Default;  // no digits
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = base == 16 ? HexDigit(S[i]) : (S[i] >= '0' && S[i] <= '9' ? S[i] - '0' : -1);
        if (digit < 0) return Default;
        magnitude = magnitude * base + digit;
        // Testing after each digit keeps the next multiplication far inside 64 bits, however long
        // the input is.
        if (magnitude > kMagnitudeLimit) return Default;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // The magnitude 2^31 passes the loop for the sake of -2147483648; without the minus sign it is
    // refused here, so $80000000 gives Default.
    if (value > INT32_MAX || value < INT32_MIN) return Default;
    return static_cast<int32_t>(value);
}

int64_t RoundedDiv(int64_t Num, int64_t Den) {
    const int64_t quotient = Num / Den;
    const int64_t remainder = Num % Den;
    const uint64_t absRemainder =
        remainder < 0 ? 0 - static_cast<uint64_t>(remainder) : static_cast<uint64_t>(remainder);
    const uint64_t absDivisor = Den < 0 ? 0 - static_cast<uint64_t>(Den) : static_cast<uint64_t>(Den);
    // Compares the remainder with what is left of the divisor, because doubling it could overflow.
    // 7 / 2 leaves 1 against 1 and becomes 4. The sign comes from the operands since the quotient
    // may be 0: -1 / 2 gives -1.
    if (absRemainder != 0 && absRemainder >= absDivisor - absRemainder)
        return quotient + (((Num < 0) != (Den < 0)) ? -1 : 1);
    return quotient;
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t quotient = RoundedDiv(int64_t{a} * b, c);  // |a * b| <= 2^62: exact
    // The range is symmetric, so a quotient of exactly -2^31 also gives -1.
    if (quotient > INT32_MAX || quotient < -INT32_MAX) return -1;
    return static_cast<int32_t>(quotient);
}

void GetSystemTime(TSystemTime& Time) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    constexpr int kLastSecond = 59;  // a leap second shows as 59
    Time.wYear = static_cast<uint16_t>(utc.tm_year + 1900);
    Time.wMonth = static_cast<uint16_t>(utc.tm_mon + 1);
    Time.wDayOfWeek = static_cast<uint16_t>(utc.tm_wday);
    Time.wDay = static_cast<uint16_t>(utc.tm_mday);
    Time.wHour = static_cast<uint16_t>(utc.tm_hour);
    Time.wMinute = static_cast<uint16_t>(utc.tm_min);
    Time.wSecond = static_cast<uint16_t>(utc.tm_sec > kLastSecond ? kLastSecond : utc.tm_sec);
    // Truncated, not rounded, so the value stays within 0..999.
    Time.wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1'000'000);
}

bool CpuId(uint32_t Leaf, uint32_t Regs[4]) {
#if defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Subleaf 0 is requested explicitly, as some leaves also read ecx. Leaf is not compared with
    // the highest one the processor supports.
    __cpuid_count(Leaf, 0, eax, ebx, ecx, edx);
    Regs[0] = eax;
    Regs[1] = ebx;
    Regs[2] = ecx;
    Regs[3] = edx;
    return true;
#else
    (void)Leaf;
    Regs[0] = Regs[1] = Regs[2] = Regs[3] = 0;
    return false;
#endif
}

void IgnoreWriteSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}
