#include "imaging/fant_kernels.h"

#include <cstring>

namespace imaging::fant {
namespace {

// Eight 32-bit lanes: native for AVX2, and as fast per element as 16 lanes
// on cores that split 512-bit operations. Every sum stays below 2^32 by the
// caller's choice of weight bits.
using Lanes = std::uint32_t __attribute__((vector_size(32)));
using Half = std::uint32_t __attribute__((vector_size(16)));

constexpr int kChunkPixels = 8;  // one Lanes of BGRX pixels
static_assert(kChunkPixels == kBandGroup && kBandColumnWords == kChunkPixels);

// Helpers take vectors by reference: by value their ABI would depend on the
// instruction set of each clone.

// Spelled lane by lane: `scalar * vector` makes some clones go through the
// stack when the vector is wider than their registers.
[[gnu::always_inline]] inline void Splat(Lanes& lanes, std::uint32_t value)
{
    for (int i = 0; i < 8; ++i) lanes[i] = value;
}

struct ChannelSums {
    Lanes channel[4];
};

// Rows narrower than a chunk are read through a padded copy; wider rows end
// with a chunk that overlaps the one before, so loads never pass a row's end.
template <bool kNarrow>
[[gnu::always_inline]] inline void AddPixels(ChannelSums& sums, std::uint32_t weight, const std::uint8_t* p,
                                             int bytes)
{
    Lanes v{}, w;
    std::memcpy(&v, p, kNarrow ? static_cast<std::size_t>(bytes) : sizeof v);
    Splat(w, weight);
    sums.channel[0] += w * (v & 0xFF);
    sums.channel[1] += w * ((v >> 8) & 0xFF);
    sums.channel[2] += w * ((v >> 16) & 0xFF);
    sums.channel[3] += w * (v >> 24);
}

// Rounds one band row's sums to 16 bits: B | G << 16 and R | X << 16.
template <bool kNarrow>
[[gnu::always_inline]] inline void VerticalChunk(const RowTaps& taps, std::size_t offset, int bytes, int shift,
                                                 Lanes& blueGreen, Lanes& redX)
{
    Lanes half;
    Splat(half, std::uint32_t{1} << (shift - 1));
    ChannelSums sums{{half, half, half, half}};
    for (int k = 0; k < taps.count; ++k) AddPixels<kNarrow>(sums, taps.weights[k], taps.rows[k] + offset, bytes);
    blueGreen = (sums.channel[0] >> shift) | ((sums.channel[1] >> shift) << 16);
    redX = (sums.channel[2] >> shift) | ((sums.channel[3] >> shift) << 16);
}

// Stores column p of m[0..7][p] at band + 8p, with shuffles that stay within
// 128-bit halves until the last step, which every instruction set does in
// one operation.
[[gnu::always_inline]] inline void StoreTransposed(const Lanes (&m)[8], std::uint32_t* band)
{
    Lanes a[8], b[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j += 2) {
        a[j] = __builtin_shufflevector(m[j], m[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        a[j + 1] = __builtin_shufflevector(m[j], m[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; j += 2) {
        int source = j / 4 * 4 + j / 2 % 2;
        b[j] = __builtin_shufflevector(a[source], a[source + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        b[j + 1] = __builtin_shufflevector(a[source], a[source + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        Lanes low = __builtin_shufflevector(b[j], b[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        Lanes high = __builtin_shufflevector(b[j], b[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        std::memcpy(band + 8 * j, &low, sizeof low);
        std::memcpy(band + 8 * (j + 4), &high, sizeof high);
    }
}

// Pixels x..x+7 of every band row into band columns x..x+7.
template <bool kNarrow = false>
[[gnu::always_inline]] inline void VerticalGroup(const RowTaps (&taps)[kBandRows], int x, int width, int shift,
                                                 std::uint32_t* band)
{
    Lanes m[8];
#pragma GCC unroll 4
    for (int r = 0; r < kBandRows; ++r) {
        VerticalChunk<kNarrow>(taps[r], std::size_t{4} * x, 4 * width, shift, m[r], m[r + kBandRows]);
    }
    StoreTransposed(m, band + static_cast<std::size_t>(x) * kBandColumnWords);
}

}  // namespace

// GCC runs the clone its CPU can: AVX-512, AVX2 or the base set. Clang 14's
// resolver takes the AVX-512 clone on CPUs without it (an illegal instruction
// on AVX2-only machines), so its builds (the fuzzer) keep the base one.
#if defined(__clang__)
#define KERNEL_CLONES
#else
#define KERNEL_CLONES [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#endif

KERNEL_CLONES
void ResampleBandVertically(const RowTaps (&taps)[kBandRows], int width, int shift, std::uint32_t* band)
{
    if (width < kChunkPixels) return VerticalGroup<true>(taps, 0, width, shift, band);
    for (int x = 0; x + kChunkPixels <= width; x += kChunkPixels) VerticalGroup(taps, x, width, shift, band);
    if (width % kChunkPixels) VerticalGroup(taps, width - kChunkPixels, width, shift, band);
}

KERNEL_CLONES
void ResampleBandHorizontally(const std::uint32_t* band, const AxisTaps& axis, int shift,
                              std::uint8_t* const (&out)[kBandRows])
{
    const AxisTaps::Span* spans = axis.spans.data();
    const std::uint32_t* weights = axis.weights.data();
    std::size_t targetWidth = axis.spans.size();
    std::size_t stride = axis.stride;
    Lanes half;
    Splat(half, std::uint32_t{1} << (shift - 1));
    for (std::size_t i = 0; i < targetWidth; ++i, weights += stride) {
        const std::uint32_t* column = band + static_cast<std::size_t>(spans[i].first) * kBandColumnWords;
        Lanes low = half, high = half;  // B and R, G and X
        for (int k = 0; k < spans[i].count; ++k, column += kBandColumnWords) {
            Lanes v, w;
            std::memcpy(&v, column, sizeof v);
            Splat(w, weights[k]);
            low += w * (v & 0xFFFF);
            high += w * (v >> 16);
        }
        Lanes pairs = (low >> shift) | ((high >> shift) << 8);  // B | G << 8 per row, then R | X << 8
        Half blueGreen = __builtin_shufflevector(pairs, pairs, 0, 1, 2, 3);
        Half redX = __builtin_shufflevector(pairs, pairs, 4, 5, 6, 7);
        Half pixels = blueGreen | (redX << 16);  // one BGRX pixel per row
#pragma GCC unroll 4
        for (int r = 0; r < kBandRows; ++r) {
            std::uint32_t pixel = pixels[r];  // a lane by value: clang takes no address of one
            std::memcpy(out[r] + 4 * i, &pixel, 4);
        }
    }
}

}  // namespace imaging::fant
