// TextInput: what the string to render may hold, for every front end. It is one line of
// printable text: control characters (C0, DEL and C1) would reach the image as missing-glyph
// boxes, so the text boxes (the window's and the page's) cut what arrives at its first line
// break and drop the rest of them, and the command line and the page's script call refuse them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// U+0000-U+001F, U+007F and U+0080-U+009F.
constexpr bool IsControlCharacter(char32_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// The first control character of a UTF-8 text, if any (bytes that are not UTF-8 are skipped).
std::optional<char32_t> FirstControlCharacter(const std::string& Utf8);

// "the text holds a control character (U+0009)": the refusal of a text with one.
std::string ControlCharacterMessage(char32_t C);

// Why a text cannot be rendered: it is not UTF-8, or it holds a control character.
enum class TTextFault { None, NotUtf8, ControlCharacter };
struct TTextCheck {
    TTextFault Fault = TTextFault::None;
    std::string Message;  // the refusal's words; empty with TTextFault::None
};
TTextCheck CheckRenderText(const std::string& Utf8);

// A text box's content just after an edit, in UTF-16 as the toolkits hold it, with Cursor at
// the end of what arrived. The box never holds a control character, so one is part of what
// just arrived: from a line break (CR or LF) up to the cursor is dropped, as single-line boxes
// do with a pasted line, then every other control character; Cursor follows the text it was
// after. Text that holds none is left as it is.
void KeepOneLine(std::u16string& Text, std::size_t& Cursor);
