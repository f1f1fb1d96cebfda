// fuzz_inflate_whole: libFuzzer target that inflates each input with the decoder's whole-stream
// inflater and with zlib's one-shot inflate (window bits 15, all input and all room at once,
// Z_FINISH), and aborts on any difference: one accepting what the other refuses, other bytes
// out, or another count of bytes taken. zlib accepts when it ends the stream with exactly the
// room given. Byte 0 chooses the room: zlib's own output length as it stands, one less or one
// more, or the little-endian 16-bit number in bytes 1 and 2; the stream follows the choice.
// Both output buffers are exactly the room, so that a write past it shows under a sanitizer.
//
// Started with SOLVINA_WRITE_SEEDS=DIR in the environment, it writes its seeds into DIR and
// exits: the image data of every PNG file in SOLVINA_SEED_SUITE (when set), and streams made
// here of random and repetitive data at every level and strategy, with fixed codes and with
// stored blocks.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "png/WholeInflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Of a stream that expands further, zlib's length is taken up to this many bytes.
constexpr size_t kMaxNatural = size_t{4} << 20;

enum : uint8_t { kNatural = 0, kOneLess = 1, kOneMore = 2, kGiven = 3 };

struct TZlibResult {
    bool Accepted = false;
    int64_t Used = 0;
    size_t Produced = 0;
};

TZlibResult ZlibOneShot(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
    TZlibResult r;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) std::abort();
    uint8_t dummy = 0;
    z.next_in = const_cast<Bytef*>(In);
    z.avail_in = static_cast<uInt>(InSize);
    z.next_out = OutSize ? Out : &dummy;
    z.avail_out = static_cast<uInt>(OutSize);
    const int result = inflate(&z, Z_FINISH);
    r.Accepted = result == Z_STREAM_END && z.total_out == OutSize;
    r.Used = static_cast<int64_t>(z.total_in);
    r.Produced = z.total_out;
    inflateEnd(&z);
    return r;
}

void Compare(const uint8_t* In, size_t InSize, size_t Room) {
    // Exactly Room bytes each (one when empty, never written).
    std::unique_ptr<uint8_t[]> ours(new uint8_t[Room ? Room : 1]);
    std::unique_ptr<uint8_t[]> theirs(new uint8_t[Room ? Room : 1]);
    const TZlibResult z = ZlibOneShot(In, InSize, theirs.get(), Room);
    int64_t used = -1;
    const bool accepted =
        wholeinflate::Inflate(In, static_cast<int64_t>(InSize), ours.get(), static_cast<int64_t>(Room), used);
    if (accepted != z.Accepted) std::abort();
    if (!accepted) return;
    if (used != z.Used) std::abort();
    if (Room && std::memcmp(ours.get(), theirs.get(), Room) != 0) std::abort();
}

void Run(const uint8_t* Data, size_t Size) {
    if (Size < 1) return;
    const uint8_t mode = Data[0] & 3;
    if (mode == kGiven) {
        if (Size < 3) return;
        Compare(Data + 3, Size - 3, size_t{Data[1]} | size_t{Data[2]} << 8);
        return;
    }
    const uint8_t* in = Data + 1;
    const size_t inSize = Size - 1;
    std::unique_ptr<uint8_t[]> probe(new uint8_t[kMaxNatural]);
    const size_t natural = ZlibOneShot(in, inSize, probe.get(), kMaxNatural).Produced;
    probe.reset();
    size_t room = natural;
    if (mode == kOneLess) {
        if (natural == 0) return;
        room = natural - 1;
    } else if (mode == kOneMore) {
        room = natural + 1;
    }
    Compare(in, inSize, room);
}

// ---- seeds ---------------------------------------------------------------------------------

Bytes Deflate(const Bytes& Raw, int Level, int Strategy) {
    z_stream z{};
    if (deflateInit2(&z, Level, Z_DEFLATED, 15, 8, Strategy) != Z_OK) std::abort();
    Bytes out(deflateBound(&z, Raw.size()) + 16);
    z.next_in = const_cast<Bytef*>(Raw.data());
    z.avail_in = static_cast<uInt>(Raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The concatenated IDAT data of a PNG file, empty when there is none.
Bytes ImageData(const Bytes& File) {
    Bytes out;
    size_t at = 8;
    while (at + 12 <= File.size()) {
        const size_t length =
            size_t{File[at]} << 24 | size_t{File[at + 1]} << 16 | size_t{File[at + 2]} << 8 | File[at + 3];
        if (length > File.size() - at - 12) break;
        if (std::memcmp(&File[at + 4], "IDAT", 4) == 0)
            out.insert(out.end(), File.begin() + static_cast<std::ptrdiff_t>(at + 8),
                       File.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += length + 12;
    }
    return out;
}

void WriteSeed(const std::string& Dir, const std::string& Name, const Bytes& Stream) {
    Bytes seed{kNatural};
    seed.insert(seed.end(), Stream.begin(), Stream.end());
    fuzzseeds::WriteFile(Dir + "/" + Name, seed);
}

void WriteSeeds(const std::string& Dir) {
    if (const char* suite = std::getenv("SOLVINA_SEED_SUITE")) {
        for (const auto& entry : std::filesystem::directory_iterator(suite)) {
            if (entry.path().extension() != ".png") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const Bytes data = ImageData(file);
            if (!data.empty()) WriteSeed(Dir, "suite-" + entry.path().stem().string(), data);
        }
    }
    uint32_t state = 2027;
    Bytes random(3000);
    for (uint8_t& b : random) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    Bytes repetitive(6000);
    for (size_t i = 0; i < repetitive.size(); ++i)
        repetitive[i] = static_cast<uint8_t>(static_cast<size_t>("abcab"[i % 5]) + i / 700);
    Bytes runs(5000, 0);
    for (size_t i = 0; i < runs.size(); i += 37) runs[i] = static_cast<uint8_t>(i);
    // Long enough to take the checksum in several pieces, still small compressed.
    Bytes rows(300000);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>((i % 1003) * (i / 20000 + 1));
    const struct {
        const char* Name;
        const Bytes* Raw;
    } inputs[] = {{"random", &random}, {"repetitive", &repetitive}, {"runs", &runs}, {"rows", &rows}};
    const struct {
        const char* Name;
        int Strategy;
    } strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                      {"filtered", Z_FILTERED},
                      {"huffman", Z_HUFFMAN_ONLY},
                      {"rle", Z_RLE},
                      {"fixed", Z_FIXED}};
    for (const auto& input : inputs)
        for (const auto& strategy : strategies)
            for (int level = 0; level <= 9; ++level)
                WriteSeed(Dir, std::string(input.Name) + "-" + strategy.Name + "-" + std::to_string(level),
                          Deflate(*input.Raw, level, strategy.Strategy));
    // An empty stream, and a room given by the input's first bytes.
    WriteSeed(Dir, "empty", Deflate({}, 6, Z_DEFAULT_STRATEGY));
    Bytes given{kGiven, 0x10, 0x00};
    const Bytes small = Deflate(Bytes(random.begin(), random.begin() + 16), 6, Z_DEFAULT_STRATEGY);
    given.insert(given.end(), small.begin(), small.end());
    fuzzseeds::WriteFile(Dir + "/given-16", given);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzseeds::WriteWhenAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Run(Data, Size);
    return 0;
}
