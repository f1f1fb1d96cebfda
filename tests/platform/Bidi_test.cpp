// Tests of the line's levels and visual order: the conformance file of the Unicode
// Character Database run through ResolveLevels and VisualOrder, and the rule L2 on levels
// chosen by hand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Bidi.h"
#include "platform/FontLayout.h"
#include "platform/Graphics.h"
#include "support/TestSupport.h"

using fontengine::ParagraphDirection;

namespace {

const std::string kConformanceFile = std::string(SOLVINA_SOURCE_DIR) + "/tests/data/BidiCharacterTest.txt.gz";

std::vector<std::string> Split(const std::string& Text, char By) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(Text);
    while (std::getline(in, part, By)) parts.push_back(part);
    if (!Text.empty() && Text.back() == By) parts.emplace_back();
    return parts;
}

std::vector<std::string> Fields(const std::string& Text) {
    std::vector<std::string> out;
    std::istringstream in(Text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// One line of the conformance file checked; empty when it passes, else what differs.
std::string CheckCase(const std::string& Line) {
    const std::vector<std::string> field = Split(Line, ';');
    if (field.size() != 5) return "not five fields";
    std::vector<uint32_t> codes;
    for (const std::string& hex : Fields(field[0]))
        codes.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
    const ParagraphDirection direction = field[1] == "0"   ? ParagraphDirection::LeftToRight
                                         : field[1] == "1" ? ParagraphDirection::RightToLeft
                                                           : ParagraphDirection::Auto;
    const fontengine::BidiLine line = fontengine::ResolveLevels(codes, direction);
    if (std::to_string(line.ParagraphLevel) != field[2])
        return "paragraph level " + std::to_string(line.ParagraphLevel);

    const std::vector<std::string> levels = Fields(field[3]);
    if (levels.size() != codes.size()) return "level count";
    std::vector<uint8_t> kept;
    std::vector<size_t> keptIndex;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (levels[i] == "x") {
            if (!line.Removed[i]) return "character " + std::to_string(i) + " kept";
            continue;
        }
        if (line.Removed[i]) return "character " + std::to_string(i) + " removed";
        if (std::to_string(line.Levels[i]) != levels[i])
            return "level of character " + std::to_string(i) + ": " + std::to_string(line.Levels[i]);
        kept.push_back(line.Levels[i]);
        keptIndex.push_back(i);
    }
    std::string order;
    for (const size_t k : fontengine::VisualOrder(kept))
        order += (order.empty() ? "" : " ") + std::to_string(keptIndex[k]);
    std::string expected;
    for (const std::string& index : Fields(field[4])) expected += (expected.empty() ? "" : " ") + index;
    if (order != expected) return "order " + order;
    return {};
}

// Every case of the file: the resolved paragraph level, every character's level (and which
// ones rule X9 removes) and the visual order that VisualOrder makes of those levels.
TEST(Bidi, ConformanceFileOfTheCharacterDatabase) {
    gzFile file = gzopen(kConformanceFile.c_str(), "rb");
    ASSERT_NE(file, nullptr) << kConformanceFile;
    std::string line;
    size_t cases = 0;
    size_t failed = 0;
    std::string firstFailures;
    char chunk[4096];
    bool done = false;
    while (!done) {
        if (gzgets(file, chunk, sizeof chunk) == nullptr) {
            done = true;
        } else {
            line += chunk;
            if (line.empty() || line.back() != '\n') continue;
            line.pop_back();
        }
        if (!line.empty() && line.front() != '#') {
            ++cases;
            const std::string fault = CheckCase(line);
            if (!fault.empty() && ++failed <= 5) firstFailures += line + " -> " + fault + "\n";
        }
        line.clear();
    }
    gzclose(file);
    EXPECT_GT(cases, 90000u);  // the whole file was read
    EXPECT_EQ(failed, 0u) << firstFailures;
}

// Rule L2 by hand: reversals from the highest level down to the lowest odd one.
TEST(Bidi, VisualOrderReversesFromTheHighestLevelDown) {
    struct Case {
        std::vector<uint8_t> Levels;
        std::vector<size_t> Order;
    } cases[] = {
        {{}, {}},
        {{0, 0, 0}, {0, 1, 2}},
        {{2, 2, 0}, {0, 1, 2}},  // even levels only: nothing moves
        {{1, 1, 1}, {2, 1, 0}},
        {{0, 1, 1, 0}, {0, 2, 1, 3}},
        {{1, 2, 2, 1}, {3, 1, 2, 0}},  // a left-to-right part inside keeps its own order
        {{1, 1, 0, 1, 1}, {1, 0, 2, 4, 3}},
        {{3, 3, 2, 1}, {3, 1, 0, 2}},  // level 3 reversed three times, level 2 twice
    };
    for (const Case& c : cases) {
        std::string levels;
        for (const uint8_t l : c.Levels) levels += std::to_string(l) + " ";
        EXPECT_EQ(fontengine::VisualOrder(c.Levels), c.Order) << levels;
    }
}

// The shortcut of the lines that need no levels: no character outside the ranges it knows
// raises a level to an odd one. Each character is tried with a neutral after it, which a
// right-to-left letter, embedding, override or isolate before it would put at an odd level;
// in lines of 256 characters, each line then tried one by one when it fails.
TEST(Bidi, NoCharacterOutsideTheShortcutsRangesRunsRightToLeft) {
    const auto line = [](const std::vector<uint32_t>& Codes) {
        std::vector<uint32_t> out;
        for (const uint32_t c : Codes) out.insert(out.end(), {c, '!'});
        return out;
    };
    std::string found;
    std::vector<uint32_t> batch;
    const auto tryBatch = [&] {
        if (fontengine::HasRightToLeft(fontengine::ResolveLevels(line(batch), ParagraphDirection::Auto))) {
            for (const uint32_t c : batch)
                if (fontengine::HasRightToLeft(
                        fontengine::ResolveLevels(line({c}), ParagraphDirection::Auto)))
                    found += " " + std::to_string(c);
        }
        batch.clear();
    };
    for (uint32_t code = 0; code <= 0x10FFFF && found.size() < 80; ++code) {
        if ((code >= 0xD800 && code <= 0xDFFF) || fontengine::MayRunRightToLeft({code})) continue;
        batch.push_back(code);
        if (batch.size() == 256) tryBatch();
    }
    tryBatch();
    EXPECT_EQ(found, "");
    // And the check itself finds what the shortcut's ranges hold.
    batch = {'a', 0x05D0, 0x202B, 0x2067};
    tryBatch();
    EXPECT_EQ(found, " 1488 8235 8295");
}

// Which lines need levels at all, and which characters only steer them.
TEST(Bidi, LinesAndCharactersThatSteerTheOrder) {
    EXPECT_FALSE(fontengine::MayRunRightToLeft({'a', 0xE9, 0x58F, 0x3042, 0x1F600, 0x202D}));
    for (const uint32_t code :
         {0x5D0u, 0x627u, 0x661u, 0x200Fu, 0x202Bu, 0x202Eu, 0x2067u, 0xFEFCu, 0x1E900u})
        EXPECT_TRUE(fontengine::MayRunRightToLeft({'a', code})) << std::hex << code;
    EXPECT_FALSE(
        fontengine::HasRightToLeft(fontengine::ResolveLevels({'a', 0x3042, '1'}, ParagraphDirection::Auto)));
    // Arabic-Indic digits alone rise to level 2 in a left-to-right line: no reordering.
    EXPECT_FALSE(
        fontengine::HasRightToLeft(fontengine::ResolveLevels({0x661, 0x662}, ParagraphDirection::Auto)));
    const fontengine::BidiLine hebrew =
        fontengine::ResolveLevels({'a', ' ', 0x5D0}, ParagraphDirection::Auto);
    EXPECT_TRUE(fontengine::HasRightToLeft(hebrew));
    EXPECT_EQ(hebrew.ParagraphLevel, 0);
    EXPECT_EQ(fontengine::ResolveLevels({'1', 0x5D0, 'a'}, ParagraphDirection::Auto).ParagraphLevel, 1);
    for (const uint32_t control : {0x200Eu, 0x200Fu, 0x061Cu, 0x202Au, 0x202Eu, 0x2066u, 0x2069u})
        EXPECT_TRUE(fontengine::IsBidiControl(control)) << std::hex << control;
    for (const uint32_t other : {0x200Du, 0x200Cu, 0x2029u, 0x202Fu, 0x2065u, 0x5D0u})
        EXPECT_FALSE(fontengine::IsBidiControl(other)) << std::hex << other;
}

// ---- lines laid out -------------------------------------------------------------------------

class BidiLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::UsePinnedFonts(); }
    static fontengine::TextLayout Lay(const std::string& Text) {
        TFont font;
        font.Name = "SOLVINA_Regular";
        font.Height = -40;
        return fontengine::LayOut(font, Text);
    }
    // The characters of the glyphs from the left, and their glyphs.
    static std::vector<fontengine::PlacedGlyph> FromTheLeft(const std::string& Text) {
        std::vector<fontengine::PlacedGlyph> glyphs = Lay(Text).Glyphs;
        std::stable_sort(glyphs.begin(), glyphs.end(),
                         [](const auto& a, const auto& b) { return a.X < b.X; });
        return glyphs;
    }
    static std::vector<uint32_t> Characters(const std::string& Text) {
        std::vector<uint32_t> out;
        for (const auto& g : FromTheLeft(Text)) out.push_back(g.Character);
        return out;
    }
};

