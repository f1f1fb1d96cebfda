// PNG encoding at the system's settings (level 6, filter None, no interlace, 32-bit image
// with an 8-bit mask) against libpng, libspng, lodepng and zlib's deflate alone over the same
// rows (the limit), on a text banner, a noisy image and a smooth image; and adaptive
// filtering against libpng's own. Every contender writes into memory that grows as its output
// arrives and keeps it there (nobody is timed for a copy of the result). Every file is checked
// to hold the image's pixels before any contender is timed; the contenders take turns on each
// image (see support/TakeTurns.h).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "png/KTZPNG.h"
#include "png/PngSimd.h"
#include "support/PngDecodePeers.h"
#include "support/PngEncodePeers.h"
#include "support/TakeTurns.h"

namespace {

struct BenchImage {
    std::unique_ptr<TBitmap> Image;
    std::unique_ptr<TBitmap> Mask;
    std::vector<uint8_t> Rgba;  // what the peers get: the same pixels as PNG samples
    std::vector<uint8_t> Rows;  // filter byte 0 + RGBA per row
    uint32_t Width = 0;
    uint32_t Height = 0;
};

using PixelFn = void (*)(int32_t x, int32_t y, uint8_t* Bgra, uint8_t& T, std::mt19937& Random);

void Banner(int32_t x, int32_t y, uint8_t* Bgra, uint8_t& T, std::mt19937&) {
    // Smooth glyph-like blobs in a row, soft at their edges, on a transparent white ground.
    const double cellX = std::fmod(x, 40.0) - 20.0;
    const double dy = (y - 45.0) / 30.0;
    const double ring = std::abs(std::hypot(cellX / 14.0, dy) - 0.8);
    const double cover = std::clamp(1.0 - ring * 6.0, 0.0, 1.0);
    const double band = y > 30 && y < 60 && (x / 40) % 3 == 0 ? 0.5 : 0.0;
    const double ink = std::max(cover, band * (1.0 - std::abs(dy)));
    Bgra[0] = static_cast<uint8_t>(255 - 180 * ink);
    Bgra[1] = static_cast<uint8_t>(255 - 120 * ink);
    Bgra[2] = static_cast<uint8_t>(255 - 40 * ink);
    Bgra[3] = 0;
    T = static_cast<uint8_t>(255 - 255 * ink);
}

void Noisy(int32_t, int32_t, uint8_t* Bgra, uint8_t& T, std::mt19937& Random) {
    const auto v = static_cast<uint32_t>(Random());
    Bgra[0] = static_cast<uint8_t>(v);
    Bgra[1] = static_cast<uint8_t>(v >> 8);
    Bgra[2] = static_cast<uint8_t>(v >> 16);
    Bgra[3] = 0;
    T = static_cast<uint8_t>(v >> 24);
}

void Smooth(int32_t x, int32_t y, uint8_t* Bgra, uint8_t& T, std::mt19937&) {
    Bgra[0] = static_cast<uint8_t>(x / 8);
    Bgra[1] = static_cast<uint8_t>(y / 8);
    Bgra[2] = static_cast<uint8_t>((x + y) / 16);
    Bgra[3] = 0;
    T = static_cast<uint8_t>(128 + 127 * std::sin((x + 2 * y) / 300.0));
}

const BenchImage& Image(const std::string& Name) {
    static std::map<std::string, BenchImage> images;
    auto found = images.find(Name);
    if (found != images.end()) return found->second;
    int32_t w = 0, h = 0;
    PixelFn fn = nullptr;
    if (Name == "banner") w = 1600, h = 90, fn = Banner;
    if (Name == "noisy") w = 4096, h = 4096, fn = Noisy;
    if (Name == "smooth") w = 2048, h = 2048, fn = Smooth;
    BenchImage b;
    b.Width = static_cast<uint32_t>(w);
    b.Height = static_cast<uint32_t>(h);
    b.Image = std::make_unique<TBitmap>();
    b.Image->SetPixelFormat(pf32bit);
    b.Image->SetSize(w, h);
    b.Mask = std::make_unique<TBitmap>();
    b.Mask->SetPixelFormat(pf8bit);
    b.Mask->SetSize(w, h);
    b.Rgba.resize(size_t{b.Width} * b.Height * 4);
    std::mt19937 random(7);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.Image->ScanLine(y);
        uint8_t* mask = b.Mask->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            fn(x, y, row + 4 * x, mask[x], random);
            uint8_t* p = b.Rgba.data() + (size_t(y) * b.Width + size_t(x)) * 4;
            p[0] = row[4 * x + 2];
            p[1] = row[4 * x + 1];
            p[2] = row[4 * x];
            p[3] = static_cast<uint8_t>(255 - mask[x]);
        }
    }
    b.Rows = benchpeers::UnfilteredRows(b.Rgba, b.Width, b.Height);
    return images.emplace(Name, std::move(b)).first->second;
}

// Our files stay in the memory stream they were saved to, as a caller saving to memory gets them.
benchpeers::TEncoded InStream(std::shared_ptr<TMemoryStream> Stream) {
    benchpeers::TEncoded out;
    out.Data = Stream->Memory();
    out.Size = static_cast<size_t>(Stream->Size());
    out.Owner = std::move(Stream);
    return out;
}

