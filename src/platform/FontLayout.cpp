// FontLayout: the em a font asks for, the text's characters, their runs shaped with
// HarfBuzz and the glyphs placed at whole pixels.
#include "platform/FontLayout.h"

#include <hb.h>

#include <algorithm>
#include <array>
#include <limits>

#include "platform/Bidi.h"
#include "platform/FontCache.h"
#include "platform/FontConfig.h"
#include "platform/FontRuns.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

namespace fontengine {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

int64_t RoundPixels(int64_t Value26_6) { return (Value26_6 + 32) >> 6; }

// Kerning and ligatures are off, so that the measure of a text is the sum of the
// measures of its pieces.
constexpr std::array<hb_feature_t, 3> kFeatures{{
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
}};

// Font units scaled to an em in pixels, rounded up.
int64_t ScaleUp(int64_t Units, int64_t Em, int64_t UnitsPerEm) {
    return UnitsPerEm > 0 ? (Units * Em + UnitsPerEm - 1) / UnitsPerEm : Em;
}

// The bytes one U+FFFD stands for where no well-formed sequence starts at P: the longest
// start of a sequence that could still be completed, at least one byte. A start of two or
// three bytes can be completed when filling the rest with 0x80 bytes makes it well-formed,
// since past the second byte every continuation byte is allowed.
size_t BrokenPrefixLength(const unsigned char* P, const unsigned char* End) {
    constexpr size_t kLongestStart = 3;  // a start of four bytes would be a whole sequence
    for (size_t length = std::min(static_cast<size_t>(End - P), kLongestStart); length > 1; --length) {
        std::array<unsigned char, 4> bytes{0x80, 0x80, 0x80, 0x80};
        std::copy(P, P + length, bytes.begin());
        const TUtf8Sequence completed = DecodeUtf8Sequence(bytes.data(), bytes.data() + bytes.size());
        if (completed.WellFormed && completed.Length > length) return length;
    }
    return 1;
}
}  // namespace

int64_t EmPixels(int32_t Height, int32_t PixelsPerInch, int64_t Ascent, int64_t Descent, int64_t UnitsPerEm) {
    int64_t em = 0;
    if (Height < 0) {
        em = -static_cast<int64_t>(Height);
    } else if (Height == 0) {
        em = MulDiv(12, PixelsPerInch, 72);
    } else if (Ascent + Descent > 0 && UnitsPerEm > 0) {
        // The cell is Height pixels: em = Height * unitsPerEm / (ascent + descent), the
        // largest em whose rounded-up cell does not exceed Height. Rounding to nearest
        // overshoots by at most one em, and each step down shrinks the cell.
        const int64_t units = Ascent + Descent;
        em = (static_cast<int64_t>(Height) * UnitsPerEm * 2 + units) / (2 * units);
        while (em > 1 && ScaleUp(Ascent, em, UnitsPerEm) + ScaleUp(Descent, em, UnitsPerEm) > Height) --em;
    } else {
        em = Height;
    }
    if (em > kMaxEm) throw EOutOfResources();
    return std::max<int64_t>(em, 1);
}

std::vector<uint32_t> DecodeUtf8(std::string_view Text, std::vector<size_t>* Offsets) {
    std::vector<uint32_t> out;
    out.reserve(Text.size());
    const auto* begin = reinterpret_cast<const unsigned char*>(Text.data());
    const auto* p = begin;
    const auto* end = p + Text.size();
    while (p < end) {
        if (Offsets) Offsets->push_back(static_cast<size_t>(p - begin));
        const TUtf8Sequence sequence = DecodeUtf8Sequence(p, end);
        if (sequence.Length != 0 && sequence.WellFormed) {
            out.push_back(static_cast<uint32_t>(sequence.Value));
            p += sequence.Length;
        } else {
            // A broken sequence becomes one U+FFFD for its valid prefix, and decoding goes
            // on at the offending byte.
            out.push_back(kReplacement);
            p += BrokenPrefixLength(p, end);
        }
    }
    return out;
}

