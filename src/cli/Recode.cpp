// Recode.cpp: the subcommand recode: a PNG loaded through TKTZPNG and saved again with the
// settings it was loaded with, changed only where an option asks, keeping every pixel and its
// transparency.
#include "cli/Commands.h"
#include "cli/Comments.h"
#include "png/KTZPNG.h"

namespace {

// A bKGD / tRNS setting that names a palette index, as the RGB colour of that entry
// (-1 when the palette has no such entry).
int32_t PaletteSettingToRgb(const TBitmap& Image, int32_t Setting) {
    if (Setting == -1 || (Setting & kPaletteIndexFlag) == 0) return Setting;
    PALETTEENTRY entry;
    if (GetPaletteEntries(Image.Palette(), static_cast<uint32_t>(Setting & 0xFF), 1, &entry) != 1) return -1;
    return static_cast<int32_t>(entry.peRed | (entry.peGreen << 8) | (entry.peBlue << 16));
}

}  // namespace

int RunRecode(const std::string& Input, const std::string& Output, const RecodeSettings& Settings) {
    TKTZPNG png;
    if (const auto memory = ReadUnseekableInput(Input))
        png.LoadFromStream(*memory);
    else
        png.LoadFromFile(Input);
    RequireLoadedImage(png);

    if (Settings.FilterType >= 0) png.FilterType = static_cast<uint8_t>(Settings.FilterType);
    if (Settings.CompressionLevel >= 0) png.CompressionLevel = Settings.CompressionLevel;
    if (Settings.Interlace) png.Interlace = 1;
    if (Settings.Grey) png.GrayScale = true;
    // Saved as loaded, the comment would gain a CR LF with every recode.
    png.Comment = LoadedComment(png.Comment);
    // The loaded time stays the image's time; a file without one gets none.
    png.UseCurrentTime = false;

    // The encoder writes an alpha channel for an indexed image only as grey with alpha at
    // 8 bits; any other indexed image with per-pixel transparency (a palette whose tRNS gives
    // partial alpha) goes out at 32 bits, its palette settings turned into colours first.
    TBitmap& image = png.Bitmap();
    const TPixelFormat format = image.PixelFormat();
    const bool hasAlpha = png.AlphaChannel && !png.AlphaBitmap().Empty();
    const bool encoderKeepsAlpha = !IsPaletteFormat(format) || (png.GrayScale && format == pf8bit);
    if (hasAlpha && !encoderKeepsAlpha) {
        png.BackgroundColor = PaletteSettingToRgb(image, png.BackgroundColor);
        png.TransparentColor = PaletteSettingToRgb(image, png.TransparentColor);
        image.SetPixelFormat(pf32bit);
    }
    png.SaveToFile(Output);
    return kExitOk;
}
