// Fonts: the logical resolution, TFont and the font configuration entry points (the faces
// are matched by FontConfig).
#include <atomic>

#include "platform/Bidi.h"
#include "platform/FontConfig.h"
#include "platform/FontLayout.h"
#include "platform/Graphics.h"

// ---- resolution ---------------------------------------------------------------------------

namespace {
// Relaxed ordering is enough because the number stands alone: no other data is published through
// it.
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

// ---- reading order ------------------------------------------------------------------------

TReadingOrder ReadingOrder(const std::string& Text) {
    const std::vector<uint32_t> codes = fontengine::DecodeUtf8(Text);
    // A cheap test of the characters first, so that text which cannot run right to left skips the
    // resolving of levels.
    if (!fontengine::MayRunRightToLeft(codes)) return roLogical;
    const fontengine::BidiLine line = fontengine::ResolveLevels(codes, fontengine::ParagraphDirection::Auto);
    if (!fontengine::HasRightToLeft(line)) return roLogical;
    // Odd levels run right to left. A paragraph at level 0 with a right-to-left word inside gives
    // roLeftToRight, not roLogical, since its characters no longer stand in stored order.
    return line.ParagraphLevel % 2 == 1 ? roRightToLeft : roLeftToRight;
}

// ---- TFont --------------------------------------------------------------------------------

TFont::TFont() = default;

// A null Source also fails the cast and so goes to the base class, like an object of another
// class.
void TFont::Assign(const TPersistent* Source) {
    if (const auto* font = dynamic_cast<const TFont*>(Source)) {
        Assign(*font);
        return;
    }
    TPersistent::Assign(Source);
}

// Copies field by field, so a field added to TFont must be added here too, or TCanvas::SetFont
// will lose it.
void TFont::Assign(const TFont& Source) {
    Name = Source.Name;
    Height = Source.Height;
    Color = Source.Color;
    Charset = Source.Charset;
    Style = Source.Style;
    Pitch = Source.Pitch;
}

// At 96 pixels per inch a Height of -16 gives 12. A positive Height (a cell height) gives a
// negative size, and 0 gives 0.
int32_t TFont::Size() const { return -MulDiv(Height, 72, PixelsPerInch()); }

void TFont::SetSize(int32_t Value) { Height = -MulDiv(Value, PixelsPerInch(), 72); }