namespace {

// The faces a font draws with, and the first of them that opens, whose metrics give the em
// and the cell; Primary is Faces->size() when not one opens.
struct PrimaryFace {
    std::shared_ptr<const FaceList> Faces;
    size_t Primary = 0;
    FaceMetrics Metrics;
};

PrimaryFace FindPrimary(ThreadEngine& Engine, const TFont& Font, const FaceChoice& Choice, bool Bold,
                        bool Italic) {
    PrimaryFace found;
    found.Faces = Choice.Faces;
    const auto first = [&] {
        for (size_t f = 0; f < found.Faces->size(); ++f)
            if (Engine.Metrics(*(*found.Faces)[f], found.Metrics)) return f;
        return found.Faces->size();
    };
    found.Primary = first();
    if (found.Primary == found.Faces->size() && !Choice.Complete) {
        // Not one of the table's faces opens.
        found.Faces = MatchWithFallbacks(Font.Name, Bold, Italic, Choice);
        found.Primary = first();
    }
    return found;
}

// The characters to shape, in logical order. A line with a right-to-left part loses its
// formatting characters, which only steer the levels, and keeps each one's level and its
// index in the text; any other line keeps its characters as they are, in one direction.
struct ShapedLine {
    bool Bidi = false;
    std::vector<uint32_t> Codes;
    std::vector<uint32_t> Source;  // the index in the text of each of Codes, when Bidi
    std::vector<uint8_t> Levels;   // the level of each of Codes, when Bidi
};

ShapedLine LineToShape(std::vector<uint32_t> Text) {
    ShapedLine line;
    BidiLine levels;
    if (MayRunRightToLeft(Text)) levels = ResolveLevels(Text, ParagraphDirection::Auto);
    line.Bidi = HasRightToLeft(levels);
    if (!line.Bidi) {
        line.Codes = std::move(Text);
        return line;
    }
    for (size_t i = 0; i < Text.size(); ++i) {
        if (IsBidiControl(Text[i])) continue;
        line.Codes.push_back(Text[i]);
        line.Source.push_back(static_cast<uint32_t>(i));
        line.Levels.push_back(levels.Levels[i]);
    }
    return line;
}

// Each face's run cut where the level changes, then the runs in visual order; RunLevels gets
// the level of each run returned.
std::vector<Run> VisualRuns(const std::vector<Run>& Runs, const std::vector<uint8_t>& Levels,
                            std::vector<uint8_t>& RunLevels) {
    std::vector<Run> cut;
    std::vector<uint8_t> cutLevels;
    for (const Run& run : Runs) {
        for (size_t k = run.Start; k < run.Start + run.Length;) {
            size_t end = k + 1;
            while (end < run.Start + run.Length && Levels[end] == Levels[k]) ++end;
            cut.push_back(Run{run.Face, k, end - k});
            cutLevels.push_back(Levels[k]);
            k = end;
        }
    }
    std::vector<Run> visual;
    RunLevels.clear();
    for (const size_t r : VisualOrder(cutLevels)) {
        visual.push_back(cut[r]);
        RunLevels.push_back(cutLevels[r]);
    }
    return visual;
}

// Shapes one run with its sized face in Slot and places its glyphs from Pen on, which it
// advances.
void ShapeRun(ThreadEngine& Engine, const ShapedLine& Line, const Run& R, uint8_t Level, size_t Slot,
              TextLayout& Layout, int64_t& Pen) {
    hb_buffer_t* buffer = Engine.Buffer();
    hb_buffer_clear_contents(buffer);
    if (Line.Bidi) {
        // The whole line as context, so that letters join across runs of faces.
        hb_buffer_add_codepoints(buffer, Line.Codes.data(), static_cast<int>(Line.Codes.size()),
                                 static_cast<unsigned>(R.Start), static_cast<int>(R.Length));
        hb_buffer_set_direction(buffer, Level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    } else {
        hb_buffer_add_codepoints(buffer, Line.Codes.data() + R.Start, static_cast<int>(R.Length), 0,
                                 static_cast<int>(R.Length));
    }
    // A fixed language, so that the shaping does not follow the machine's locale.
    static const hb_language_t language = hb_language_from_string("ja", -1);
    hb_buffer_set_language(buffer, language);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(Layout.Faces[Slot].Sized->Font, buffer, kFeatures.data(), kFeatures.size());

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
        PlacedGlyph placed;
        placed.Glyph = info[g].codepoint;
        placed.Face = static_cast<uint16_t>(Slot);
        placed.Character =
            Line.Bidi ? Line.Source[info[g].cluster] : static_cast<uint32_t>(R.Start + info[g].cluster);
        placed.X = Pen;
        placed.OffsetX = static_cast<int32_t>(RoundPixels(pos[g].x_offset));
        placed.OffsetY = static_cast<int32_t>(RoundPixels(pos[g].y_offset));
        Layout.Glyphs.push_back(placed);
        Pen += RoundPixels(pos[g].x_advance);
        if (Pen > std::numeric_limits<int32_t>::max() || Pen < std::numeric_limits<int32_t>::min())
            throw EOutOfResources();
    }
}

}  // namespace

