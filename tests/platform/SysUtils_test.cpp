// Tests of the run-time routines: integer parsing, MulDiv, colours, error texts, the
// clock, the processor test and the checked size arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <new>
#include <stdexcept>

#include "platform/SysUtils.h"
#include "platform/Types.h"
#include "platform/Utf8.h"

namespace {

// No accepted text in the table has this value, so a result of 777 can only mean a refusal.
constexpr int32_t kD = 777;  // the default that marks a refused text

// The text is a C string and ends at its first NUL, which is why the embedded NUL has a test of
// its own below.
struct ParseCase {
    const char* text;
    int32_t expected;
};

// The instantiation registers these cases as Table/StrToIntDefTest, so the plain TEST under the
// same name forms a separate suite and needs no parameter.
class StrToIntDefTest : public testing::TestWithParam<ParseCase> {};

// Leading spaces are skipped, but a tab, a trailing space or a gap after the sign refuses the
// text. A sign goes before the $ or 0x prefix. Hexadecimal is range-checked as a signed number and
// not wrapped: $80000000 is 2147483648 and refused, while -$80000000 fits exactly. Overflow
// depends on the value and not on the digit count, so $000000000010 is still 16.
TEST_P(StrToIntDefTest, ParsesOrGivesDefault) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(StrToIntDef(c.text, kD), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrToIntDefTest,
    testing::Values(ParseCase{"48", 48}, ParseCase{"  -12", -12}, ParseCase{"+0", 0}, ParseCase{"$10", 16},
                    ParseCase{"0x1F", 31}, ParseCase{"0X1f", 31}, ParseCase{"-$80000000", INT32_MIN},
                    ParseCase{"$80000000", kD}, ParseCase{"$7FFFFFFF", INT32_MAX},
                    ParseCase{"2147483647", INT32_MAX}, ParseCase{"2147483648", kD},
                    ParseCase{"-2147483648", INT32_MIN}, ParseCase{"-2147483649", kD}, ParseCase{"12 ", kD},
                    ParseCase{"1e3", kD}, ParseCase{"", kD}, ParseCase{"   ", kD},
                    ParseCase{"\xEF\xBC\x90", kD},  // full-width zero
                    ParseCase{"\t5", kD}, ParseCase{"- 5", kD}, ParseCase{"+-5", kD}, ParseCase{"$", kD},
                    ParseCase{"0x", kD}, ParseCase{"$-5", kD}, ParseCase{"0", 0}, ParseCase{"007", 7},
                    ParseCase{"99999999999999999999", kD}, ParseCase{"$000000000010", 16}));

// The explicit length 4 keeps the NUL and the 3 behind it in the string; without it the text would
// be a valid "12". The literal is split because "\03" would be read as one octal escape.
TEST(StrToIntDefTest, EmbeddedNulIsRefused) {
    EXPECT_EQ(StrToIntDef(std::string("12\0"
                                      "3",
                                      4),
                          kD),
              kD);
}

struct MulDivCase {
    int32_t a, b, c, expected;
};

TEST(MulDivTest, RoundsHalfAwayFromZeroAndFlagsOverflow) {
    const MulDivCase cases[] = {
        {48, 96, 72, 64},
        {-64, 72, 96, -48},
        {1, 72, 96, 1},
        {2147483647, 96, 72, -1},
        {1, 1, 0, -1},
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {5, 1, -2, -3},
        {-5, -1, 2, 3},
        {1, 1, 3, 0},
        {-1, 1, 3, 0},
        {2147483647, 1, 1, 2147483647},
        {-2147483647, 1, 1, -2147483647},
        {INT32_MIN, 1, 1, -1},
        {INT32_MIN, INT32_MIN, INT32_MIN, -1},
        {65536, 65536, 65536, 65536},
        {0, 5, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

// Adding half the divisor before dividing would overflow here: INT64_MAX + 1 does not fit. The
// rounding has to be decided from the quotient and the remainder, as 7 / 2 = 3 remainder 1 becomes
// 4.
TEST(RoundedDivTest, RoundsHalfAwayFromZeroAcrossTheWholeRange) {
    const std::array<std::array<int64_t, 3>, 7> cases{{
        {7, 2, 4},
        {-7, 2, -4},
        {7, -2, -4},
        {6, 4, 2},
        {INT64_MAX, 2, (int64_t{1} << 62)},  // the remainder 1 is half of 2
        {INT64_MIN, INT64_MAX, -1},          // a remainder of -1 against a huge divisor
        {INT64_MAX, INT64_MIN, -1},          // 0.99..., no overflow on the divisor's magnitude
    }};
    for (const auto& [num, den, expected] : cases)
        EXPECT_EQ(RoundedDiv(num, den), expected) << num << " / " << den;
}

// The top byte decides: 0x01 passes through unchanged, while the last two values, with 0xFF there,
// come back as 0.
TEST(ColorToRGBTest, ResolvesSystemColours) {
    const std::pair<TColor, TColor> cases[] = {
        {clBlack, 0x000000},
        {clWhite, 0xFFFFFF},
        {0x123456, 0x123456},
        {0x01000005, 0x01000005},  // a palette index stays as it is
        {clWindowText, 0x000000},
        {clBtnFace, 0xF0F0F0},
        {clWindow, 0xFFFFFF},
        {static_cast<TColor>(0xFF000001u), 0},
        {static_cast<TColor>(0xFF000010u), 0},
    };
    for (const auto& [colour, rgb] : cases) EXPECT_EQ(ColorToRGB(colour), rgb) << std::hex << colour;
}

// Only the last code point counts, compared with U+002E: above it a full stop is added, at or
// below it the text stays. So "abc" gains one, but "what!" and "(1)" do not. An empty text stays
// empty. Malformed endings must still give an answer, since a message may hold any bytes.
TEST(ErrorDisplayTextTest, AddsAFullStopAfterCodePointsAboveIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "abc."},
        {"", ""},
        {"done.", "done."},
        {"what!", "what!"},                                         // U+0021
        {"x-", "x-"},                                               // U+002D, just below
        {"a/", "a/."},                                              // U+002F, just above
        {"(1)", "(1)"},                                             // U+0029
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC."},  // Japanese ends with a high code point
        {"\xE3\x80\x82", "\xE3\x80\x82."},                          // the ideographic full stop is not "."
        {"x\xC0\xAE", "x\xC0\xAE"},   // an overlong "." still counts as its value
        {"x\xE3\x82", "x\xE3\x82."},  // a tail cut short counts as its last byte, 0x82
        {"\x2E\x80", "\x2E\x80."},    // so does a stray continuation byte
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(ErrorDisplayText(Exception(message)), shown) << message;
}

TEST(ErrorDisplayTextTest, ShowsOtherExceptions) {
    EXPECT_EQ(ErrorDisplayText(std::runtime_error("boom")), "boom.");
    // A bad_alloc is shown with a fixed text, not with what its what() returns.
    EXPECT_EQ(ErrorDisplayText(std::bad_alloc()), "Out of memory.");
    EXPECT_EQ(ErrorDisplayText(EOutOfResources()), "Out of system resources.");
    EXPECT_EQ(ErrorDisplayText(EFOpenError("a.png", "No such file or directory")),
              "Cannot open file \"a.png\". No such file or directory.");
}

TEST(ExceptionTest, MessagesAndHierarchy) {
    EXPECT_STREQ(EOutOfMemory().what(), "Out of memory");
    EXPECT_STREQ(EReadError().what(), "Stream read error");
    EXPECT_STREQ(EWriteError().what(), "Stream write error");
    EXPECT_STREQ(EZeroDivide().what(), "Floating point division by zero");
    EXPECT_STREQ(EInvalidOp().what(), "Invalid floating point operation");
    EXPECT_EQ(EConvertError::CannotAssign("nil", "TBitmap").Message(), "Cannot assign a nil to a TBitmap");
    EXPECT_EQ(EFCreateError("out.png", "Permission denied").Message(),
              "Cannot create file \"out.png\". Permission denied");
    // EXPECT_THROW also accepts a class derived from the one named, so these four lines pin the
    // base classes that handlers rely on: catching EStreamError, for instance, covers failed opens
    // as well as failed reads.
    EXPECT_THROW(throw EOutOfResources(), EOutOfMemory);
    EXPECT_THROW(throw EReadError(), EStreamError);
    EXPECT_THROW(throw EFOpenError("x", "y"), EStreamError);
    EXPECT_THROW(throw EZeroDivide(), EMathError);
}

TEST(GetSystemTimeTest, IsUtc) {
    // Take the clock on both sides, so that a second boundary in between is no failure, and
    // from the clock GetSystemTime reads: std::time() follows a coarser clock that can still
    // show the last second just after a boundary.
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    TSystemTime now;
    GetSystemTime(now);
    clock_gettime(CLOCK_REALTIME, &after);
    bool matched = false;
    // One of the seconds from before to after must match in every field at once; comparing field
    // by field across seconds could accept a mixed time.
    for (std::time_t t = before.tv_sec; t <= after.tv_sec && !matched; ++t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        // tm counts years from 1900 and months from 0, whereas TSystemTime holds the calendar
        // numbers. tm_sec may be 60 in a leap second, hence the cap at 59.
        matched = now.wYear == utc.tm_year + 1900 && now.wMonth == utc.tm_mon + 1 &&
                  now.wDay == utc.tm_mday && now.wDayOfWeek == utc.tm_wday && now.wHour == utc.tm_hour &&
                  now.wMinute == utc.tm_min && now.wSecond == std::min(utc.tm_sec, 59);
    }
    EXPECT_TRUE(matched);
    EXPECT_LT(now.wMilliseconds, 1000);
}

TEST(CpuIdTest, AnswersOnlyOnX86) {
    // Filled with ones so that the branch for other processors can see that a refused call clears
    // all four registers.
    uint32_t regs[4] = {1, 1, 1, 1};
#if defined(__x86_64__)
    ASSERT_TRUE(CpuId(0, regs));
    EXPECT_GE(regs[0], 1u);                      // the highest basic leaf
    EXPECT_NE(regs[1] | regs[2] | regs[3], 0u);  // the vendor text
    ASSERT_TRUE(CpuId(1, regs));
    EXPECT_NE(regs[3] & (1u << 23), 0u);  // every x86-64 processor has MMX
#else
    EXPECT_FALSE(CpuId(0, regs));
    EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0u);
#endif
}

// The first product is 2^62 and fits; the second is 2^63, one more than INT64_MAX. A refused call
// must leave r alone, so r holds a known value before each one: 5, or INT64_MAX left by the last
// success. The final case lands exactly on the lower limit: -1 - INT64_MAX is INT64_MIN.
TEST(CheckedArithmeticTest, RefusesWhatDoesNotFit) {
    int64_t r = 5;
    EXPECT_TRUE(CheckedMul(int64_t{1} << 31, int64_t{1} << 31, r));
    EXPECT_EQ(r, int64_t{1} << 62);
    r = 5;
    EXPECT_FALSE(CheckedMul(int64_t{1} << 32, int64_t{1} << 31, r));
    EXPECT_EQ(r, 5);
    EXPECT_FALSE(CheckedAdd(INT64_MAX, 1, r));
    EXPECT_EQ(r, 5);
    EXPECT_TRUE(CheckedAdd(INT64_MAX - 1, 1, r));
    EXPECT_EQ(r, INT64_MAX);
    EXPECT_FALSE(CheckedSub(INT64_MIN, 1, r));
    EXPECT_EQ(r, INT64_MAX);
    EXPECT_TRUE(CheckedSub(-1, INT64_MAX, r));
    EXPECT_EQ(r, INT64_MIN);
}

// Without a template argument an overflow raises EOutOfResources; CheckedAdd<EInvalidOp> shows
// that the caller can choose another class.
TEST(CheckedArithmeticTest, ThrowingFormRaisesTheNamedError) {
    EXPECT_EQ(CheckedMul(int64_t{1} << 31, int64_t{1} << 31), int64_t{1} << 62);
    EXPECT_EQ(CheckedAdd(INT64_MAX - 1, 1), INT64_MAX);
    EXPECT_THROW(CheckedMul(int64_t{1} << 32, int64_t{1} << 31), EOutOfResources);
    EXPECT_THROW(CheckedAdd(INT64_MAX, 1), EOutOfResources);
    EXPECT_THROW(CheckedAdd<EInvalidOp>(INT64_MIN, -1), EInvalidOp);
}

TEST(PaletteTest, CreatePaletteLimits) {
    LOGPALETTE log;
    EXPECT_EQ(CreatePalette(log), nullptr);  // no entries
    log.palNumEntries = 2;
    log.palPalEntry = {PALETTEENTRY{1, 2, 3, 0}};
    EXPECT_EQ(CreatePalette(log), nullptr);  // more claimed than given
    log.palPalEntry.push_back(PALETTEENTRY{4, 5, 6, 0});
    log.palPalEntry.push_back(PALETTEENTRY{7, 8, 9, 0});
    const HPALETTE two = CreatePalette(log);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->size(), 2u);  // only palNumEntries are read
    EXPECT_EQ((*two)[1], (PALETTEENTRY{4, 5, 6, 0}));
    log.palNumEntries = 257;
    // The entries now match the claimed 257, so the refusal can only come from the limit of 256.
    log.palPalEntry.resize(257);
    EXPECT_EQ(CreatePalette(log), nullptr);
    log.palNumEntries = 256;
    ASSERT_NE(CreatePalette(log), nullptr);
    EXPECT_EQ(CreatePalette(log)->size(), 256u);
}

// Each entry's red value is its own index, so a copied entry shows where it came from. The count
// is cut to what remains after start: from 1, a request for 10 gives 4 - 1 = 3. A start at or past
// the end gives 0.
TEST(PaletteTest, GetPaletteEntriesCopiesWhatThereIs) {
    LOGPALETTE log;
    log.palNumEntries = 4;
    for (uint8_t i = 0; i < 4; ++i) log.palPalEntry.push_back(PALETTEENTRY{i, i, i, 0});
    const HPALETTE palette = CreatePalette(log);
    struct Case {
        uint32_t start, count, expected;
    };
    for (const Case c :
         {Case{0, 4, 4}, Case{1, 10, 3}, Case{3, 1, 1}, Case{4, 1, 0}, Case{9, 1, 0}, Case{0, 0, 0}}) {
        PALETTEENTRY out[8] = {};
        // 99 is no entry's red value, so it marks untouched slots. At most 4 of the 8 are filled,
        // which keeps out[c.expected] inside the array.
        for (auto& e : out) e.peRed = 99;
        EXPECT_EQ(GetPaletteEntries(palette, c.start, c.count, out), c.expected) << c.start << "+" << c.count;
        for (uint32_t i = 0; i < c.expected; ++i) EXPECT_EQ(out[i].peRed, c.start + i);
        EXPECT_EQ(out[c.expected].peRed, 99);  // nothing beyond is written
    }
    PALETTEENTRY out[1];
    EXPECT_EQ(GetPaletteEntries(nullptr, 0, 1, out), 0u);
}

}  // namespace

