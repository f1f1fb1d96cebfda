// FuzzSeeds: the seeds a fuzz target writes for its corpus. Started with SOLVINA_WRITE_SEEDS=DIR
// in the environment, a target writes its seeds into DIR and exits; the fuzzing script
// seeds the corpus with them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace fuzzseeds
