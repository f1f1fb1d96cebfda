// Graphics: fonts, the canvas that measures and draws text, the graphic base class, the
// device-independent bitmap with its pixel formats and rows, and the picture registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/Types.h"

class TBitmap;
class TCanvas;
class TGraphic;
class TGreyPlane;

// ---- resolution and fonts -----------------------------------------------------------------

// Logical pixels per inch of the screen: 96 unless the window program reads the screen
// (or the command line passes --dpi) once at start, before any font is made.
int32_t PixelsPerInch();
void SetPixelsPerInch(int32_t Value);

// Chooses the program's own fontconfig file (the face names "SOLVINA_Regular" and
// "ＭＳ Ｐゴシック"), loaded on top of the system's configuration when that is first needed:
// for a character that none of the program's faces has, another face name, bold or italic.
// The program's names are drawn with their own faces, opened by file (see the face table in
// FontConfig.h). An empty name takes fonts.conf next to the executable, else the installed
// one (share/solvina beside the executable's folder), else the one of the source tree. The
// first call decides; the system is not changed.
void InitFonts(const std::string& ConfigFile = {});

// InitFonts, and reads the system's configuration with the program's file on top now, for a
// toolkit that matches faces through fontconfig's current configuration (the window
// program) and should know the program's names. Without fontconfig the same as InitFonts.
void InitSystemFonts(const std::string& ConfigFile = {});

// Folders to look for the program's face files in, before the SOLVINA_FONT_PATH variable's
// and the ones fixed at build time; each folder is tried as it is and with the face's
// package folder below it (e.g. truetype/comfortaa).
void SetFontSearchPath(const std::vector<std::string>& Folders);

// For tests and reproducible output: exactly these font files and the program's own face
// names, nothing else that the machine has installed. The program's faces are taken from
// these files by file name (Comfortaa-Regular.ttf, ipagp.ttf), else, with fontconfig, by
// family.
void PinFonts(const std::vector<std::string>& FontFiles);

// The font file a face name resolves to (after substitution), for diagnostics.
std::string ResolveFontFile(const std::string& FaceName);

// How a line of text reads: roLogical when nothing of it runs right to left (its characters
// stand on the line in the order they are stored), else the direction of its paragraph, taken
// from its first strong character.
enum TReadingOrder { roLogical, roLeftToRight, roRightToLeft };
TReadingOrder ReadingOrder(const std::string& Text);

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;  // a set of TFontStyle bits
enum TFontPitch { fpDefault, fpVariable, fpFixed };

constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SHIFTJIS_CHARSET = 128;

class TFont : public TPersistent {
public:
    TFont();
    std::string ClassName() const override { return "TFont"; }
    void Assign(const TPersistent* Source) override;
    void Assign(const TFont& Source);

    std::string Name = "SOLVINA_Regular";
    // < 0: the em is -Height px; > 0: the cell is Height px; 0: 12 pt at PixelsPerInch.
    int32_t Height = -11;
    TColor Color = clWindowText;
    uint8_t Charset = DEFAULT_CHARSET;
    TFontStyles Style = 0;
    TFontPitch Pitch = fpDefault;

    // -MulDiv(Height, 72, PPI); setting gives Height = -MulDiv(Size, PPI, 72).
    int32_t Size() const;
    void SetSize(int32_t Value);
};

// ---- canvas -----------------------------------------------------------------------------

enum TBrushStyle { bsSolid, bsClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// Draws into the storage of its bitmap, and measures at any size (also on a 0 x 0 bitmap).
// Text is UTF-8, shaped with kerning and ligatures off so that measures add up.
class TCanvas {
public:
    explicit TCanvas(TBitmap* Owner);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& Value) { font_.Assign(Value); }
    TBrush& Brush() { return brush_; }

    // Fills [Left, Right) x [Top, Bottom), clipped, with Brush.Color (4th byte 0 on
    // 32 bits); bsClear paints nothing.
    void FillRect(const TRect& R);
    // cx: the sum of the rounded glyph advances; cy: the font's cell (ascent + descent),
    // also for the empty text. EOutOfResources beyond the limits.
    TSize TextExtent(const std::string& Text);
    // Draws exactly what TextExtent measured, baseline at Y + ascent; bsSolid first fills
    // the text's cell with the brush. Clipped to the bitmap; pf32bit only.
    void TextOut(int32_t X, int32_t Y, const std::string& Text);
    // What TextOut in black with bsClear draws over white, into Plane: each byte becomes the
    // blue byte (equal to the green and the red) of the pixel there, the brush and the font
    // colour playing no part. False, with nothing drawn, when the text has colour glyphs,
    // whose pixels need all four bytes.
    bool TextOutGrey(int32_t X, int32_t Y, const std::string& Text, TGreyPlane& Plane);
    // Where each character of Text stands on the line that TextExtent measures, by the byte
    // it starts at: the leftmost pen position of the glyphs of its cluster, from the text's
    // left edge; -1 for the other bytes and for a character that has no glyph of its own (a
    // mark inside a cluster, a formatting character).
    std::vector<int32_t> TextCharacterLefts(const std::string& Text);
    // Nearest neighbour into R, clipped, ignoring Transparent.
    void StretchDraw(const TRect& R, TGraphic* Graphic);

private:
    TBitmap* owner_;
    TFont font_;
    TBrush brush_;
};

