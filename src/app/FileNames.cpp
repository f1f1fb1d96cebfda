// FileNames.cpp: see FileNames.h.
#include "app/FileNames.h"

#include <string_view>
#include <vector>

#include "app/TextInput.h"
#include "platform/Utf8.h"

namespace {

constexpr char32_t kReplacement = U'_';
constexpr std::string_view kRefusedCharacters = "<>:\"/\\|?*";

// The blanks that a name loses at its ends: the space and the Unicode spaces (the
// ideographic space among them), the line and paragraph separators and the byte order mark.
bool IsBlank(char32_t C) {
    return C == U' ' || C == 0xA0 || C == 0x1680 || (C >= 0x2000 && C <= 0x200A) || C == 0x2028 ||
           C == 0x2029 || C == 0x202F || C == 0x205F || C == 0x3000 || C == 0xFEFF;
}

bool IsTrimmed(char32_t C) { return C == U'.' || IsBlank(C); }

// One character of the name: its value and its UTF-8 bytes.
struct TNameCharacter {
    char32_t Value;
    std::string_view Bytes;
};

// The text's characters, each one that a file name may not hold already made "_".
std::vector<TNameCharacter> SafeCharacters(const std::string& Text) {
    std::vector<TNameCharacter> out;
    const auto* begin = reinterpret_cast<const unsigned char*>(Text.data());
    const auto* end = begin + Text.size();
    for (const unsigned char* p = begin; p < end;) {
        const TUtf8Sequence s = DecodeUtf8Sequence(p, end);
        const size_t length = s.Length > 0 ? s.Length : 1;
        const bool refused =
            !s.WellFormed || IsControlCharacter(s.Value) ||
            (s.Value < 0x80 && kRefusedCharacters.find(static_cast<char>(s.Value)) != std::string_view::npos);
        if (refused) {
            out.push_back({kReplacement, "_"});
        } else {
            out.push_back({s.Value, std::string_view(Text).substr(static_cast<size_t>(p - begin), length)});
        }
        p += length;
    }
    return out;
}

bool IsReservedDeviceName(const std::string& Name) {
    std::string lower;
    for (const char c : Name) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    return lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
           lower[3] >= '0' && lower[3] <= '9';
}

}  // namespace

std::string PictureFileName(const std::string& Text) {
    const std::vector<TNameCharacter> chars = SafeCharacters(Text);
    size_t first = 0;
    while (first < chars.size() && IsTrimmed(chars[first].Value)) ++first;
    // Whole characters within both bounds, then the end trimmed again (a cut may end in a blank).
    size_t last = first;
    size_t bytes = 0;
    while (last < chars.size() && last - first < kMaxFileNameCharacters &&
           bytes + chars[last].Bytes.size() <= kMaxFileNameBytes) {
        bytes += chars[last].Bytes.size();
        ++last;
    }
    while (last > first && IsTrimmed(chars[last - 1].Value)) --last;

    std::string name;
    for (size_t i = first; i < last; ++i) name += chars[i].Bytes;
    if (IsReservedDeviceName(name)) name.insert(0, 1, '_');
    if (name.empty()) name = kDefaultFileName;
    return name + ".png";
}
