// Utf8.cpp: see Utf8.h.
#include "platform/Utf8.h"

#include <cstdint>

namespace {

// Decodes UTF-8 by matching the lead byte against a table of forms, then gathering the
// continuation bytes. Validation repeats that decoding over the whole text, moving on by each
// sequence's length.
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;

// A lead byte's pattern, its payload bits, the sequence length and the least value that
// needs this many bytes (anything below is an overlong form).
struct TForm {
    unsigned char Mask, Lead, Payload;
    std::size_t Length;
    char32_t Least;
};

constexpr TForm kForms[] = {{0x80, 0x00, 0x7F, 1, 0},
                            {0xE0, 0xC0, 0x1F, 2, 0x80},
                            {0xF0, 0xE0, 0x0F, 3, 0x800},
                            {0xF8, 0xF0, 0x07, 4, 0x10000}};

}  // namespace

TUtf8Sequence DecodeUtf8Sequence(const unsigned char* P, const unsigned char* End) {
    if (P >= End) return {};
    for (const TForm& form : kForms) {
        if ((*P & form.Mask) != form.Lead) continue;
        // Checked before any continuation byte is read, so the loop below stays inside End.
        if (static_cast<std::size_t>(End - P) < form.Length) return {};
        char32_t value = *P & form.Payload;
        for (std::size_t k = 1; k < form.Length; ++k) {
            if ((P[k] & 0xC0) != 0x80) return {};
            // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
            value = (value << 6) | (P[k] & 0x3Fu);
        }
        const bool wellFormed = value >= form.Least && value <= kLastCodePoint &&
                                (value < kFirstSurrogate || value > kLastSurrogate);
        // An ill-formed but complete sequence keeps its length: C0 80 returns value 0, length 2
        // and WellFormed false.
        return {value, form.Length, wellFormed};
    }
    return {};
}

bool IsValidUtf8(std::string_view Text) {
    const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
    const auto* end = p + Text.size();
    while (p < end) {
        const TUtf8Sequence sequence = DecodeUtf8Sequence(p, end);
        if (sequence.Length == 0 || !sequence.WellFormed) return false;
        // Length is at least 1 here, so the loop always advances; empty text is valid.
        p += sequence.Length;
    }
    return true;
}