// ---- graphics -----------------------------------------------------------------------------

enum TProgressStage { psStarting, psRunning, psEnding };

using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

class TGraphic : public TPersistent {
public:
    std::string ClassName() const override { return "TGraphic"; }

    virtual void Draw(TCanvas& ACanvas, const TRect& R) = 0;
    virtual bool GetEmpty() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual void SetWidth(int32_t Value) = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetHeight(int32_t Value) = 0;
    virtual HPALETTE GetPalette() const { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    virtual bool GetTransparent() const { return transparent_; }
    // Stores the flag and calls Changed when it changes.
    virtual void SetTransparent(bool Value);

    // Plain stream input and output, no property framing.
    virtual void ReadData(TStream& Stream) { LoadFromStream(Stream); }
    virtual void WriteData(TStream& Stream) { SaveToStream(Stream); }
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    // Opens a TFileStream for reading, then LoadFromStream.
    virtual void LoadFromFile(const std::string& FileName);
    // Atomic replace (SaveFileAtomically), writing with SaveToStream.
    void SaveToFile(const std::string& FileName);
    // Kept for callers of the class; no caller here.
    virtual void LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE Palette);
    virtual void SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& Palette);

    // Modified := true, then OnChange(this) when it is set.
    virtual void Changed();

    bool Empty() const { return GetEmpty(); }
    int32_t Width() const { return GetWidth(); }
    int32_t Height() const { return GetHeight(); }
    HPALETTE Palette() const { return GetPalette(); }
    bool Transparent() const { return GetTransparent(); }

    bool Modified = false;
    // Kept for callers of the class; no caller here.
    bool PaletteModified = false;

    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent Handler) { onChange_ = std::move(Handler); }
    const TProgressEvent& OnProgress() const { return onProgress_; }
    void SetOnProgress(TProgressEvent Handler) { onProgress_ = std::move(Handler); }

protected:
    // Stores the flag without signalling a change (for deep copies).
    void StoreTransparent(bool Value) { transparent_ = Value; }

private:
    bool transparent_ = false;
    TNotifyEvent onChange_;
    TProgressEvent onProgress_;
};

// A graphic class is known by a factory that returns a new default object.
using TGraphicFactory = TGraphic* (*)();

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
// The EInvalidGraphic text for a pixel format that a routine cannot take.
inline constexpr char kMsgInvalidPixelFormat[] = "Invalid pixel format";
// The EInvalidOperation text for a row outside a bitmap.
inline constexpr char kMsgScanLineRange[] = "Scan line index out of range";
enum TBitmapHandleType { bhDIB, bhDDB };

// Stored bits per pixel of a format (pfDevice 24, pf15bit and pf16bit 16; pfCustom 0).
int32_t StoredBitsPerPixel(TPixelFormat Format);

// True for the formats whose pixels are palette indices: pf1bit, pf4bit and pf8bit.
inline bool IsPaletteFormat(TPixelFormat Format) {
    return Format == pf1bit || Format == pf4bit || Format == pf8bit;
}

