// FontEngine: the face table with fontconfig behind it, per-thread FreeType and HarfBuzz
// state, shaping into whole-pixel positions and grayscale rasterising into 32-bit rows.
#include "platform/FontEngine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#if SOLVINA_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

#ifndef SOLVINA_FONTS_CONF
#define SOLVINA_FONTS_CONF ""
#endif
// The font roots searched for the table's files after the caller's folders, ':' between.
#ifndef SOLVINA_FONT_DIRS
#define SOLVINA_FONT_DIRS "/usr/share/fonts:/usr/local/share/fonts"
#endif
// Where an installed program finds it, relative to the executable's folder.
#ifndef SOLVINA_FONTS_CONF_FROM_BIN
#define SOLVINA_FONTS_CONF_FROM_BIN ""
#endif

namespace fontengine {

namespace {

// The one hinting mode of the whole program, for the outlines that are drawn: light
// hinting snaps vertically only, so horizontal advances stay the font's linear ones,
// which is what the shaping measures with. Outlines only: no embedded bitmaps.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;

// Per-thread caches stay small: the program uses a handful of faces at two sizes.
constexpr size_t kMaxSizedFaces = 16;
constexpr size_t kMaxMetrics = 64;
constexpr size_t kMaxMatches = 64;
// Faces considered for one name, the primary one included.
constexpr size_t kMaxFaces = 64;
// FreeType's spans carry 16-bit columns, so glyphs are drawn in strips this wide.
constexpr int64_t kStripWidth = 16384;

constexpr uint32_t kReplacement = 0xFFFD;

int64_t RoundPixels(int64_t Value26_6) { return (Value26_6 + 32) >> 6; }

// ---- coverage ---------------------------------------------------------------------------

// Which characters a face has, as 256-character pages of bits, so that lookups need neither
// the face nor fontconfig and its lock.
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

// The characters of a face's Unicode map. A control character counts only when its glyph
// has an outline to draw: some fonts map them all to an empty glyph. That is fontconfig's
// rule too, so that a face has the same characters whether the table or fontconfig found it.
std::vector<uint32_t> ReadCharacters(FT_Library Library, const std::string& File, int Index) {
    std::vector<uint32_t> codes;
    FT_Face face = nullptr;
    if (FT_New_Face(Library, File.c_str(), Index, &face) != 0) return codes;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        FT_UInt glyph = 0;
        for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph)) {
            if (code <= 0x1F && (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0 ||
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

}  // namespace

struct FaceRef {
    std::string File;
    int Index = 0;
    bool Embolden = false;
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

namespace {

using FaceList = std::vector<std::shared_ptr<const FaceRef>>;

// The faces of a name, and whether fontconfig could add more for characters none of them has.
struct FaceChoice {
    std::shared_ptr<const FaceList> Faces;
    bool Complete = true;
};

bool Listed(const FaceList& List, const FaceRef& Ref) {
    return std::any_of(List.begin(), List.end(),
                       [&](const auto& r) { return r->File == Ref.File && r->Index == Ref.Index; });
}

// ---- configuration ----------------------------------------------------------------------

struct ConfigState {
    std::mutex Mutex;  // guards every fontconfig call and the fields below
    bool Initialised = false;  // InitFonts has chosen the program's file
    std::string ConfigFile;    // the program's own fontconfig file; empty: DefaultConfigFile
    std::vector<std::string> SearchPath;  // the caller's folders for the table's files
    bool Pinned = false;
    std::vector<std::string> PinnedFiles;
    std::map<std::string, FaceChoice> Matches;
    std::map<std::string, std::shared_ptr<const FaceList>> FullMatches;  // with fontconfig's fallbacks
#if SOLVINA_FONTCONFIG
    // The system's configuration with the program's file on top, made on first need, or
    // the pinned files' own.
    FcConfig* Config = nullptr;
#endif
};

// Never destroyed, so that threads ending after main still find it.
ConfigState& State() {
    static ConfigState* state = new ConfigState;
    return *state;
}

void ForgetMatchesLocked(ConfigState& S) {
    S.Matches.clear();
    S.FullMatches.clear();
}

bool IsFile(const std::string& Path) {
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

// The table's file of a face: in the pinned files (by file name), else in the caller's
// folders, SOLVINA_FONT_PATH's and the build's font roots, each tried directly and in the
// face's package folder below it. Empty when it is nowhere there.
std::string FindTableFile(const ConfigState& S, const TableFace& Face) {
    if (S.Pinned) {
        for (const std::string& file : S.PinnedFiles)
            if (std::filesystem::path(file).filename() == Face.File) return file;
        return {};
    }
    std::vector<std::string> folders = S.SearchPath;
    const auto addList = [&](std::string_view List) {
        while (!List.empty()) {
            const size_t colon = std::min(List.find(':'), List.size());
            if (colon > 0) folders.emplace_back(List.substr(0, colon));
            List.remove_prefix(std::min(colon + 1, List.size()));
        }
    };
    if (const char* extra = std::getenv(kFontPathVariable)) addList(extra);
    addList(SOLVINA_FONT_DIRS);
    for (const std::string& folder : folders) {
        const std::filesystem::path root(folder);
        for (const std::filesystem::path& candidate : {root / Face.File, root / Face.Folder / Face.File})
            if (IsFile(candidate.string())) return candidate.string();
    }
    return {};
}

// The faces the table gives a name: the name's own, or the one face whose family it is;
// empty when the table does not know it.
std::span<const TableFace> TableFacesOf(const std::string& Name) {
    for (const TableName& entry : kFaceTable)
        if (entry.Name == Name) return entry.Faces;
    for (const TableFace& face : kTableFaces)
        if (face.Family == Name) return std::span<const TableFace>(&face, 1);
    return {};
}

std::string MatchKey(const std::string& Name, bool Bold, bool Italic) {
    return Name + '\0' + (Bold ? 'b' : '-') + (Italic ? 'i' : '-');
}

#if SOLVINA_FONTCONFIG

// fonts.conf next to the executable (a build), else the installed one, else the one of the
// source tree.
std::string DefaultConfigFile() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::string beside = (exe.parent_path() / "fonts.conf").string();
        if (IsFile(beside)) return beside;
        const std::string installed =
            (exe.parent_path() / SOLVINA_FONTS_CONF_FROM_BIN).lexically_normal().string();
        if (*SOLVINA_FONTS_CONF_FROM_BIN && IsFile(installed)) return installed;
    }
    const std::string built = SOLVINA_FONTS_CONF;
    return IsFile(built) ? built : std::string();
}

void LoadConfigFile(FcConfig* Config, const std::string& File) {
    if (IsFile(File))
        FcConfigParseAndLoad(Config, reinterpret_cast<const FcChar8*>(File.c_str()), FcTrue);
}

// At exit the configuration is released and fontconfig's own state with it, so that
// leak checkers see the process end clean. Registered once, when the first
// configuration is made.
void ReleaseConfig() {
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    if (!S.Config) return;
    if (S.Pinned) FcConfigSetCurrent(nullptr);
    FcConfigDestroy(S.Config);
    S.Config = nullptr;
    ForgetMatchesLocked(S);
    FcFini();
}

void ReleaseAtExit() {
    static const bool registered = std::atexit(ReleaseConfig) == 0;
    (void)registered;
}

// The configuration to match with: the pinned one, or the system's, read now if it has not
// been yet, with the program's file on top; the caller holds the lock.
FcConfig* ConfigLocked(ConfigState& S) {
    if (S.Config) return S.Config;
    FcConfig* config = nullptr;
    if (FcInit()) config = FcConfigReference(nullptr);
    if (!config) config = FcConfigCreate();  // no system configuration: no faces at all
    LoadConfigFile(config, S.ConfigFile.empty() ? DefaultConfigFile() : S.ConfigFile);
    S.Config = config;
    ReleaseAtExit();
    return config;
}

std::shared_ptr<const FaceRef> MakeFaceRef(FcPattern* Font) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(Font, FC_FILE, 0, &file) != FcResultMatch || !file) return nullptr;
    FcBool outline = FcTrue;
    FcPatternGetBool(Font, FC_OUTLINE, 0, &outline);
    if (!outline) return nullptr;  // bitmap-only faces cannot be drawn at any em

    auto ref = std::make_shared<FaceRef>();
    ref->File = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(Font, FC_INDEX, 0, &ref->Index);
    FcBool embolden = FcFalse;
    FcPatternGetBool(Font, FC_EMBOLDEN, 0, &embolden);
    ref->Embolden = embolden != FcFalse;
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(Font, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
        const auto fixed = [](double v) { return static_cast<FT_Fixed>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); };
        ref->Matrix = FT_Matrix{fixed(matrix->xx), fixed(matrix->xy), fixed(matrix->yx), fixed(matrix->yy)};
        ref->Transform = ref->Matrix.xx != 0x10000 || ref->Matrix.xy != 0 || ref->Matrix.yx != 0 ||
                         ref->Matrix.yy != 0x10000;
    }
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(Font, FC_CHARSET, 0, &chars) == FcResultMatch && chars) ref->GiveChars(chars);
    return ref;
}

