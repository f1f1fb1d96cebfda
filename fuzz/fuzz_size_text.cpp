// fuzz_size_text: libFuzzer target over the size box's text. Every input is read by
// StrToIntDef and by an independent reference parse written here from the rule (spaces,
// an optional sign, decimal digits or $ / 0x / 0X and hex digits, the signed value within
// 32 bits, anything else the default); the two must agree. The same text then goes through
// MakeRenderingFont, which must give exactly the parsed size's pixel height, or
// EOutOfResources exactly when that height does not fit 32 bits. Two bits of the input's
// size choose the screen resolution.
//
// Started with SOLVINA_WRITE_SEEDS=DIR in the environment, it writes the size texts worth
// starting from (the edges of the range in each notation, signs, blanks) into DIR and exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/Composition.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"

namespace {

constexpr int32_t kDefault = 48;
constexpr int32_t kResolutions[] = {96, 72, 120, 144};
constexpr int64_t kPointsPerInch = 72;

[[noreturn]] void Fail(std::string_view Text, const char* What, int64_t Got, int64_t Expected) {
    std::fprintf(stderr, "fuzz_size_text: %s for \"%.*s\": got %lld, expected %lld\n", What,
                 static_cast<int>(Text.size()), Text.data(), static_cast<long long>(Got),
                 static_cast<long long>(Expected));
    std::abort();
}

// The value of Text as the size box reads it, or nothing when the text is not a number.
// Written apart from the library's parser on purpose: digits are collected first and
// valued afterwards, so a shared slip in the two would be unlikely.
std::optional<int64_t> ReferenceParse(std::string_view Text) {
    std::size_t i = Text.find_first_not_of(' ');
    if (i == std::string_view::npos) return std::nullopt;
    Text.remove_prefix(i);
    bool negative = false;
    if (Text.front() == '+' || Text.front() == '-') {
        negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    int base = 10;
    if (Text.starts_with('$')) {
        base = 16;
        Text.remove_prefix(1);
    } else if (Text.starts_with("0x") || Text.starts_with("0X")) {
        base = 16;
        Text.remove_prefix(2);
    }
    if (Text.empty()) return std::nullopt;
    const std::string_view digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (Text.find_first_not_of(digits) != std::string_view::npos) return std::nullopt;
    // Leading zeros carry no value; past them, more than 10 decimal or 8 hex digits are
    // certainly out of range.
    const std::size_t firstNonZero = Text.find_first_not_of('0');
    if (firstNonZero == std::string_view::npos) return 0;
    Text.remove_prefix(firstNonZero);
    if (Text.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
    const int64_t magnitude = std::stoll(std::string(Text), nullptr, base);
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return value;
}

// -MulDiv(Size, Ppi, 72) in exact arithmetic, rounded half away from zero.
int64_t ExpectedHeight(int64_t Size, int64_t Ppi) {
    const int64_t scaled = Size * Ppi;
    const int64_t rounded =
        (scaled >= 0 ? scaled + kPointsPerInch / 2 : scaled - kPointsPerInch / 2) / kPointsPerInch;
    return -rounded;
}

void WriteSeeds(const std::string& Dir) {
    const char* const seeds[] = {
        "48",         "0",         "-48",       "+12",        "  7",           "2147483647", "-2147483648",
        "2147483648", "$7FFFFFFF", "$80000000", "-$80000000", "0x7fffffff",    "0X0",        "1610612735",
        "abc",        "",          " ",         "12 ",        "0000000000012", "$",          "0x",
        "-"};
    int n = 0;
    for (const char* seed : seeds)
        std::ofstream(Dir + "/size" + std::to_string(n++), std::ios::binary) << seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("SOLVINA_WRITE_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    const int32_t ppi = kResolutions[Size & 3];
    SetPixelsPerInch(ppi);

    const std::optional<int64_t> reference = ReferenceParse(text);
    const int64_t expectedSize = reference.value_or(kDefault);
    const int32_t parsed = StrToIntDef(text, kDefault);
    if (parsed != expectedSize) Fail(text, "StrToIntDef", parsed, expectedSize);
    // A default that cannot come from the text shows whether the text was taken as a number.
    const int32_t parsedOther = StrToIntDef(text, -7);
    if (parsedOther != reference.value_or(-7))
        Fail(text, "StrToIntDef (default -7)", parsedOther, reference.value_or(-7));

    const int64_t height = ExpectedHeight(expectedSize, ppi);
    const bool fits = height >= -INT32_MAX && height <= INT32_MAX;
    const TFont main = MakeMainWindowFont();
    try {
        const TFont font = MakeRenderingFont(main, text, 0x123456);
        if (!fits) Fail(text, "MakeRenderingFont accepted a height", font.Height, height);
        if (font.Height != height) Fail(text, "MakeRenderingFont height", font.Height, height);
        if (font.Name != DisplayFaceName || font.Color != 0x123456 || font.Charset != 0)
            Fail(text, "MakeRenderingFont attributes", font.Charset, 0);
    } catch (const EOutOfResources&) {
        if (fits) Fail(text, "MakeRenderingFont refused a height", 0, height);
    }
    return 0;
}
