// Tests of the file name a picture of a text is offered under (the save dialogs, a dragged
// picture, the web page's download).
#include "app/FileNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Count is the number of whole pieces, so a multi-byte UTF-8 character can be repeated without
// being split, which std::string(n, char) cannot do. A Count of zero or less gives an empty
// string.
std::string Repeat(const std::string& Piece, int Count) {
    std::string out;
    for (int i = 0; i < Count; ++i) out += Piece;
    return out;
}

// The expected names fix an order of steps. Refused characters become "_" before the ends are
// trimmed ("../etc/passwd" gives "_etc_passwd"), and a reserved name is recognised after trimming
// (" nul " gives "_nul"). Leading blanks go before the cut to 100 characters, and a blank left
// last by the cut goes too, which leaves 99.
TEST(PictureFileName, IsTheTextMadeSafeOnEveryCommonFileSystem) {
    const struct {
        const char* label;
        // Byte escapes are followed by a split literal where the next letter is a hex digit;
        // "\x1bc" in one piece would be read as a single, longer escape.
        std::string text;
        // Two limits meet here, 100 characters and a byte limit that never splits a character: 66
        // kana take 198 bytes and a 67th would make 201, while 50 four-byte characters take
        // exactly 200.
        std::string name;
    } cases[] = {
        {"Latin", "Hello World", "Hello World.png"},
        {"Japanese, inner blanks kept", "ソルヴィナ  文字列", "ソルヴィナ  文字列.png"},
        {"slashes", "a/b\\c", "a_b_c.png"},
        {"a slash alone", "/", "_.png"},
        {"a path upwards", "../etc/passwd", "_etc_passwd.png"},
        {"the characters some system refuses", "a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h.png"},
        {"C0, ESC, DEL and C1 (U+0085, U+009F)",
         "a\tb\x1b"
         "c\x7f"
         "d\xC2\x85"
         "e\xC2\x9F",
         "a_b_c_d_e_.png"},
        {"a final line break is a character like the others", "abc\n", "abc_.png"},
        {"blanks and dots at the ends", " .hidden. ", "hidden.png"},
        {"ideographic and no-break spaces at the ends", "\u3000\u00A0ソ\u3000", "ソ.png"},
        {"dots only", "...", "solvina.png"},
        {"..", "..", "solvina.png"},
        {"empty", "", "solvina.png"},
        {"blanks only", "   ", "solvina.png"},
        {"300 letters: 100 kept", std::string(300, 'a'), std::string(100, 'a') + ".png"},
        {"leading blanks do not count", "     " + std::string(150, 'a'), std::string(100, 'a') + ".png"},
        {"a cut that ends in a blank", std::string(99, 'a') + " b", std::string(99, 'a') + ".png"},
        {"100 kana, 3 bytes each: 66 whole ones", Repeat("ソ", 100), Repeat("ソ", 66) + ".png"},
        {"4-byte characters: 50 whole ones", Repeat("\U0001F600", 60), Repeat("\U0001F600", 50) + ".png"},
        {"reserved device names, in any case", "con", "_con.png"},
        {"CON", "CON", "_CON.png"},
        {"Com1", "Com1", "_Com1.png"},
        {"lpt9", "lpt9", "_lpt9.png"},
        {"nul with blanks around", " nul ", "_nul.png"},
        {"AUX and PRN", "AUX", "_AUX.png"},
        {"not reserved: longer, or with more after", "com10", "com10.png"},
        {"console", "console", "console.png"},
        {"con.txt", "con.txt", "con.txt.png"},
        {"a byte that is not UTF-8",
         "a\xFF"
         "b",
         "a_b.png"},
        {"an encoded surrogate: one character",
         "a\xED\xA0\x80"
         "b",
         "a_b.png"},
        {"a sequence cut short", "a\xE3\x81", "a__.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = PictureFileName(c.text);
        EXPECT_EQ(name, c.name);
        // The 4 is the length of ".png": the limit covers the name before the extension.
        EXPECT_LE(name.size(), kMaxFileNameBytes + 4);
    }
}

}  // namespace
