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

namespace {

constexpr int64_t kFuzzStorageLimit = 16 << 20;

using Bytes = std::vector<uint8_t>;

// A seekable source that is not a memory stream, so the decoder reads it through its buffer.
class FileLikeSource : public TStream {
public:
    FileLikeSource(const uint8_t* Data, size_t Size) : data_(Data), size_(static_cast<int64_t>(Size)) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        const int64_t n = std::max<int64_t>(0, std::min(Count, size_ - pos_));
        if (n > 0) std::memcpy(Buffer, data_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        pos_ = (Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? pos_ : size_) + Offset;
        return pos_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

struct Outcome {
    std::string Error;
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<Bytes> Rows;
    std::vector<Bytes> AlphaRows;
    bool Transparent = false;
    std::vector<int> Progress;
    std::vector<std::pair<int32_t, Bytes>> Hooked;
    int64_t Position = 0;
    bool operator==(const Outcome&) const = default;
};

std::vector<Bytes> RowsOf(TBitmap& Bitmap) {
    std::vector<Bytes> rows;
    if (Bitmap.Width() == 0) return rows;
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);
        rows.emplace_back(row, row + Bitmap.RowStride());
    }
    return rows;
}

Outcome Load(const uint8_t* Data, size_t Size, bool Whole) {
    SetWholeInflate(Whole);
    Outcome out;
    TMemoryStream memory;
    memory.Write(Data, static_cast<int64_t>(Size));
    memory.SetPosition(0);
    FileLikeSource fileLike(Data, Size);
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
    png.SetOnProgress([&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&, const std::string&) {
        out.Progress.push_back(static_cast<int>(Stage) * 1000 + Percent);
    });
    try {
        png.LoadFromStream(stream);
    } catch (const EKTZPNG& e) {
        out.Error = e.Message();
    } catch (const EOutOfResources& e) {
        out.Error = "resources: " + e.Message();
    }
    out.Position = stream.Seek(0, soFromCurrent);
    out.Width = png.Bitmap().Width();
    out.Height = png.Bitmap().Height();
    out.Rows = RowsOf(png.Bitmap());
    if (png.AlphaBitmap().Width() == out.Width && png.AlphaBitmap().Height() == out.Height)
        out.AlphaRows = RowsOf(png.AlphaBitmap());
    out.Transparent = png.Bitmap().Transparent();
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
    SetWholeInflate(true);
    if (!(whole == loop)) std::abort();
    return 0;
}
