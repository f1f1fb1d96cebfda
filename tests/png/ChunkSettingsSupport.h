// ChunkSettingsSupport: every chunk setting of TKTZPNG changed from its default, to values a
// save writes and a load gives back, and the check that an object holds them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "png/KTZPNG.h"

namespace chunksettings {

inline void SetEveryChunkSetting(TKTZPNG& Png) {
    Png.Comment = "made by a test";
    Png.BackgroundColor = 0x123456;
    Png.Gamma = 0.5;
    Png.SignificantBits = 0x08070605;
    Png.PhysUnit = 1;
    Png.PhysX = 3780;
    Png.PhysY = 2835;
    Png.UseCurrentTime = false;
    Png.ImageTime = TKTZPNGTime{2025, 12, 24, 18, 30, 5};
    Png.Chromaticities = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
}

// The values of SetEveryChunkSetting on Png; CommentEnd is what a load adds to the comment.
// (UseCurrentTime is a saving setting that a load leaves alone.)
inline void ExpectEveryChunkSetting(const TKTZPNG& Png, const std::string& CommentEnd = "") {
    EXPECT_EQ(Png.Comment, "made by a test" + CommentEnd);
    EXPECT_EQ(Png.BackgroundColor, 0x123456);
    EXPECT_DOUBLE_EQ(Png.Gamma, 0.5);
    EXPECT_EQ(Png.SignificantBits, 0x08070605);
    EXPECT_EQ(Png.PhysUnit, 1);
    EXPECT_EQ(Png.PhysX, 3780);
    EXPECT_EQ(Png.PhysY, 2835);
    EXPECT_EQ(Png.ImageTime, (TKTZPNGTime{2025, 12, 24, 18, 30, 5}));
    EXPECT_EQ(Png.Chromaticities,
              (TKTZPNGChromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
}

}  // namespace chunksettings
