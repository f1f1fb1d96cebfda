// PNG encoding at the system's settings (level 6, filter None, no interlace, 32-bit image
// with an 8-bit mask) against libpng, libspng, lodepng and zlib alone over the same rows,
// on a text banner, a noisy image and a smooth image; and adaptive filtering against
// libpng's own.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "png/KTZPNG.h"
#include "png/PngSimd.h"
#include "support/PngEncodePeers.h"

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

void Report(benchmark::State& State, const BenchImage& B, size_t Bytes) {
    State.counters["bytes"] = static_cast<double>(Bytes);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(B.Rgba.size()));
}

void Ours(benchmark::State& State, const std::string& Name, uint8_t Filter) {
    const BenchImage& b = Image(Name);
    size_t bytes = 0;
    for (auto _ : State) {
        TKTZPNG png;
        png.AlphaChannel = true;
        png.FilterType = Filter;
        png.Assign(b.Image.get());
        png.AssignAlpha(b.Mask.get());
        TMemoryStream stream;
        png.SaveToStream(stream);
        bytes = static_cast<size_t>(stream.Size());
        benchmark::DoNotOptimize(stream.Memory());
    }
    Report(State, b, bytes);
}

void Encoder(benchmark::State& State, const std::string& Name, uint8_t Filter) {
    // The encoder alone, without copying the bitmaps into a graphic object.
    const BenchImage& b = Image(Name);
    size_t bytes = 0;
    for (auto _ : State) {
        TKTZPNGWriteStream encoder;
        encoder.FilterType = Filter;
        encoder.Gamma = 0.45455;
        encoder.AlphaBitmap = b.Mask.get();
        TMemoryStream stream;
        encoder.SaveBitmap(*b.Image, stream);
        bytes = static_cast<size_t>(stream.Size());
        benchmark::DoNotOptimize(stream.Memory());
    }
    Report(State, b, bytes);
}

void LibPng(benchmark::State& State, const std::string& Name, bool Adaptive) {
    const BenchImage& b = Image(Name);
    size_t bytes = 0;
    for (auto _ : State) bytes = benchpeers::EncodeLibPng(b.Rgba, b.Width, b.Height, 6, Adaptive).size();
    Report(State, b, bytes);
}

void Spng(benchmark::State& State, const std::string& Name) {
    const BenchImage& b = Image(Name);
    size_t bytes = 0;
    for (auto _ : State) bytes = benchpeers::EncodeSpng(b.Rgba, b.Width, b.Height, 6).size();
    Report(State, b, bytes);
}

void LodePng(benchmark::State& State, const std::string& Name) {
    const BenchImage& b = Image(Name);
    size_t bytes = 0;
    for (auto _ : State) bytes = benchpeers::EncodeLodePng(b.Rgba, b.Width, b.Height).size();
    Report(State, b, bytes);
}

void ZlibAlone(benchmark::State& State, const std::string& Name) {
    const BenchImage& b = Image(Name);
    size_t bytes = 0;
    for (auto _ : State) bytes = benchpeers::DeflateAlone(b.Rows, 6).size();
    Report(State, b, bytes);
}

void RegisterAll() {
    for (const std::string name : {"banner", "smooth", "noisy"}) {
        const int iterations = name == "banner" ? 200 : (name == "smooth" ? 5 : 2);
        auto add = [&](const std::string& label, auto fn) {
            benchmark::RegisterBenchmark((name + "/" + label).c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        };
        add("ours", [name](benchmark::State& s) { Ours(s, name, 1); });
        add("ours_encoder", [name](benchmark::State& s) { Encoder(s, name, 1); });
        // The encoder with the codec's plain row kernels: what its SIMD level is worth.
        add("ours_encoder_plain", [name](benchmark::State& s) {
            SetPngSimdLevel(TPngSimdLevel::Scalar);
            Encoder(s, name, 1);
            SetPngSimdLevel(BestPngSimdLevel());
        });
        add("libpng", [name](benchmark::State& s) { LibPng(s, name, false); });
        add("libspng", [name](benchmark::State& s) { Spng(s, name); });
        add("lodepng", [name](benchmark::State& s) { LodePng(s, name); });
        add("zlib_alone", [name](benchmark::State& s) { ZlibAlone(s, name); });
        add("ours_adaptive", [name](benchmark::State& s) { Ours(s, name, 0); });
        add("libpng_adaptive", [name](benchmark::State& s) { LibPng(s, name, true); });
    }
}

// glibc moves its trim and mmap thresholds up after the first large free, so whichever
// peer happens to free a large block first would speed up every later one. Fixed
// thresholds give all of them the same allocator.
void FixAllocator() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

const int kRegistered = (FixAllocator(), RegisterAll(), 0);

}  // namespace
