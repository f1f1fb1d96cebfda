// TextInput.cpp: see TextInput.h.
#include "app/TextInput.h"

#include <algorithm>
#include <cstdio>

#include "platform/Utf8.h"

std::optional<char32_t> FirstControlCharacter(const std::string& Utf8) {
    for (size_t i = 0; i < Utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Utf8[i]);
        // The test for below 0x80 is needed because later bytes of a longer character lie in the
        // C1 range too: the 81 in E3 81 82 is no control character.
        if (byte < 0x80 && IsControlCharacter(byte)) return byte;
        // C1 controls are encoded as C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < Utf8.size()) {
            // After C2 the second byte equals the code point: C2 85 is U+0085.
            const auto next = static_cast<unsigned char>(Utf8[i + 1]);
            if (IsControlCharacter(next)) return next;
        }
    }
    return std::nullopt;
}

std::string ControlCharacterMessage(char32_t C) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(C));
    return std::string("the text holds a control character (") + code + ")";
}

TTextCheck CheckRenderText(const std::string& Utf8) {
    // Validity comes first, so that the search below runs only on whole, well-formed characters.
    if (!IsValidUtf8(Utf8)) return {TTextFault::NotUtf8, "the text is not valid UTF-8"};
    if (const auto c = FirstControlCharacter(Utf8))
        return {TTextFault::ControlCharacter, ControlCharacterMessage(*c)};
    return {};
}

void KeepOneLine(std::u16string& Text, std::size_t& Cursor) {
    Cursor = std::min(Cursor, Text.size());
    const std::size_t lineBreak = Text.find_first_of(u"\r\n");
    if (lineBreak != std::u16string::npos) {
        // With the cursor after the break only the pasted rest goes: "xA\nBy" with Cursor 4
        // becomes "xAy" with Cursor 2.
        const std::size_t end = lineBreak < Cursor ? Cursor : Text.size();
        Text.erase(lineBreak, end - lineBreak);
        Cursor = lineBreak;
    }
    std::size_t kept = 0;
    // Counted down apart from Cursor, because the loop compares against positions in the text
    // before removal.
    std::size_t cursor = Cursor;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (IsControlCharacter(Text[i])) {
            if (i < Cursor) --cursor;
        } else {
            Text[kept++] = Text[i];
        }
    }
    Text.resize(kept);
    Cursor = cursor;
}
