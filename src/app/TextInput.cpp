// TextInput.cpp: see TextInput.h.
#include "app/TextInput.h"

#include <cstdio>

std::optional<char32_t> FirstControlCharacter(const std::string& Utf8) {
    for (size_t i = 0; i < Utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Utf8[i]);
        // Bytes from 0x80 up are left out here: in UTF-8 they are parts of longer sequences, such
        // as the 81 in E3 81 82, and not C1 controls.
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
