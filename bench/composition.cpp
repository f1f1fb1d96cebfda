// Benchmarks of the composition inside one process: one whole composition of a 20-character
// string at 48 pt, and the same plus the PNG save. Whole processes against their peers are
// timed by bench/process.sh.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/Composition.h"
#include "png/KTZPNG.h"

namespace {

constexpr const char* kText = "Solvina Text Maker 1";  // 20 characters
constexpr const char* kLatinFont = "/usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf";
constexpr const char* kJapaneseFont = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";

void PinBenchmarkFonts() {
    static const bool pinned = [] {
        SetPixelsPerInch(96);
        PinFonts({kLatinFont, kJapaneseFont});
        RegisterKTZPNG();
        return true;
    }();
    (void)pinned;
}

void BM_ComposeTextImage(benchmark::State& State) {
    PinBenchmarkFonts();
    const bool mmx = State.range(0) != 0;
    const TFont font = MakeRenderingFont(MakeMainWindowFont(), "48", clBlack);
    int64_t pixels = 0;
    for (auto _ : State) {
        auto image = ComposeTextImage(kText, font, mmx);
        pixels += int64_t{image->Width()} * image->Height();
        benchmark::DoNotOptimize(image.get());
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["pixels"] =
        benchmark::Counter(static_cast<double>(pixels) / static_cast<double>(State.iterations()));
    State.SetLabel(mmx ? "MMX twins" : "portable");
}
BENCHMARK(BM_ComposeTextImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the web page does for each change of its inputs, here natively: the composition with
// the MMX twins and the picture over white. The page's browser test times the same work in the
// browser and sets the two side by side.
void BM_PreviewUpdate(benchmark::State& State) {
    PinBenchmarkFonts();
    const TFont font = MakeRenderingFont(MakeMainWindowFont(), "48", clBlack);
    for (auto _ : State) {
        auto image = ComposeTextImage(kText, font, true);
        TBitmap picture;
        RenderPreview(*image, picture, true);
        benchmark::DoNotOptimize(picture.ScanLine(0));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PreviewUpdate)->Unit(benchmark::kMicrosecond);

// The direct save's work with the file replaced by memory, then once more with the file.
void BM_ComposeAndSavePng(benchmark::State& State) {
    PinBenchmarkFonts();
    const bool toFile = State.range(0) != 0;
    const TFont font = MakeRenderingFont(MakeMainWindowFont(), "48", clBlack);
    const std::string file = std::filesystem::temp_directory_path().string() + "/bench_composition.png";
    int64_t bytes = 0;
    for (auto _ : State) {
        auto image = ComposeTextImage(kText, font, true);
        if (toFile) {
            SaveComposition(file, *image);
        } else {
            bytes += static_cast<int64_t>(CompositionPngBytes(*image).size());
        }
    }
    if (toFile) std::filesystem::remove(file);
    State.SetItemsProcessed(State.iterations());
    if (!toFile)
        State.counters["png_bytes"] =
            benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(State.iterations()));
    State.SetLabel(toFile ? "SaveToFile (atomic replace)" : "SaveToStream into memory");
}
BENCHMARK(BM_ComposeAndSavePng)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
