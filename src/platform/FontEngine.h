// FontEngine: the machinery behind the canvas's text. The program's face names map to their
// faces through the face table below, opened by file; fontconfig (the system's
// configuration with the program's own file on top, or a pinned set of files) is started
// only for a character none of those faces has, for other names and for bold or italic.
// FreeType faces with their HarfBuzz fonts are cached per thread; a text is split into
// runs by the face that covers each character, shaped into whole-pixel glyph positions,
// and those same glyphs are rasterised in grayscale into a 32-bit bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Graphics.h"

// 1 when the platform layer is built with fontconfig (the desktop default), 0 without it:
// then the face table is all there is, and its files are found through the search path.
#ifndef SOLVINA_FONTCONFIG
#define SOLVINA_FONTCONFIG 1
#endif

namespace fontengine {

// The largest em, in pixels, that a font may ask for.
inline constexpr int64_t kMaxEm = 65535;

// ---- the face table -------------------------------------------------------------------------

// A face of the program's own: its family name (as fontconfig knows it), its file, and the
// folder below a font root where the system's package puts that file.
struct TableFace {
    std::string_view Family;
    std::string_view File;
    std::string_view Folder;
};

inline constexpr TableFace kComfortaa{"Comfortaa", "Comfortaa-Regular.ttf", "truetype/comfortaa"};
inline constexpr TableFace kIpaPGothic{"IPAPGothic", "ipagp.ttf", "opentype/ipafont-gothic"};

// Every face of the table, each once: the files a build without the system's fonts carries.
inline constexpr std::array kTableFaces{kComfortaa, kIpaPGothic};

// A face name of the program and its faces in order: the first one draws and gives the
// measures, the next ones lend, character by character, what the ones before them lack.
struct TableName {
    std::string_view Name;
    std::span<const TableFace> Faces;
};

inline constexpr std::array kDisplayFaces{kComfortaa, kIpaPGothic};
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

// ---- layouts --------------------------------------------------------------------------------

// A face ready to be opened: its file, and the synthetic style fontconfig asks for when
// the family has no real bold or italic.
struct FaceRef;
// A FreeType face at one em with its HarfBuzz font; owned by the thread that opened it.
struct SizedFace;

// One face used by a layout, with the synthetic style to draw it with.
struct LayoutFace {
    std::shared_ptr<SizedFace> Sized;
    std::shared_ptr<const FaceRef> Ref;
};

// The file a layout's face was opened from.
const std::string& FaceFile(const LayoutFace& Face);

struct PlacedGlyph {
    uint32_t Glyph = 0;
    uint16_t Face = 0;   // index into TextLayout::Faces
    int64_t X = 0;       // pen position from the text's left edge, whole pixels
    int32_t OffsetX = 0; // shaping offset, whole pixels, right positive
    int32_t OffsetY = 0; // shaping offset, whole pixels, up positive
};

// What TextExtent reports and TextOut draws: the same glyphs at the same places.
struct TextLayout {
    int32_t Width = 0;   // the sum of the rounded advances
    int32_t Ascent = 0;  // from the top of the cell to the baseline
    int32_t Cell = 1;    // ascent + descent of the primary face, at least 1
    std::vector<LayoutFace> Faces;
    std::vector<PlacedGlyph> Glyphs;
};

// The em in pixels that Font asks for, given the primary face's cell in font units
// (Ascent + Descent) and its units per em. EOutOfResources above kMaxEm.
int64_t EmPixels(int32_t Height, int32_t PixelsPerInch, int64_t Ascent, int64_t Descent,
                 int64_t UnitsPerEm);

// Decodes UTF-8; each maximal invalid subsequence becomes U+FFFD.
std::vector<uint32_t> DecodeUtf8(std::string_view Text);

// Shapes Text with Font's face and its fallbacks. EOutOfResources when the em or the
// width goes beyond the limits.
TextLayout LayOut(const TFont& Font, std::string_view Text);

// Draws the glyphs of Layout with the text's top-left corner at (X, Y), blending Rgb
// (0x00BBGGRR) by each pixel's coverage. Target must be a 32-bit bitmap with storage;
// rows are reached only through ScanLine and nothing outside the bitmap is written.
void Draw(const TextLayout& Layout, int64_t X, int64_t Y, TColor Rgb, TBitmap& Target);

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

// The characters a face's Unicode character map has, ascending; empty when the file does
// not open or has no such map. What decides which face draws a character.
std::vector<uint32_t> FaceCharacters(const std::string& File, int Index);

}  // namespace fontengine
