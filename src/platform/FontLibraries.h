// FontLibraries: every FreeType, HarfBuzz, FriBidi and fontconfig function the font layer calls, in
// one table, for a program that opens those libraries only when it first draws text. Such a
// program links FontLibraries.cpp in place of the libraries: it defines each function below
// with the header's own signature and forwards it to the library, opened by its soname on
// the first call of one of its functions. A library that cannot be opened, or lacks one of
// the functions, makes that call throw EFOpenError naming the library.
//
// Each row: X(library, return type, name, parameters, arguments).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include "platform/Bidi.h"  // SOLVINA_FRIBIDI
#if SOLVINA_FRIBIDI
#include <fribidi.h>
#endif
#include "platform/FontCoverage.h"  // SOLVINA_FONTCONFIG, and fontconfig's header with it

namespace fontengine {

// The libraries, by the sonames of the versions the program is built against.
#define SOLVINA_FONT_LIBRARIES(L)   \
    L(FreeType, "libfreetype.so.6") \
    L(HarfBuzz, "libharfbuzz.so.0") \
    L(FriBidi, "libfribidi.so.0")   \
    L(Fontconfig, "libfontconfig.so.1")

// Each row is expanded in FontLibraries.cpp into an enumerator, a name for dlsym and a definition
// at global scope. FT_Done_Face, for one, becomes a function taking (FT_Face a) that casts the
// address found to the header's own pointer type and calls it with (a). The header's declaration
// is visible there, so a row whose types differ from it fails to compile instead of passing wrong
// arguments. Only exported functions need rows: FT_IS_SCALABLE, which FontRaster.cpp also uses, is
// a macro that reads the face and calls nothing.
#define SOLVINA_FREETYPE_FUNCTIONS(X)                                                                      \
    X(FreeType, FT_Error, FT_Init_FreeType, (FT_Library * a), (a))                                         \
    X(FreeType, FT_Error, FT_Done_FreeType, (FT_Library a), (a))                                           \
    X(FreeType, FT_Error, FT_New_Face, (FT_Library a, const char* b, FT_Long c, FT_Face* d), (a, b, c, d)) \
    X(FreeType, FT_Error, FT_New_Memory_Face,                                                              \
      (FT_Library a, const FT_Byte* b, FT_Long c, FT_Long d, FT_Face* e), (a, b, c, d, e))                 \
    X(FreeType, FT_Error, FT_Done_Face, (FT_Face a), (a))                                                  \
    X(FreeType, FT_Error, FT_Select_Charmap, (FT_Face a, FT_Encoding b), (a, b))                           \
    X(FreeType, FT_Error, FT_Set_Pixel_Sizes, (FT_Face a, FT_UInt b, FT_UInt c), (a, b, c))                \
    X(FreeType, FT_Error, FT_Select_Size, (FT_Face a, FT_Int b), (a, b))                                   \
    X(FreeType, FT_Error, FT_Load_Glyph, (FT_Face a, FT_UInt b, FT_Int32 c), (a, b, c))                    \
    X(FreeType, FT_ULong, FT_Get_First_Char, (FT_Face a, FT_UInt * b), (a, b))                             \
    X(FreeType, FT_ULong, FT_Get_Next_Char, (FT_Face a, FT_ULong b, FT_UInt * c), (a, b, c))               \
    X(FreeType, void*, FT_Get_Sfnt_Table, (FT_Face a, FT_Sfnt_Tag b), (a, b))                              \
    X(FreeType, FT_Long, FT_MulFix, (FT_Long a, FT_Long b), (a, b))                                        \
    X(FreeType, FT_Error, FT_Outline_EmboldenXY, (FT_Outline * a, FT_Pos b, FT_Pos c), (a, b, c))          \
    X(FreeType, void, FT_Outline_Get_CBox, (const FT_Outline* a, FT_BBox* b), (a, b))                      \
    X(FreeType, FT_Error, FT_Outline_Render, (FT_Library a, FT_Outline * b, FT_Raster_Params * c),         \
      (a, b, c))                                                                                           \
    X(FreeType, void, FT_Outline_Transform, (const FT_Outline* a, const FT_Matrix* b), (a, b))             \
    X(FreeType, void, FT_Outline_Translate, (const FT_Outline* a, FT_Pos b, FT_Pos c), (a, b, c))

// The first call here resolves every HarfBuzz row, and its outcome is kept for good: once one call
// has got through, no later one can throw EFOpenError. So hb_buffer_destroy cannot throw it for a
// buffer that hb_buffer_create returned. A new row for a function the installed library lacks
// makes all the HarfBuzz calls throw, not just its own. An empty pair of parentheses stands for no
// parameters and no arguments, and void rows share the common body because C++ lets a void
// function return a void call.
#define SOLVINA_HARFBUZZ_FUNCTIONS(X)                                                                    \
    X(HarfBuzz, hb_buffer_t*, hb_buffer_create, (), ())                                                  \
    X(HarfBuzz, void, hb_buffer_destroy, (hb_buffer_t * a), (a))                                         \
    X(HarfBuzz, void, hb_buffer_clear_contents, (hb_buffer_t * a), (a))                                  \
    X(HarfBuzz, void, hb_buffer_add_codepoints,                                                          \
      (hb_buffer_t * a, const hb_codepoint_t* b, int c, unsigned int d, int e), (a, b, c, d, e))         \
    X(HarfBuzz, void, hb_buffer_set_language, (hb_buffer_t * a, hb_language_t b), (a, b))                \
    X(HarfBuzz, void, hb_buffer_guess_segment_properties, (hb_buffer_t * a), (a))                        \
    X(HarfBuzz, void, hb_buffer_set_direction, (hb_buffer_t * a, hb_direction_t b), (a, b))              \
    X(HarfBuzz, hb_glyph_info_t*, hb_buffer_get_glyph_infos, (hb_buffer_t * a, unsigned int* b), (a, b)) \
    X(HarfBuzz, hb_glyph_position_t*, hb_buffer_get_glyph_positions, (hb_buffer_t * a, unsigned int* b), \
      (a, b))                                                                                            \
    X(HarfBuzz, hb_language_t, hb_language_from_string, (const char* a, int b), (a, b))                  \
    X(HarfBuzz, hb_face_t*, hb_ft_face_create_referenced, (FT_Face a), (a))                              \
    X(HarfBuzz, hb_face_t*, hb_face_reference, (hb_face_t * a), (a))                                     \
    X(HarfBuzz, hb_face_t*, hb_face_get_empty, (), ())                                                   \
    X(HarfBuzz, void, hb_face_destroy, (hb_face_t * a), (a))                                             \
    X(HarfBuzz, hb_font_t*, hb_font_create, (hb_face_t * a), (a))                                        \
    X(HarfBuzz, hb_font_t*, hb_font_get_empty, (), ())                                                   \
    X(HarfBuzz, void, hb_font_destroy, (hb_font_t * a), (a))                                             \
    X(HarfBuzz, void, hb_font_set_scale, (hb_font_t * a, int b, int c), (a, b, c))                       \
    X(HarfBuzz, void, hb_font_set_ppem, (hb_font_t * a, unsigned int b, unsigned int c), (a, b, c))      \
    X(HarfBuzz, void, hb_shape, (hb_font_t * a, hb_buffer_t * b, const hb_feature_t* c, unsigned int d), \
      (a, b, c, d))                                                                                      \
    X(HarfBuzz, hb_unicode_funcs_t*, hb_unicode_funcs_get_default, (), ())                               \
    X(HarfBuzz, hb_unicode_general_category_t, hb_unicode_general_category,                              \
      (hb_unicode_funcs_t * a, hb_codepoint_t b), (a, b))

#if SOLVINA_FRIBIDI
// The parentheses round the parameters and the arguments make each list a single macro argument.
// Without them the eight parameters of fribidi_reorder_line would be split at their commas, and X,
// which takes exactly five arguments, would not expand. The switch has to come from
// platform/Bidi.h before this point: the preprocessor reads an undefined name in a condition as 0,
// so without that include the empty table below would be chosen with no message. The const on
// parameters passed by value does not change the function's type.
#define SOLVINA_FRIBIDI_FUNCTIONS(X)                                                                      \
    X(FriBidi, void, fribidi_get_bidi_types,                                                              \
      (const FriBidiChar* a, const FriBidiStrIndex b, FriBidiCharType* c), (a, b, c))                     \
    X(FriBidi, void, fribidi_get_bracket_types,                                                           \
      (const FriBidiChar* a, const FriBidiStrIndex b, const FriBidiCharType* c, FriBidiBracketType* d),   \
      (a, b, c, d))                                                                                       \
    X(FriBidi, FriBidiLevel, fribidi_get_par_embedding_levels_ex,                                         \
      (const FriBidiCharType* a, const FriBidiBracketType* b, const FriBidiStrIndex c, FriBidiParType* d, \
       FriBidiLevel* e),                                                                                  \
      (a, b, c, d, e))                                                                                    \
    X(FriBidi, FriBidiLevel, fribidi_reorder_line,                                                        \
      (FriBidiFlags a, const FriBidiCharType* b, const FriBidiStrIndex c, const FriBidiStrIndex d,        \
       const FriBidiParType e, FriBidiLevel* f, FriBidiChar* g, FriBidiStrIndex* h),                      \
      (a, b, c, d, e, f, g, h))
#else
// An empty table keeps the joined list below valid without FriBidi. The library keeps its
// enumerator and soname, but with no row naming it nothing asks for an address in it, so it is
// never opened and need not be installed. The fontconfig rows then move up by four: FcInit has
// index 44 after 18 FreeType, 22 HarfBuzz and 4 FriBidi rows, and 40 without the last. The name
// and address arrays shrink with the enumeration, so the indices still agree.
#define SOLVINA_FRIBIDI_FUNCTIONS(X)
#endif

#if SOLVINA_FONTCONFIG
// Whichever of these is called first opens the library, even FcFini, which would then load
// fontconfig only to shut it down and can throw like the rest. FcFini does not unload anything:
// the handle is never closed, so the addresses stay valid for a later FcInit. A function with a
// variable argument list, such as FcPatternBuild, cannot be a row, since the forwarding call has
// to name each argument. The header gives the page map of FcCharSetFirstPage and FcCharSetNextPage
// as an array, which as a parameter is the same type as the pointer written here.
#define SOLVINA_FONTCONFIG_FUNCTIONS(X)                                                                     \
    X(Fontconfig, FcBool, FcInit, (), ())                                                                   \
    X(Fontconfig, void, FcFini, (), ())                                                                     \
    X(Fontconfig, FcConfig*, FcConfigCreate, (), ())                                                        \
    X(Fontconfig, FcConfig*, FcConfigReference, (FcConfig * a), (a))                                        \
    X(Fontconfig, void, FcConfigDestroy, (FcConfig * a), (a))                                               \
    X(Fontconfig, FcBool, FcConfigSetCurrent, (FcConfig * a), (a))                                          \
    X(Fontconfig, FcBool, FcConfigParseAndLoad, (FcConfig * a, const FcChar8* b, FcBool c), (a, b, c))      \
    X(Fontconfig, FcBool, FcConfigBuildFonts, (FcConfig * a), (a))                                          \
    X(Fontconfig, FcBool, FcConfigAppFontAddFile, (FcConfig * a, const FcChar8* b), (a, b))                 \
    X(Fontconfig, FcBool, FcConfigSubstitute, (FcConfig * a, FcPattern * b, FcMatchKind c), (a, b, c))      \
    X(Fontconfig, void, FcDefaultSubstitute, (FcPattern * a), (a))                                          \
    X(Fontconfig, FcPattern*, FcFontMatch, (FcConfig * a, FcPattern * b, FcResult * c), (a, b, c))          \
    X(Fontconfig, FcFontSet*, FcFontSort,                                                                   \
      (FcConfig * a, FcPattern * b, FcBool c, FcCharSet * *d, FcResult * e), (a, b, c, d, e))               \
    X(Fontconfig, FcPattern*, FcFontRenderPrepare, (FcConfig * a, FcPattern * b, FcPattern * c), (a, b, c)) \
    X(Fontconfig, void, FcFontSetDestroy, (FcFontSet * a), (a))                                             \
    X(Fontconfig, FcPattern*, FcPatternCreate, (), ())                                                      \
    X(Fontconfig, void, FcPatternDestroy, (FcPattern * a), (a))                                             \
    X(Fontconfig, FcBool, FcPatternAddInteger, (FcPattern * a, const char* b, int c), (a, b, c))            \
    X(Fontconfig, FcBool, FcPatternAddString, (FcPattern * a, const char* b, const FcChar8* c), (a, b, c))  \
    X(Fontconfig, FcResult, FcPatternGetString, (const FcPattern* a, const char* b, int c, FcChar8** d),    \
      (a, b, c, d))                                                                                         \
    X(Fontconfig, FcResult, FcPatternGetInteger, (const FcPattern* a, const char* b, int c, int* d),        \
      (a, b, c, d))                                                                                         \
    X(Fontconfig, FcResult, FcPatternGetBool, (const FcPattern* a, const char* b, int c, FcBool* d),        \
      (a, b, c, d))                                                                                         \
    X(Fontconfig, FcResult, FcPatternGetMatrix, (const FcPattern* a, const char* b, int c, FcMatrix** d),   \
      (a, b, c, d))                                                                                         \
    X(Fontconfig, FcResult, FcPatternGetCharSet, (const FcPattern* a, const char* b, int c, FcCharSet** d), \
      (a, b, c, d))                                                                                         \
    X(Fontconfig, FcChar32, FcCharSetFirstPage, (const FcCharSet* a, FcChar32* b, FcChar32* c), (a, b, c))  \
    X(Fontconfig, FcChar32, FcCharSetNextPage, (const FcCharSet* a, FcChar32* b, FcChar32* c), (a, b, c))   \
    X(Fontconfig, int, FcStrCmpIgnoreCase, (const FcChar8* a, const FcChar8* b), (a, b))
#else
// With this table empty no fontconfig function is defined by FontLibraries.cpp, so code that calls
// one has to be compiled under the same switch or the program will not link. The FreeType and
// HarfBuzz rows depend on no switch, so the joined list still holds at least 40 functions and the
// arrays sized from it are never empty.
#define SOLVINA_FONTCONFIG_FUNCTIONS(X)
#endif

// The order of the rows sets each function's index, shared by the enumeration, the names and the
// addresses because all come from this one list. FT_Load_Glyph, the ninth row, is 8: Open stores
// its address in addresses[8] and Address reads it there. Rows may be reordered freely, as Open
// picks a library's rows by their first column and not by position, but a function listed twice
// repeats an enumerator and does not compile. A row for a further library also needs an entry in
// SOLVINA_FONT_LIBRARIES, which supplies its soname and its state.
#define SOLVINA_FONT_FUNCTIONS(X) \
    SOLVINA_FREETYPE_FUNCTIONS(X) \
    SOLVINA_HARFBUZZ_FUNCTIONS(X) SOLVINA_FRIBIDI_FUNCTIONS(X) SOLVINA_FONTCONFIG_FUNCTIONS(X)

}  // namespace fontengine
