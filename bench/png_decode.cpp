// bench_png_decode: our PNG decoder beside libpng, libspng, stb_image and lodepng on the same
// files, each peer decoding to 8-bit RGBA as its users ask for it and ours into its own
// bitmaps, after a check that all of them give the same pixels; and zlib's inflate alone with
// its checksum over the same image data, twice: into one buffer used again on every call (the
// limit no decoder can beat), and into memory newly allocated for each image, as a decoder's
// bitmap is (the limit once the system has to supply fresh pages). The contenders take turns
// on each input (see support/TakeTurns.h); every ratio is a time over the first limit's.
// Inputs: the PNG suite as a whole, a 4096 x 4096 RGBA and a 2048 x 2048 RGB image written by
// libpng, a 4096 x 1024 text image and a 1600 x 90 banner of the system's kind written by our
// encoder (the text image also as libpng writes it, with its adaptive filters), and a
// real-world set of 200 files taken from the PNGs of installed Debian packages
// (scripts/install-deps.sh installs them for the benchmarks): pingus-data (game sprites, most
// with palettes, some with alpha), desktop-base (wallpapers, logos, boot themes),
// tango-icon-theme and adwaita-icon-theme (icons, a few with 16-bit samples),
// python-matplotlib-data (toolbar images), emscripten (its test pictures) and
// imagemagick-6.q16 (its 16-bit icons). A package that is not installed is named on the
// standard error and its part of the set is left out. The set is run whole ("realworld") and
// as its files under 16 K pixels ("realworld_small"). A second real-world set ("realworld2"),
// 200 files of frozen-bubble-data (a game's sprites and backgrounds) picked the same way, is
// never looked at when the decoder is tuned: it tells whether a speed-up holds on files it was
// not made for. "ours" decodes as it does by default, inflating the image data in memory at once
// where it can; "ours_loop" is the same decoder with that way switched off, every image through
// zlib's streaming loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "png/KTZPNG.h"
#include "png/KTZZLIB.h"
#include "png/PngFormat.h"
#include "png/PngSimd.h"
#include "support/PngDecodePeers.h"
#include "support/TakeTurns.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::vector<Bytes>;

Bytes ReadFile(const std::string& Path) {
    TMemoryStream s;
    s.LoadFromFile(Path);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Every valid file of the suite (the x* files are the corrupt ones), in name order.
Files PngSuite() {
    Files files;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SOLVINA_PNGSUITE_DIR, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name[0] != 'x') names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& path : names) files.push_back(ReadFile(path));
    return files;
}

// Text-like strokes over a transparent background, saved as the system saves.
Bytes TextImage(int32_t Width, int32_t Height) {
    TBitmap image, mask;
    image.SetPixelFormat(pf32bit);
    image.SetSize(Width, Height);
    mask.SetPixelFormat(pf8bit);
    mask.SetSize(Width, Height);
    const int32_t margin = Height / 9;
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* p = image.ScanLine(y);
        uint8_t* m = mask.ScanLine(y);
        for (int32_t x = 0; x < Width; ++x) {
            const bool ink =
                ((x / 9) % 5 != 0) && ((x + y * 3) % 37 < 11) && y > margin && y < Height - margin;
            p[4 * x] = p[4 * x + 1] = p[4 * x + 2] = ink ? 0x20 : 0xFF;
            p[4 * x + 3] = 0;
            m[x] = ink ? 0 : 255;
        }
    }
    TKTZPNG png;
    png.Assign(&image);
    png.AssignAlpha(&mask);
    png.AlphaChannel = true;
    TMemoryStream out;
    png.SaveToStream(out);
    return Bytes(out.Memory(), out.Memory() + out.Size());
}

// The same text image written by libpng with its own adaptive filters, as most files are.
Bytes LibpngTextImage(int32_t Width, int32_t Height) {
    benchpeers::TRgba rgba;
    if (!benchpeers::DecodeLibPng(TextImage(Width, Height), rgba)) return {};
    return benchpeers::WriteRgba(rgba, 6);
}

// ---- the real-world set -------------------------------------------------------------------

constexpr size_t kRealWorldFiles = 200;
constexpr int64_t kSmallPixels = 16 * 1024;

const std::vector<std::string> kRealWorldPackages = {
    "pingus-data", "desktop-base",     "tango-icon-theme", "adwaita-icon-theme", "python-matplotlib-data",
    "emscripten",  "imagemagick-6.q16"};
// The second set's: none of the first's.
const std::vector<std::string> kSecondSetPackages = {"frozen-bubble-data"};

