// PngMemoryWriter: libpng writing into a byte vector, for the reference files of the tests
// and the benchmarks.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

namespace testsupport {

// Makes Png append all it writes to Out (which must outlive the writing); nothing to flush.
inline void WritePngToMemory(png_structp Png, std::vector<uint8_t>& Out) {
    png_set_write_fn(
        Png, &Out,
        [](png_structp P, png_bytep Data, png_size_t Length) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(P));
            out->insert(out->end(), Data, Data + Length);
        },
        [](png_structp) {});
}

}  // namespace testsupport
