// FuzzSeeds: the seeds a fuzz target writes for its corpus, and the palette of its seed
// images. Started with SOLVINA_WRITE_SEEDS=DIR in the environment, a target writes its seeds
// into DIR and exits; the fuzzing script seeds the corpus with them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace fuzzseeds {

// Calls Write with the folder and exits when the environment asks for seeds.
inline void WriteWhenAsked(void (*Write)(const std::string& Dir)) {
    if (const char* dir = std::getenv("SOLVINA_WRITE_SEEDS")) {
        Write(dir);
        std::exit(0);
    }
}

inline void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// A palette for a seed image of Format: a ramp over all the format's entries (green falling
// as red and blue rise); none for a format without a palette.
inline HPALETTE SeedPalette(TPixelFormat Format) {
    if (!IsPaletteFormat(Format)) return nullptr;
    LOGPALETTE pal;
    const int entries = Format == pf1bit ? 2 : Format == pf4bit ? 16 : 256;
    pal.palNumEntries = static_cast<uint16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (entries - 1));
        pal.palPalEntry.push_back(PALETTEENTRY{v, static_cast<uint8_t>(255 - v), v, 0});
    }
    return CreatePalette(pal);
}

}  // namespace fuzzseeds
