// FontRuns: a text's characters split into runs by the face that draws them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/FontConfig.h"

namespace fontengine {

// Characters [Start, Start + Length) drawn with one face.
struct Run {
    size_t Face = 0;  // index into the face list
    size_t Start = 0;
    size_t Length = 0;
};

// Each character goes to the primary face when it has it, else to the first face that has
// it; one that no face has stays with the primary (its missing-glyph box) and sets Uncovered.
// A character asked for as an emoji (the presentation selector or the keycap mark after it)
// goes to the emoji face when that has it, and one joined to an emoji before it (a zero-width
// joiner between) stays with the emoji face when that has it.
std::vector<Run> SplitRuns(const std::vector<uint32_t>& Codes, const FaceList& Faces, size_t Primary,
                           FT_Library Library, bool& Uncovered);

}  // namespace fontengine