TEST_F(BidiLayout, GlyphsStandInVisualOrder) {
    struct Case {
        const char* Text;
        std::vector<uint32_t> Characters;  // the glyphs' characters, from the left
    } cases[] = {
        {"ab", {0, 1}},
        {"ab אב", {0, 1, 2, 4, 3}},  // trailing Hebrew reads right to left
        {"אב ab", {3, 4, 2, 1, 0}},  // a Hebrew line: the Latin word leftmost
        {"אב 12", {3, 4, 2, 1, 0}},  // digits keep their order inside
        {"مرحبا", {4, 3, 2, 1, 0}},
        {"abc אב! d", {0, 1, 2, 3, 5, 4, 6, 7, 8}},  // the mark between a Hebrew and a Latin word
        {"אב ab! גד", {8, 7, 6, 5, 3, 4, 2, 1, 0}},  // goes with the line's direction
    };
    for (const Case& c : cases) EXPECT_EQ(Characters(c.Text), c.Characters) << c.Text;
}

TEST_F(BidiLayout, BracketsOfARightToLeftRunAreMirrored) {
    // "(אב)" in a Hebrew line: the closing bracket stands leftmost and draws as an opening one.
    const uint32_t open = Lay("(").Glyphs.at(0).Glyph;
    const uint32_t close = Lay(")").Glyphs.at(0).Glyph;
    ASSERT_NE(open, close);
    const auto glyphs = FromTheLeft("(\u05D0\u05D1)");
    ASSERT_EQ(glyphs.size(), 4u);
    EXPECT_EQ(glyphs.front().Character, 3u);
    EXPECT_EQ(glyphs.front().Glyph, open);
    EXPECT_EQ(glyphs.back().Character, 0u);
    EXPECT_EQ(glyphs.back().Glyph, close);
}

TEST_F(BidiLayout, DirectionalMarksSteerAndDrawNothing) {
    // A right-to-left mark ahead of a Latin word makes the line right to left and takes no
    // glyph, so the word measures and draws as it does alone.
    const fontengine::TextLayout plain = Lay("abc");
    const fontengine::TextLayout marked = Lay("\u200Fabc");
    ASSERT_EQ(marked.Glyphs.size(), plain.Glyphs.size());
    EXPECT_EQ(marked.Width, plain.Width);
    for (size_t i = 0; i < plain.Glyphs.size(); ++i) {
        EXPECT_EQ(marked.Glyphs[i].Glyph, plain.Glyphs[i].Glyph);
        EXPECT_EQ(marked.Glyphs[i].X, plain.Glyphs[i].X);
        EXPECT_EQ(marked.Glyphs[i].Character, plain.Glyphs[i].Character + 1);
    }
    EXPECT_EQ(ReadingOrder("\u200Fabc"), roRightToLeft);
    EXPECT_EQ(ReadingOrder("abc"), roLogical);
    EXPECT_EQ(ReadingOrder("abc \u05D0"), roLeftToRight);
    EXPECT_EQ(ReadingOrder("\u05D0 abc"), roRightToLeft);
}

}  // namespace
