// Bidi: levels through FriBidi, and the reordering of rule L2.
#include "platform/Bidi.h"

#include <algorithm>
#include <limits>

#include "platform/SysUtils.h"

#if SOLVINA_FRIBIDI
#include <fribidi.h>
#endif

namespace fontengine {

namespace {

// The characters whose class can raise a level to an odd one: the blocks that hold every
// right-to-left letter and Arabic number (R, AL, AN), and the right-to-left mark, embedding
// and override. FSI, of no class of its own, takes its direction from what it encloses.
bool CanRaiseToOdd(uint32_t Code) {
    return (Code >= 0x0590 && Code <= 0x08FF) || Code == 0x200F || Code == 0x202B || Code == 0x202E ||
           Code == 0x2067 || (Code >= 0xFB1D && Code <= 0xFDFF) || (Code >= 0xFE70 && Code <= 0xFEFF) ||
           (Code >= 0x10800 && Code <= 0x10FFF) || (Code >= 0x1E800 && Code <= 0x1EFFF);
}

}  // namespace

bool MayRunRightToLeft(const std::vector<uint32_t>& Codes) {
    return std::any_of(Codes.begin(), Codes.end(), CanRaiseToOdd);
}

bool IsBidiControl(uint32_t Code) {
    return Code == 0x061C || Code == 0x200E || Code == 0x200F || (Code >= 0x202A && Code <= 0x202E) ||
           (Code >= 0x2066 && Code <= 0x2069);
}

BidiLine ResolveLevels(const std::vector<uint32_t>& Codes, ParagraphDirection Direction) {
    BidiLine line;
    line.ParagraphLevel = Direction == ParagraphDirection::RightToLeft ? 1 : 0;
    line.Levels.assign(Codes.size(), line.ParagraphLevel);
    line.Removed.assign(Codes.size(), false);
#if SOLVINA_FRIBIDI
    if (Codes.empty()) return line;
    if (Codes.size() > static_cast<size_t>(std::numeric_limits<FriBidiStrIndex>::max()))
        throw EOutOfResources();
    const auto length = static_cast<FriBidiStrIndex>(Codes.size());
    std::vector<FriBidiChar> chars(Codes.begin(), Codes.end());
    std::vector<FriBidiCharType> types(Codes.size());
    std::vector<FriBidiBracketType> brackets(Codes.size());
    std::vector<FriBidiLevel> levels(Codes.size());
    fribidi_get_bidi_types(chars.data(), length, types.data());
    fribidi_get_bracket_types(chars.data(), length, types.data(), brackets.data());
    FriBidiParType base = Direction == ParagraphDirection::LeftToRight   ? FRIBIDI_PAR_LTR
                          : Direction == ParagraphDirection::RightToLeft ? FRIBIDI_PAR_RTL
                                                                         : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &base, levels.data()) == 0)
        throw EOutOfResources();
    // Reordering here only resets the levels of the line's trailing white space (the rest
    // of rule L1); the order itself is VisualOrder's.
    if (fribidi_reorder_line(0, types.data(), length, 0, base, levels.data(), nullptr, nullptr) == 0)
        throw EOutOfResources();
    line.ParagraphLevel = static_cast<uint8_t>(FRIBIDI_DIR_TO_LEVEL(base));
    for (size_t i = 0; i < Codes.size(); ++i) {
        line.Levels[i] = static_cast<uint8_t>(levels[i]);
        line.Removed[i] = FRIBIDI_IS_EXPLICIT_OR_BN(types[i]) != 0;
    }
#endif
    return line;
}

std::vector<size_t> VisualOrder(const std::vector<uint8_t>& Levels) {
    std::vector<size_t> order(Levels.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (Levels.empty()) return order;
    const uint8_t highest = *std::max_element(Levels.begin(), Levels.end());
    uint8_t lowestOdd = std::numeric_limits<uint8_t>::max();
    for (const uint8_t level : Levels)
        if (level % 2 == 1) lowestOdd = std::min(lowestOdd, level);
    if (lowestOdd > highest) return order;  // nothing runs right to left
    // order[k] is the character at visual place k; the levels travel with their characters.
    std::vector<uint8_t> placed(Levels);
    for (unsigned level = highest; level >= lowestOdd; --level) {
        for (size_t start = 0; start < placed.size();) {
            if (placed[start] < level) {
                ++start;
                continue;
            }
            size_t end = start;
            while (end < placed.size() && placed[end] >= level) ++end;
            std::reverse(order.begin() + static_cast<std::ptrdiff_t>(start),
                         order.begin() + static_cast<std::ptrdiff_t>(end));
            std::reverse(placed.begin() + static_cast<std::ptrdiff_t>(start),
                         placed.begin() + static_cast<std::ptrdiff_t>(end));
            start = end;
        }
    }
    return order;
}

bool HasRightToLeft(const BidiLine& Line) {
    return std::any_of(Line.Levels.begin(), Line.Levels.end(), [](uint8_t l) { return l % 2 == 1; });
}

}  // namespace fontengine