FcPattern* MakePattern(ConfigState& S, const std::string& Family, bool Bold, bool Italic) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(Family.c_str()));
    if (Bold) FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    if (Italic) FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
    FcConfigSubstitute(ConfigLocked(S), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

// A table face that is not where the table says, looked for by its family; nullptr when
// fontconfig gives another family.
std::shared_ptr<const FaceRef> MatchFamilyLocked(ConfigState& S, const TableFace& Face) {
    const std::string family(Face.Family);
    FcPattern* pattern = MakePattern(S, family, false, false);
    if (!pattern) return nullptr;
    std::shared_ptr<const FaceRef> ref;
    FcResult result = FcResultNoMatch;
    if (FcPattern* font = FcFontMatch(S.Config, pattern, &result)) {
        FcChar8* name = nullptr;
        for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
            if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) {
                ref = MakeFaceRef(font);
                break;
            }
        }
        FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
    return ref;
}

// Appends fontconfig's faces for a name and style, best first, that List does not have yet.
void AddSortedLocked(ConfigState& S, const std::string& Name, bool Bold, bool Italic, FaceList& List) {
    FcPattern* pattern = MakePattern(S, Name, Bold, Italic);
    if (!pattern) return;
    FcResult result = FcResultNoMatch;
    if (FcFontSet* set = FcFontSort(S.Config, pattern, FcTrue, nullptr, &result)) {
        for (int i = 0; i < set->nfont && List.size() < kMaxFaces; ++i) {
            FcPattern* font = FcFontRenderPrepare(S.Config, pattern, set->fonts[i]);
            if (!font) continue;
            auto ref = MakeFaceRef(font);
            FcPatternDestroy(font);
            if (ref && !Listed(List, *ref)) List.push_back(std::move(ref));
        }
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pattern);
}

