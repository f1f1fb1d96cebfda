// TextInput: what the string to render may hold. It is one line of printable text: control
// characters (C0, DEL and C1) would reach the image as missing-glyph boxes, so the text box
// drops them from what is pasted and the command-line tool refuses them.
#pragma once

#include <optional>
#include <string>

// U+0000-U+001F, U+007F and U+0080-U+009F.
constexpr bool IsControlCharacter(char32_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// The first control character of a UTF-8 text, if any (bytes that are not UTF-8 are skipped).
std::optional<char32_t> FirstControlCharacter(const std::string& Utf8);

// "the text holds a control character (U+0009)": the refusal of a text with one.
std::string ControlCharacterMessage(char32_t C);
