// bench_png_decode: our PNG decoder beside libpng, libspng, stb_image and lodepng on the same
// files, and zlib's inflate alone over the same image data (the limit no decoder can beat).
// Images: the PNG suite as a whole, a 4096 x 4096 RGBA and a 2048 x 2048 RGB image written by
// libpng, and a 1600 x 90 banner of the system's kind written by our encoder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "png/KTZPNG.h"
#include "png/PngSimd.h"
#include "support/PngDecodePeers.h"

namespace {

using Files = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> ReadFile(const std::string& Path) {
    TMemoryStream s;
    s.LoadFromFile(Path);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// Every valid file of the suite (the x* files are the corrupt ones), in name order.
Files PngSuite() {
    Files files;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SOLVINA_PNGSUITE_DIR, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name[0] != 'x') names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& path : names) files.push_back(ReadFile(path));
    return files;
}

std::vector<uint8_t> Banner() {
    TBitmap image, mask;
    image.SetPixelFormat(pf32bit);
    image.SetSize(1600, 90);
    mask.SetPixelFormat(pf8bit);
    mask.SetSize(1600, 90);
    for (int32_t y = 0; y < 90; ++y) {
        uint8_t* p = image.ScanLine(y);
        uint8_t* m = mask.ScanLine(y);
        for (int32_t x = 0; x < 1600; ++x) {
            // Text-like strokes over a transparent background.
            const bool ink = ((x / 9) % 5 != 0) && ((x + y * 3) % 37 < 11) && y > 10 && y < 80;
            p[4 * x] = p[4 * x + 1] = p[4 * x + 2] = ink ? 0x20 : 0xFF;
            p[4 * x + 3] = 0;
            m[x] = ink ? 0 : 255;
        }
    }
    TKTZPNG png;
    png.Assign(&image);
    png.AssignAlpha(&mask);
    png.AlphaChannel = true;
    TMemoryStream out;
    png.SaveToStream(out);
    return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// Each set is made the first time a benchmark asks for it.
const Files& Images(int Which) {
    switch (Which) {
        case 0: {
            static const Files suite = PngSuite();
            return suite;
        }
        case 1: {
            static const Files rgba = {benchpeers::WriteTestImage(4096, 4096, 4, 6)};
            return rgba;
        }
        case 2: {
            static const Files banner = {Banner()};
            return banner;
        }
        default: {
            static const Files rgb = {benchpeers::WriteTestImage(2048, 2048, 3, 6)};
            return rgb;
        }
    }
}

constexpr const char* kImageNames[] = {"suite", "rgba4096", "banner1600x90", "rgb2048"};

size_t DecodeOurs(const std::vector<uint8_t>& Png) {
    TMemoryStream s;
    s.Write(Png.data(), static_cast<int64_t>(Png.size()));
    s.SetPosition(0);
    TKTZPNG png;
    try {
        png.LoadFromStream(s);
    } catch (const EKTZPNG&) {
        return 0;
    }
    return static_cast<size_t>(png.Bitmap().RowStride() * png.Bitmap().Height());
}

// The same with the codec's plain row kernels: what its SIMD level is worth.
size_t DecodeOursPlain(const std::vector<uint8_t>& Png) {
    SetPngSimdLevel(TPngSimdLevel::Scalar);
    const size_t bytes = DecodeOurs(Png);
    SetPngSimdLevel(BestPngSimdLevel());
    return bytes;
}

template <size_t (*Decode)(const std::vector<uint8_t>&)>
void BM_Decode(benchmark::State& State) {
    const Files& files = Images(static_cast<int>(State.range(0)));
    State.SetLabel(kImageNames[State.range(0)]);
    int64_t bytes = 0;
    for (auto _ : State) {
        for (const auto& f : files) benchmark::DoNotOptimize(Decode(f));
    }
    for (const auto& f : files) bytes += static_cast<int64_t>(f.size());
    State.SetBytesProcessed(State.iterations() * bytes);
}

void BM_InflateAlone(benchmark::State& State) {
    const Files& files = Images(static_cast<int>(State.range(0)));
    State.SetLabel(kImageNames[State.range(0)]);
    std::vector<std::vector<uint8_t>> data, out;
    for (const auto& f : files) {
        data.push_back(benchpeers::ImageData(f));
        out.emplace_back(benchpeers::InflatedSize(f));
    }
    for (auto _ : State) {
        for (size_t i = 0; i < data.size(); ++i) benchmark::DoNotOptimize(benchpeers::InflateAlone(data[i], out[i]));
    }
}

BENCHMARK_TEMPLATE(BM_Decode, DecodeOurs)->Name("ours")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, DecodeOursPlain)->Name("ours_plain")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, benchpeers::DecodeLibPng)->Name("libpng")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, benchpeers::DecodeSpng)->Name("spng")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, benchpeers::DecodeStb)->Name("stb_image")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, benchpeers::DecodeLodePng)->Name("lodepng")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateAlone)->Name("inflate_alone")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