#endif  // SOLVINA_FONTCONFIG

// The faces of a name and style. A name of the table in the regular style takes the table's
// faces, opened by file, and leaves fontconfig alone while they have every character; other
// names and styles are fontconfig's (without it, the table's faces as they are).
FaceChoice Match(const std::string& Name, bool Bold, bool Italic) {
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    const std::string key = MatchKey(Name, Bold, Italic);
    if (auto it = S.Matches.find(key); it != S.Matches.end()) return it->second;

    auto list = std::make_shared<FaceList>();
    FaceChoice choice;
    std::span<const TableFace> table = TableFacesOf(Name);
#if SOLVINA_FONTCONFIG
    if (Bold || Italic) table = {};
#else
    if (table.empty()) table = kFaceTable.front().Faces;
#endif
    for (const TableFace& face : table) {
        std::shared_ptr<const FaceRef> ref;
        if (std::string file = FindTableFile(S, face); !file.empty()) {
            auto made = std::make_shared<FaceRef>();
            made->File = std::move(file);
            ref = std::move(made);
        }
#if SOLVINA_FONTCONFIG
        if (!ref) ref = MatchFamilyLocked(S, face);
#endif
        if (ref && !Listed(*list, *ref)) list->push_back(std::move(ref));
    }
#if SOLVINA_FONTCONFIG
    choice.Complete = list->empty();
    if (list->empty()) AddSortedLocked(S, Name, Bold, Italic, *list);
#endif
    choice.Faces = std::move(list);
    if (S.Matches.size() >= kMaxMatches) S.Matches.clear();
    S.Matches.emplace(key, choice);
    return choice;
}

// The faces of Choice followed by fontconfig's for the name, for characters none of
// Choice's faces has.
std::shared_ptr<const FaceList> MatchWithFallbacks(const std::string& Name, bool Bold, bool Italic,
                                                   const FaceChoice& Choice) {
#if SOLVINA_FONTCONFIG
    if (Choice.Complete) return Choice.Faces;
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    const std::string key = MatchKey(Name, Bold, Italic);
    if (auto it = S.FullMatches.find(key); it != S.FullMatches.end()) return it->second;
    auto list = std::make_shared<FaceList>(*Choice.Faces);
    AddSortedLocked(S, Name, Bold, Italic, *list);
    if (S.FullMatches.size() >= kMaxMatches) S.FullMatches.clear();
    S.FullMatches.emplace(key, list);
    return list;
#else
    (void)Name, (void)Bold, (void)Italic;
    return Choice.Faces;
#endif
}

// ---- per-thread FreeType state -----------------------------------------------------------

struct FaceMetrics {
    int64_t UnitsPerEm = 0;
    int64_t Ascent = 0;   // font units, OS/2 win metrics or hhea
    int64_t Descent = 0;  // font units, positive below the baseline
};