// The decoder checks only the shape, a lead byte with enough continuation bytes, and IsValidUtf8
// also refuses overlong forms, surrogates and values past U+10FFFF. So C0 AE decodes to 0x2E with
// length 2, yet the text is invalid. Length 0 means no sequence, which for an empty text is no
// error. The literal with "A" is split because A would be taken as another hex digit of the
// escape.
TEST(Utf8Test, SequencesAndWellFormedTexts) {
    struct Case {
        std::string Bytes;
        char32_t Value;  // of the first sequence
        std::size_t Length;
        bool Valid;  // the whole text
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xE3\x82\xBD", U'\u30BD', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xC0\xAE", U'.', 2, false},              // overlong: a sequence, not well-formed
        {"\xED\xA0\x80", 0xD800, 3, false},        // a surrogate
        {"\xF4\x90\x80\x80", 0x110000, 4, false},  // past U+10FFFF
        {"\xE3\x82", 0, 0, false},                 // cut short
        {"\xE3"
         "A\xBD",
         0, 0, false},                          // a continuation byte missing
        {"\x80", 0, 0, false},                  // a stray continuation byte
        {"\xF8\x88\x80\x80\x80", 0, 0, false},  // no such lead byte
        {"", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        // Plain char may be signed, which would make bytes from 0x80 up negative. The second
        // pointer passed below is one past the last byte, so for the empty text both are equal.
        const auto* p = reinterpret_cast<const unsigned char*>(c.Bytes.data());
        const TUtf8Sequence s = DecodeUtf8Sequence(p, p + c.Bytes.size());
        EXPECT_EQ(s.Length, c.Length);
        // Value has a meaning only when a sequence was found, so it is not compared for length 0.
        if (s.Length != 0) {
            EXPECT_EQ(s.Value, c.Value);
        }
        EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid);
    }
    // C3 announces one more byte and the text ends there. The check has to run through the whole
    // text, not just its first sequence.
    EXPECT_FALSE(IsValidUtf8("ok \xC3"));  // a bad sequence after good ones
}
