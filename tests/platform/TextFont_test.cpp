// Tests of TFont (attributes, Size against Height), the logical resolution, the font
// configuration (pinned files, the program's face names, the face table and when the
// system's configuration is read) and the UTF-8 decoding of texts.
#include <gtest/gtest.h>

#if SOLVINA_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FontConfig.h"
#include "platform/FontCoverage.h"
#include "platform/FontLayout.h"
#include "platform/Graphics.h"
#include "support/ExpectError.h"
#include "support/TestSupport.h"

using testsupport::ExpectError;

namespace {

// Keeps the process-wide resolution as it was found.
class ResolutionGuard {
public:
    ResolutionGuard() : saved_(PixelsPerInch()) {}
    ~ResolutionGuard() { SetPixelsPerInch(saved_); }
    ResolutionGuard(const ResolutionGuard&) = delete;
    ResolutionGuard& operator=(const ResolutionGuard&) = delete;

private:
    int32_t saved_;
};

TEST(TextFont, DefaultsOfANewFont) {
    const TFont font;
    EXPECT_EQ(font.Name, "SOLVINA_Regular");
    EXPECT_EQ(font.Height, -11);
    EXPECT_EQ(font.Color, clWindowText);
    EXPECT_EQ(font.Charset, DEFAULT_CHARSET);
    EXPECT_EQ(font.Style, 0);
    EXPECT_EQ(font.Pitch, fpDefault);
    EXPECT_EQ(font.ClassName(), "TFont");
}

TEST(TextFont, SizeAndHeightFollowTheResolution) {
    ResolutionGuard guard;
    struct Case {
        int32_t Ppi;
        int32_t Size;
        int32_t Height;    // after SetSize(Size)
        int32_t SizeBack;  // Size() read from that Height
    };
    const Case cases[] = {
        {96, 48, -64, 48},
        {96, 12, -16, 12},
        {96, 96, -128, 96},
        {120, 48, -80, 48},
        {72, 10, -10, 10},
        {96, 1, -1, 1},
        {96, 0, 0, 0},
        {96, -20, 27, -20},
        // MulDiv gives -1 when the product leaves 32 bits, so the Height becomes 1.
        {96, 2147483647, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ppi " + std::to_string(c.Ppi) + " size " + std::to_string(c.Size));
        SetPixelsPerInch(c.Ppi);
        TFont font;
        font.SetSize(c.Size);
        EXPECT_EQ(font.Height, c.Height);
        EXPECT_EQ(font.Size(), c.SizeBack);
    }
    // The header's default Height of -11 at 96 dpi reads back as 8 points (8.25 rounded).
    SetPixelsPerInch(96);
    EXPECT_EQ(TFont().Size(), 8);
}

TEST(TextFont, AssignCopiesEveryAttribute) {
    TFont source;
    source.Name = "ＭＳ Ｐゴシック";
    source.Height = -31;
    source.Color = clRed;
    source.Charset = SHIFTJIS_CHARSET;
    source.Style = fsBold | fsItalic;
    source.Pitch = fpFixed;

    TFont byReference;
    byReference.Assign(source);
    TFont byPointer;
    byPointer.Assign(static_cast<const TPersistent*>(&source));
    for (const TFont* copy : {&byReference, &byPointer}) {
        EXPECT_EQ(copy->Name, source.Name);
        EXPECT_EQ(copy->Height, source.Height);
        EXPECT_EQ(copy->Color, source.Color);
        EXPECT_EQ(copy->Charset, source.Charset);
        EXPECT_EQ(copy->Style, source.Style);
        EXPECT_EQ(copy->Pitch, source.Pitch);
    }

    // The canvas's font is a copy: changing the source later leaves it alone.
    TBitmap bitmap;
    bitmap.Canvas().SetFont(source);
    source.Height = -5;
    EXPECT_EQ(bitmap.Canvas().Font().Height, -31);
}

TEST(TextFont, AssignFromAnotherClassRaises) {
    TFont font;
    TBitmap bitmap;
    ExpectError<EConvertError>([&] { font.Assign(&bitmap); }, "Cannot assign a TBitmap to a TFont");
    ExpectError<EConvertError>([&] { font.Assign(static_cast<const TPersistent*>(nullptr)); },
                               "Cannot assign a nil to a TFont");
    EXPECT_EQ(font.Height, -11);  // unchanged
}

// ---- configuration --------------------------------------------------------------------------

class TextConfig : public ::testing::Test {
protected:
    void TearDown() override { testsupport::UsePinnedFonts(); }
};

TEST_F(TextConfig, PinnedFilesAreTheOnlyFaces) {
    testsupport::UsePinnedFonts();
    const std::string latin = testsupport::PinnedLatinFontFile();
    const std::string japanese = testsupport::PinnedJapaneseFontFile();
    EXPECT_EQ(ResolveFontFile("SOLVINA_Regular"), latin);
    EXPECT_EQ(ResolveFontFile("ＭＳ Ｐゴシック"), japanese);
    EXPECT_EQ(ResolveFontFile("IPAPGothic"), japanese);
    // A face the machine may well have installed is substituted from the pinned files.
    for (const char* name : {"DejaVu Sans", "sans-serif", "No Such Face", ""}) {
        SCOPED_TRACE(name);
        const std::string file = ResolveFontFile(name);
        EXPECT_TRUE(file == latin || file == japanese) << file;
    }
}

TEST_F(TextConfig, ProgramNamesWinOverOtherInstalledFaces) {
    if (!SOLVINA_FONTCONFIG) GTEST_SKIP() << "other faces are found through fontconfig";
    // With a third face present, the program's names still map to their own faces.
    const std::string other = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(other)) GTEST_SKIP() << other << " is not installed";
    PinFonts({other, testsupport::PinnedLatinFontFile(), testsupport::PinnedJapaneseFontFile()});
    EXPECT_EQ(ResolveFontFile("SOLVINA_Regular"), testsupport::PinnedLatinFontFile());
    EXPECT_EQ(ResolveFontFile("ＭＳ Ｐゴシック"), testsupport::PinnedJapaneseFontFile());
    EXPECT_EQ(ResolveFontFile("DejaVu Sans"), other);

    // Japanese in the display face comes from IPA P Gothic: same advances as that face.
    TBitmap bitmap;
    TCanvas& canvas = bitmap.Canvas();
    canvas.Font().Height = -40;
    const int32_t display = canvas.TextExtent("日本語のテキスト").cx;
    canvas.Font().Name = "ＭＳ Ｐゴシック";
    EXPECT_EQ(display, canvas.TextExtent("日本語のテキスト").cx);
}

TEST_F(TextConfig, BoldAndItalicPickTheFaceVariant) {
    // With the bold face pinned too, fsBold draws with it: wider strokes, other advances.
    // Italic has no face of its own here and keeps the regular one.
    if (!SOLVINA_FONTCONFIG) GTEST_SKIP() << "style variants are found through fontconfig";
    const std::string bold = "/usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf";
    if (!std::filesystem::exists(bold)) GTEST_SKIP() << bold << " is not installed";
    PinFonts({testsupport::PinnedLatinFontFile(), bold, testsupport::PinnedJapaneseFontFile()});
    EXPECT_EQ(ResolveFontFile("SOLVINA_Regular"), testsupport::PinnedLatinFontFile());

    const auto measure = [](TFontStyles Style) {
        TBitmap bitmap;
        bitmap.Canvas().Font().Height = -48;
        bitmap.Canvas().Font().Style = Style;
        return bitmap.Canvas().TextExtent("Solvina Text").cx;
    };
    const int32_t regular = measure(0);
    EXPECT_NE(measure(fsBold), regular);
    EXPECT_EQ(measure(fsBold | fsUnderline | fsStrikeOut), measure(fsBold));
    EXPECT_EQ(measure(fsItalic), regular);
    EXPECT_EQ(measure(fsUnderline | fsStrikeOut), regular);
}

TEST_F(TextConfig, PinningAMissingFileRaisesAndKeepsTheConfiguration) {
    testsupport::UsePinnedFonts();
    EXPECT_THROW(PinFonts({"/nonexistent/font.ttf"}), EFOpenError);
    EXPECT_EQ(ResolveFontFile("SOLVINA_Regular"), testsupport::PinnedLatinFontFile());
}

TEST_F(TextConfig, PinningAFileThatIsNoFontRaises) {
    testsupport::TempDir dir;
    const std::string file = dir.File("not-a-font.ttf");
    testsupport::WriteFileBytes(file, {'n', 'o', 'p', 'e'});
    EXPECT_THROW(PinFonts({file}), EFOpenError);
    EXPECT_EQ(ResolveFontFile("ＭＳ Ｐゴシック"), testsupport::PinnedJapaneseFontFile());
}

TEST(TextSystemConfig, ProgramNamesMapOnTopOfTheSystemFaces) {
    // What the programs do at start: the system's faces plus the program's names. It runs
    // in a fresh process, since the other tests pin their fonts for the whole program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitFonts();
            InitFonts();  // idempotent
            const std::string display = ResolveFontFile("SOLVINA_Regular");
            const std::string preview = ResolveFontFile("ＭＳ Ｐゴシック");
            TBitmap bitmap;
            TCanvas& canvas = bitmap.Canvas();
            canvas.Font().Height = -40;
            const int32_t inDisplayFace = canvas.TextExtent("ソルヴィナ風文字列").cx;
            canvas.Font().Name = "ＭＳ Ｐゴシック";
            const int32_t inPreviewFace = canvas.TextExtent("ソルヴィナ風文字列").cx;
            std::fprintf(stderr, "%s|%s|%d|%d\n", display.c_str(), preview.c_str(), inDisplayFace,
                         inPreviewFace);
            const bool ok = display == testsupport::PinnedLatinFontFile() &&
                            preview == testsupport::PinnedJapaneseFontFile() && inDisplayFace > 0 &&
                            inDisplayFace == inPreviewFace;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A combining mark is shaped with its base, by the base's face, even where the other face
// would cover the mark alone: the Latin face has U+0301 but not 日, the Japanese face has
// U+3099 but the Latin face has e.
TEST_F(TextConfig, ACombiningMarkStaysInTheRunOfItsBase) {
    testsupport::UsePinnedFonts();
    TFont font;
    font.Name = "SOLVINA_Regular";
    font.Height = -32;
    const auto facesOf = [&](const std::string& text) {
        std::vector<uint16_t> faces;
        for (const auto& g : fontengine::LayOut(font, text).Glyphs) faces.push_back(g.Face);
        return faces;
    };
    const std::vector<uint16_t> mixed = facesOf(
        "\xE6\x97\xA5"
        "e");
    ASSERT_EQ(mixed.size(), 2U);
    ASSERT_NE(mixed[0], mixed[1]) << "the two faces must be told apart";
    for (const char* text : {"\xE6\x97\xA5\xCC\x81", "e\xE3\x82\x99"}) {
        SCOPED_TRACE(text);
        const std::vector<uint16_t> faces = facesOf(text);
        ASSERT_EQ(faces.size(), 2U);
        EXPECT_EQ(faces[0], faces[1]) << "the mark left its base's face";
    }
}

// Where each glyph of Text in the display face at 40 pixels came from: one face file a glyph.
std::vector<std::string> GlyphFaceFiles(const std::string& Text) {
    TFont font;
    font.Height = -40;
    const fontengine::TextLayout layout = fontengine::LayOut(font, Text);
    std::vector<std::string> files;
    for (const fontengine::PlacedGlyph& g : layout.Glyphs)
        files.push_back(fontengine::FaceFile(layout.Faces[g.Face]));
    return files;
}

TEST(TextSystemConfig, TableFacesLeaveTheSystemConfigurationAlone) {
    // Latin and Japanese come from the table's two faces, opened by file, and the system's
    // configuration is not read; a character neither has starts fontconfig, which finds it
    // in a third face while the other characters keep theirs. In a fresh process, since the
    // other tests pin their fonts for the whole program.
    const std::string armenianFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (SOLVINA_FONTCONFIG && !std::filesystem::exists(armenianFace))
        GTEST_SKIP() << armenianFace << " is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitFonts();
            const std::string latin = testsupport::PinnedLatinFontFile();
            const std::string japanese = testsupport::PinnedJapaneseFontFile();
            bool ok = GlyphFaceFiles("Ab ソ") == (std::vector<std::string>{latin, latin, latin, japanese});
            TBitmap bitmap;
            bitmap.SetPixelFormat(pf32bit);
            bitmap.SetSize(200, 60);
            bitmap.Canvas().TextOut(0, 0, "Solvina ソルヴィナ風文字列");
            ok = ok && ResolveFontFile("ＭＳ Ｐゴシック") == japanese;
            const bool startedEarly = fontengine::SystemConfigStarted();

            // U+0531, Armenian capital ayb: in no face of the table.
            const std::vector<std::string> files = GlyphFaceFiles("Ab\xD4\xB1\xE3\x82\xBD");
            const bool startedLate = fontengine::SystemConfigStarted();
            std::fprintf(stderr, "early %d late %d\n", startedEarly, startedLate);
            for (const std::string& f : files) std::fprintf(stderr, "%s\n", f.c_str());
            ok = ok && !startedEarly && files.size() == 4 && files[0] == latin && files[1] == latin &&
                 files[3] == japanese;
            if (SOLVINA_FONTCONFIG)
                ok = ok && startedLate && files[2] != latin && files[2] != japanese;
            else
                ok = ok && !startedLate && files[2] == latin;  // the display face's missing-glyph box
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TextSystemConfig, EveryScriptOfTheTableIsDrawnByItsOwnFace) {
    // One title per script: every glyph is a real one (no missing-glyph box) from the face the
    // table gives that script, and fontconfig is never read. In a fresh process, since the
    // other tests pin their fonts for the whole program.
    const auto file = [](const fontengine::TableFace& Face) {
        return "/usr/share/fonts/" + std::string(Face.Folder) + "/" + std::string(Face.File);
    };
    struct Case {
        const char* Script;
        const char* Text;
        const fontengine::TableFace& Face;
    };
    const Case cases[] = {
        {"Latin", "Hello", fontengine::kComfortaa},
        {"Greek", "Γειά σου κόσμε", fontengine::kComfortaa},
        {"Cyrillic", "Привет, мир", fontengine::kComfortaa},
        {"Japanese", "こんにちは世界", fontengine::kIpaPGothic},
        {"Hebrew", "שלום עולם", fontengine::kMiriam},
        {"Arabic", "مرحبا بالعالم", fontengine::kKacstOne},
        {"Hangul", "안녕하세요 세계", fontengine::kBandal},
        {"Thai", "สวัสดีชาวโลก", fontengine::kLoma},
        {"Devanagari", "नमस्ते दुनिया", fontengine::kLohitDevanagari},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitFonts();
            bool ok = true;
            for (const Case& c : cases) {
                TFont font;
                font.Name = "SOLVINA_Regular";
                font.Height = -40;
                const fontengine::TextLayout layout = fontengine::LayOut(font, c.Text);
                for (const fontengine::PlacedGlyph& g : layout.Glyphs) {
                    const std::string& face = fontengine::FaceFile(layout.Faces[g.Face]);
                    // A space may come from the primary face in any script.
                    const bool space = face == file(fontengine::kComfortaa);
                    if (g.Glyph == 0 || (face != file(c.Face) && !space)) {
                        std::fprintf(stderr, "%s: glyph %u of %s\n", c.Script, g.Glyph, face.c_str());
                        ok = false;
                    }
                }
                ok = ok && !layout.Glyphs.empty();
            }
            if (fontengine::SystemConfigStarted()) {
                std::fprintf(stderr, "fontconfig was started\n");
                ok = false;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TextSystemConfig, TheTableFilesAreFoundThroughTheSearchPath) {
    // The caller's folders come before SOLVINA_FONT_PATH's, and those before the system's
    // font folders; a change of folders takes effect for the next text.
    testsupport::TempDir callers;
    testsupport::TempDir environment;
    std::filesystem::create_symlink(testsupport::PinnedLatinFontFile(),
                                    callers.File("Comfortaa-Regular.ttf"));
    for (const std::string& f : {testsupport::PinnedLatinFontFile(), testsupport::PinnedJapaneseFontFile()})
        std::filesystem::create_symlink(f, environment.File(std::filesystem::path(f).filename()));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitFonts();
            const bool system = ResolveFontFile("SOLVINA_Regular") == testsupport::PinnedLatinFontFile();
            setenv(fontengine::kFontPathVariable, environment.Path().c_str(), 1);
            SetFontSearchPath({callers.Path()});
            const std::string display = ResolveFontFile("SOLVINA_Regular");
            const std::string preview = ResolveFontFile("ＭＳ Ｐゴシック");
            TBitmap bitmap;
            const int32_t width = bitmap.Canvas().TextExtent("Solvina ソルヴィナ").cx;
            std::fprintf(stderr, "%d|%s|%s|%d\n", system, display.c_str(), preview.c_str(), width);
            const bool ok = system && display == callers.File("Comfortaa-Regular.ttf") &&
                            preview == environment.File("ipagp.ttf") && width > 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TextTable, FaceCharactersAreTheFacesCharacterMaps) {
    // The characters a table face is asked for are those of its character map; with
    // fontconfig they are exactly the character set fontconfig gives the same file.
    const std::string latin = testsupport::PinnedLatinFontFile();
    const std::string japanese = testsupport::PinnedJapaneseFontFile();
    const auto has = [](const std::vector<uint32_t>& Codes, uint32_t Code) {
        return std::binary_search(Codes.begin(), Codes.end(), Code);
    };
    const std::vector<uint32_t> inLatin = fontengine::FaceCharacters(latin, 0);
    const std::vector<uint32_t> inJapanese = fontengine::FaceCharacters(japanese, 0);
    EXPECT_TRUE(std::is_sorted(inLatin.begin(), inLatin.end()));
    EXPECT_TRUE(has(inLatin, 'A') && has(inLatin, 0xE9) && !has(inLatin, 0x30BD));
    EXPECT_TRUE(has(inJapanese, 'A') && has(inJapanese, 0x30BD) && has(inJapanese, 0x3000));
    EXPECT_TRUE(fontengine::FaceCharacters("/nonexistent/font.ttf", 0).empty());
#if SOLVINA_FONTCONFIG
    for (const std::string& file : {latin, japanese}) {
        SCOPED_TRACE(file);
        int count = 0;
        FcPattern* pattern =
            FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
        ASSERT_NE(pattern, nullptr);
        FcCharSet* set = nullptr;
        ASSERT_EQ(FcPatternGetCharSet(pattern, FC_CHARSET, 0, &set), FcResultMatch);
        std::vector<uint32_t> fromFontconfig;
        FcChar32 map[FC_CHARSET_MAP_SIZE];
        FcChar32 next = 0;
        for (FcChar32 base = FcCharSetFirstPage(set, map, &next); base != FC_CHARSET_DONE;
             base = FcCharSetNextPage(set, map, &next))
            for (uint32_t bit = 0; bit < 256; ++bit)
                if ((map[bit >> 5] >> (bit & 31)) & 1u) fromFontconfig.push_back(base + bit);
        FcPatternDestroy(pattern);
        EXPECT_EQ(fontengine::FaceCharacters(file, 0), fromFontconfig);
    }
#endif
}

TEST(TextTable, ThePageKnowsEveryCharacterOfEachFace) {
    // The web page picks the faces to fetch from the characters src/web/font_coverage.py reads
    // out of the files: it must find every one the module finds, or the page would leave out a
    // face the text needs.
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
    for (const std::string& file : testsupport::TableFontFiles()) {
        SCOPED_TRACE(file);
        const std::string command =
            "python3 '" + std::string(SOLVINA_SOURCE_DIR) + "/src/web/font_coverage.py' '" + file + "'";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        ASSERT_EQ(pclose(pipe), 0);
        std::vector<uint32_t> ranges;
        for (size_t at = out.find_first_of("0123456789"); at != std::string::npos;) {
            size_t end = 0;
            ranges.push_back(static_cast<uint32_t>(std::stoul(out.substr(at), &end)));
            at = out.find_first_of("0123456789", at + end);
        }
        ASSERT_EQ(ranges.size() % 2, 0u);
        ASSERT_FALSE(ranges.empty());
        const auto listed = [&](uint32_t Code) {
            for (size_t i = 0; i < ranges.size(); i += 2)
                if (Code >= ranges[i] && Code <= ranges[i + 1]) return true;
            return false;
        };
        size_t missing = 0;
        for (const uint32_t code : fontengine::FaceCharacters(file, 0))
            if (!listed(code)) ++missing;
        EXPECT_EQ(missing, 0u);
    }
}

#if SOLVINA_FONTCONFIG
TEST(TextTable, FontsConfGivesFontconfigTheTablesNamesAndFaces) {
    // data/fonts.conf and the face table tell the same: fontconfig, knowing the table's faces
    // and one more, sorts each name's table faces first, in the table's order.
    const std::string other = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::vector<std::string> files = testsupport::TableFontFiles();
    if (std::filesystem::exists(other)) files.insert(files.begin(), other);
    FcConfig* config = FcConfigCreate();
    ASSERT_NE(config, nullptr);
    const std::string conf = std::string(SOLVINA_SOURCE_DIR) + "/data/fonts.conf";
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue));
    for (const std::string& f : files)
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
    for (const fontengine::TableName& name : fontengine::kFaceTable) {
        const std::string text(name.Name);
        SCOPED_TRACE(text);
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(text.c_str()));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet* set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
        ASSERT_NE(set, nullptr);
        ASSERT_GE(static_cast<size_t>(set->nfont), name.Faces.size());
        for (size_t i = 0; i < name.Faces.size(); ++i) {
            FcChar8* file = nullptr;
            FcPatternGetString(set->fonts[i], FC_FILE, 0, &file);
            EXPECT_EQ(std::filesystem::path(reinterpret_cast<const char*>(file)).filename(),
                      name.Faces[i].File);
        }
        FcFontSetDestroy(set);
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
}
#endif

// ---- UTF-8 --------------------------------------------------------------------------------

TEST(TextUtf8, InvalidSequencesBecomeReplacementCharacters) {
    constexpr uint32_t R = 0xFFFD;
    struct Case {
        const char* Name;
        std::string Bytes;
        std::vector<uint32_t> Codes;
    };
    const Case cases[] = {
        {"ascii", "Ab 1", {'A', 'b', ' ', '1'}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE6\x97\xA5", {0x65E5}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"largest", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"nul kept", std::string("a\0b", 3), {'a', 0, 'b'}},
        {"lone continuation", "\x80", {R}},
        {"invalid lead",
         "\xFF"
         "a",
         {R, 'a'}},
        {"overlong two", "\xC0\xAF", {R, R}},
        {"overlong three", "\xE0\x80\xAF", {R, R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"truncated at end", "a\xE6\x97", {'a', R}},
        {"four bytes cut after three",
         "\xF0\x9F\x98"
         "a",
         {R, 'a'}},
        {"prefix at the edge of its range",
         "\xE0\xA0"
         "a"
         "\xF4\x8F",
         {R, 'a', R}},
        {"broken by ascii",
         "\xE6\x97"
         "x",
         {R, 'x'}},
        {"broken by a lead", "\xE6\xE6\x97\xA5", {R, 0x65E5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(fontengine::DecodeUtf8(c.Bytes), c.Codes);
    }
}

}  // namespace
