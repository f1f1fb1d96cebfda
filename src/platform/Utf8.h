// Utf8: the decoding of UTF-8 text, one sequence at a time, for the error texts and the
// command-line tool.
#pragma once

#include <cstddef>
#include <string_view>

// One UTF-8 sequence: the value its lead and continuation bytes carry and its length in
// bytes (0 when the bytes do not form a sequence). WellFormed also excludes overlong forms,
// surrogates and values past U+10FFFF.
struct TUtf8Sequence {
    char32_t Value = 0;
    std::size_t Length = 0;
    bool WellFormed = false;
};

// The sequence at the start of [P, End): a lead byte and all its continuation bytes, or
// Length 0 (a stray continuation byte, a byte 0xF8 or above, a sequence cut short).
TUtf8Sequence DecodeUtf8Sequence(const unsigned char* P, const unsigned char* End);

// True when Text is a run of well-formed sequences.
bool IsValidUtf8(std::string_view Text);
