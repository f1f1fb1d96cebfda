// Tests of the text rule that the window, the command line and the web page share.
#include "app/TextInput.h"

#include <gtest/gtest.h>

namespace {

// What a box keeps of an edit, and where its cursor ends: the edit is Before with Arrived
// inserted at Cursor.
TEST(TextInputTest, AnEditKeepsOneLineWithoutControlCharactersAndTheCursorFollows) {
    struct Case {
        const char* Name;
        std::u16string Before;
        std::size_t At;
        std::u16string Arrived;
        std::u16string Kept;
        std::size_t Cursor;
    };
    const Case cases[] = {
        {"plain typing", u"ac", 1, u"b", u"abc", 2},
        {"a line with its line break", u"", 0, u"Hello\n", u"Hello", 5},
        {"two lines, CR LF", u"", 0, u"Hello\r\nWorld", u"Hello", 5},
        {"a line break first", u"", 0, u"\nHello", u"", 0},
        {"into the middle, the text after the cursor stays", u"abcd", 2, u"X\nY", u"abXcd", 3},
        {"a tab before the cursor moves it back", u"ad", 1, u"b\tc", u"abcd", 3},
        {"NUL, escape and DEL", u"", 0,
         std::u16string(u"a\0b\x1b"
                        u"c\x7f"
                        u"d",
                        7),
         u"abcd", 4},
        {"C1: U+0085 and U+009F; U+00A0 is kept", u"", 0, u"a\u0085b\u009Fc\u00A0", u"abc\u00A0", 4},
        {"a pair of surrogates passes", u"x", 1, u"\U0001F600", u"x\U0001F600", 3},
        {"Japanese passes", u"", 0, u"ソルヴィナ　文字列", u"ソルヴィナ　文字列", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::u16string text = c.Before;
        text.insert(c.At, c.Arrived);
        std::size_t cursor = c.At + c.Arrived.size();
        KeepOneLine(text, cursor);
        EXPECT_TRUE(text == c.Kept);
        EXPECT_EQ(cursor, c.Cursor);
    }
}

TEST(TextInputTest, ARenderTextIsRefusedWhenItIsNotUtf8OrHoldsAControlCharacter) {
    struct Case {
        std::string Text;
        TTextFault Fault;
        const char* Message;
    };
    const Case cases[] = {
        {"Hello ソルヴィナ", TTextFault::None, ""},
        {"", TTextFault::None, ""},
        {"a\tb", TTextFault::ControlCharacter, "the text holds a control character (U+0009)"},
        {"a\xC2\x85"
         "b",
         TTextFault::ControlCharacter, "the text holds a control character (U+0085)"},
        {"\x1b[31m", TTextFault::ControlCharacter, "the text holds a control character (U+001B)"},
        {"a\x7f", TTextFault::ControlCharacter, "the text holds a control character (U+007F)"},
        // A lone surrogate (what a page's script string may hold) is no UTF-8, before its tab.
        {"\xED\xA0\x80\t", TTextFault::NotUtf8, "the text is not valid UTF-8"},
        {"\xC3", TTextFault::NotUtf8, "the text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TTextCheck check = CheckRenderText(c.Text);
        EXPECT_EQ(check.Fault, c.Fault);
        EXPECT_EQ(check.Message, c.Message);
    }
}

}  // namespace