FaceMetrics ReadMetrics(FT_Face Face) {
    FaceMetrics m;
    m.UnitsPerEm = Face->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(Face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(Face, FT_SFNT_HHEA));
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent != 0 || os2->usWinDescent != 0)) {
        m.Ascent = os2->usWinAscent;
        m.Descent = os2->usWinDescent;
    } else if (hhea) {
        m.Ascent = hhea->Ascender;
        m.Descent = -static_cast<int64_t>(hhea->Descender);
    } else {
        m.Ascent = Face->ascender;
        m.Descent = -static_cast<int64_t>(Face->descender);
    }
    m.Ascent = std::max<int64_t>(m.Ascent, 0);
    m.Descent = std::max<int64_t>(m.Descent, 0);
    return m;
}

}  // namespace

struct SizedFace {
    std::string File;
    int Index = 0;
    int64_t Em = 0;
    FT_Face Face = nullptr;
    hb_font_t* Font = nullptr;

    SizedFace() = default;
    SizedFace(const SizedFace&) = delete;
    SizedFace& operator=(const SizedFace&) = delete;
    ~SizedFace() {
        if (Font) hb_font_destroy(Font);  // drops its face's reference on Face
        if (Face) FT_Done_Face(Face);
    }
};

namespace {

class ThreadEngine {
public:
    ThreadEngine() {
        if (FT_Init_FreeType(&library_) != 0) throw EOutOfResources();
        buffer_ = hb_buffer_create();
    }
    ~ThreadEngine() {
        faces_.clear();
        hb_buffer_destroy(buffer_);
        FT_Done_FreeType(library_);
    }
    ThreadEngine(const ThreadEngine&) = delete;
    ThreadEngine& operator=(const ThreadEngine&) = delete;

    FT_Library Library() const { return library_; }
    hb_buffer_t* Buffer() const { return buffer_; }

    // The unscaled metrics of a face; false when it cannot be opened.
    bool Metrics(const FaceRef& Ref, FaceMetrics& Out) {
        const std::string key = Ref.File + '\0' + std::to_string(Ref.Index);
        if (auto it = metrics_.find(key); it != metrics_.end()) {
            Out = it->second;
            return Out.UnitsPerEm > 0;
        }
        FaceMetrics m;
        FT_Face face = nullptr;
        if (FT_New_Face(library_, Ref.File.c_str(), Ref.Index, &face) == 0) {
            if (FT_IS_SCALABLE(face)) m = ReadMetrics(face);
            FT_Done_Face(face);
        }
        if (metrics_.size() >= kMaxMetrics) metrics_.clear();
        metrics_.emplace(key, m);
        Out = m;
        return m.UnitsPerEm > 0;
    }

    // The face at an em, opened on first use; nullptr when it cannot be opened.
    std::shared_ptr<SizedFace> Sized(const FaceRef& Ref, int64_t Em) {
        for (auto it = faces_.begin(); it != faces_.end(); ++it) {
            if ((*it)->Em == Em && (*it)->Index == Ref.Index && (*it)->File == Ref.File) {
                faces_.splice(faces_.begin(), faces_, it);
                return faces_.front();
            }
        }
        auto sized = std::make_shared<SizedFace>();
        sized->File = Ref.File;
        sized->Index = Ref.Index;
        sized->Em = Em;
        if (FT_New_Face(library_, Ref.File.c_str(), Ref.Index, &sized->Face) != 0) {
            sized->Face = nullptr;
            return nullptr;
        }
        if (!FT_IS_SCALABLE(sized->Face) ||
            FT_Set_Pixel_Sizes(sized->Face, 0, static_cast<FT_UInt>(Em)) != 0)
            return nullptr;
        // HarfBuzz reads the face's tables through FreeType but scales with its own font
        // functions: the advances are the same linear ones FreeType gives under light
        // hinting, and they stay exact up to the largest em (FreeType's 16.16 advances, as
        // hb-ft passes them on, overflow from 32,768 pixels).
        hb_face_t* face = hb_ft_face_create_referenced(sized->Face);
        sized->Font = hb_font_create(face);
        hb_face_destroy(face);
        const int scale = static_cast<int>(Em * 64);
        hb_font_set_scale(sized->Font, scale, scale);
        hb_font_set_ppem(sized->Font, static_cast<unsigned>(Em), static_cast<unsigned>(Em));
        faces_.push_front(sized);
        if (faces_.size() > kMaxSizedFaces) faces_.pop_back();
        return sized;
    }

private:
    FT_Library library_ = nullptr;
    hb_buffer_t* buffer_ = nullptr;
    std::list<std::shared_ptr<SizedFace>> faces_;  // most recently used first
    std::unordered_map<std::string, FaceMetrics> metrics_;
};

ThreadEngine& Engine() {
    thread_local ThreadEngine engine;
    return engine;
}

// ---- runs ----------------------------------------------------------------------------------

// Characters that belong to the character before them: marks, joiners and variation
// selectors stay in the run of their base so that the cluster is shaped by one face.
bool ContinuesCluster(uint32_t Code) {
    if (Code == 0x200C || Code == 0x200D) return true;
    if ((Code >= 0xFE00 && Code <= 0xFE0F) || (Code >= 0xE0100 && Code <= 0xE01EF)) return true;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), Code)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

