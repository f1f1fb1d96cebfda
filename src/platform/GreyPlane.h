// GreyPlane: a plane of one byte a pixel that starts white (255), for text drawn black over
// white (TCanvas::TextOutGrey): the byte of each pixel is the blue byte, which equals the
// green and the red, that the same drawing gives a white 32-bit bitmap, in a quarter of its
// memory. Rows are painted white when they are first reached, as a bitmap's rows are, and a
// plane keeps its storage for the next size within kGreyPlaneKeptBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The storage a plane keeps between drawings (Trim releases more than this).
inline constexpr size_t kGreyPlaneKeptBytes = size_t{8} << 20;

class TGreyPlane {
public:
    // Width x Height pixels, every row white and not reached yet; the storage is reused when
    // it is large enough. EOutOfResources for a negative side or when there is no memory.
    void Reset(int32_t Width, int32_t Height);
    // Releases the storage when it holds more than kGreyPlaneKeptBytes.
    void Trim();

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Row y, 0 <= y < Height: painted white when it is reached for the first time.
    uint8_t* Row(int32_t y);
    // Row y as it stands: the row, or a white row when nothing has reached it.
    const uint8_t* ReadRow(int32_t y) const;
    bool Reached(int32_t y) const { return reached_[static_cast<size_t>(y)] != 0; }

private:
    std::unique_ptr<uint8_t[]> pixels_;
    size_t capacity_ = 0;
    std::vector<uint8_t> reached_;
    std::vector<uint8_t> white_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};
