// Benchmarks of the composition: one whole composition of a 20-character string at 48 pt,
// the same plus the PNG save, and the command-line tool against ImageMagick's convert doing
// the nearest equivalent picture (the text, a turned and squashed copy under it, alpha out),
// both as whole processes with the same font file.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Composition.h"
#include "png/KTZPNG.h"

extern char** environ;

namespace {

constexpr const char* kText = "Solvina Text Maker 1";  // 20 characters
constexpr const char* kLatinFont = "/usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf";
constexpr const char* kJapaneseFont = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
constexpr const char* kConvert = "/usr/bin/convert";
constexpr int kProcessRuns = 30;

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
    State.counters["pixels"] = benchmark::Counter(static_cast<double>(pixels) / static_cast<double>(State.iterations()));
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
    if (!toFile) State.counters["png_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(State.iterations()));
    State.SetLabel(toFile ? "SaveToFile (atomic replace)" : "SaveToStream into memory");
}
BENCHMARK(BM_ComposeAndSavePng)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- whole processes ------------------------------------------------------------------------

// Runs Argv to its end with stdout and stderr kept; false when it cannot start or fails.
bool RunProcess(const std::vector<std::string>& Argv) {
    std::vector<char*> args;
    for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> SolvinaCommand(const std::string& Out) {
    return {std::string(SOLVINA_BINARY_DIR) + "/solvina", "render", kText, "-o", Out, "--size", "48"};
}

// The nearest equivalent in ImageMagick: the text at 48 pt and 96 dpi (a 64-pixel em, as
// ours), a copy turned by 180 degrees and squashed to a third of its height laid under it at a
// third of the way down, on a transparent background, written as RGBA.
std::vector<std::string> ConvertCommand(const std::string& Out) {
    return {kConvert, "-background", "none", "-fill", "black", "-font", kLatinFont, "-density", "96",
            "-pointsize", "48", std::string("label:") + kText, "(", "+clone", "-rotate", "180",
            "-resize", "100%x33.33%!", ")", "-geometry", "+0+26", "-compose", "DstOver", "-composite",
            "PNG32:" + Out};
}

// Both programs in one run, alternating, so that the machine's state is shared fairly.
void BM_ProcessSolvinaVsConvert(benchmark::State& State) {
    const std::string dir = std::filesystem::temp_directory_path().string();
    const auto solvina = SolvinaCommand(dir + "/bench_solvina.png");
    const auto convert = ConvertCommand(dir + "/bench_convert.png");
    if (access(solvina[0].c_str(), X_OK) != 0) {
        State.SkipWithError("the solvina binary is not built");
        return;
    }
    if (access(kConvert, X_OK) != 0) {
        State.SkipWithError("ImageMagick convert is not installed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration solvinaTime{}, convertTime{};
    int64_t runs = 0;
    for (auto _ : State) {
        for (int i = 0; i < kProcessRuns; ++i) {
            const auto t0 = Clock::now();
            const bool a = RunProcess(solvina);
            const auto t1 = Clock::now();
            const bool b = RunProcess(convert);
            const auto t2 = Clock::now();
            if (!a || !b) {
                State.SkipWithError(a ? "convert failed" : "solvina render failed");
                return;
            }
            solvinaTime += t1 - t0;
            convertTime += t2 - t1;
            ++runs;
        }
    }
    const auto ms = [&](Clock::duration D) {
        return std::chrono::duration<double, std::milli>(D).count() / static_cast<double>(runs);
    };
    State.counters["solvina_ms"] = ms(solvinaTime);
    State.counters["convert_ms"] = ms(convertTime);
    State.counters["convert_per_solvina"] = ms(convertTime) / ms(solvinaTime);
    std::filesystem::remove(dir + "/bench_solvina.png");
    std::filesystem::remove(dir + "/bench_convert.png");
}
BENCHMARK(BM_ProcessSolvinaVsConvert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The start-up of a process is most of the cost above; a batch pays it once. One solvina
// batch of kProcessRuns lines on one worker against kProcessRuns convert processes.
void BM_ProcessBatchVsConvert(benchmark::State& State) {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/bench_composition_batch";
    std::filesystem::create_directories(dir);
    const std::string list = dir + "/list.txt";
    if (FILE* f = std::fopen(list.c_str(), "w")) {
        for (int i = 0; i < kProcessRuns; ++i) std::fprintf(f, "%s\n", kText);
        std::fclose(f);
    }
    const std::vector<std::string> batch = {std::string(SOLVINA_BINARY_DIR) + "/solvina", "batch", list, "-d", dir,
                                            "-j", "1", "--size", "48"};
    const auto convert = ConvertCommand(dir + "/convert.png");
    if (access(batch[0].c_str(), X_OK) != 0 || access(kConvert, X_OK) != 0) {
        State.SkipWithError("solvina or ImageMagick convert is missing");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration batchTime{}, convertTime{};
    for (auto _ : State) {
        const auto t0 = Clock::now();
        const bool a = RunProcess(batch);
        const auto t1 = Clock::now();
        bool b = true;
        for (int i = 0; i < kProcessRuns && b; ++i) b = RunProcess(convert);
        const auto t2 = Clock::now();
        if (!a || !b) {
            State.SkipWithError(a ? "convert failed" : "solvina batch failed");
            break;
        }
        batchTime += t1 - t0;
        convertTime += t2 - t1;
    }
    const auto perImage = [&](Clock::duration D) {
        return std::chrono::duration<double, std::milli>(D).count() /
               (static_cast<double>(State.iterations()) * kProcessRuns);
    };
    State.counters["solvina_ms"] = perImage(batchTime);
    State.counters["convert_ms"] = perImage(convertTime);
    State.counters["convert_per_solvina"] = perImage(convertTime) / perImage(batchTime);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProcessBatchVsConvert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