benchpeers::TEncoded Ours(const BenchImage& B, uint8_t Filter) {
    TKTZPNG png;
    png.AlphaChannel = true;
    png.FilterType = Filter;
    png.Assign(B.Image.get());
    png.AssignAlpha(B.Mask.get());
    auto stream = std::make_shared<TMemoryStream>();
    png.SaveToStream(*stream);
    return InStream(std::move(stream));
}

// The encoder alone, without copying the bitmaps into a graphic object.
benchpeers::TEncoded Encoder(const BenchImage& B) {
    TKTZPNGWriteStream encoder;
    encoder.FilterType = 1;
    encoder.Gamma = 0.45455;
    encoder.AlphaBitmap = B.Mask.get();
    auto stream = std::make_shared<TMemoryStream>();
    encoder.SaveBitmap(*B.Image, *stream);
    return InStream(std::move(stream));
}

struct TEncoder {
    const char* Name;
    benchpeers::TEncoded (*Encode)(const BenchImage&);
    bool IsPng;  // false: raw zlib data of the rows
};

// The limit first: every ratio is a time over zlib's deflate alone over the same rows.
const TEncoder kEncoders[] = {
    {"deflate", [](const BenchImage& b) { return benchpeers::DeflateAlone(b.Rows, 6, b.Width * 4 + 1); },
     false},
    {"ours", [](const BenchImage& b) { return Ours(b, 1); }, true},
    {"ours_encoder", Encoder, true},
    // The encoder with the codec's plain row kernels: what its SIMD level is worth.
    {"ours_encoder_plain",
     [](const BenchImage& b) {
         SetPngSimdLevel(TPngSimdLevel::Scalar);
         benchpeers::TEncoded out = Encoder(b);
         SetPngSimdLevel(BestPngSimdLevel());
         return out;
     },
     true},
    {"libpng",
     [](const BenchImage& b) { return benchpeers::EncodeLibPng(b.Rgba, b.Width, b.Height, 6, false); }, true},
    {"spng", [](const BenchImage& b) { return benchpeers::EncodeSpng(b.Rgba, b.Width, b.Height, 6); }, true},
    {"lodepng", [](const BenchImage& b) { return benchpeers::EncodeLodePng(b.Rgba, b.Width, b.Height); },
     true},
    {"ours_adaptive", [](const BenchImage& b) { return Ours(b, 0); }, true},
    {"libpng_adaptive",
     [](const BenchImage& b) { return benchpeers::EncodeLibPng(b.Rgba, b.Width, b.Height, 6, true); }, true},
};

// Every file decodes (with libpng) to the image's pixels, the raw data inflates to its rows;
// "" when all agree.
std::string CheckSamePixels(const BenchImage& B, const std::vector<benchpeers::TEncoded>& Outputs) {
    for (size_t i = 0; i < Outputs.size(); ++i) {
        const std::string name = kEncoders[i].Name;
        if (!kEncoders[i].IsPng) {
            std::vector<uint8_t> rows(B.Rows.size());
            if (benchpeers::InflateAlone(Outputs[i].Bytes(), rows) != rows.size() || rows != B.Rows)
                return name + ": the data does not inflate to the rows";
            continue;
        }
        benchpeers::TRgba rgba;
        if (!benchpeers::DecodeLibPng(Outputs[i].Bytes(), rgba)) return name + ": libpng refuses the file";
        if (rgba.Width != B.Width || rgba.Height != B.Height ||
            std::memcmp(rgba.Pixels.get(), B.Rgba.data(), B.Rgba.size()) != 0)
            return name + ": the file holds other pixels";
    }
    return "";
}

void BM_Encode(benchmark::State& State, const std::string& Name) {
    const BenchImage& b = Image(Name);
    std::vector<benchpeers::TEncoded> outputs;
    for (const TEncoder& e : kEncoders) outputs.push_back(e.Encode(b));
    const std::string mismatch = CheckSamePixels(b, outputs);
    if (!mismatch.empty()) {
        State.SkipWithError(mismatch.c_str());
        return;
    }
    std::vector<benchturns::TContender> contenders;
    for (const TEncoder& e : kEncoders)
        contenders.push_back({e.Name, [&b, fn = e.Encode] { benchmark::DoNotOptimize(fn(b).Size); }});
    benchturns::RunAndReport(State, contenders);
    // The sizes of the files against libpng's at the same settings (filter None or adaptive).
    const auto sizeOf = [&](const std::string& Encoder) {
        for (size_t i = 0; i < outputs.size(); ++i)
            if (kEncoders[i].Name == Encoder) return static_cast<double>(outputs[i].Size);
        return 0.0;
    };
    for (const TEncoder& e : kEncoders) {
        const std::string name = e.Name;
        if (!e.IsPng || name.rfind("libpng", 0) == 0) continue;
        const bool adaptive = name.find("adaptive") != std::string::npos;
        State.counters[name + "_size/libpng"] =
            sizeOf(name) / sizeOf(adaptive ? "libpng_adaptive" : "libpng");
    }
}

const int kRegistered = [] {
    for (const char* name : {"banner", "smooth", "noisy"})
        benchmark::RegisterBenchmark(name, [name](benchmark::State& s) { BM_Encode(s, name); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
