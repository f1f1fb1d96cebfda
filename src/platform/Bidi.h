// Bidi: the embedding levels of one line of text by the Unicode Bidirectional Algorithm
// (resolved by FriBidi) and the visual order that the levels give, so that a line with
// right-to-left parts is laid out as its readers read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// 1 when the platform layer is built with FriBidi (the desktop), 0 without it: then every
// line keeps its logical order.
#ifndef SOLVINA_FRIBIDI
#define SOLVINA_FRIBIDI 1
#endif

namespace fontengine {

enum class ParagraphDirection { Auto, LeftToRight, RightToLeft };

// One line's resolved levels: a character's level is odd where it runs right to left.
struct BidiLine {
    uint8_t ParagraphLevel = 0;   // 0 left to right, 1 right to left
    std::vector<uint8_t> Levels;  // one a character, after rule L1
    std::vector<bool> Removed;    // the characters rule X9 takes out: embeddings, overrides and
                                  // their end, and boundary neutrals
};

// False when no character of Codes can make a level odd (none is a right-to-left letter, an
// Arabic number or a right-to-left mark, embedding or override): such a line needs no levels,
// and the library is not even opened for it.
bool MayRunRightToLeft(const std::vector<uint32_t>& Codes);

// The levels of Codes as one paragraph that is one line. Auto takes the paragraph's direction
// from its first strong character (left to right when it has none). EOutOfResources when the
// line is longer than the library takes or its memory runs out.
BidiLine ResolveLevels(const std::vector<uint32_t>& Codes, ParagraphDirection Direction);

// Rule L2: the indices of Levels in visual order, left to right. From the highest level down
// to the lowest odd one, every maximal stretch at that level or above is reversed.
std::vector<size_t> VisualOrder(const std::vector<uint8_t>& Levels);

// Whether any level is odd: only then does the visual order differ from the logical one or a
// character take its mirrored form.
bool HasRightToLeft(const BidiLine& Line);

// The formatting characters that only steer the levels and have no glyph: the embeddings,
// overrides, isolates, their ends and the directional marks.
bool IsBidiControl(uint32_t Code);

}  // namespace fontengine
