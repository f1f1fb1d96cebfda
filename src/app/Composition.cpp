// Composition.cpp: the two-layer text image, its transparency mask, the picture over white
// and the PNG save with alpha. See Composition.h.
#include "app/Composition.h"

#include <cstdint>
#include <limits>

#include "imaging/ABitmapEtcs.h"
#include "imaging/ABitmapFilters32.h"
#include "imaging/PixelKernels.h"
#include "platform/SysUtils.h"
#include "png/KTZPNG.h"

bool UseMMX = false;

namespace {

constexpr int32_t kDefaultPointSize = 48;
constexpr int32_t kPointsPerInch = 72;
constexpr int32_t kSidePadding = 10;   // columns left free on either side of the text
constexpr int32_t kWordExtraRows = 2;  // spare rows of the word bitmaps
constexpr int32_t kBandDivisor = 3;    // the band starts at H / 3 and is (h+2) / 3 high
constexpr int32_t kTurnAngle = 180;
constexpr int32_t kBytesPerPixel = 4;
constexpr uint8_t kWhite = 255;
constexpr uint8_t kFullyTransparent = 255;
constexpr const char* kRightToLeftMark = "\u200F";
constexpr const char* kLeftToRightMark = "\u200E";

// Raises EOutOfResources unless a 32-bit bitmap of Width x Height (computed in 64 bits by the
// caller) stays within the platform's storage limit and its sides within 32 bits.
void RequireBitmapFits(int64_t Width, int64_t Height) {
    constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
    if (Width < 0 || Height < 0 || Width > kMaxSide || Height > kMaxSide) throw EOutOfResources();
    if (CheckedMul(Width * kBytesPerPixel, Height) > TBitmap::StorageLimit()) throw EOutOfResources();
}

// The temporary of DrawTextAA for Text in Font: the text measured at twice the point size,
// halved and doubled again, plus two pixels each way.
void RequireDoubleSizeTemporaryFits(TCanvas& Canvas, const TFont& Font, const std::string& Text) {
    const int64_t doubled = static_cast<int64_t>(Font.Size()) * 2;
    if (doubled > std::numeric_limits<int32_t>::max() || doubled < std::numeric_limits<int32_t>::min())
        throw EOutOfResources();
    TFont big;
    big.Assign(Font);
    big.SetSize(static_cast<int32_t>(doubled));
    Canvas.SetFont(big);
    const TSize extent = Canvas.TextExtent(Text);
    Canvas.SetFont(Font);
    RequireBitmapFits(2 * (static_cast<int64_t>(extent.cx) / 2) + 2,
                      2 * (static_cast<int64_t>(extent.cy) / 2) + 2);
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& S) {
    std::vector<std::string> words;
    std::string::size_type start = 0;
    for (;;) {
        const auto space = S.find(' ', start);
        if (space == std::string::npos) break;
        words.push_back(S.substr(start, space - start));
        start = space + 1;
    }
    if (start < S.size()) words.push_back(S.substr(start));
    return words;
}

TFont MakeMainWindowFont() {
    TFont font;
    font.Name = DisplayFaceName;
    font.Height = -12;
    font.Charset = SHIFTJIS_CHARSET;
    font.Color = clWindowText;
    return font;
}

int32_t RenderingPointSize(const std::string& SizeText) { return StrToIntDef(SizeText, kDefaultPointSize); }

TFont MakeRenderingFont(const TFont& Template, const std::string& SizeText, TColor Color) {
    TFont font;
    font.Assign(Template);
    font.Name = DisplayFaceName;
    const int32_t size = RenderingPointSize(SizeText);
    // A size whose pixel height does not fit 32 bits would come back from MulDiv as -1 and
    // render one pixel high; it asks for far more than any bitmap can hold.
    const int64_t pixels = RoundedDiv(static_cast<int64_t>(size) * PixelsPerInch(), kPointsPerInch);
    if (pixels > std::numeric_limits<int32_t>::max() || pixels < -std::numeric_limits<int32_t>::max())
        throw EOutOfResources();
    font.SetSize(size);
    font.Color = Color;
    font.Charset = ANSI_CHARSET;
    return font;
}

TPoint ComposedSize(const std::string& Text, const TFont& RenderingFont) {
    TABitmap measure;
    TCanvas& canvas = measure.Canvas();
    canvas.SetFont(RenderingFont);
    const TSize whole = canvas.TextExtent(Text);
    const int64_t W = static_cast<int64_t>(whole.cx) + 2 * kSidePadding;
    constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
    if (W > kMaxSide) throw EOutOfResources();
    return TPoint{static_cast<int32_t>(W), whole.cy};
}

std::unique_ptr<TABitmap> ComposeWordBand(const std::string& Text, const TFont& RenderingFont, bool MMX) {
    auto composition = std::make_unique<TABitmap>();
    TABitmap wordBitmap;
    TABitmap turned;
    const std::vector<std::string> words = SplitWords(Text);

    TCanvas& canvas = wordBitmap.Canvas();
    canvas.SetFont(RenderingFont);
    const TSize whole = canvas.TextExtent(Text);
    const int64_t W = whole.cx;
    const int64_t H = whole.cy;

    // Everything that will be sized is checked before the first pixel is allocated: the
    // composition, the word bitmaps (no word is wider than the string, since measures add
    // up) and the double-size temporary of the text drawing, which covers every word too.
    RequireBitmapFits(W + 2 * kSidePadding, H);
    RequireBitmapFits(W, H + kWordExtraRows);
    RequireDoubleSizeTemporaryFits(canvas, RenderingFont, Text);

    composition->SetSize(TPoint{static_cast<int32_t>(W + 2 * kSidePadding), static_cast<int32_t>(H)});
    composition->Fill(kWhite, kWhite, kWhite, kFullyTransparent);

    const int64_t spaceWidth = canvas.TextExtent(" ").cx;
    const int64_t bandTop = H / kBandDivisor;
    // A line with a right-to-left part does not stand in the order of its words: each word
    // goes under the place the whole line gives it, and is drawn in the line's direction (a
    // directional mark ahead of it, which steers its levels and draws nothing).
    const TReadingOrder order = ReadingOrder(Text);
    std::vector<int32_t> lefts;
    if (order != roLogical) lefts = canvas.TextCharacterLefts(Text);
    int64_t X = kSidePadding;
    std::size_t wordStart = 0;  // the byte of Text where word i starts
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string text = words[i];
        int64_t left = X;
        if (order != roLogical) {
            if (order == roRightToLeft)
                text.insert(0, kRightToLeftMark);
            else if (ReadingOrder(words[i]) == roRightToLeft)
                text.insert(0, kLeftToRightMark);
            int32_t place = -1;
            for (std::size_t b = wordStart; b < wordStart + words[i].size(); ++b)
                if (lefts[b] >= 0 && (place < 0 || lefts[b] < place)) place = lefts[b];
            if (place >= 0) left = kSidePadding + static_cast<int64_t>(place);
        }
        canvas.SetFont(RenderingFont);
        const TSize extent = canvas.TextExtent(text);
        const int32_t w = extent.cx;
        const int64_t wordHeight = static_cast<int64_t>(extent.cy) + kWordExtraRows;
        RequireBitmapFits(w, wordHeight);
        const TPoint size{w, static_cast<int32_t>(wordHeight)};
        wordBitmap.SetSize(size);
        turned.SetSize(size);
        wordBitmap.Fill(kWhite, kWhite, kWhite, kFullyTransparent);
        turned.Fill(kWhite, kWhite, kWhite, kFullyTransparent);
        DrawTextAA(wordBitmap, 0, 0, RenderingFont, text);
        Rotate(wordBitmap, turned, kTurnAngle);
        if (w > 0) {
            const int32_t bandHeight = static_cast<int32_t>(wordHeight / kBandDivisor);
            const auto srcW = static_cast<double>(w);
            const auto srcH = static_cast<double>(wordHeight);
            const auto dstX = static_cast<double>(left);
            const auto dstY = static_cast<double>(bandTop);
            if (MMX)
                StretchCopyMMX(w, bandHeight, turned, 0.0, 0.0, srcW, srcH, dstX, dstY, *composition);
            else
                StretchCopy(w, bandHeight, turned, 0.0, 0.0, srcW, srcH, dstX, dstY, *composition);
        }
        X += w;
        if (i + 1 < words.size()) X += spaceWidth;
        wordStart += words[i].size() + 1;
    }
    return composition;
}

