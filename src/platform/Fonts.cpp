// Fonts: the logical resolution, TFont, the font configuration entry points and the
// canvas's text measurement and output (the faces are matched by FontConfig, the text shaped
// by FontLayout and drawn by FontRaster).
#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/FontConfig.h"
#include "platform/FontLayout.h"
#include "platform/FontRaster.h"
#include "platform/Graphics.h"

// ---- resolution ---------------------------------------------------------------------------

namespace {
std::atomic<int32_t> pixelsPerInch{96};
}

int32_t PixelsPerInch() { return pixelsPerInch.load(std::memory_order_relaxed); }

void SetPixelsPerInch(int32_t Value) { pixelsPerInch.store(Value, std::memory_order_relaxed); }

// ---- font configuration -------------------------------------------------------------------

void InitFonts(const std::string& ConfigFile) { fontengine::InitConfig(ConfigFile); }

void InitSystemFonts(const std::string& ConfigFile) { fontengine::StartSystemConfig(ConfigFile); }

void SetFontSearchPath(const std::vector<std::string>& Folders) { fontengine::SetSearchPath(Folders); }

void PinFonts(const std::vector<std::string>& FontFiles) { fontengine::PinConfig(FontFiles); }

std::string ResolveFontFile(const std::string& FaceName) { return fontengine::ResolveFile(FaceName); }

// ---- TFont --------------------------------------------------------------------------------

TFont::TFont() = default;

void TFont::Assign(const TPersistent* Source) {
    if (const auto* font = dynamic_cast<const TFont*>(Source)) {
        Assign(*font);
        return;
    }
    TPersistent::Assign(Source);
}

void TFont::Assign(const TFont& Source) {
    Name = Source.Name;
    Height = Source.Height;
    Color = Source.Color;
    Charset = Source.Charset;
    Style = Source.Style;
    Pitch = Source.Pitch;
}

int32_t TFont::Size() const { return -MulDiv(Height, 72, PixelsPerInch()); }

void TFont::SetSize(int32_t Value) { Height = -MulDiv(Value, PixelsPerInch(), 72); }

// ---- canvas text --------------------------------------------------------------------------

TSize TCanvas::TextExtent(const std::string& Text) {
    const fontengine::TextLayout layout = fontengine::LayOut(font_, Text);
    return TSize{layout.Width, layout.Cell};
}

void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
    const fontengine::TextLayout layout = fontengine::LayOut(font_, Text);
    if (!owner_ || owner_->Empty()) return;  // nothing to draw into
    if (owner_->PixelFormat() != pf32bit) throw EInvalidOperation("Text output needs a 32-bit bitmap");

    if (brush_.Style == bsSolid) {
        // The text's cell, clamped so that the rectangle's edges stay 32-bit.
        const auto clamp = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
        };
        FillRect(Rect(X, Y, clamp(int64_t{X} + layout.Width), clamp(int64_t{Y} + layout.Cell)));
    }
    fontengine::Draw(layout, X, Y, ColorToRGB(font_.Color), *owner_);
    owner_->Changed();
}
