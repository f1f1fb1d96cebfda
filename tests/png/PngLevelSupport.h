// PngLevelSupport: runs a test once per SIMD level of the PNG codec that this machine
// offers, the plain one first, with the level forced for the test and the best one put
// back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "png/PngSimd.h"

inline void PrintTo(TPngSimdLevel Level, std::ostream* Out) { *Out << PngSimdLevelName(Level); }

namespace pngleveltest {

inline std::vector<TPngSimdLevel> AvailableLevels() {
    std::vector<TPngSimdLevel> levels;
    for (int l = 0; l <= static_cast<int>(BestPngSimdLevel()); ++l)
        levels.push_back(static_cast<TPngSimdLevel>(l));
    return levels;
}

inline std::string LevelName(const testing::TestParamInfo<TPngSimdLevel>& Info) {
    return PngSimdLevelName(Info.param);
}

// The fixture of a test that runs at every level.
class AtEveryLevel : public testing::TestWithParam<TPngSimdLevel> {
protected:
    void SetUp() override { ASSERT_EQ(SetPngSimdLevel(GetParam()), GetParam()); }
    void TearDown() override { SetPngSimdLevel(BestPngSimdLevel()); }
};

}  // namespace pngleveltest

// Instantiates the tests of Fixture (derived from AtEveryLevel) once per level.
#define PNG_AT_EVERY_LEVEL(Fixture)                                                               \
    INSTANTIATE_TEST_SUITE_P(Levels, Fixture, testing::ValuesIn(pngleveltest::AvailableLevels()), \
                             pngleveltest::LevelName)
