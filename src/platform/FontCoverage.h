// FontCoverage: which characters a face has, read from its Unicode character map or taken
// from fontconfig's character set, kept as pages of bits so that lookups need neither the
// face nor fontconfig and its lock.
#pragma once

// 1 when the platform layer is built with fontconfig (the desktop default), 0 without it:
// then the face table is all there is, and its files are found through the search path.
#ifndef SOLVINA_FONTCONFIG
#define SOLVINA_FONTCONFIG 1
#endif

#include <ft2build.h>
#include FT_FREETYPE_H
#if SOLVINA_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fontengine {

// The characters of one face, as 256-character pages of bits.
class Coverage {
public:
    static constexpr size_t kPageWords = 256 / 32;

    // Codes ascending, as FaceCharacters gives them.
    void Assign(const std::vector<uint32_t>& Codes) {
        pages_.clear();
        for (const uint32_t code : Codes) {
            if (pages_.empty() || pages_.back().Base != code >> 8) pages_.push_back(Page{code >> 8, {}});
            const uint32_t bit = code & 0xFF;
            pages_.back().Bits[bit >> 5] |= 1u << (bit & 31);
        }
    }

#if SOLVINA_FONTCONFIG
    // A character set from fontconfig, copied page by page.
    void Load(const FcCharSet* Set) {
        static_assert(FC_CHARSET_MAP_SIZE == kPageWords);
        pages_.clear();
        FcChar32 map[FC_CHARSET_MAP_SIZE];
        FcChar32 next = 0;
        for (FcChar32 base = FcCharSetFirstPage(Set, map, &next); base != FC_CHARSET_DONE;
             base = FcCharSetNextPage(Set, map, &next)) {
            Page page;
            page.Base = base >> 8;
            std::copy(std::begin(map), std::end(map), page.Bits.begin());
            pages_.push_back(page);
        }
    }
#endif

    bool Has(uint32_t Code) const {
        const uint32_t base = Code >> 8;
        auto it = std::lower_bound(pages_.begin(), pages_.end(), base,
                                   [](const Page& p, uint32_t b) { return p.Base < b; });
        if (it == pages_.end() || it->Base != base) return false;
        const uint32_t bit = Code & 0xFF;
        return (it->Bits[bit >> 5] >> (bit & 31)) & 1u;
    }

private:
    struct Page {
        uint32_t Base = 0;
        std::array<uint32_t, kPageWords> Bits{};
    };
    std::vector<Page> pages_;  // sorted by Base
};

// FaceCharacters with the caller's FreeType library.
std::vector<uint32_t> ReadCharacters(FT_Library Library, const std::string& File, int Index);

// The characters a face's Unicode character map has, ascending; empty when the file does
// not open or has no such map. What decides which face draws a character.
std::vector<uint32_t> FaceCharacters(const std::string& File, int Index);

}  // namespace fontengine
