// fuzz_cli_file: libFuzzer target over the command-line tool's file paths: the input is
// written to a temporary file, then `info` runs on it as text and as JSON, and `recode`
// writes it to a second file. The errors the tool turns into its one-line message (the
// platform's and the codec's exceptions) are expected; anything else aborts the run. Checks:
// the JSON report is well-formed JSON, and a file that recode wrote loads again with the
// size the input loaded with. Bits of the input's size choose the recode options.
//
// Started with SOLVINA_WRITE_SEEDS=DIR in the environment, it writes a few small files of
// the encoder into DIR (truecolour with alpha, palette, grey, interlaced) and exits.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "platform/Graphics.h"
#include "png/KTZPNG.h"

namespace {

// Small, so that a header claiming a huge image (or a decompression bomb) is refused quickly
// and a recode of the largest accepted image stays well within the time limit.
constexpr int64_t kFuzzStorageLimit = 4 << 20;

std::string g_dir;

[[noreturn]] void Fail(const char* What, const std::string& Detail) {
    std::fprintf(stderr, "fuzz_cli_file: %s\n%s\n", What, Detail.c_str());
    std::abort();
}

// A strict recursive-descent check of JSON syntax (RFC 8259), enough to tell a report that a
// JSON reader would refuse.
class JsonChecker {
public:
    explicit JsonChecker(std::string_view Text) : s_(Text) {}
    bool Valid() {
        Space();
        if (!Value()) return false;
        Space();
        return i_ == s_.size();
    }

private:
    bool Value() {
        if (++depth_ > kMaxDepth || i_ >= s_.size()) return false;
        bool ok = false;
        if (s_[i_] == '{')
            ok = Object();
        else if (s_[i_] == '[')
            ok = Array();
        else if (s_[i_] == '"')
            ok = String();
        else if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9'))
            ok = Number();
        else
            ok = Word("true") || Word("false") || Word("null");
        --depth_;
        return ok;
    }
    bool Object() {
        ++i_;
        Space();
        if (Eat('}')) return true;
        do {
            Space();
            if (i_ >= s_.size() || s_[i_] != '"' || !String()) return false;
            Space();
            if (!Eat(':')) return false;
            Space();
            if (!Value()) return false;
            Space();
        } while (Eat(','));
        return Eat('}');
    }
    bool Array() {
        ++i_;
        Space();
        if (Eat(']')) return true;
        do {
            Space();
            if (!Value()) return false;
            Space();
        } while (Eat(','));
        return Eat(']');
    }
    bool String() {
        ++i_;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c >= 0x80 && !Utf8Tail(c)) return false;
            if (c != '\\') continue;
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k, ++i_)
                    if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    // The continuation bytes of a UTF-8 sequence whose lead byte Lead was just read.
    bool Utf8Tail(unsigned char Lead) {
        const int more = Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC2 ? 1 : -1;
        if (more < 0 || Lead > 0xF4) return false;
        for (int k = 0; k < more; ++k, ++i_)
            if (i_ >= s_.size() || (static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) return false;
        return true;
    }
    bool Number() {
        Eat('-');
        if (Eat('0')) {
        } else if (!Digits()) {
            return false;
        }
        if (Eat('.') && !Digits()) return false;
        if (Eat('e') || Eat('E')) {
            if (!Eat('+')) Eat('-');
            if (!Digits()) return false;
        }
        return true;
    }
    bool Digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    bool Word(std::string_view W) {
        if (s_.substr(i_, W.size()) != W) return false;
        i_ += W.size();
        return true;
    }
    bool Eat(char C) {
        if (i_ < s_.size() && s_[i_] == C) {
            ++i_;
            return true;
        }
        return false;
    }
    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }

