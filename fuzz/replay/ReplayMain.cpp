// ReplayMain: a plain main for a fuzz target, so that the inputs that once crashed or hung a
// target run again under any compiler, without libFuzzer: every file named on the command
// line, and every file in a folder named there (in name order), goes once through the
// target's LLVMFuzzerTestOneInput. A finding aborts as it would under the fuzzer; the exit
// status is 0 when every input has run, 1 when an input cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* Argc, char*** Argv);

namespace {

bool ReadAll(const std::filesystem::path& Path, std::vector<uint8_t>& Bytes) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) return false;
    Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int Argc, char** Argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&Argc, &Argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < Argc; ++i) {
        const std::filesystem::path arg(Argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.push_back(arg);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::vector<uint8_t> bytes;
        if (!ReadAll(path, bytes)) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        std::printf("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
        std::fflush(stdout);
        // An empty vector has no data pointer; the fuzzer never passes a null one.
        static const uint8_t kNothing = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &kNothing : bytes.data(), bytes.size());
    }
    std::printf("replay: %zu inputs ran\n", inputs.size());
    return 0;
}