TextLayout LayOut(const TFont& Font, std::string_view Text) {
    // The em of a negative Height is known at once; refuse a huge one before any work.
    if (Font.Height < 0 && -static_cast<int64_t>(Font.Height) > kMaxEm) throw EOutOfResources();

    TextLayout layout;
    const bool bold = (Font.Style & fsBold) != 0;
    const bool italic = (Font.Style & fsItalic) != 0;
    const FaceChoice choice = Match(Font.Name, bold, italic);
    ThreadEngine& engine = Engine();
    PrimaryFace found = FindPrimary(engine, Font, choice, bold, italic);
    std::shared_ptr<const FaceList>& faces = found.Faces;
    const size_t primary = found.Primary;
    const FaceMetrics& metrics = found.Metrics;
    const int64_t em =
        EmPixels(Font.Height, PixelsPerInch(), metrics.Ascent, metrics.Descent, metrics.UnitsPerEm);
    if (primary == faces->size()) {
        // No face at all: an empty measure of one em's height.
        layout.Ascent = static_cast<int32_t>(em);
        layout.Cell = static_cast<int32_t>(em);
        return layout;
    }
    const int64_t ascent = ScaleUp(metrics.Ascent, em, metrics.UnitsPerEm);
    const int64_t descent = ScaleUp(metrics.Descent, em, metrics.UnitsPerEm);
    layout.Ascent = static_cast<int32_t>(ascent);
    layout.Cell = static_cast<int32_t>(std::max<int64_t>(ascent + descent, 1));
    if (Text.empty()) return layout;

    std::vector<uint32_t> text = DecodeUtf8(Text);
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw EOutOfResources();
    const ShapedLine line = LineToShape(std::move(text));
    bool uncovered = false;
    std::vector<Run> runs = SplitRuns(line.Codes, *faces, primary, engine.Library(), uncovered);
    if (uncovered && faces == choice.Faces && !choice.Complete) {
        // A character none of the table's faces has: fontconfig's fallbacks follow them, so
        // every character they have keeps its face.
        faces = MatchWithFallbacks(Font.Name, bold, italic, choice);
        runs = SplitRuns(line.Codes, *faces, primary, engine.Library(), uncovered);
    }
    std::vector<uint8_t> runLevels(runs.size(), 0);
    if (line.Bidi) runs = VisualRuns(runs, line.Levels, runLevels);

    constexpr size_t kNoSlot = std::numeric_limits<size_t>::max();
    std::vector<size_t> slotOf(faces->size(), kNoSlot);
    // The layout's own slot for a face, opened at the em on first use.
    const auto slotFor = [&](size_t Face) {
        if (slotOf[Face] != kNoSlot) return slotOf[Face];
        auto sized = engine.Sized(*(*faces)[Face], em);
        if (!sized) return kNoSlot;
        slotOf[Face] = layout.Faces.size();
        layout.Faces.push_back(LayoutFace{std::move(sized), (*faces)[Face]});
        return slotOf[Face];
    };
    int64_t pen = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        size_t slot = slotFor(runs[r].Face);
        if (slot == kNoSlot) slot = slotFor(primary);  // an unreadable fallback: the primary's boxes
        if (slot == kNoSlot) continue;                 // not even the primary opens: nothing to place
        ShapeRun(engine, line, runs[r], runLevels[r], slot, layout, pen);
    }
    if (pen < 0) pen = 0;  // only a font with negative advances could get here
    layout.Width = static_cast<int32_t>(pen);
    return layout;
}

const std::string& FaceFile(const LayoutFace& Face) { return Face.Ref->File; }

}  // namespace fontengine
