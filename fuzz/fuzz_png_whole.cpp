// fuzz_png_whole: libFuzzer target that decodes each input from a memory stream twice, with
// the image data inflated whole where the decoder can and through zlib's loop alone, and
// aborts when the two differ in anything a caller sees: the error, the pixels and alpha, the
// transparency, the progress reports, the rows the hook is given, or where the source is
// left. Two bits of the input's size choose the decoder options, as in fuzz_png_load; a third
// reads the input through the decoder's buffer, as from a file, instead of in place.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "png/KTZPNG.h"
#include "png/KTZZLIB.h"
#include "support/DecodeOutcome.h"

namespace {

constexpr int64_t kFuzzStorageLimit = 16 << 20;

using decodeoutcome::Bytes;
using decodeoutcome::Outcome;

Outcome Load(const uint8_t* Data, size_t Size, bool Whole) {
    SetWholeInflate(Whole);
    Outcome out;
    TMemoryStream memory;
    memory.Write(Data, static_cast<int64_t>(Size));
    memory.SetPosition(0);
    decodeoutcome::ByteSource fileLike(Bytes(Data, Data + Size));
    TStream& stream = (Size & 4) ? static_cast<TStream&>(fileLike) : memory;
    TKTZPNG png;
    png.RestoreHighColor = (Size & 1) != 0;
    if (Size & 2) {
        png.HookText = "fuzz";
        png.OnReadRow = [&](TObject*, uint8_t* Row, int32_t RowBytes, int32_t Index, const std::string&) {
            out.Hooked.emplace_back(Index, Bytes(Row, Row + RowBytes));
            for (int32_t i = 0; i < RowBytes; ++i) Row[i] ^= 0x5A;
        };
    }
    decodeoutcome::RecordProgress(png, out);
    decodeoutcome::LoadInto(png, stream, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBitmap::SetStorageLimit(kFuzzStorageLimit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const Outcome whole = Load(Data, Size, true);
    const Outcome loop = Load(Data, Size, false);
    if (!(whole == loop)) std::abort();
    return 0;
}