    static constexpr int kMaxDepth = 64;
    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

// std::cout captured while a command runs.
class CapturedOutput {
public:
    CapturedOutput() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(saved_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::string Text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

void RemoveDir() {
    std::error_code ignored;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ignored);
}

void WriteInput(const std::string& Path, const uint8_t* Data, size_t Size) {
    std::FILE* f = std::fopen(Path.c_str(), "wb");
    if (!f) Fail("cannot write the input file", Path);
    if (Size && std::fwrite(Data, 1, Size, f) != Size) Fail("short write of the input file", Path);
    std::fclose(f);
}

// Runs Command; true when it finished, false when it ended with one of the errors the tool
// reports as bad input.
template <typename F>
bool Runs(F Command) {
    try {
        if (Command() != kExitOk) Fail("a command returned a failure status without an error", "");
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void WriteSeed(const std::string& Path, TPixelFormat Format, bool Alpha, bool Grey, uint8_t Interlace) {
    constexpr int32_t kWidth = 7, kHeight = 5;
    TBitmap image;
    image.SetPixelFormat(Format);
    image.SetSize(kWidth, kHeight);
    if (Format == pf8bit) {
        LOGPALETTE palette;
        palette.palNumEntries = 4;
        for (uint8_t i = 0; i < 4; ++i)
            palette.palPalEntry.push_back(
                PALETTEENTRY{static_cast<uint8_t>(i * 80), 40, static_cast<uint8_t>(255 - i * 60), 0});
        image.SetPalette(CreatePalette(palette));
    }
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = image.ScanLine(y);
        for (int64_t i = 0; i < image.RowStride(); ++i)
            row[i] = static_cast<uint8_t>(Format == pf8bit ? (i + y) % 4 : i * 29 + y * 7);
    }
    TKTZPNG png;
    png.Assign(&image);
    if (Alpha) {
        TBitmap mask;
        mask.SetPixelFormat(pf8bit);
        mask.SetSize(kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) mask.ScanLine(y)[x] = static_cast<uint8_t>(x * 40 + y);
        png.AssignAlpha(&mask);
        png.AlphaChannel = true;
    }
    png.GrayScale = Grey;
    png.Interlace = Interlace;
    png.Comment = "seed";
    png.SaveToFile(Path);
}

void WriteSeeds(const std::string& Dir) {
    WriteSeed(Dir + "/cli_rgba.png", pf32bit, true, false, 0);
    WriteSeed(Dir + "/cli_rgb_adam7.png", pf24bit, false, false, 1);
    WriteSeed(Dir + "/cli_pal.png", pf8bit, false, false, 0);
    WriteSeed(Dir + "/cli_grey_alpha.png", pf32bit, true, true, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("SOLVINA_WRITE_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    TBitmap::SetStorageLimit(kFuzzStorageLimit);
    RegisterKTZPNG();
    char pattern[] = "/tmp/fuzz_cli_file.XXXXXX";
    if (!mkdtemp(pattern)) Fail("cannot make a temporary folder", pattern);
    g_dir = pattern;
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string input = g_dir + "/in.png";
    const std::string output = g_dir + "/out.png";
    WriteInput(input, Data, Size);
    std::remove(output.c_str());

    {
        CapturedOutput out;
        Runs([&] { return RunInfo(input, false); });
    }
    {
        CapturedOutput out;
        if (Runs([&] { return RunInfo(input, true); }) && !JsonChecker(out.Text()).Valid())
            Fail("info --json printed invalid JSON", out.Text());
    }

    RecodeSettings settings;
    settings.Interlace = (Size & 1) != 0;
    settings.Grey = (Size & 2) != 0;
    settings.FilterType = static_cast<int>((Size >> 2) % 7) - 1;  // -1 keeps the loaded one
    if (Runs([&] { return RunRecode(input, output, settings); })) {
        TKTZPNG before;
        before.LoadFromFile(input);
        TKTZPNG after;
        try {
            after.LoadFromFile(output);
        } catch (const Exception& e) {
            Fail("the file recode wrote does not load", e.Message());
        }
        if (after.Width() != before.Width() || after.Height() != before.Height())
            Fail("recode changed the image size",
                 std::to_string(before.Width()) + "x" + std::to_string(before.Height()) + " became " +
                     std::to_string(after.Width()) + "x" + std::to_string(after.Height()));
    }
    return 0;
}