struct Run {
    size_t Face = 0;  // index into the face list
    size_t Start = 0;
    size_t Length = 0;
};

// Each character goes to the primary face when it has it, else to the first face that has
// it; one that no face has stays with the primary (its missing-glyph box) and sets Uncovered.
std::vector<Run> SplitRuns(const std::vector<uint32_t>& Codes, const FaceList& Faces, size_t Primary,
                           FT_Library Library, bool& Uncovered) {
    std::vector<Run> runs;
    Uncovered = false;
    for (size_t i = 0; i < Codes.size(); ++i) {
        size_t face = Primary;
        if (!runs.empty() && ContinuesCluster(Codes[i])) {
            face = runs.back().Face;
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

// Kerning and ligatures are off, so that the measure of a text is the sum of the
// measures of its pieces.
constexpr std::array<hb_feature_t, 3> kFeatures{{
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
}};

// ---- drawing -------------------------------------------------------------------------------

struct SpanTarget {
    TBitmap* Bitmap = nullptr;
    int64_t StripLeft = 0;  // bitmap column of span column 0
    int64_t First = 0;      // the visible span columns, [First, Last)
    int64_t Last = 0;
    int64_t Top = 0;        // bitmap row of span row -1
    int64_t FirstRow = 0;   // the visible rows below Top, [FirstRow, LastRow)
    int64_t LastRow = 0;
    int B = 0, G = 0, R = 0;
};

// A pixel's bytes 0-2 become old + (c - old) * a / 255, rounded: (old * (255 - a) +
// c * a + 127) / 255, with the part that depends on the span alone worked out once.
// Full coverage gives the colour itself.
void BlendRun(uint8_t* Pixels, int64_t Count, const SpanTarget& T, int Coverage) {
    if (Coverage == 255) {
        for (int64_t i = 0; i < Count; ++i, Pixels += 4) {
            Pixels[0] = static_cast<uint8_t>(T.B);
            Pixels[1] = static_cast<uint8_t>(T.G);
            Pixels[2] = static_cast<uint8_t>(T.R);
        }
        return;
    }
    const unsigned keep = 255u - static_cast<unsigned>(Coverage);
    const unsigned addB = static_cast<unsigned>(T.B * Coverage + 127);
    const unsigned addG = static_cast<unsigned>(T.G * Coverage + 127);
    const unsigned addR = static_cast<unsigned>(T.R * Coverage + 127);
    for (int64_t i = 0; i < Count; ++i, Pixels += 4) {
        Pixels[0] = static_cast<uint8_t>((Pixels[0] * keep + addB) / 255u);
        Pixels[1] = static_cast<uint8_t>((Pixels[1] * keep + addG) / 255u);
        Pixels[2] = static_cast<uint8_t>((Pixels[2] * keep + addR) / 255u);
    }
}

// FreeType hands each scan line's coverage spans here; span row y is bitmap row
// Top - 1 - y. Only the visible part of a span is written, so nothing lands outside
// the bitmap or a row.
void DrawSpans(int Y, int Count, const FT_Span* Spans, void* User) {
    const auto& t = *static_cast<const SpanTarget*>(User);
    const int64_t rowBelowTop = -1 - static_cast<int64_t>(Y);
    if (rowBelowTop < t.FirstRow || rowBelowTop >= t.LastRow) return;
    uint8_t* row = t.Bitmap->ScanLine(static_cast<int32_t>(t.Top + rowBelowTop));
    for (int i = 0; i < Count; ++i) {
        if (Spans[i].coverage == 0) continue;
        const int64_t x0 = std::max<int64_t>(Spans[i].x, t.First);
        const int64_t x1 = std::min<int64_t>(int64_t{Spans[i].x} + Spans[i].len, t.Last);
        if (x0 < x1) BlendRun(row + 4 * (t.StripLeft + x0), x1 - x0, t, Spans[i].coverage);
    }
}

int64_t FloorDiv64(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
int64_t CeilDiv64(int64_t v) { return -FloorDiv64(-v); }

// Draws one glyph whose origin (on the baseline) is at bitmap pixel (OriginX, OriginY).
void DrawGlyph(FT_Library Library, const SizedFace& Face, const FaceRef& Ref, uint32_t Glyph,
               int64_t OriginX, int64_t OriginY, SpanTarget& Target) {
    if (FT_Load_Glyph(Face.Face, Glyph, kLoadFlags) != 0) return;
    FT_GlyphSlot slot = Face.Face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;
    FT_Outline& outline = slot->outline;
    if (Ref.Embolden) {
        const FT_Pos strength = FT_MulFix(Face.Face->units_per_EM, Face.Face->size->metrics.y_scale) / 24;
        FT_Outline_EmboldenXY(&outline, strength, strength);
    }
    if (Ref.Transform) FT_Outline_Transform(&outline, &Ref.Matrix);

    // The glyph's pixel box, and the part of it inside the bitmap.
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    const int64_t glyphLeft = OriginX + FloorDiv64(box.xMin);
    const int64_t glyphRight = OriginX + CeilDiv64(box.xMax);
    const int64_t glyphTop = OriginY - CeilDiv64(box.yMax);
    const int64_t glyphBottom = OriginY - FloorDiv64(box.yMin);
    const int64_t left = std::max<int64_t>(glyphLeft, 0);
    const int64_t right = std::min<int64_t>(glyphRight, Target.Bitmap->Width());
    const int64_t top = std::max<int64_t>(glyphTop, 0);
    const int64_t bottom = std::min<int64_t>(glyphBottom, Target.Bitmap->Height());
    if (left >= right || top >= bottom) return;

    // The rasteriser works in strips anchored at the glyph's own left edge, each clipped
    // to its whole width, so a pixel's coverage never depends on where the bitmap cuts
    // the glyph (clipping inside a strip can change edge pixels by one). Rows outside the
    // bitmap are left out; rows do not influence each other.
    FT_Outline_Translate(&outline, -FloorDiv64(box.xMin) * 64, -CeilDiv64(box.yMax) * 64);
    Target.Top = glyphTop;
    Target.FirstRow = top - glyphTop;
    Target.LastRow = bottom - glyphTop;
    int64_t shifted = 0;  // how far the outline has been moved left
    for (int64_t strip = (left - glyphLeft) / kStripWidth;; ++strip) {
        const int64_t stripLeft = glyphLeft + strip * kStripWidth;
        if (stripLeft >= right) break;
        const int64_t stripWidth = std::min<int64_t>(kStripWidth, glyphRight - stripLeft);
        FT_Outline_Translate(&outline, -(strip * kStripWidth - shifted) * 64, 0);
        shifted = strip * kStripWidth;
        Target.StripLeft = stripLeft;
        Target.First = std::max<int64_t>(left - stripLeft, 0);
        Target.Last = std::min<int64_t>(right - stripLeft, stripWidth);

        FT_Raster_Params params{};
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = DrawSpans;
        params.user = &Target;
        params.clip_box.xMin = 0;
        params.clip_box.xMax = static_cast<FT_Pos>(stripWidth);
        params.clip_box.yMin = -static_cast<FT_Pos>(Target.LastRow);
        params.clip_box.yMax = -static_cast<FT_Pos>(Target.FirstRow);
        FT_Outline_Render(Library, &outline, &params);
    }
}

}  // namespace

// ---- public ------------------------------------------------------------------------------

namespace {
// Font units scaled to an em in pixels, rounded up.
int64_t ScaleUp(int64_t Units, int64_t Em, int64_t UnitsPerEm) {
    return UnitsPerEm > 0 ? (Units * Em + UnitsPerEm - 1) / UnitsPerEm : Em;
}
}  // namespace

int64_t EmPixels(int32_t Height, int32_t PixelsPerInch, int64_t Ascent, int64_t Descent,
                 int64_t UnitsPerEm) {
    int64_t em = 0;
    if (Height < 0) {
        em = -static_cast<int64_t>(Height);
    } else if (Height == 0) {
        em = MulDiv(12, PixelsPerInch, 72);
    } else if (Ascent + Descent > 0 && UnitsPerEm > 0) {
        // The cell is Height pixels: em = Height * unitsPerEm / (ascent + descent), the
        // largest em whose rounded-up cell does not exceed Height. Rounding to nearest
        // overshoots by at most one em, and each step down shrinks the cell.
        const int64_t units = Ascent + Descent;
        em = (static_cast<int64_t>(Height) * UnitsPerEm * 2 + units) / (2 * units);
        while (em > 1 && ScaleUp(Ascent, em, UnitsPerEm) + ScaleUp(Descent, em, UnitsPerEm) > Height) --em;
    } else {
        em = Height;
    }
    if (em > kMaxEm) throw EOutOfResources();
    return std::max<int64_t>(em, 1);
}

std::vector<uint32_t> DecodeUtf8(std::string_view Text) {
    std::vector<uint32_t> out;
    out.reserve(Text.size());
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(Text[i]); };
    size_t i = 0;
    while (i < Text.size()) {
        const uint8_t lead = byte(i);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t need = 0;
        uint32_t code = 0;
        uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            code = lead & 0x0F;
            if (lead == 0xE0) lo = 0xA0;  // no overlong forms
            if (lead == 0xED) hi = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            code = lead & 0x07;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Take continuation bytes while they are valid; a broken sequence becomes one
        // U+FFFD for its valid prefix, and decoding goes on at the offending byte.
        size_t j = 1;
        for (; j <= need && i + j < Text.size(); ++j) {
            const uint8_t b = byte(i + j);
            if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) break;
            code = (code << 6) | (b & 0x3F);
        }
        if (j == need + 1) {
            out.push_back(code);
        } else {
            out.push_back(kReplacement);
        }
        i += j;
    }
    return out;
}

TextLayout LayOut(const TFont& Font, std::string_view Text) {
    // The em of a negative Height is known at once; refuse a huge one before any work.
    if (Font.Height < 0 && -static_cast<int64_t>(Font.Height) > kMaxEm) throw EOutOfResources();

    TextLayout layout;
    const bool bold = (Font.Style & fsBold) != 0;
    const bool italic = (Font.Style & fsItalic) != 0;
    const FaceChoice choice = Match(Font.Name, bold, italic);
    std::shared_ptr<const FaceList> faces = choice.Faces;
    ThreadEngine& engine = Engine();

    // The primary face is the first one that opens; its metrics give the em and the cell.
    size_t primary = faces->size();
    FaceMetrics metrics;
    const auto findPrimary = [&] {
        for (size_t f = 0; f < faces->size(); ++f) {
            if (engine.Metrics(*(*faces)[f], metrics)) {
                primary = f;
                return;
            }
        }
        primary = faces->size();
    };
    findPrimary();
    if (primary == faces->size() && !choice.Complete) {
        faces = MatchWithFallbacks(Font.Name, bold, italic, choice);  // not one of the table's faces opens
        findPrimary();
    }
    const int64_t em = EmPixels(Font.Height, PixelsPerInch(), metrics.Ascent, metrics.Descent,
                                metrics.UnitsPerEm);
    if (primary == faces->size()) {
        // No face at all: an empty measure of one em's height.
        layout.Ascent = static_cast<int32_t>(em);
        layout.Cell = static_cast<int32_t>(em);
        return layout;
    }
    const int64_t ascent = ScaleUp(metrics.Ascent, em, metrics.UnitsPerEm);
    const int64_t descent = ScaleUp(metrics.Descent, em, metrics.UnitsPerEm);
    layout.Ascent = static_cast<int32_t>(ascent);
    layout.Cell = static_cast<int32_t>(std::max<int64_t>(ascent + descent, 1));
    if (Text.empty()) return layout;

    const std::vector<uint32_t> codes = DecodeUtf8(Text);
    if (codes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw EOutOfResources();
    bool uncovered = false;
    std::vector<Run> runs = SplitRuns(codes, *faces, primary, engine.Library(), uncovered);
    if (uncovered && faces == choice.Faces && !choice.Complete) {
        // A character none of the table's faces has: fontconfig's fallbacks follow them, so
        // every character they have keeps its face.
        faces = MatchWithFallbacks(Font.Name, bold, italic, choice);
        runs = SplitRuns(codes, *faces, primary, engine.Library(), uncovered);
    }
    constexpr size_t kNoSlot = std::numeric_limits<size_t>::max();
    std::vector<size_t> slotOf(faces->size(), kNoSlot);
    // The layout's own slot for a face, opened at the em on first use.
    const auto slotFor = [&](size_t Face) {
        if (slotOf[Face] != kNoSlot) return slotOf[Face];
        auto sized = engine.Sized(*(*faces)[Face], em);
        if (!sized) return kNoSlot;
        slotOf[Face] = layout.Faces.size();
        layout.Faces.push_back(LayoutFace{std::move(sized), (*faces)[Face]});
        return slotOf[Face];
    };
    hb_buffer_t* buffer = engine.Buffer();
    const hb_language_t language = hb_language_from_string("ja", -1);
    int64_t pen = 0;
    for (const Run& run : runs) {
        size_t slot = slotFor(run.Face);
        if (slot == kNoSlot) slot = slotFor(primary);  // an unreadable fallback: the primary's boxes
        if (slot == kNoSlot) continue;                 // not even the primary opens: nothing to place
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_codepoints(buffer, codes.data() + run.Start, static_cast<int>(run.Length), 0,
                                 static_cast<int>(run.Length));
        // A fixed language, so that the shaping does not follow the machine's locale.
        hb_buffer_set_language(buffer, language);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(layout.Faces[slot].Sized->Font, buffer, kFeatures.data(), kFeatures.size());

        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned g = 0; g < count; ++g) {
            PlacedGlyph placed;
            placed.Glyph = info[g].codepoint;
            placed.Face = static_cast<uint16_t>(slot);
            placed.X = pen;
            placed.OffsetX = static_cast<int32_t>(RoundPixels(pos[g].x_offset));
            placed.OffsetY = static_cast<int32_t>(RoundPixels(pos[g].y_offset));
            layout.Glyphs.push_back(placed);
            pen += RoundPixels(pos[g].x_advance);
            if (pen > std::numeric_limits<int32_t>::max() || pen < std::numeric_limits<int32_t>::min())
                throw EOutOfResources();
        }
    }
    if (pen < 0) pen = 0;  // only a font with negative advances could get here
    layout.Width = static_cast<int32_t>(pen);
    return layout;
}

void Draw(const TextLayout& Layout, int64_t X, int64_t Y, TColor Rgb, TBitmap& Target) {
    if (Target.Empty() || Target.PixelFormat() != pf32bit || Layout.Glyphs.empty()) return;
    SpanTarget target;
    target.Bitmap = &Target;
    target.R = Rgb & 0xFF;
    target.G = (Rgb >> 8) & 0xFF;
    target.B = (Rgb >> 16) & 0xFF;
    const int64_t baseline = Y + Layout.Ascent;
    FT_Library library = Engine().Library();
    for (const PlacedGlyph& g : Layout.Glyphs) {
        const LayoutFace& face = Layout.Faces[g.Face];
        DrawGlyph(library, *face.Sized, *face.Ref, g.Glyph, X + g.X + g.OffsetX, baseline - g.OffsetY,
                  target);
    }
}

const std::string& FaceFile(const LayoutFace& Face) { return Face.Ref->File; }

void InitConfig(const std::string& ConfigFile) {
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    if (S.Initialised) return;
    S.Initialised = true;
    S.ConfigFile = ConfigFile;
}

void StartSystemConfig(const std::string& ConfigFile) {
    InitConfig(ConfigFile);
#if SOLVINA_FONTCONFIG
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    if (!S.Pinned) ConfigLocked(S);
#endif
}

void SetSearchPath(const std::vector<std::string>& Folders) {
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    S.SearchPath = Folders;
    if (!S.Pinned) ForgetMatchesLocked(S);
}

void PinConfig(const std::vector<std::string>& FontFiles) {
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    if (S.Pinned && S.PinnedFiles == FontFiles) return;
    for (const std::string& file : FontFiles)
        if (!IsFile(file)) throw EFOpenError(file, std::strerror(ENOENT));
    {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) throw EOutOfResources();
        for (const std::string& file : FontFiles) {
            FT_Face face = nullptr;
            const bool opens = FT_New_Face(library, file.c_str(), 0, &face) == 0;
            if (opens) FT_Done_Face(face);
            if (!opens) {
                FT_Done_FreeType(library);
                throw EFOpenError(file, "Not a font file");
            }
        }
        FT_Done_FreeType(library);
    }

#if SOLVINA_FONTCONFIG
    // A configuration of its own: the program's face names and exactly these files, so
    // that nothing the machine has installed takes part.
    FcConfig* config = FcConfigCreate();
    if (!config) throw EOutOfResources();
    LoadConfigFile(config, DefaultConfigFile());
    FcConfigBuildFonts(config);
    for (const std::string& file : FontFiles) {
        if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) {
            FcConfigDestroy(config);
            throw EFOpenError(file, "Not a font file");
        }
    }
    FcConfigSetCurrent(config);  // takes its own reference
    if (S.Config) FcConfigDestroy(S.Config);
    S.Config = config;
    ReleaseAtExit();
#endif
    S.Pinned = true;
    S.PinnedFiles = FontFiles;
    ForgetMatchesLocked(S);
}

std::string ResolveFile(const std::string& FaceName) {
    const auto faces = Match(FaceName, false, false).Faces;
    return faces->empty() ? std::string() : faces->front()->File;
}

bool SystemConfigStarted() {
#if SOLVINA_FONTCONFIG
    ConfigState& S = State();
    std::lock_guard lock(S.Mutex);
    return !S.Pinned && S.Config != nullptr;
#else
    return false;
#endif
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
