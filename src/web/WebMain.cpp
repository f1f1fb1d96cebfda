// WebMain: the web page's way into the core. The page writes the face table's font files
// into a folder of the module's file system (the display face's first, the others when a text
// needs them) and starts the module once; then each composition is one call that
// leaves the PNG bytes (those of the direct save) and the picture over white (those of the
// preview window) for the page to read until the next call. Errors come back as the text
// the window's error box shows; a failed call keeps nothing of what it took.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/ColorNames.h"
#include "app/Composition.h"
#include "app/FileNames.h"
#include "app/TextInput.h"
#include "imaging/ImagingSimd.h"
#include "platform/Graphics.h"
#include "png/KTZPNG.h"
#include "web/WebFonts.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int32_t kPixelsPerInch = 96;
constexpr int kBytesPerPixel = 4;

// What the last call left for the page.
struct TWebResult {
    std::vector<uint8_t> Png;
    std::vector<uint8_t> Picture;  // RGBA, top row first, opaque
    int32_t Width = 0;
    int32_t Height = 0;
    std::string Error;

    void Clear() {
        // Swapped out rather than cleared, so that a large earlier result gives its memory back.
        std::vector<uint8_t>().swap(Png);
        std::vector<uint8_t>().swap(Picture);
        Width = Height = 0;
        Error.clear();
    }
};

TWebResult& Result() {
    static TWebResult result;
    return result;
}

// Bitmap's 32-bit rows as the canvas's RGBA, top row first, each pixel turned by ToRgba from
// one 32-bit word to another. A pixel at a time as one word (WebAssembly is little-endian:
// blue is the low byte), which the compiler turns into vector shuffles; byte by byte the copy
// took a fifth of the picture's time.
template <typename Turn>
void CopyRgba(TBitmap& Bitmap, TWebResult& Out, Turn ToRgba) {
    Out.Width = Bitmap.Width();
    Out.Height = Bitmap.Height();
    const auto width = static_cast<size_t>(Out.Width);
    Out.Picture.resize(width * static_cast<size_t>(Out.Height) * kBytesPerPixel);
    uint8_t* dst = Out.Picture.data();
    for (int32_t y = 0; y < Out.Height; ++y, dst += width * kBytesPerPixel) {
        const uint8_t* src = Bitmap.ScanLine(y);
        for (size_t x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, src + x * kBytesPerPixel, sizeof pixel);
            const uint32_t rgba = ToRgba(pixel);
            std::memcpy(dst + x * kBytesPerPixel, &rgba, sizeof rgba);
        }
    }
}

// Blue, green and red of a 32-bit pixel in the canvas's order, the fourth byte left as 0.
constexpr uint32_t RgbOf(uint32_t Bgr) {
    return ((Bgr & 0xFFu) << 16) | (Bgr & 0xFF00u) | ((Bgr >> 16) & 0xFFu);
}

// The picture over white (blue, green, red, unused), opaque.
void CopyPicture(TBitmap& Picture, TWebResult& Out) {
    CopyRgba(Picture, Out, [](uint32_t Bgrx) { return 0xFF000000u | RgbOf(Bgrx); });
}

// The file's own pixels, as a decoder of the PNG would give them: the composition's colours
// with the alpha 255 - T, for the page to draw over a backdrop of its own.
void CopyFilePixels(TABitmap& Composition, TWebResult& Out) {
    CopyRgba(Composition, Out, [](uint32_t Bgrt) { return ((~Bgrt) & 0xFF000000u) | RgbOf(Bgrt); });
}

// What the page asks for as the picture: nothing, the preview over white, or the file's pixels.
constexpr int kNoPicture = 0;
constexpr int kPictureOverWhite = 1;
constexpr int kFilePixels = 2;

void Compose(const char* Text, const char* Colour, const char* SizeText, bool Portable, int WantPicture,
             bool WantPng, TWebResult& Out) {
    // The command line's refusal, in its words: the text box never holds such a text, a
    // script's string may.
    const TTextCheck check = CheckRenderText(Text ? Text : "");
    if (check.Fault != TTextFault::None) throw Exception(check.Message);
    const auto colour = ParseColorText(Colour ? Colour : "");
    if (!colour) throw Exception("Invalid colour \"" + std::string(Colour ? Colour : "") + "\"");
    const bool mmx = !Portable;
    const TFont font = MakeRenderingFont(MakeMainWindowFont(), SizeText ? SizeText : "", *colour);
    const std::unique_ptr<TABitmap> composition = ComposeTextImage(Text ? Text : "", font, mmx);
    if (WantPicture == kPictureOverWhite) {
        TBitmap picture;
        RenderPreview(*composition, picture, mmx);
        CopyPicture(picture, Out);
    } else if (WantPicture == kFilePixels) {
        CopyFilePixels(*composition, Out);
    }
    if (WantPng) Out.Png = CompositionPngBytes(*composition);
}

}  // namespace

