// TakeTurns.cpp: turns, rounds and pinning of the benchmarks.
#include "support/TakeTurns.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace benchturns {

namespace {

double FromEnvironment(const char* Name, double Default) {
    const char* text = std::getenv(Name);
    if (text == nullptr || *text == '\0') return Default;
    const double v = std::strtod(text, nullptr);
    return v > Default ? v : Default;
}

// glibc moves its trim and mmap thresholds up after the first large free, so whichever
// contender happens to free a large block first would speed up every later one. Fixed
// thresholds give all of them the same allocator, and above every buffer of the inputs (the
// largest image is 64 MiB): at a threshold between a peer's one 64 MiB image and our 48 and
// 16 MiB bitmaps, ours would be reused and the peer's mapped fresh on every call.
void FixAllocator() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace

TTurnSettings Settings() {
    TTurnSettings s;
    s.Rounds = static_cast<int>(FromEnvironment("SOLVINA_BENCH_ROUNDS", s.Rounds));
    s.RoundSeconds = FromEnvironment("SOLVINA_BENCH_ROUND_SECONDS", s.RoundSeconds);
    return s;
}

int PinToOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    if (CPU_COUNT(&set) == 1) {
        for (size_t c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) return static_cast<int>(c);
    }
    const int core = sched_getcpu();
    if (core < 0) return -1;
    CPU_ZERO(&set);
    CPU_SET(static_cast<size_t>(core), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? core : -1;
}

std::vector<double> TakeTurns(const std::vector<TContender>& Contenders, const TTurnSettings& S) {
    static const int pinned = (FixAllocator(), PinToOneCore());
    (void)pinned;
    using Clock = std::chrono::steady_clock;
    std::vector<double> best(Contenders.size(), std::numeric_limits<double>::infinity());
    for (int round = 0; round < S.Rounds; ++round) {
        for (size_t i = 0; i < Contenders.size(); ++i) {
            int64_t calls = 0;
            const auto start = Clock::now();
            double elapsed = 0;
            do {
                Contenders[i].Run();
                ++calls;
                elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            } while (elapsed < S.RoundSeconds);
            best[i] = std::min(best[i], elapsed / static_cast<double>(calls));
        }
    }
    return best;
}

void RunAndReport(benchmark::State& State, const std::vector<TContender>& Contenders, bool AsRate) {
    std::vector<double> best;
    for (auto _ : State) best = TakeTurns(Contenders);
    if (best.empty()) return;
    for (size_t i = 0; i < Contenders.size(); ++i) {
        State.counters[Contenders[i].Name + "_ms"] = best[i] * 1e3;
        if (i == 0) continue;
        if (AsRate)
            State.counters[Contenders[i].Name + "_rate"] = best[0] / best[i];
        else
            State.counters[Contenders[i].Name + "/" + Contenders[0].Name] = best[i] / best[0];
    }
}

}  // namespace benchturns
