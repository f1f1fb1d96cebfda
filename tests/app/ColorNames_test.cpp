// Tests of the colour texts of the command-line tool.
#include "app/ColorNames.h"

#include <gtest/gtest.h>

namespace {

// The expected values hold red in the lowest byte, so "#123456" comes back as 0x563412. Names
// match in either case, while a hex text needs the "#" and exactly six hex digits. All else, even
// " red" with its leading space, gives nullopt.
TEST(ColorNamesTest, ParsesHexAndNamesIntoRedLowestColours) {
    struct Case {
        const char* Text;
        std::optional<TColor> Color;
    };
    const Case cases[] = {
        {"#FF0000", 0x0000FF},     {"#00ff00", 0x00FF00},    {"#0000FF", 0xFF0000},
        {"#123456", 0x563412},     {"black", 0x000000},      {"White", 0xFFFFFF},
        {"RED", 0x0000FF},         {"navy", 0x800000},       {"orange", 0x00A5FF},
        {"gray", 0x808080},        {"grey", 0x808080},       {"silver", 0xC0C0C0},
        {"", std::nullopt},        {"#12345", std::nullopt}, {"#1234567", std::nullopt},
        {"#12345G", std::nullopt}, {"FF0000", std::nullopt}, {"reddish", std::nullopt},
        {" red", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("colour \"") + c.Text + "\"");
        EXPECT_EQ(ParseColorText(c.Text), c.Color);
    }
}

TEST(ColorNamesTest, EveryKnownNameParses) {
    const auto names = KnownColorNames();
    EXPECT_GE(names.size(), 16u);
    // Printing n with the failure names the listed colour that the parser does not know.
    for (const auto& n : names) EXPECT_TRUE(ParseColorText(n).has_value()) << n;
}

}  // namespace