extern "C" {

// Start-up, once: the resolution of the point sizes, the font folder, the PNG class.
EMSCRIPTEN_KEEPALIVE int solvina_start(const char* FontFolder) {
    TWebResult& out = Result();
    out.Clear();
    try {
        SetPixelsPerInch(kPixelsPerInch);
        UseWebFontFolder(FontFolder ? FontFolder : "");
        RegisterKTZPNG();
        UseMMX = false;  // no processor test here: the page passes its choice with every call
        return kOk;
    } catch (const std::exception& e) {
        out.Error = ErrorDisplayText(e);
        return kFailed;
    }
}

// The resolution of the point sizes from the next composition on: 96 times the screen's
// device pixel ratio, as the window takes it, so that the picture has one pixel per device
// pixel. A large one meets the composition's size limits, as a large point size does.
EMSCRIPTEN_KEEPALIVE int solvina_set_pixels_per_inch(int32_t PixelsPerInch) {
    if (PixelsPerInch < 1) return kFailed;
    SetPixelsPerInch(PixelsPerInch);
    return kOk;
}

// After the page has written more of the face table's files into the font folder: they take
// part from the next composition on.
EMSCRIPTEN_KEEPALIVE int solvina_faces_added(const char* FontFolder) {
    TWebResult& out = Result();
    out.Clear();
    try {
        UseWebFontFolder(FontFolder ? FontFolder : "");
        return kOk;
    } catch (const std::exception& e) {
        out.Error = ErrorDisplayText(e);
        return kFailed;
    }
}

// One composition of Text in Colour ("#rrggbb") at SizeText (read like the size box), with the
// MMX arithmetic unless Portable. Picture: 1 for the preview over white, 2 for the file's
// pixels with their alpha (RGBA either way), 0 for none; Png: the file's bytes.
EMSCRIPTEN_KEEPALIVE int solvina_compose(const char* Text, const char* Colour, const char* SizeText,
                                         int Portable, int Picture, int Png) {
    TWebResult& out = Result();
    out.Clear();
    try {
        if (Picture != kNoPicture && Picture != kPictureOverWhite && Picture != kFilePixels)
            throw Exception("Invalid picture kind");
        Compose(Text, Colour, SizeText, Portable != 0, Picture, Png != 0, out);
        return kOk;
    } catch (const std::exception& e) {
        out.Clear();
        out.Error = ErrorDisplayText(e);
        return kFailed;
    }
}

// The size of the composition of Text at SizeText (that of its picture and of its file)
// without composing it, into Size[0] and Size[1], at the resolution set: the page makes the
// canvas ready while the worker composes. kFailed, and the error kept, where the rendering
// font cannot be made.
EMSCRIPTEN_KEEPALIVE int solvina_composed_size(const char* Text, const char* SizeText, int32_t* Size) {
    TWebResult& out = Result();
    try {
        const TFont font = MakeRenderingFont(MakeMainWindowFont(), SizeText ? SizeText : "", clBlack);
        const TPoint size = ComposedSize(Text ? Text : "", font);
        Size[0] = size.x;
        Size[1] = size.y;
        return kOk;
    } catch (const std::exception& e) {
        out.Clear();
        out.Error = ErrorDisplayText(e);
        return kFailed;
    }
}

// The text box's edit through the window's rule: Text holds Length UTF-16 units, the box's
// content just after the edit, *Cursor the end of what arrived. Both are changed in place;
// the kept length is returned.
EMSCRIPTEN_KEEPALIVE int32_t solvina_keep_one_line(char16_t* Text, int32_t Length, int32_t* Cursor) {
    std::u16string text(Text, static_cast<size_t>(Length < 0 ? 0 : Length));
    size_t cursor = *Cursor < 0 ? 0 : static_cast<size_t>(*Cursor);
    KeepOneLine(text, cursor);
    std::copy(text.begin(), text.end(), Text);
    *Cursor = static_cast<int32_t>(cursor);
    return static_cast<int32_t>(text.size());
}

// "SSE2" in the SIMD module, "Scalar" in the plain one: the row kernels in use.
EMSCRIPTEN_KEEPALIVE const char* solvina_kernels() { return ImagingSimdLevelName(ImagingSimdLevel()); }

EMSCRIPTEN_KEEPALIVE const uint8_t* solvina_png_data() { return Result().Png.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t solvina_png_size() { return static_cast<uint32_t>(Result().Png.size()); }
EMSCRIPTEN_KEEPALIVE const uint8_t* solvina_picture_data() { return Result().Picture.data(); }
EMSCRIPTEN_KEEPALIVE int32_t solvina_picture_width() { return Result().Width; }
EMSCRIPTEN_KEEPALIVE int32_t solvina_picture_height() { return Result().Height; }
EMSCRIPTEN_KEEPALIVE const char* solvina_error() { return Result().Error.c_str(); }

// The file name 保存 downloads the picture of Text under, as the windows' save dialogs propose
// it; valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* solvina_file_name(const char* Text) {
    static std::string name;
    name = PictureFileName(Text ? Text : "");
    return name.c_str();
}

}  // extern "C"
