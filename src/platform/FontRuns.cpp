// FontRuns: the face of each character, and its cluster kept together.
#include "platform/FontRuns.h"

#include <hb.h>

namespace fontengine {

namespace {

// Characters that belong to the character before them: marks, joiners and variation
// selectors stay in the run of their base so that the cluster is shaped by one face.
bool ContinuesCluster(uint32_t Code) {
    if (Code == 0x200C || Code == 0x200D) return true;
    if ((Code >= 0xFE00 && Code <= 0xFE0F) || (Code >= 0xE0100 && Code <= 0xE01EF)) return true;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), Code)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
        default: return false;
    }
}

constexpr uint32_t kZeroWidthJoiner = 0x200D;
constexpr uint32_t kEmojiPresentation = 0xFE0F;
constexpr uint32_t kCombiningKeycap = 0x20E3;

// Whether the cluster that starts at Start asks for its base as an emoji: the emoji
// presentation selector or the keycap mark follows it.
bool AsksForEmoji(const std::vector<uint32_t>& Codes, size_t Start) {
    for (size_t k = Start + 1; k < Codes.size() && ContinuesCluster(Codes[k]); ++k)
        if (Codes[k] == kEmojiPresentation || Codes[k] == kCombiningKeycap) return true;
    return false;
}

}  // namespace

std::vector<Run> SplitRuns(const std::vector<uint32_t>& Codes, const FaceList& Faces, size_t Primary,
                           FT_Library Library, bool& Uncovered) {
    std::vector<Run> runs;
    Uncovered = false;
    for (size_t i = 0; i < Codes.size(); ++i) {
        size_t face = Primary;
        size_t emoji = Faces.size();
        if (AsksForEmoji(Codes, i)) {
            for (size_t f = 0; f < Faces.size() && emoji == Faces.size(); ++f)
                if (Faces[f]->Emoji && Faces[f]->Has(Codes[i], Library)) emoji = f;
        }
        if (!runs.empty() && ContinuesCluster(Codes[i])) {
            face = runs.back().Face;
        } else if (!runs.empty() && Codes[i - 1] == kZeroWidthJoiner && Faces[runs.back().Face]->Emoji &&
                   Faces[runs.back().Face]->Has(Codes[i], Library)) {
            face = runs.back().Face;  // a joined emoji sequence stays one picture
        } else if (emoji < Faces.size()) {
            face = emoji;
        } else if (!Faces[Primary]->Has(Codes[i], Library)) {
            bool found = false;
            for (size_t f = 0; f < Faces.size() && !found; ++f) {
                if (f != Primary && Faces[f]->Has(Codes[i], Library)) {
                    face = f;
                    found = true;
                }
            }
            if (!found) Uncovered = true;
        }
        if (!runs.empty() && runs.back().Face == face)
            ++runs.back().Length;
        else
            runs.push_back(Run{face, i, 1});
    }
    return runs;
}

}  // namespace fontengine
