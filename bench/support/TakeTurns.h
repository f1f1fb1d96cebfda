// TakeTurns: times several contenders on one input fairly on a busy machine. The process is
// pinned to one core and the allocator's thresholds are fixed; the contenders take turns, each running for at least a round's time per
// turn, and each keeps the best of its rounds (the minimum is the figure least disturbed by
// other work). Results go out as Google Benchmark counters: milliseconds per call for every
// contender and the ratio of each to the first.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace benchturns {

struct TContender {
    std::string Name;
    std::function<void()> Run;  // one call: one decode, one encode, one pass of a routine
};

struct TTurnSettings {
    int Rounds = 5;             // turns of every contender
    double RoundSeconds = 0.2;  // at least this long per turn (whole calls)
};

// The settings in force: the defaults, raised (never lowered) by SOLVINA_BENCH_ROUNDS and
// SOLVINA_BENCH_ROUND_SECONDS from the environment.
TTurnSettings Settings();

// Pins the calling process to the core it runs on now, unless it is bound to one core
// already (as `make bench` starts it under taskset). Returns the core, or -1 when the
// affinity cannot be set.
int PinToOneCore();

// Each contender's best time per call in seconds, in the order given.
std::vector<double> TakeTurns(const std::vector<TContender>& Contenders, const TTurnSettings& S = Settings());

// Runs the contenders in turns as the one iteration of State and reports "<name>_ms" for each
// and, for each after the first, either "<name>/<first>", its time over the first's (below 1
// is faster), or with AsRate "<name>_rate", the first's time over its own (its speed as a
// share of the first's, as kernels are given against memcpy).
void RunAndReport(benchmark::State& State, const std::vector<TContender>& Contenders, bool AsRate = false);

}  // namespace benchturns
