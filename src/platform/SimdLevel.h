// SimdLevel: the run-time choice of a layer's fast-path level, kept in one place for every
// layer that has row kernels per instruction set. The best level the processor offers is
// found once; the level in use is that one until a test or benchmark forces another, and a
// forced level above the best is lowered to it. TLevel is the layer's enum, ordered from
// the plainest level up; Detect finds the best level of this processor.
#pragma once

#include <atomic>

template <typename TLevel, TLevel (*Detect)()>
class TSimdLevelChoice {
public:
    // The best level this processor supports, found at the first call.
    static TLevel Best() {
        static const TLevel best = Detect();
        return best;
    }

    // The level in use: the best one unless forced.
    TLevel Current() {
        int level = level_.load(std::memory_order_relaxed);
        if (level < 0) {
            level = static_cast<int>(Best());
            level_.store(level, std::memory_order_relaxed);
        }
        return static_cast<TLevel>(level);
    }

    // Forces Level, lowered to the best one; returns the level now in use.
    TLevel Set(TLevel Level) {
        const TLevel best = Best();
        const TLevel used = static_cast<int>(Level) > static_cast<int>(best) ? best : Level;
        level_.store(static_cast<int>(used), std::memory_order_relaxed);
        return used;
    }

private:
    static constexpr int kNotChosen = -1;
    std::atomic<int> level_{kNotChosen};  // kNotChosen until the first use or a forced level
};
