// FontCoverage: the characters of a face's Unicode character map.
#include "platform/FontCoverage.h"

#include "platform/FaceFiles.h"
#include "platform/SysUtils.h"

namespace fontengine {

// The characters of a face's Unicode map. A control character counts only when its glyph
// has an outline to draw: some fonts map them all to an empty glyph. That is fontconfig's
// rule too, so that a face has the same characters whether the table or fontconfig found it.
std::vector<uint32_t> ReadCharacters(FT_Library Library, const std::string& File, int Index) {
    std::vector<uint32_t> codes;
    FT_Face face = nullptr;
    if (OpenFace(Library, File, Index, &face) != 0) return codes;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        FT_UInt glyph = 0;
        for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0;
             code = FT_Get_Next_Char(face, code, &glyph)) {
            if (code <= 0x1F &&
                (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0 ||
                 (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours == 0)))
                continue;
            codes.push_back(static_cast<uint32_t>(code));
        }
    }
    FT_Done_Face(face);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

std::vector<uint32_t> FaceCharacters(const std::string& File, int Index) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw EOutOfResources();
    std::vector<uint32_t> codes;
    try {
        codes = ReadCharacters(library, File, Index);
    } catch (...) {
        FT_Done_FreeType(library);
        throw;
    }
    FT_Done_FreeType(library);
    return codes;
}

}  // namespace fontengine