std::unique_ptr<TABitmap> ComposeTextImage(const std::string& Text, const TFont& RenderingFont, bool MMX) {
    std::unique_ptr<TABitmap> composition = ComposeWordBand(Text, RenderingFont, MMX);
    DrawTextAA(*composition, kSidePadding, 0, RenderingFont, Text);
    return composition;
}

void AlphaToMask(TBitmap& Mask, TABitmap& Source) {
    Mask.SetWidth(Source.Width());
    Mask.SetHeight(Source.Height());
    const int32_t width = Source.Width();
    const auto fourthBytes = pixelkernels::Kernels().FourthBytes;
    for (int32_t y = 0; y < Source.Height(); ++y) {
        const uint8_t* src = Source.ScanLine(y);
        uint8_t* dst = Mask.ScanLine(y);
        if (src == nullptr || dst == nullptr) continue;  // a 0-wide bitmap has no row storage
        fourthBytes(src, dst, width);
    }
}

void RenderPreview(TABitmap& Composition, TBitmap& Picture, bool MMX) {
    Picture.Assign(&Composition);
    const int32_t width = Composition.Width();
    const int32_t height = Composition.Height();
    TCanvas& canvas = Picture.Canvas();
    canvas.Brush().Color = clWhite;
    canvas.Brush().Style = bsSolid;
    canvas.FillRect(Rect(0, 0, width, height));
    if (MMX)
        Composition.BlendToMMX(0, 0, width, height, 0, 0, Picture);
    else
        Composition.BlendTo(0, 0, width, height, 0, 0, Picture);
}

