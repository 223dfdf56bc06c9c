// Per-axis resampling tables, laid out as Pillow's precompute_coeffs does:
// for each target index the first source index, the number of taps and
// fixed-point weights, `stride` weights apart.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace imaging::fant {

struct AxisTaps {
    struct Span {
        int first = 0;  // first source index
        int count = 0;  // taps, all within the source
    };
    std::vector<Span> spans;             // one per target index
    int stride = 0;                      // an upper bound of every count
    std::vector<std::uint32_t> weights;  // spans[i]'s start at i * stride, sum to 1 << bits

    std::span<const std::uint32_t> Weights(int i) const
    {
        return {weights.data() + static_cast<std::size_t>(i) * stride, static_cast<std::size_t>(spans[i].count)};
    }
};

// The most source pixels one target pixel reads along an axis.
int MaxTaps(int sourceSize, int targetSize);

// Area averaging when shrinking, linear interpolation at the target pixel's
// centre (edges repeated) otherwise. Exact weights are rationals with a common
// denominator; they are rounded cumulatively to `bits` fractional bits so each
// span sums to exactly 1 << bits and no partial sum is off by more than half a
// unit. Sizes must be at most kMaxPicturePixels; bits at most 24.
AxisTaps ComputeAxisTaps(int sourceSize, int targetSize, int bits);

}  // namespace imaging::fant
