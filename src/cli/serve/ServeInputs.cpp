// ServeInputs.cpp: the readers of a request's inputs. See ServeInputs.h.
#include "cli/serve/ServeInputs.h"

#include <array>
#include <cstdint>

#include "platform/Utf8.h"

namespace {

// Turns a query string or a JSON body into a RenderRequest, and also matches entity tags and picks
// content types. Both request readers pass decoded names and values to SetField, which records
// each name in a SeenNames so that a repeat is refused. The JSON member portable skips SetField
// but goes through the same record. Color and size stay as text here, with no check of their
// meaning. A refusal leaves as BadRequest, so a caller gets a complete request or none.
int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// An empty value reads as false, so a bare portable in the query turns the flag off. The words
// match in lower case only.
bool ParseFlag(std::string_view Value, const std::string& Name) {
    if (Value == "1" || Value == "true") return true;
    if (Value == "0" || Value == "false" || Value.empty()) return false;
    throw BadRequest("\"" + Name + "\" must be 1 or 0");
}

// Each name at most once.
class SeenNames {
public:
    void Add(const std::string& Name) {
        for (const auto& n : names_)
            if (n == Name) throw BadRequest("\"" + Name + "\" is given twice");
        names_.push_back(Name);
    }

private:
    // Stays short, so a linear search will do: an unknown name ends the request as soon as it is
    // met.
    std::vector<std::string> names_;
};

void SetField(RenderRequest& R, SeenNames& Seen, const std::string& Name, std::string Value) {
    // Recorded before the value is looked at, so portable=1&portable=x is refused as a repeat and
    // not as a bad flag.
    Seen.Add(Name);
    if (Name == "text") {
        R.Text = std::move(Value);
        R.HasText = true;
    } else if (Name == "color") {
        R.Color = std::move(Value);
    } else if (Name == "size") {
        R.Size = std::move(Value);
    } else if (Name == "portable") {
        R.Portable = ParseFlag(Value, Name);
    } else if (Name == "v") {
        // Only the presence of v counts: v=0 sets this too.
        R.Versioned = true;
    } else {
        throw BadRequest("unknown parameter \"" + Name + "\"");
    }
}

// A strict reader of one flat JSON object.
class JsonReader {
public:
    explicit JsonReader(std::string_view Text) : s_(Text) {}

