#include "imaging/fant_taps.h"

#include <algorithm>

namespace imaging::fant {
namespace {

// One target index's taps as integer numerators over a denominator shared by
// the whole axis, so the only rounding is the final fixed-point step.
struct ExactTap {
    int source;
    std::int64_t numerator;
};

// Target pixel i covers [i*in, (i+1)*in) and source pixel j covers
// [j*out, (j+1)*out) in units of 1/out source pixels; the weight of j is the
// overlap over `in`.
void AreaTaps(std::int64_t in, std::int64_t out, std::int64_t i, std::vector<ExactTap>& taps)
{
    std::int64_t begin = i * in;
    std::int64_t end = begin + in;
    for (std::int64_t j = begin / out; j * out < end; ++j) {
        std::int64_t overlap = std::min(end, (j + 1) * out) - std::max(begin, j * out);
        taps.push_back({static_cast<int>(j), overlap});
    }
}

// The centre u = (i + 0.5) * in / out - 0.5 is num / (2*out); the weights
// are over 2*out.
void LinearTaps(std::int64_t in, std::int64_t out, std::int64_t i, std::vector<ExactTap>& taps)
{
    std::int64_t denominator = 2 * out;
    std::int64_t num = (2 * i + 1) * in - out;
    std::int64_t below = num >= 0 ? num / denominator : -((-num + denominator - 1) / denominator);
    std::int64_t fraction = num - below * denominator;
    auto clamp = [in](std::int64_t j) { return static_cast<int>(std::clamp<std::int64_t>(j, 0, in - 1)); };
    int left = clamp(below);
    int right = clamp(below + 1);
    if (left == right || fraction == 0) {
        taps.push_back({left, denominator});
    } else {
        taps.push_back({left, denominator - fraction});
        taps.push_back({right, fraction});
    }
}

}  // namespace

int MaxTaps(int sourceSize, int targetSize)
{
    if (sourceSize <= targetSize) return 2;
    return (sourceSize + targetSize - 1) / targetSize + 1;
}

AxisTaps ComputeAxisTaps(int sourceSize, int targetSize, int bits)
{
    bool shrink = sourceSize > targetSize;
    std::int64_t denominator = shrink ? sourceSize : 2 * std::int64_t{targetSize};
    AxisTaps axis;
    axis.stride = MaxTaps(sourceSize, targetSize);
    axis.spans.resize(static_cast<std::size_t>(targetSize));
    axis.weights.assign(static_cast<std::size_t>(targetSize) * axis.stride, 0);
    std::vector<ExactTap> exact;
    exact.reserve(static_cast<std::size_t>(axis.stride));
    for (int i = 0; i < targetSize; ++i) {
        exact.clear();
        (shrink ? AreaTaps : LinearTaps)(sourceSize, targetSize, i, exact);
        // Rounding the running sum keeps the weights' sum exact; numerators
        // <= 2^29 and bits <= 24 keep the products inside 64 bits.
        std::uint32_t* weights = axis.weights.data() + static_cast<std::size_t>(i) * axis.stride;
        std::int64_t sum = 0;
        std::int64_t previous = 0;
        for (std::size_t k = 0; k < exact.size(); ++k) {
            sum += exact[k].numerator;
            std::int64_t rounded = ((sum << (bits + 1)) + denominator) / (2 * denominator);
            weights[k] = static_cast<std::uint32_t>(rounded - previous);
            previous = rounded;
        }
        axis.spans[i] = {exact.front().source, static_cast<int>(exact.size())};
    }
    return axis;
}

}  // namespace imaging::fant