// A device-independent bitmap. Rows are padded to 4 bytes and stored bottom-up in one
// block, so row y is only ever reached through ScanLine(y).
class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    std::string ClassName() const override { return "TBitmap"; }
    // nullptr: 0 x 0 without storage or palette, the remembered format kept. A TBitmap:
    // a deep copy of size, format, pixels, palette, Transparent, TransparentColor and
    // HandleType (not events or canvas). Anything else: Source->AssignTo(this).
    void Assign(const TPersistent* Source) override;

    void Draw(TCanvas& ACanvas, const TRect& R) override;
    bool GetEmpty() const override { return storage_ == nullptr; }
    int32_t GetWidth() const override { return width_; }
    void SetWidth(int32_t Value) override;
    int32_t GetHeight() const override { return height_; }
    void SetHeight(int32_t Value) override;
    // Both at once, with one re-creation of the storage.
    void SetSize(int32_t NewWidth, int32_t NewHeight);
    HPALETTE GetPalette() const override { return palette_; }
    void SetPalette(HPALETTE Value) override;

    TPixelFormat PixelFormat() const { return format_; }
    // Without storage only remembered; with storage the picture is converted and kept.
    // pfCustom raises EInvalidGraphic "Invalid pixel format".
    void SetPixelFormat(TPixelFormat Value);

    // Row y counted from the top, 0 <= y < Height, else EInvalidOperation "Scan line
    // index out of range". With Width 0 and Height > 0: nullptr, no error. Valid until
    // the next change of size or format or the next Assign.
    //
    // A new row gets its first colour (the canvas brush at the time of sizing, else white)
    // only when it is first reached, so storage that nothing reaches stays unmapped. Reading
    // a row may therefore write it: one bitmap is not read from two threads at once.
    uint8_t* ScanLine(int32_t y);
    const uint8_t* ScanLine(int32_t y) const;
    // ScanLine for a caller that writes every pixel of the row before anything reads it: a
    // row not reached before is handed out as it is, its pixels not painted first (its
    // padding is zero, as in every row).
    uint8_t* ScanLineToFill(int32_t y);
    // Whether row y (0 <= y < Height) has not been reached yet; then every pixel of it will
    // be its first colour, given in Colour (as ScanLine paints it). Reaches nothing.
    bool RowUnreached(int32_t y, TColor& Colour) const;
    // Bytes of one row: ((Width * bits + 31) / 32) * 4.
    int64_t RowStride() const { return stride_; }

    // Created on first use and kept; "has a canvas" means Canvas() has been called.
    TCanvas& Canvas();
    bool HasCanvas() const { return canvas_ != nullptr; }

    TColor TransparentColor() const { return transparentColor_; }
    void SetTransparentColor(TColor Value);
    // Kept for callers of the class; no caller here.
    TBitmapHandleType HandleType() const { return handleType_; }
    void SetHandleType(TBitmapHandleType Value);

    // Uncompressed BMP of the stored formats; anything else raises EInvalidGraphic.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE Palette) override;
    void SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& Palette) override;

    // The largest pixel storage of one bitmap, in bytes: 2^31 - 1 unless lowered (tests
    // and fuzzing lower it). Beyond it sizing raises EOutOfResources.
    static int64_t StorageLimit();
    static void SetStorageLimit(int64_t Bytes);
    static constexpr int64_t DefaultStorageLimit = 0x7FFFFFFF;

private:
    void Recreate(int32_t NewWidth, int32_t NewHeight);
    void Convert(TPixelFormat NewFormat);
    // Row y as it is; reached marks it, and a row not reached before is painted unless the
    // caller fills it.
    uint8_t* Row(int32_t y, bool Fill);
    void PaintAllRows();
    // Takes the storage, size and first colour of From, which is left without storage.
    void TakeStorage(TBitmap& From);

    int32_t width_ = 0;
    int32_t height_ = 0;
    TPixelFormat format_ = pfDevice;
    int64_t stride_ = 0;
    THeapBlock<uint8_t> storage_;
    // The rows not reached yet: one bit per row, set once the row is painted or handed out
    // to be filled; null when every row has been reached. They are painted with the colour
    // resolved against the palette at the time of sizing; firstRow_ is that row, made when
    // the first one is painted.
    THeapBlock<uint8_t> reached_;
    int32_t unreached_ = 0;
    TColor firstColour_ = 0;
    HPALETTE firstPalette_;
    std::vector<uint8_t> firstRow_;
    HPALETTE palette_;
    // None chosen yet: 0x02FFFFFF is neither an RGB colour, a palette index nor a system
    // colour, so that it names no colour a pixel can have.
    TColor transparentColor_ = static_cast<TColor>(0x02FFFFFF);
    TBitmapHandleType handleType_ = bhDIB;
    std::unique_ptr<TCanvas> canvas_;
    static std::atomic<int64_t> storageLimit_;

    friend class TCanvas;
};

// A picture holds one graphic of any registered class.
class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    std::string ClassName() const override { return "TPicture"; }

    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> Value);
    // Replaces a graphic that is not a TBitmap by a new empty TBitmap; returns it.
    TBitmap& Bitmap();

    // By extension (without the dot, any case); EInvalidGraphic "Unknown picture file
    // extension (.EXT)" for an unknown one. On an error the picture is unchanged.
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    // A later registration of the same extension wins.
    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   TGraphicFactory Factory);
    // Removes all of the factory's entries.
    static void UnregisterGraphicClass(TGraphicFactory Factory);
    // The factory registered for an extension (without the dot, any case), or nullptr.
    static TGraphicFactory FindFileFormat(const std::string& Extension);

private:
    std::unique_ptr<TGraphic> graphic_;
};