namespace {
// The PNG object of a save with alpha: Image with its alpha channel from Mask.
void PrepareAlphaPng(TKTZPNG& Png, TBitmap& Image, TBitmap& Mask) {
    Png.Assign(&Image);
    Png.AlphaChannel = true;
    Png.AssignAlpha(&Mask);
}
}  // namespace

void SavePngWithAlpha(const std::string& FileName, TBitmap& Image, TBitmap& Mask) {
    TKTZPNG png;
    PrepareAlphaPng(png, Image, Mask);
    png.SaveToFile(FileName);
}

std::vector<uint8_t> PngWithAlphaBytes(TBitmap& Image, TBitmap& Mask) {
    TKTZPNG png;
    PrepareAlphaPng(png, Image, Mask);
    TMemoryStream stream;
    png.SaveToStream(stream);
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

namespace {
// The direct save's transparency mask of Composition, in a new 8-bit bitmap.
void ExtractMask(TBitmap& Mask, TABitmap& Composition) {
    Mask.SetPixelFormat(pf8bit);
    AlphaToMask(Mask, Composition);
}
}  // namespace

void SaveComposition(const std::string& FileName, TABitmap& Composition) {
    TBitmap mask;
    ExtractMask(mask, Composition);
    SavePngWithAlpha(FileName, Composition, mask);
}

std::vector<uint8_t> CompositionPngBytes(TABitmap& Composition) {
    TBitmap mask;
    ExtractMask(mask, Composition);
    return PngWithAlphaBytes(Composition, mask);
}
