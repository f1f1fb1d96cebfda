// The run-time level choice on a made-up processor whose best level is the middle one, so
// that both a forced lower level and a forced level above the best can be seen.
#include <gtest/gtest.h>

#include "platform/SimdLevel.h"

namespace {

enum class TLevel { Plain, Middle, Top };

int g_detections = 0;
TLevel DetectMiddle() {
    ++g_detections;
    return TLevel::Middle;
}

TEST(SimdLevelChoice, StartsAtTheBestAndClampsForcedLevelsToIt) {
    TSimdLevelChoice<TLevel, DetectMiddle> choice;
    EXPECT_EQ(choice.Current(), TLevel::Middle);  // not chosen yet: the best one
    EXPECT_EQ(choice.Set(TLevel::Plain), TLevel::Plain);
    EXPECT_EQ(choice.Current(), TLevel::Plain);
    EXPECT_EQ(choice.Set(TLevel::Top), TLevel::Middle);  // above the best: lowered to it
    EXPECT_EQ(choice.Current(), TLevel::Middle);
    EXPECT_EQ(choice.Best(), TLevel::Middle);
    EXPECT_EQ(g_detections, 1);  // the processor is asked once
}

}  // namespace
