// Info.cpp: the subcommand info: what the PNG decoder reads from a file (through TKTZPNG)
// and the file's chunk layout, as a short report or as JSON.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "cli/Commands.h"
#include "cli/Comments.h"
#include "platform/Utf8.h"
#include "png/KTZPNG.h"
#include "png/PngChunkList.h"
#include "png/PngFormat.h"

namespace {

// Examines a PNG twice, once as a list of chunks and once through the decoder, gathers both
// results in one Report and prints it as aligned text or as a JSON object. RunInfo drives this:
// input that cannot be sought is held in memory and both passes read that buffer, otherwise both
// work from the file name. Printing starts only after both passes and the check for an image, so a
// failure in them leaves no partial report. The small helpers turn raw values into text for the
// two printers.
constexpr int32_t kNoColor = -1;
// Limits the joined chunk items only; the two spaces of indent come on top.
constexpr std::size_t kChunkLineWidth = 72;

std::string ColorTypeName(int ColorType) {
    switch (ColorType) {
        case pngformat::ctGray: return "grey";
        case pngformat::ctRgb: return "truecolour";
        case pngformat::ctPalette: return "palette";
        case pngformat::ctGrayAlpha: return "grey with alpha";
        case pngformat::ctRgbAlpha: return "truecolour with alpha";
        default: return "unknown";
    }
}

// A bKGD / tRNS setting: none, a palette index, or an RGB colour (red in the lowest byte).
std::string ColorSettingText(int32_t Value) {
    // Has to come before the flag test: -1 has all bits set and would otherwise pass for palette
    // index 255.
    if (Value == kNoColor) return "none";
    char text[32];
    // Without the flag the bytes are printed from the lowest up, so 0x332211 gives #112233.
    if (Value & kPaletteIndexFlag)
        std::snprintf(text, sizeof text, "palette index %d", Value & 0xFF);
    else
        std::snprintf(text, sizeof text, "#%02X%02X%02X", Value & 0xFF, (Value >> 8) & 0xFF,
                      (Value >> 16) & 0xFF);
    return text;
}

// Chunk types are outside input: anything but a letter is shown as \xNN.
std::string PrintableType(const std::string& Type) {
    std::string out;
    for (const char ch : Type) {
        // Unsigned, because a negative char would widen to int and print as FFFFFFE9 instead of
        // E9.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A JSON string. Bytes from 0x80 up are taken as Latin-1, the character set of PNG text,
// unless Utf8Allowed and the whole text is valid UTF-8 (file names), which passes as it is.
std::string JsonString(const std::string& Text, bool Utf8Allowed = false) {
    const bool asUtf8 = Utf8Allowed && IsValidUtf8(Text);
    std::string out = "\"";
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F || (c >= 0x80 && !asUtf8)) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// A read-only view of bytes in memory as a seekable stream, so that the chunk walk reads
// a piped input where it lies instead of from a copy of it.
class MemoryView : public std::streambuf {
public:
    // Keeps pointers only, so the memory must outlive the view. All of it becomes the get area at
    // once; at its end the base class reports end of file, and no underflow is needed.
    MemoryView(const uint8_t* Data, std::size_t Size) {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(Data));  // never written
        setg(begin, begin, begin + Size);
    }

protected:
    pos_type seekoff(off_type Offset, std::ios_base::seekdir Origin,
                     std::ios_base::openmode /*Which*/) override {
        char* base = Origin == std::ios_base::beg ? eback() : Origin == std::ios_base::cur ? gptr() : egptr();
        // Compares distances before moving, so no pointer outside the buffer is formed and a
        // refused seek leaves the position alone. In a view of 100 bytes, -8 from the end gives 92
        // and -101 fails; the end itself is allowed.
        if (Offset < eback() - base || Offset > egptr() - base) return pos_type(off_type(-1));
        setg(eback(), base + Offset, egptr());
        return pos_type(gptr() - eback());
    }
    // The base class version always fails, so seeking to an absolute position depends on this
    // override.
    pos_type seekpos(pos_type Position, std::ios_base::openmode Which) override {
        return seekoff(off_type(Position), std::ios_base::beg, Which);
    }
};

// Comments are shown on one line: control characters as \xNN.
std::string PrintableText(const std::string& Text) {
    std::string out;
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        // Keeps a comment from adding lines to the report: a line feed shows as \x0A. Bytes from
        // 0x80 up pass unchanged, unlike in PrintableType.
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Carries everything from RunInfo to the printers, which do no decoding of their own. The defaults
// of the optional settings are the values that the printers show as absent.
struct Report {
    TPngChunkList Chunks;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitCount = 0;
    bool Interlaced = false;
    bool Alpha = false;
    bool Grey = false;
    double Gamma = 0;
    std::string Time;  // "YYYY-MM-DD hh:mm:ss" or empty
    std::string Comment;
    // Index into the unit names of PhysText; the JSON report gives the number itself.
    int PhysUnit = 0;
    int32_t PhysX = 0;
    int32_t PhysY = 0;
    int32_t SignificantBits = 0;
    int32_t Background = kNoColor;
    int32_t Transparent = kNoColor;
};

// Packed holds one count per byte, lowest byte first, and the first zero byte ends the list:
// 0x060505 gives "5, 5, 6".
std::string SignificantBitsText(int32_t Packed) {
    if (Packed <= 0) return "none";
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        const int value = (Packed >> shift) & 0xFF;
        if (value == 0) break;
        out += (out.empty() ? "" : ", ") + std::to_string(value);
    }
    return out;
}

std::string PhysText(const Report& R) {
    if (R.PhysX <= 0 || R.PhysY <= 0) return "none";
    static const char* const units[] = {"(aspect ratio only)", "per metre", "per inch"};
    // The range check keeps a unit without a name from indexing past the table.
    const char* unit = R.PhysUnit >= 0 && R.PhysUnit <= 2 ? units[R.PhysUnit] : "(unknown unit)";
    return std::to_string(R.PhysX) + " x " + std::to_string(R.PhysY) + " " + unit;
}

void PrintText(const std::string& FileName, const Report& R) {
    std::ostream& out = std::cout;
    out << "file         " << FileName << "\n";
    out << "size         " << R.Width << " x " << R.Height << "\n";
    out << "bit count    " << R.BitCount << "\n";
    // Without a header the line is left out here, whereas PrintJson writes nulls.
    if (R.Chunks.HasHeader)
        out << "colour type  " << int{R.Chunks.Header.ColorType} << " ("
            << ColorTypeName(R.Chunks.Header.ColorType) << "), bit depth " << int{R.Chunks.Header.BitDepth}
            << "\n";
    out << "interlace    " << (R.Interlaced ? "Adam7" : "none") << "\n";
    out << "alpha        " << (R.Alpha ? "yes" : "no") << (R.Grey ? ", grey" : "") << "\n";
    out << "gamma        " << R.Gamma << "\n";
    out << "time         " << (R.Time.empty() ? "none" : R.Time + " UTC") << "\n";
    out << "comment      " << (R.Comment.empty() ? "none" : PrintableText(R.Comment)) << "\n";
    out << "pHYs         " << PhysText(R) << "\n";
    out << "sBIT         " << SignificantBitsText(R.SignificantBits) << "\n";
    out << "background   " << ColorSettingText(R.Background) << "\n";
    out << "transparent  " << ColorSettingText(R.Transparent) << "\n";

    // Runs of one type (the IDAT chunks) are shown once with their count and total.
    std::string line;
    const auto& chunks = R.Chunks.Chunks;
    // Counts the unlisted chunks too, so the total holds even when the list was cut short.
    out << "chunks       " << chunks.size() + R.Chunks.Unlisted << "\n";
    for (std::size_t i = 0; i < chunks.size();) {
        std::size_t j = i;
        // The inner loop moves j past the run that starts at i, at least by one since chunk i
        // matches itself, so the outer loop always advances. Neighbouring IDAT chunks of 8192,
        // 8192 and 100 bytes become "IDAT 16484 (3 chunks)"; the same type further on starts a new
        // item.
        uint64_t total = 0;
        while (j < chunks.size() && chunks[j].Type == chunks[i].Type) total += chunks[j++].Length;
        std::string item = PrintableType(chunks[i].Type) + " " + std::to_string(total);
        if (j - i > 1) item += " (" + std::to_string(j - i) + " chunks)";
        // The 2 is the separator ", ". An item too long for the width still gets a line of its
        // own, and the check for an empty line avoids printing a blank one before it.
        if (!line.empty() && line.size() + item.size() + 2 > kChunkLineWidth) {
            out << "  " << line << "\n";
            line.clear();
        }
        line += (line.empty() ? "" : ", ") + item;
        i = j;
    }
    // The loop prints a line only when the next item does not fit, so the last one is still
    // pending here.
    if (!line.empty()) out << "  " << line << "\n";
    if (R.Chunks.Unlisted > 0) out << "  (" << R.Chunks.Unlisted << " more chunks not listed)\n";
    if (!R.Chunks.Problem.empty()) out << "  (" << R.Chunks.Problem << ")\n";
}

void PrintJson(const std::string& FileName, const Report& R) {
    // Built in memory and written in one go, so an exception on the way leaves no half-written
    // object on standard output.
    std::ostringstream out;
    out << "{\n";
    // Only the file name may pass as UTF-8; the other strings use the Latin-1 rule of JsonString.
    out << "  \"file\": " << JsonString(FileName, true) << ",\n";
    out << "  \"width\": " << R.Width << ",\n  \"height\": " << R.Height << ",\n";
    out << "  \"bitCount\": " << R.BitCount << ",\n";
    if (R.Chunks.HasHeader) {
        out << "  \"colorType\": " << int{R.Chunks.Header.ColorType} << ",\n";
        out << "  \"colorTypeName\": " << JsonString(ColorTypeName(R.Chunks.Header.ColorType)) << ",\n";
        out << "  \"bitDepth\": " << int{R.Chunks.Header.BitDepth} << ",\n";
    } else {
        // The keys stay present as null, so a consumer finds the same set for every file.
        out << "  \"colorType\": null,\n  \"colorTypeName\": null,\n  \"bitDepth\": null,\n";
    }
    out << "  \"interlace\": " << (R.Interlaced ? "true" : "false") << ",\n";
    out << "  \"alpha\": " << (R.Alpha ? "true" : "false") << ",\n";
    out << "  \"grey\": " << (R.Grey ? "true" : "false") << ",\n";
    out << "  \"gamma\": " << R.Gamma << ",\n";
    out << "  \"time\": " << (R.Time.empty() ? "null" : JsonString(R.Time)) << ",\n";
    // A missing comment is an empty string here, not null as for the time.
    out << "  \"comment\": " << JsonString(R.Comment) << ",\n";
    if (R.PhysX > 0 && R.PhysY > 0)
        out << "  \"pHYs\": {\"x\": " << R.PhysX << ", \"y\": " << R.PhysY << ", \"unit\": " << R.PhysUnit
            << "},\n";
    else
        out << "  \"pHYs\": null,\n";
    out << "  \"sBIT\": [";
    // Unpacks as SignificantBitsText does, but a value of zero or less gives an empty array. n
    // counts the numbers written and so places the commas.
    for (int shift = 0, n = 0; R.SignificantBits > 0 && shift < 32; shift += 8) {
        const int value = (R.SignificantBits >> shift) & 0xFF;
        if (value == 0) break;
        out << (n++ ? ", " : "") << value;
    }
    out << "],\n";
    out << "  \"background\": " << JsonString(ColorSettingText(R.Background)) << ",\n";
    out << "  \"transparent\": " << JsonString(ColorSettingText(R.Transparent)) << ",\n";
    out << "  \"chunks\": [";
    // Lists each chunk separately, in order, where the text report joins runs.
    for (std::size_t i = 0; i < R.Chunks.Chunks.size(); ++i) {
        const auto& c = R.Chunks.Chunks[i];
        out << (i ? ",\n    " : "\n    ") << "{\"type\": " << JsonString(c.Type)
            << ", \"length\": " << c.Length << "}";
    }
    out << (R.Chunks.Chunks.empty() ? "]" : "\n  ]") << ",\n";
    out << "  \"unlistedChunks\": " << R.Chunks.Unlisted << ",\n";
    out << "  \"problem\": " << (R.Chunks.Problem.empty() ? "null" : JsonString(R.Chunks.Problem)) << "\n";
    out << "}\n";
    std::cout << out.str();
}

}  // namespace

int RunInfo(const std::string& FileName, bool Json) {
    Report r;
    TKTZPNG png;
    if (const auto memory = ReadUnseekableInput(FileName)) {
        // The chunk walk moves only the view's own position. The memory stream stays at 0, where
        // ReadUnseekableInput left it, ready for the decoder below.
        MemoryView view(memory->Memory(), static_cast<std::size_t>(memory->Size()));
        std::istream bytes(&view);
        r.Chunks = ReadPngChunkList(bytes);
        png.LoadFromStream(*memory);
    } else {
        r.Chunks = ReadPngChunkList(FileName);
        png.LoadFromFile(FileName);
    }
    // Throws when the load gave no image, so the fields below are copied only from a decoded
    // picture.
    RequireLoadedImage(png);
    r.Width = png.Width();
    r.Height = png.Height();
    r.BitCount = png.LoadedBitCount;
    r.Interlaced = png.Interlace != 0;
    r.Alpha = png.AlphaChannel;
    r.Grey = png.GrayScale;
    r.Gamma = png.Gamma;
    const auto& t = png.ImageTime;
    // Year 0 means no time: Time stays empty and prints as "none" or null.
    if (t.Year != 0) {
        char text[40];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.Year}, unsigned{t.Month},
                      unsigned{t.Day}, unsigned{t.Hour}, unsigned{t.Minute}, unsigned{t.Second});
        r.Time = text;
    }
    // Removing the line end first keeps \x0D\x0A out of the text report and lets a comment of
    // nothing else count as empty.
    r.Comment = LoadedComment(png.Comment);
    r.PhysUnit = png.PhysUnit;
    r.PhysX = png.PhysX;
    r.PhysY = png.PhysY;
    r.SignificantBits = png.SignificantBits;
    r.Background = png.BackgroundColor;
    r.Transparent = png.TransparentColor;
    if (Json)
        PrintJson(FileName, r);
    else
        PrintText(FileName, r);
    return kExitOk;
}
