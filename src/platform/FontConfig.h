// FontConfig: the faces that draw a face name. The program's own names map to their faces
// through the face table below, opened by file from the search path; fontconfig (the
// system's configuration with the program's own file on top, or a pinned set of files) is
// started only for a character none of those faces has, for other names and for bold or
// italic. The matches are kept for the process.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FontCoverage.h"

namespace fontengine {

// ---- the face table -------------------------------------------------------------------------

// A face of the program's own: its family name (as fontconfig knows it), its file, and the
// folder below a font root where the system's package puts that file.
struct TableFace {
    std::string_view Family;
    std::string_view File;
    std::string_view Folder;
};

// Each face on one line: the web build reads them from this file (src/web/CMakeLists.txt).
// clang-format off
inline constexpr TableFace kComfortaa{"Comfortaa", "Comfortaa-Regular.ttf", "truetype/comfortaa"};
inline constexpr TableFace kIpaPGothic{"IPAPGothic", "ipagp.ttf", "opentype/ipafont-gothic"};
// The scripts that neither of those two has, each from the smallest free face that covers it
// (Greek and Cyrillic are Comfortaa's own).
inline constexpr TableFace kMiriam{"Miriam CLM", "MiriamCLM-Book.ttf", "truetype/culmus"};
inline constexpr TableFace kKacstOne{"KacstOne", "KacstOne.ttf", "truetype/kacst-one"};
inline constexpr TableFace kBandal{"Bandal", "Bandal.ttf", "truetype/alee"};
inline constexpr TableFace kLoma{"Loma", "Loma.ttf", "truetype/tlwg"};
inline constexpr TableFace kLohitDevanagari{"Lohit Devanagari", "Lohit-Devanagari.ttf", "truetype/lohit-devanagari"};
// Emoji, in their own colours: bitmaps at one size, scaled to the em when drawn.
inline constexpr TableFace kNotoColorEmoji{"Noto Color Emoji", "NotoColorEmoji.ttf", "truetype/noto"};
// clang-format on

// Every face of the table, each once: the files a build without the system's fonts carries.
inline constexpr std::array kTableFaces{kComfortaa, kIpaPGothic, kMiriam,          kKacstOne,
                                        kBandal,    kLoma,       kLohitDevanagari, kNotoColorEmoji};

// A face name of the program and its faces in order: the first one draws and gives the
// measures, the next ones lend, character by character, what the ones before them lack.
struct TableName {
    std::string_view Name;
    std::span<const TableFace> Faces;
};

inline constexpr std::array kDisplayFaces{kComfortaa, kIpaPGothic, kMiriam,          kKacstOne,
                                          kBandal,    kLoma,       kLohitDevanagari, kNotoColorEmoji};
inline constexpr std::array kPreviewFaces{kIpaPGothic};

// The display face first: without fontconfig, a name the table does not know gets its faces.
// data/fonts.conf gives fontconfig the same names with the same faces in the same order.
inline constexpr std::array kFaceTable{
    TableName{"SOLVINA_Regular", kDisplayFaces},
    TableName{"ＭＳ Ｐゴシック", kPreviewFaces},
};

// The environment variable with more folders (separated by ':') to find the table's files in,
// searched after the caller's (SetFontSearchPath) and before the ones fixed at build time.
inline constexpr const char* kFontPathVariable = "SOLVINA_FONT_PATH";

// ---- matching -------------------------------------------------------------------------------

// A face ready to be opened: its file, and the synthetic style fontconfig asks for when
// the family has no real bold or italic.
struct FaceRef {
    std::string File;
    int Index = 0;
    bool Embolden = false;
    bool Emoji = false;  // the table's emoji face: it takes a character asked for as an emoji
    bool Transform = false;
    FT_Matrix Matrix{0x10000, 0, 0, 0x10000};

    // Whether the face has a character. A face from the table reads its character map on
    // the first question, with the asking thread's FreeType; one from fontconfig comes with
    // fontconfig's character set.
    bool Has(uint32_t Code, FT_Library Library) const {
        std::call_once(charsRead_, [&] {
            if (!charsGiven_) chars_.Assign(ReadCharacters(Library, File, Index));
        });
        return chars_.Has(Code);
    }

#if SOLVINA_FONTCONFIG
    // Before the face is shared.
    void GiveChars(const FcCharSet* Set) {
        chars_.Load(Set);
        charsGiven_ = true;
    }
#endif

private:
    mutable std::once_flag charsRead_;
    mutable Coverage chars_;
    bool charsGiven_ = false;
};

using FaceList = std::vector<std::shared_ptr<const FaceRef>>;

// The faces of a name, and whether fontconfig could add more for characters none of them has.
struct FaceChoice {
    std::shared_ptr<const FaceList> Faces;
    bool Complete = true;
};

// The faces of a name and style. A name of the table in the regular style takes the table's
// faces, opened by file, and leaves fontconfig alone while they have every character; other
// names and styles are fontconfig's (without it, the table's faces as they are).
FaceChoice Match(const std::string& Name, bool Bold, bool Italic);

// The faces of Choice followed by fontconfig's for the name, for characters none of
// Choice's faces has.
std::shared_ptr<const FaceList> MatchWithFallbacks(const std::string& Name, bool Bold, bool Italic,
                                                   const FaceChoice& Choice);

// Font configuration (see InitFonts, InitSystemFonts, SetFontSearchPath and PinFonts in
// Graphics.h).
void InitConfig(const std::string& ConfigFile);
void StartSystemConfig(const std::string& ConfigFile);
void SetSearchPath(const std::vector<std::string>& Folders);
void PinConfig(const std::vector<std::string>& FontFiles);
std::string ResolveFile(const std::string& FaceName);

// Whether the system's font configuration has been read in this process (never without
// fontconfig, nor while the fonts are pinned).
bool SystemConfigStarted();

}  // namespace fontengine
