// DecodeOutcome: everything a PNG load shows its caller (the error, the pixels and alpha, the
// transparency, progress, the rows a hook saw, where the source is left), gathered one way by
// the tests and the fuzz target that compare two decodings of the same file. Header-only, on
// the core alone, so that the fuzz build takes it without the test framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Streams.h"
#include "png/KTZPNG.h"

namespace decodeoutcome {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    std::string Error;  // the exception's class for EOutOfResources, and its message
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<Bytes> Rows;       // the bitmap's rows, top to bottom
    std::vector<Bytes> AlphaRows;  // the alpha bitmap's, when it matches the image
    bool Transparent = false;
    std::vector<int> Progress;                      // stage * 1000 + percent
    std::vector<std::pair<int32_t, Bytes>> Hooked;  // row index and the bytes the hook saw
    int64_t Position = 0;                           // of the source after the load
    bool operator==(const Outcome&) const = default;
};

inline std::vector<Bytes> RowsOf(TBitmap& Bitmap) {
    std::vector<Bytes> rows;
    if (Bitmap.Width() == 0) return rows;
    const auto bytes = static_cast<size_t>(Bitmap.RowStride());
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);
        rows.emplace_back(row, row + bytes);
    }
    return rows;
}

// Records Png's progress into Out from now on.
inline void RecordProgress(TKTZPNG& Png, Outcome& Out) {
    Png.SetOnProgress(
        [&Out](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&, const std::string&) {
            Out.Progress.push_back(static_cast<int>(Stage) * 1000 + Percent);
        });
}

// Loads Stream into Png and records what the load shows into Out.
inline void LoadInto(TKTZPNG& Png, TStream& Stream, Outcome& Out) {
    try {
        Png.LoadFromStream(Stream);
    } catch (const EKTZPNG& e) {
        Out.Error = e.Message();
    } catch (const EOutOfResources& e) {
        Out.Error = "EOutOfResources: " + e.Message();
    }
    Out.Position = Stream.Seek(0, soFromCurrent);
    Out.Width = Png.Bitmap().Width();
    Out.Height = Png.Bitmap().Height();
    Out.Rows = RowsOf(Png.Bitmap());
    if (Png.AlphaBitmap().Width() == Out.Width && Png.AlphaBitmap().Height() == Out.Height)
        Out.AlphaRows = RowsOf(Png.AlphaBitmap());
    Out.Transparent = Png.Bitmap().Transparent();
}

// A read-only source that is not a memory stream, so the decoder's buffered path is taken. It
// counts the bytes handed out and refuses reads beyond its end like a file would.
class ByteSource : public TStream {
public:
    explicit ByteSource(Bytes Data) : data_(std::move(Data)) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        if (Count <= 0 || pos_ >= static_cast<int64_t>(data_.size())) return 0;
        const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(data_.size()) - pos_);
        std::memcpy(Buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        BytesRead += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? pos_ : Size();
        pos_ = base + Offset;
        return pos_;
    }
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t) override {}

    int64_t BytesRead = 0;

private:
    Bytes data_;
    int64_t pos_ = 0;
};

}  // namespace decodeoutcome
