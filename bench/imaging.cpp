// Benchmarks of the imaging layer: each pixel routine at the best instruction-set level, at
// the scalar level and in its plain reference, against a memcpy of the same bytes, all taking
// turns in one run (see support/TakeTurns.h). Every rate is the routine's speed as a share of
// memcpy's. Before timing, every path is checked to give the reference's pixels. Sizes: a word
// bitmap, a composition and 4096 x 4096.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/ABitmap.h"
#include "imaging/ABitmapFilters32.h"
#include "imaging/ABitmapReference.h"
#include "imaging/ImagingSimd.h"
#include "support/TakeTurns.h"

namespace {

std::unique_ptr<TABitmap> RandomBitmap(int32_t W, int32_t H, uint32_t Seed) {
    auto b = std::make_unique<TABitmap>();
    b->SetSize(TPoint{W, H});
    std::mt19937 rng(Seed);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int32_t x = 0; x < W; ++x) {
            const auto v = static_cast<uint32_t>(rng());
            std::memcpy(row + 4 * x, &v, 4);
        }
    }
    return b;
}

bool SamePixels(TABitmap& A, TABitmap& B) {
    for (int32_t y = 0; y < A.Height(); ++y)
        if (std::memcmp(A.ScanLine(y), B.ScanLine(y), static_cast<size_t>(A.Width()) * 4) != 0) return false;
    return true;
}

// One way of running a routine: Src and Dst are the bitmaps it reads and writes.
using TRoutine = std::function<void(TABitmap& Src, TABitmap& Dst)>;

struct TPath {
    std::string Name;
    TRoutine Run;
};

// The routine at a forced instruction-set level.
TRoutine AtLevel(TImagingSimdLevel Level, TRoutine Run) {
    return [Level, Run](TABitmap& Src, TABitmap& Dst) {
        SetImagingSimdLevel(Level);
        Run(Src, Dst);
    };
}

// The fast path, the scalar level and the reference of one routine.
void AddPaths(std::vector<TPath>& Paths, const std::string& Name, TRoutine Routine, TRoutine Reference,
              bool WithScalar = true) {
    Paths.push_back({Name + "_fast", AtLevel(BestImagingSimdLevel(), Routine)});
    if (WithScalar) Paths.push_back({Name + "_scalar", AtLevel(TImagingSimdLevel::Scalar, Routine)});
    Paths.push_back({Name + "_reference", Reference});
}

// Runs the paths in turns beside a memcpy of the destination's bytes; the paths of one
// routine are grouped by the name before their last word and checked against the last of the
// group (its reference) on fresh copies of the inputs.
void RunPaths(benchmark::State& State, int32_t SrcW, int32_t SrcH, int32_t DstW, int32_t DstH,
              const std::vector<TPath>& Paths) {
    auto src = RandomBitmap(SrcW, SrcH, 1);
    auto dst = RandomBitmap(DstW, DstH, 2);
    for (size_t i = 0; i < Paths.size(); ++i) {
        const std::string group = Paths[i].Name.substr(0, Paths[i].Name.rfind('_'));
        size_t ref = i;
        while (ref + 1 < Paths.size() && Paths[ref + 1].Name.rfind(group + "_", 0) == 0) ++ref;
        if (ref == i) continue;
        auto want = RandomBitmap(DstW, DstH, 2), got = RandomBitmap(DstW, DstH, 2);
        Paths[ref].Run(*src, *want);
        Paths[i].Run(*src, *got);
        if (!SamePixels(*want, *got)) {
            State.SkipWithError((Paths[i].Name + " gives other pixels than its reference").c_str());
            return;
        }
    }
    const size_t bytes = static_cast<size_t>(DstW) * static_cast<size_t>(DstH) * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    std::vector<benchturns::TContender> contenders;
    contenders.push_back({"memcpy", [&] {
                              std::memcpy(to.data(), from.data(), bytes);
                              benchmark::ClobberMemory();
                          }});
    for (const TPath& p : Paths)
        contenders.push_back({p.Name, [&src, &dst, run = p.Run] {
                                  run(*src, *dst);
                                  benchmark::ClobberMemory();
                              }});
    benchturns::RunAndReport(State, contenders, /*AsRate=*/true);
    SetImagingSimdLevel(BestImagingSimdLevel());
    State.SetLabel(ImagingSimdLevelName(BestImagingSimdLevel()));
}

// Routines that write as many pixels as they read: fill, both blends, the turn by 180.
void BM_WholePicture(benchmark::State& State) {
    const auto w = static_cast<int32_t>(State.range(0)), h = static_cast<int32_t>(State.range(1));
    std::vector<TPath> paths;
    AddPaths(
        paths, "Fill", [](TABitmap&, TABitmap& D) { D.Fill(255, 255, 255, 255); },
        [](TABitmap&, TABitmap& D) { imaging_reference::Fill(D, 255, 255, 255, 255); }, false);
    AddPaths(
        paths, "BlendToMMX", [w, h](TABitmap& S, TABitmap& D) { S.BlendToMMX(0, 0, w, h, 0, 0, D); },
        [w, h](TABitmap& S, TABitmap& D) { imaging_reference::BlendToMMX(S, 0, 0, w, h, 0, 0, D); });
    AddPaths(
        paths, "BlendTo", [w, h](TABitmap& S, TABitmap& D) { S.BlendTo(0, 0, w, h, 0, 0, D); },
        [w, h](TABitmap& S, TABitmap& D) { imaging_reference::BlendTo(S, 0, 0, w, h, 0, 0, D); });
    AddPaths(
        paths, "Rotate", [](TABitmap& S, TABitmap& D) { Rotate(S, D, 180); },
        [](TABitmap& S, TABitmap& D) { imaging_reference::Rotate(S, D, 180); });
    RunPaths(State, w, h, w, h, paths);
}

// The composition's copy: w x h squashed to w x (h div 3); memcpy moves the destination's bytes.
void BM_Squash(benchmark::State& State) {
    const auto w = static_cast<int32_t>(State.range(0)), h = static_cast<int32_t>(State.range(1));
    std::vector<TPath> paths;
    AddPaths(
        paths, "StretchCopyMMX",
        [w, h](TABitmap& S, TABitmap& D) { StretchCopyMMX(w, h / 3, S, 0, 0, w, h, 0, 0, D); },
        [w, h](TABitmap& S, TABitmap& D) {
            imaging_reference::StretchCopyMMX(w, h / 3, S, 0, 0, w, h, 0, 0, D);
        });
    AddPaths(
        paths, "StretchCopy",
        [w, h](TABitmap& S, TABitmap& D) { StretchCopy(w, h / 3, S, 0, 0, w, h, 0, 0, D); },
        [w, h](TABitmap& S, TABitmap& D) {
            imaging_reference::StretchCopy(w, h / 3, S, 0, 0, w, h, 0, 0, D);
        },
        false);
    RunPaths(State, w, h, w, h / 3, paths);
}

void Sizes(benchmark::internal::Benchmark* B) {
    B->Args({400, 90})->Args({1600, 90})->Args({4096, 4096})->Iterations(1)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_WholePicture)->Apply(Sizes);
BENCHMARK(BM_Squash)->Apply(Sizes);
