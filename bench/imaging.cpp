// Benchmarks of the imaging layer: each pixel routine in its portable form, at the scalar
// level and at the best instruction-set level, beside its plain reference, and a memcpy of
// the same bytes in the same run. Sizes: a word bitmap, a composition and 4096 x 4096.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/ABitmap.h"
#include "imaging/ABitmapFilters32.h"
#include "imaging/ABitmapReference.h"
#include "imaging/ImagingSimd.h"

namespace {

enum class Path { Reference, Scalar, Fast };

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

void Prepare(benchmark::State& State, Path P) {
    const TImagingSimdLevel level =
        SetImagingSimdLevel(P == Path::Fast ? BestImagingSimdLevel() : TImagingSimdLevel::Scalar);
    State.SetLabel(P == Path::Reference ? "reference" : ImagingSimdLevelName(level));
}

void Report(benchmark::State& State, int64_t Pixels) {
    // items_per_second: pixels per second.
    State.SetItemsProcessed(State.iterations() * Pixels);
}

// A memcpy of Width x Height pixels, the yardstick of every routine.
void BM_Memcpy(benchmark::State& State) {
    const int64_t bytes = State.range(0) * State.range(1) * 4;
    std::vector<uint8_t> from(static_cast<size_t>(bytes), 1), to(static_cast<size_t>(bytes));
    for (auto _ : State) {
        std::memcpy(to.data(), from.data(), static_cast<size_t>(bytes));
        benchmark::ClobberMemory();
    }
    Report(State, State.range(0) * State.range(1));
}

void BM_Fill(benchmark::State& State, Path P) {
    const auto w = static_cast<int32_t>(State.range(0)), h = static_cast<int32_t>(State.range(1));
    auto b = RandomBitmap(w, h, 1);
    Prepare(State, P);
    for (auto _ : State) {
        if (P == Path::Reference)
            imaging_reference::Fill(*b, 255, 255, 255, 255);
        else
            b->Fill(255, 255, 255, 255);
        benchmark::ClobberMemory();
    }
    Report(State, int64_t{w} * h);
}

void BM_Blend(benchmark::State& State, Path P, bool Mmx) {
    const auto w = static_cast<int32_t>(State.range(0)), h = static_cast<int32_t>(State.range(1));
    auto src = RandomBitmap(w, h, 2);
    auto dst = RandomBitmap(w, h, 3);
    Prepare(State, P);
    for (auto _ : State) {
        if (P == Path::Reference)
            (Mmx ? imaging_reference::BlendToMMX : imaging_reference::BlendTo)(*src, 0, 0, w, h, 0,
                                                                               0, *dst);
        else if (Mmx)
            src->BlendToMMX(0, 0, w, h, 0, 0, *dst);
        else
            src->BlendTo(0, 0, w, h, 0, 0, *dst);
        benchmark::ClobberMemory();
    }
    Report(State, int64_t{w} * h);
}

void BM_Rotate180(benchmark::State& State, Path P) {
    const auto w = static_cast<int32_t>(State.range(0)), h = static_cast<int32_t>(State.range(1));
    auto src = RandomBitmap(w, h, 4);
    auto dst = RandomBitmap(w, h, 5);
    Prepare(State, P);
    for (auto _ : State) {
        (P == Path::Reference ? imaging_reference::Rotate : Rotate)(*src, *dst, 180);
        benchmark::ClobberMemory();
    }
    Report(State, int64_t{w} * h);
}

// The composition's copy: w x h squashed to w x (h / 3); rates count destination pixels.
void BM_Stretch(benchmark::State& State, Path P, bool Mmx) {
    const auto w = static_cast<int32_t>(State.range(0)), h = static_cast<int32_t>(State.range(1));
    auto src = RandomBitmap(w, h, 6);
    auto dst = RandomBitmap(w, h / 3, 7);
    Prepare(State, P);
    using Fn = void (*)(int32_t, int32_t, TABitmap&, double, double, double, double, double, double,
                        TABitmap&);
    const Fn fn = P == Path::Reference
                      ? (Mmx ? imaging_reference::StretchCopyMMX : imaging_reference::StretchCopy)
                      : (Mmx ? StretchCopyMMX : StretchCopy);
    for (auto _ : State) {
        fn(w, h / 3, *src, 0, 0, w, h, 0, 0, *dst);
        benchmark::ClobberMemory();
    }
    Report(State, int64_t{w} * (h / 3));
}

void Sizes(benchmark::internal::Benchmark* B) {
    B->Args({400, 90})->Args({1600, 90})->Args({4096, 4096})->Unit(benchmark::kMicrosecond);
}

}  // namespace

// The scaled copies write w x (h / 3): their memcpy is the last three sizes.
BENCHMARK(BM_Memcpy)->Apply(Sizes)->Args({400, 30})->Args({1600, 30})->Args({4096, 1365});
BENCHMARK_CAPTURE(BM_Fill, reference, Path::Reference)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Fill, scalar, Path::Scalar)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Fill, fast, Path::Fast)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Blend, BlendTo_reference, Path::Reference, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Blend, BlendTo_scalar, Path::Scalar, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Blend, BlendTo_fast, Path::Fast, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Blend, BlendToMMX_reference, Path::Reference, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Blend, BlendToMMX_scalar, Path::Scalar, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Blend, BlendToMMX_fast, Path::Fast, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Rotate180, reference, Path::Reference)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Rotate180, scalar, Path::Scalar)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Rotate180, fast, Path::Fast)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Stretch, StretchCopy_reference, Path::Reference, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Stretch, StretchCopy_fast, Path::Fast, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Stretch, StretchCopyMMX_reference, Path::Reference, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Stretch, StretchCopyMMX_scalar, Path::Scalar, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Stretch, StretchCopyMMX_fast, Path::Fast, true)->Apply(Sizes);
