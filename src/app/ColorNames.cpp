// ColorNames.cpp: see ColorNames.h.
#include "app/ColorNames.h"

#include <array>
#include <cctype>
#include <cstdint>

#include "platform/SysUtils.h"

namespace {

// Name views a string literal, which lives as long as the program, so the table owns no text.
struct NamedColor {
    std::string_view Name;
    uint32_t Rgb;  // 0xRRGGBB, as written in "#RRGGBB"
};

// clang-format off
constexpr std::array<NamedColor, 18> kNamedColors{{
    {"black", 0x000000},  {"white", 0xFFFFFF},   {"red", 0xFF0000},    {"green", 0x008000},
    {"lime", 0x00FF00},   {"blue", 0x0000FF},    {"yellow", 0xFFFF00}, {"cyan", 0x00FFFF},
    {"magenta", 0xFF00FF}, {"gray", 0x808080},   {"grey", 0x808080},   {"orange", 0xFFA500},
    {"navy", 0x000080},   {"maroon", 0x800000},  {"purple", 0x800080}, {"teal", 0x008080},
    {"olive", 0x808000},  {"silver", 0xC0C0C0},
}};
// clang-format on

TColor FromRgb(uint32_t Rgb) {
    const uint32_t red = (Rgb >> 16) & 0xFF;
    const uint32_t green = (Rgb >> 8) & 0xFF;
    const uint32_t blue = Rgb & 0xFF;
    // Red and blue trade places: orange, 0xFFA500, splits into FF, A5 and 00 and comes back as
    // 0x00A5FF.
    return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

bool EqualsIgnoringCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        // The casts matter because tolower is undefined for a negative char other than EOF, which
        // a byte above 127 can be.
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    }
    return true;
}

}  // namespace

std::optional<TColor> ParseColorText(std::string_view Text) {
    constexpr std::size_t kHexColorLength = 7;  // '#' and six digits
    if (!Text.empty() && Text.front() == '#') {
        // Short forms such as "#FFF" end here, so the loop reads exactly six digits and rgb stays
        // within 24 bits.
        if (Text.size() != kHexColorLength) return std::nullopt;
        uint32_t rgb = 0;
        for (std::size_t i = 1; i < Text.size(); ++i) {
            const int digit = HexDigit(Text[i]);
            if (digit < 0) return std::nullopt;
            rgb = (rgb << 4) | static_cast<uint32_t>(digit);
        }
        return FromRgb(rgb);
    }
    // Empty text gets this far too, and matches nothing because its length differs from every
    // name's.
    for (const auto& c : kNamedColors)
        if (EqualsIgnoringCase(c.Name, Text)) return FromRgb(c.Rgb);
    return std::nullopt;
}

std::vector<std::string> KnownColorNames() {
    std::vector<std::string> names;
    // emplace_back can call string's explicit constructor from a string_view; push_back would not
    // convert it.
    for (const auto& c : kNamedColors) names.emplace_back(c.Name);
    return names;
}
