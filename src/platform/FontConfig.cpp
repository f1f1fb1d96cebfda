// FontConfig: the face table's files found on the search path, fontconfig's configuration
// read on first need, and the matches of names to faces.
#include "platform/FontConfig.h"

#if SOLVINA_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/FaceFiles.h"
#include "platform/SysUtils.h"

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

constexpr size_t kMaxMatches = 64;

bool Listed(const FaceList& List, const FaceRef& Ref) {
    return std::any_of(List.begin(), List.end(),
                       [&](const auto& r) { return r->File == Ref.File && r->Index == Ref.Index; });
}

// ---- configuration ----------------------------------------------------------------------

struct ConfigState {
    std::mutex Mutex;                     // guards every fontconfig call and the fields below
    bool Initialised = false;             // InitFonts has chosen the program's file
    std::string ConfigFile;               // the program's own fontconfig file; empty: DefaultConfigFile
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

// Faces considered for one name, the primary one included.
constexpr size_t kMaxFaces = 64;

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
    if (IsFile(File)) FcConfigParseAndLoad(Config, reinterpret_cast<const FcChar8*>(File.c_str()), FcTrue);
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

}  // namespace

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
            made->Emoji = face.File == kNotoColorEmoji.File;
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
            const bool opens = OpenFace(library, file, 0, &face) == 0;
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

}  // namespace fontengine