    RenderRequest Object() {
        RenderRequest r;
        SeenNames seen;
        Skip();
        Expect('{');
        Skip();
        if (Peek() == '}') {
            ++pos_;
        } else {
            for (;;) {
                Skip();
                const std::string name = String();
                Skip();
                Expect(':');
                Skip();
                if (name == "portable") {
                    // SetField would read the flag from text and accept "1" or an empty string;
                    // JSON must give the literal true or false, so the name is recorded by hand.
                    seen.Add(name);
                    r.Portable = Boolean();
                } else if (name == "size" && Peek() != '"') {
                    SetField(r, seen, name, Integer());
                } else if (name == "text" || name == "color" || name == "size") {
                    SetField(r, seen, name, String());
                } else {
                    throw BadRequest("unknown member \"" + name + "\"");
                }
                Skip();
                if (Peek() == ',') {
                    // Another member must follow a comma: {"size":1,} fails when String meets the
                    // brace where it expects a quote.
                    ++pos_;
                    continue;
                }
                Expect('}');
                break;
            }
        }
        Skip();
        if (pos_ != s_.size()) Fail();
        return r;
    }

private:
    [[noreturn]] void Fail() const {
        throw BadRequest("the body is not a JSON object of text, color, size and portable");
    }
    // The zero byte at the end matches nothing the callers look for, so input that stops early
    // ends in Fail and not in a read past the end.
    char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    void Expect(char C) {
        if (Peek() != C) Fail();
        ++pos_;
    }
    void Skip() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool Literal(std::string_view Word) {
        // substr shortens at the end of the text, so a cut-off "tru" compares unequal. The
        // position moves only on a match, which lets Boolean try its second word from the same
        // place.
        if (s_.substr(pos_, Word.size()) != Word) return false;
        pos_ += Word.size();
        return true;
    }
    bool Boolean() {
        if (Literal("true")) return true;
        if (Literal("false")) return false;
        Fail();
    }
    // Returns the digits as written, without converting them, so a long number cannot overflow
    // here. For 12.5 it returns 12, and Object then fails at the dot.
    std::string Integer() {
        const std::size_t start = pos_;
        if (Peek() == '-') ++pos_;
        while (Peek() >= '0' && Peek() <= '9') ++pos_;
        if (pos_ == start || (pos_ == start + 1 && s_[start] == '-')) Fail();
        return std::string(s_.substr(start, pos_ - start));
    }
    uint32_t Hex4() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = HexValue(Peek());
            if (h < 0) Fail();
            v = v * 16 + static_cast<uint32_t>(h);
            ++pos_;
        }
        return v;
    }
    // Picks the shortest form for the code point: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes
    // C3 A9. Surrogates must be joined or refused before the call, as they would come out as
    // invalid UTF-8.
    static void AppendUtf8(std::string& Out, uint32_t C) {
        if (C < 0x80) {
            Out += static_cast<char>(C);
        } else if (C < 0x800) {
            Out += static_cast<char>(0xC0 | (C >> 6));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        } else if (C < 0x10000) {
            Out += static_cast<char>(0xE0 | (C >> 12));
            Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        } else {
            Out += static_cast<char>(0xF0 | (C >> 18));
            Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
    }
    // A string; an escaped lone surrogate is refused, escaped control characters are kept
    // for the text rule to judge.
    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) Fail();
            const char c = s_[pos_++];
            if (c == '"') return out;
            // Without the cast, bytes above 0x7F would be negative where char is signed and be
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail();
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = Peek();
            // At the end of the input this steps one past it, but the zero byte from Peek then
            // reaches default, which throws before the position is used again.
            ++pos_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t c1 = Hex4();
                    if (c1 >= 0xDC00 && c1 <= 0xDFFF) Fail();
                    if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                        if (!Literal("\\u")) Fail();
                        const uint32_t c2 = Hex4();
                        if (c2 < 0xDC00 || c2 > 0xDFFF) Fail();
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    }
                    AppendUtf8(out, c1);
                    break;
                }
                default: Fail();
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string PercentDecode(std::string_view Text, bool PlusIsSpace) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '+' && PlusIsSpace) {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and is refused at i = 0, while
            // "%41" has size 3 and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= Text.size()) throw BadRequest("bad percent-encoding in the query");
            const int h = HexValue(Text[i + 1]);
            const int l = HexValue(Text[i + 2]);
            if (h < 0 || l < 0) throw BadRequest("bad percent-encoding in the query");
            out += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

RenderRequest ParseRenderQuery(std::string_view Query) {
    RenderRequest r;
    SeenNames seen;
    while (!Query.empty()) {
        const std::size_t amp = Query.find('&');
        const std::string_view pair = Query.substr(0, amp);
        // The rest is cut off before the pair is examined, so the continue for an empty pair, as
        // in a=1&&b=2, still makes progress.
        Query = amp == std::string_view::npos ? std::string_view() : Query.substr(amp + 1);
        if (pair.empty()) continue;
        // Splitting comes before decoding, so %26 and %3D stay inside a value. Only the first =
        // separates: text=a=b gives the value a=b.
        const std::size_t eq = pair.find('=');
        const std::string name = PercentDecode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
        SetField(r, seen, name, std::move(value));
    }
    return r;
}

RenderRequest ParseRenderJson(std::string_view Body) {
    // Checking the whole body once lets String copy bytes above 0x7F through unchanged.
    if (!IsValidUtf8(Body)) throw BadRequest("the body is not valid UTF-8");
    return JsonReader(Body).Object();
}

// ETag must come with its quotes and without W/, since tags are compared with their quotes after
// any W/ is skipped. For W/"a", "b" against "b", the first tag differs, the separators are skipped
// and the second matches. A malformed list ends the scan as no match.
bool IfNoneMatchMatches(std::string_view Header, std::string_view ETag) {
    std::size_t i = 0;
    while (i < Header.size()) {
        while (i < Header.size() && (Header[i] == ' ' || Header[i] == '\t' || Header[i] == ',')) ++i;
        if (i >= Header.size()) break;
        if (Header[i] == '*') return true;
        if (Header.substr(i, 2) == "W/") i += 2;
        if (i >= Header.size() || Header[i] != '"') return false;  // not a list of tags
        const std::size_t close = Header.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        if (Header.substr(i, close + 1 - i) == ETag) return true;
        i = close + 1;
    }
    return false;
}

std::string ContentTypeOf(std::string_view Path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff2", "font/woff2"},
    }};
    // Compares the end of the path, case included. The leading dot keeps page.mjs from matching
    // .js.
    for (const auto& [ext, type] : kTypes)
        if (Path.size() >= ext.size() && Path.substr(Path.size() - ext.size()) == ext)
            return std::string(type);
    return "application/octet-stream";
}
