// Composition: the work of "作成" without any window: the two-layer text image, the
// transparency mask, the picture over white and the PNG save with alpha. The windows and the
// command-line tool both call these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/ABitmap.h"
#include "platform/Graphics.h"

// True when the processor offers MMX: set once at start (the main window's creation, or the
// command line), never changed afterwards. Callers take the MMX twins exactly when it is true.
extern bool UseMMX;

// The face of every rendering.
inline constexpr const char* DisplayFaceName = "SOLVINA_Regular";

// The words of S in order, split at the ASCII space only: "ab  cd" gives ab, "", cd;
// " ab" gives "", ab; "ab " gives ab; " " gives one empty word; "" gives none.
std::vector<std::string> SplitWords(const std::string& S);

// The main window's font, the template of every rendering: the display face, Height -12,
// the Shift-JIS character set and the window text colour.
TFont MakeMainWindowFont();

// The point size a size text asks for: its 32-bit number, 48 when it holds none.
int32_t RenderingPointSize(const std::string& SizeText);

// The rendering font: Template's attributes, the display face, the size parsed from SizeText
// (48 when it holds no 32-bit number), Color and character set 0. EOutOfResources for a size
// whose pixel height does not fit 32 bits.
TFont MakeRenderingFont(const TFont& Template, const std::string& SizeText, TColor Color);

// The size of Text's composition in RenderingFont, measured without drawing.
TPoint ComposedSize(const std::string& Text, const TFont& RenderingFont);

// The composition of Text: (W + 20) x H, white and fully transparent, the turned and squashed
// words in the band at H / 3, the whole string anti-aliased at (10, 0). EOutOfResources
// before anything large is allocated when a bitmap would pass the platform's limit.
std::unique_ptr<TABitmap> ComposeTextImage(const std::string& Text, const TFont& RenderingFont, bool MMX);

// The composition of Text up to the band: sized, filled and with the turned words laid in, the
// whole string not yet drawn. ComposeTextImage is this plus the string at (10, 0).
std::unique_ptr<TABitmap> ComposeWordBand(const std::string& Text, const TFont& RenderingFont, bool MMX);

// Mask takes Source's size; byte x of mask row y := the 4th byte of Source's pixel (x, y).
// The caller has set Mask's PixelFormat to pf8bit.
void AlphaToMask(TBitmap& Mask, TABitmap& Source);

// The preview picture: a copy of Composition made opaque white, with Composition composited
// over it (BlendToMMX when MMX, else BlendTo).
void RenderPreview(TABitmap& Composition, TBitmap& Picture, bool MMX);

// Writes Image with the alpha channel taken from Mask (alpha = 255 - mask byte) as a PNG file,
// replacing FileName atomically.
void SavePngWithAlpha(const std::string& FileName, TBitmap& Image, TBitmap& Mask);

// The same PNG file as SavePngWithAlpha writes, in memory (for the clipboard).
std::vector<uint8_t> PngWithAlphaBytes(TBitmap& Image, TBitmap& Mask);

// The direct save: the transparency mask of Composition extracted into a temporary 8-bit
// bitmap, then Composition saved with it as above.
void SaveComposition(const std::string& FileName, TABitmap& Composition);

// The file SaveComposition writes, in memory (the web page's download).
std::vector<uint8_t> CompositionPngBytes(TABitmap& Composition);