// The PNG files a package installed (by its dpkg file list), symbolic links left out, in name
// order; empty with Installed false when the package is not there.
std::vector<std::string> PackagePngs(const std::string& Package, bool& Installed) {
    std::vector<std::string> paths;
    std::ifstream list("/var/lib/dpkg/info/" + Package + ".list");
    if (!list) list.open("/var/lib/dpkg/info/" + Package + ":amd64.list");
    Installed = static_cast<bool>(list);
    std::string line;
    std::error_code error;
    while (std::getline(list, line)) {
        if (line.size() < 4 || line.compare(line.size() - 4, 4, ".png") != 0) continue;
        if (std::filesystem::is_symlink(line, error) || !std::filesystem::is_regular_file(line, error))
            continue;
        paths.push_back(line);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

uint64_t Fnv1a(const std::string& Text) {
    uint64_t h = 14695981039346656037ull;
    for (const char ch : Text) h = (h ^ static_cast<uint8_t>(ch)) * 1099511628211ull;
    return h;
}

bool DecodeOurs(TMemoryStream& Stream, TKTZPNG& Png);

// Whether every contender takes the file: its signature, then each peer and ours.
bool EveryoneDecodes(const Bytes& File) {
    if (File.size() < sizeof pngformat::kSignature ||
        std::memcmp(File.data(), pngformat::kSignature, sizeof pngformat::kSignature) != 0)
        return false;
    benchpeers::TRgba rgba;
    if (!benchpeers::DecodeLibPng(File, rgba) || !benchpeers::DecodeSpng(File, rgba) ||
        !benchpeers::DecodeStb(File, rgba) || !benchpeers::DecodeLodePng(File, rgba))
        return false;
    TMemoryStream stream;
    stream.Write(File.data(), static_cast<int64_t>(File.size()));
    TKTZPNG png;
    return DecodeOurs(stream, png);
}

// Width times height from the header, which follows the signature and IHDR's length and type.
int64_t Pixels(const Bytes& File) {
    constexpr size_t kWidthAt = sizeof pngformat::kSignature + pngformat::kChunkHeaderBytes;
    if (File.size() < kWidthAt + 8) return 0;
    return int64_t{pngformat::BigEndian32(File.data() + kWidthAt)} *
           pngformat::BigEndian32(File.data() + kWidthAt + 4);
}

// The set, chosen the same way on every run from what is installed: each package's files in
// the order of a hash of their paths (which mixes sizes and folders), the packages taking one
// file each in turn until there are 200 or none are left. Files that any contender refuses are
// passed over and counted.
Files ChooseRealWorld(const char* Set, const std::vector<std::string>& Packages) {
    std::vector<std::vector<std::string>> queues;
    for (const std::string& package : Packages) {
        bool installed = false;
        std::vector<std::string> paths = PackagePngs(package, installed);
        if (!installed) {
            std::fprintf(stderr,
                         "%s: %s is not installed (scripts/install-deps.sh); its files are left out\n", Set,
                         package.c_str());
            continue;
        }
        std::stable_sort(paths.begin(), paths.end(),
                         [](const std::string& a, const std::string& b) { return Fnv1a(a) < Fnv1a(b); });
        std::reverse(paths.begin(), paths.end());  // taken from the back
        queues.push_back(std::move(paths));
    }
    Files files;
    size_t skipped = 0;
    for (bool any = true; any && files.size() < kRealWorldFiles;) {
        any = false;
        for (auto& queue : queues) {
            if (queue.empty() || files.size() == kRealWorldFiles) continue;
            any = true;
            Bytes file = ReadFile(queue.back());
            queue.pop_back();
            if (EveryoneDecodes(file)) {
                files.push_back(std::move(file));
            } else {
                ++skipped;
            }
        }
    }
    int64_t small = 0;
    for (const Bytes& f : files) small += Pixels(f) < kSmallPixels;
    std::fprintf(stderr,
                 "%s: %zu files (%lld under 16 K pixels), %zu passed over as some contender refuses them\n",
                 Set, files.size(), static_cast<long long>(small), skipped);
    return files;
}

const Files& RealWorld() {
    static const Files chosen = ChooseRealWorld("realworld", kRealWorldPackages);
    return chosen;
}

const Files& SecondRealWorld() {
    static const Files chosen = ChooseRealWorld("realworld2", kSecondSetPackages);
    return chosen;
}

Files RealWorldSmall() {
    Files files;
    for (const Bytes& f : RealWorld())
        if (Pixels(f) < kSmallPixels) files.push_back(f);
    return files;
}

struct TInput {
    const char* Name;
    Files (*Make)();
};

const TInput kInputs[] = {
    {"suite", PngSuite},
    {"rgba4096", [] { return Files{benchpeers::WriteTestImage(4096, 4096, 4, 6)}; }},
    {"rgb2048", [] { return Files{benchpeers::WriteTestImage(2048, 2048, 3, 6)}; }},
    {"text4096x1024", [] { return Files{TextImage(4096, 1024)}; }},
    {"text4096x1024_libpng", [] { return Files{LibpngTextImage(4096, 1024)}; }},
    {"banner1600x90", [] { return Files{TextImage(1600, 90)}; }},
    {"realworld", [] { return RealWorld(); }},
    {"realworld_small", RealWorldSmall},
    {"realworld2", [] { return SecondRealWorld(); }},
};

using PeerFn = bool (*)(const Bytes&, benchpeers::TRgba&);
struct TPeer {
    const char* Name;
    PeerFn Decode;
};
const TPeer kPeers[] = {{"libpng", benchpeers::DecodeLibPng},
                        {"spng", benchpeers::DecodeSpng},
                        {"stb_image", benchpeers::DecodeStb},
                        {"lodepng", benchpeers::DecodeLodePng}};

bool DecodeOurs(TMemoryStream& Stream, TKTZPNG& Png) {
    Stream.SetPosition(0);
    try {
        Png.LoadFromStream(Stream);
    } catch (const EKTZPNG&) {
        return false;
    }
    return true;
}

// Every contender on every file against libpng's RGBA; "" when all agree.
std::string CheckSamePixels(const Files& Input, std::vector<std::unique_ptr<TMemoryStream>>& Streams) {
    for (size_t i = 0; i < Input.size(); ++i) {
        const std::string file = "file " + std::to_string(i) + ": ";
        benchpeers::TRgba reference;
        if (!benchpeers::DecodeLibPng(Input[i], reference)) return file + "libpng refuses it";
        for (const TPeer& peer : kPeers) {
            benchpeers::TRgba rgba;
            if (!peer.Decode(Input[i], rgba)) return file + peer.Name + " refuses it";
            if (rgba.Width != reference.Width || rgba.Height != reference.Height ||
                std::memcmp(rgba.Pixels.get(), reference.Pixels.get(), reference.Size()) != 0)
                return file + peer.Name + " gives other pixels than libpng";
        }
        TKTZPNG ours;
        if (!DecodeOurs(*Streams[i], ours)) return file + "ours refuses it";
        const std::string diff = benchpeers::CompareOurs(ours, reference);
        if (!diff.empty()) return file + "ours: " + diff;
    }
    return "";
}

void BM_Decode(benchmark::State& State, const TInput& In) {
    const Files input = In.Make();
    if (input.empty()) {
        State.SkipWithError("no input files");
        return;
    }
    std::vector<std::unique_ptr<TMemoryStream>> streams;
    std::vector<Bytes> data, inflated;
    for (const Bytes& f : input) {
        streams.push_back(std::make_unique<TMemoryStream>());
        streams.back()->Write(f.data(), static_cast<int64_t>(f.size()));
        data.push_back(benchpeers::ImageData(f));
        inflated.emplace_back(benchpeers::InflatedSize(f));
    }
    const std::string mismatch = CheckSamePixels(input, streams);
    if (!mismatch.empty()) {
        State.SkipWithError(mismatch.c_str());
        return;
    }
    std::vector<benchturns::TContender> contenders;
    contenders.push_back({"inflate", [&] {
                              for (size_t i = 0; i < data.size(); ++i)
                                  benchmark::DoNotOptimize(benchpeers::InflateAlone(data[i], inflated[i]));
                          }});
    contenders.push_back({"inflate_fresh", [&] {
                              for (size_t i = 0; i < data.size(); ++i)
                                  benchmark::DoNotOptimize(
                                      benchpeers::InflateFresh(data[i], inflated[i].size()));
                          }});
    contenders.push_back({"ours", [&] {
                              for (auto& s : streams) {
                                  TKTZPNG png;
                                  benchmark::DoNotOptimize(DecodeOurs(*s, png));
                              }
                          }});
    // The same with the whole-stream way switched off: what inflating whole is worth.
    contenders.push_back({"ours_loop", [&] {
                              SetWholeInflate(false);
                              for (auto& s : streams) {
                                  TKTZPNG png;
                                  benchmark::DoNotOptimize(DecodeOurs(*s, png));
                              }
                              SetWholeInflate(true);
                          }});
    // The same with the codec's plain row kernels: what its SIMD level is worth.
    contenders.push_back({"ours_plain", [&] {
                              SetPngSimdLevel(TPngSimdLevel::Scalar);
                              for (auto& s : streams) {
                                  TKTZPNG png;
                                  benchmark::DoNotOptimize(DecodeOurs(*s, png));
                              }
                              SetPngSimdLevel(BestPngSimdLevel());
                          }});
    for (const TPeer& peer : kPeers)
        contenders.push_back({peer.Name, [&input, fn = peer.Decode] {
                                  for (const Bytes& f : input) {
                                      benchpeers::TRgba rgba;
                                      benchmark::DoNotOptimize(fn(f, rgba));
                                  }
                              }});
    benchturns::RunAndReport(State, contenders);
    State.SetLabel(std::to_string(input.size()) + " file(s)");
}

const int kRegistered = [] {
    for (const TInput& in : kInputs)
        benchmark::RegisterBenchmark(in.Name, [&in](benchmark::State& s) { BM_Decode(s, in); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
