// The codec's row kernels at every SIMD level against plain definitions written here: every
// filter at every pixel width over rows of every length across the vector bodies and tails,
// the truecolour converters of both directions, and Adler-32 against zlib's. Guard bytes
// after every row written must stay as they were, so that a write past the row fails here
// without the sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "PngLevelSupport.h"
#include "ReadTestSupport.h"
#include "png/KTZZLIB.h"
#include "png/PngKernels.h"

using namespace readtest;

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// The filters written the plain way, byte by byte, as the reference for every pixel width.
void ReferenceUnfilter(uint8_t Type, uint8_t* Data, const uint8_t* Prior, size_t N, size_t B) {
    for (size_t i = 0; i < N; ++i) {
        const int a = i >= B ? Data[i - B] : 0;
        const int b = Prior[i];
        const int c = i >= B ? Prior[i - B] : 0;
        int add = 0;
        switch (Type) {
            case 1: add = a; break;
            case 2: add = b; break;
            case 3: add = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                add = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
        }
        Data[i] = static_cast<uint8_t>(Data[i] + add);
    }
}

// Size bytes of seeded noise followed by the guard band.
Bytes Guarded(size_t Size, std::mt19937& Rng) {
    Bytes b(Size + kGuard, kGuardByte);
    for (size_t i = 0; i < Size; ++i) b[i] = static_cast<uint8_t>(Rng());
    return b;
}

bool GuardIntact(const Bytes& B, size_t From) {
    return std::all_of(B.begin() + static_cast<std::ptrdiff_t>(From), B.end(),
                       [](uint8_t v) { return v == kGuardByte; });
}

class PngRowKernels : public pngleveltest::AtEveryLevel {
protected:
    std::mt19937 rng_{20261221};
};

TEST_P(PngRowKernels, UnfilteringMatchesTheReferenceForEveryWidthAndFilter) {
    for (int bits : {1, 2, 4, 8, 16, 24, 32, 48, 64}) {
        const size_t b = static_cast<size_t>(std::max(1, (bits + 7) / 8));
        // Whole rows of 1 to 70 pixels, and rows that end inside a pixel (hand-made data).
        std::vector<size_t> lengths;
        for (size_t pixels = 1; pixels <= 70; ++pixels) {
            const size_t n = (pixels * static_cast<size_t>(bits) + 7) / 8;
            lengths.push_back(n);
            if (b > 1) lengths.push_back(n - 1);
        }
        for (size_t len : lengths) {
            for (uint8_t type = 0; type <= 4; ++type) {
                Bytes cur = Guarded(len + 1, rng_);
                Bytes prev = Guarded(len + 1, rng_);
                cur[0] = type;
                Bytes want = cur;
                ReferenceUnfilter(type, want.data() + 1, prev.data() + 1, len, b);
                TInflateContext ctx;
                ctx.CurRow = cur.data();
                ctx.PrevRow = prev.data();
                ctx.RowLength = static_cast<int64_t>(len + 1);
                ctx.BitsPerPixel = bits;
                ASSERT_EQ(UnfilterRow(ctx), 0);
                ASSERT_EQ(cur, want) << "bits " << bits << " bytes " << len << " filter " << int(type);
            }
        }
    }
}

TEST_P(PngRowKernels, DecoderConvertersGiveBlueGreenRedAndTheInvertedAlpha) {
    const pngkernels::TKernels& k = pngkernels::Kernels();
    const auto slack = static_cast<size_t>(pngkernels::kConverterSlack);
    for (size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(std::to_string(n) + " pixels");
        // An RGB row may be read one byte past its pixels; an RGBA row not at all.
        Bytes rgb = Guarded(3 * n + 1, rng_);
        rgb.resize(3 * n + 1);
        Bytes out(3 * n + slack + kGuard, kGuardByte);
        k.RgbToBgr(rgb.data(), out.data(), static_cast<int64_t>(n));
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE(out[3 * i] == rgb[3 * i + 2] && out[3 * i + 1] == rgb[3 * i + 1] &&
                        out[3 * i + 2] == rgb[3 * i])
                << "RGB pixel " << i;
        EXPECT_TRUE(GuardIntact(out, 3 * n + slack)) << "RGB";

        Bytes rgba = Guarded(4 * n, rng_);
        rgba.resize(4 * n);
        std::fill(out.begin(), out.end(), kGuardByte);
        Bytes alpha(n + kGuard, kGuardByte);
        k.RgbaToBgr(rgba.data(), out.data(), alpha.data(), static_cast<int64_t>(n));
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE(out[3 * i] == rgba[4 * i + 2] && out[3 * i + 1] == rgba[4 * i + 1] &&
                        out[3 * i + 2] == rgba[4 * i] && alpha[i] == 255 - rgba[4 * i + 3])
                << "RGBA pixel " << i;
        EXPECT_TRUE(GuardIntact(out, 3 * n + slack)) << "RGBA";
        EXPECT_TRUE(GuardIntact(alpha, n)) << "alpha";
    }
}

TEST_P(PngRowKernels, EncoderConverterGivesRedGreenBlueAndTheInvertedMask) {
    const pngkernels::TKernels& k = pngkernels::Kernels();
    for (size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(std::to_string(n) + " pixels");
        Bytes bgrx = Guarded(4 * n, rng_);
        bgrx.resize(4 * n);
        Bytes mask = Guarded(n, rng_);
        mask.resize(n);
        Bytes out(4 * n + kGuard, kGuardByte);
        k.BgrxToRgba(bgrx.data(), mask.data(), out.data(), static_cast<int64_t>(n));
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE(out[4 * i] == bgrx[4 * i + 2] && out[4 * i + 1] == bgrx[4 * i + 1] &&
                        out[4 * i + 2] == bgrx[4 * i] && out[4 * i + 3] == 255 - mask[i])
                << "pixel " << i;
        EXPECT_TRUE(GuardIntact(out, 4 * n));
    }
}

TEST_P(PngRowKernels, Adler32MatchesZlibOnEveryShortLengthAndOnLargeBuffers) {
    const pngkernels::TKernels& k = pngkernels::Kernels();
    Bytes data = Guarded(1000, rng_);
    for (size_t n = 0; n <= 1000; ++n) {
        // From the start value 1 and continued from an arbitrary sum.
        const auto seed =
            static_cast<uint32_t>(rng_() % 65521u) | (static_cast<uint32_t>(rng_() % 65521u) << 16);
        ASSERT_EQ(k.Adler32(1, data.data(), static_cast<int64_t>(n)),
                  adler32(1, data.data(), static_cast<uInt>(n)))
            << n << " bytes";
        ASSERT_EQ(k.Adler32(seed, data.data(), static_cast<int64_t>(n)),
                  adler32(seed, data.data(), static_cast<uInt>(n)))
            << n << " bytes from " << seed;
    }
    // Several reduction blocks, with the largest sums the bytes can give (all 255, from the
    // largest start value) and with noise at an odd length and an unaligned start.
    Bytes full(3 * 1024 * 1024 + 7, 255);
    const uint32_t top = (65520u << 16) | 65520u;
    EXPECT_EQ(k.Adler32(top, full.data(), static_cast<int64_t>(full.size())),
              adler32(top, full.data(), static_cast<uInt>(full.size())));
    Bytes noise = Guarded(full.size(), rng_);
    EXPECT_EQ(k.Adler32(1, noise.data() + 3, static_cast<int64_t>(full.size() - 3)),
              adler32(1, noise.data() + 3, static_cast<uInt>(full.size() - 3)));
}

PNG_AT_EVERY_LEVEL(PngRowKernels);

}  // namespace
