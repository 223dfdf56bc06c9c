#include "imaging/fant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/fant_kernels.h"
#include "rtl/sysutils.h"

namespace imaging {
namespace {

using fant::kBandRows;

// Fixed point: both passes sum into 32-bit lanes. The vertical pass weighs
// source bytes with 24-bit weights (255 * 2^24 < 2^32) and keeps `fraction`
// bits in the 16-bit intermediate; the horizontal pass weighs those with
// 24 - fraction bits, so its sums stay below 2^32 as well.
constexpr int kSumBits = 24;

// Worst-case distance in levels from the exact value before the final
// rounding: rounding the intermediate, plus cumulative weight rounding on
// the horizontal axis (at most half a unit on each partial sum, times the
// step between neighbouring values). The vertical axis adds
// (taps - 1) * 255 / 2^25. While the total stays below 1 the result is
// within one level of the exact one: up to about 60000 horizontal taps.
double HorizontalErrorBound(int fraction, int taps)
{
    return std::ldexp(1.0, -(fraction + 1)) + (taps - 1) * 255.0 * std::ldexp(1.0, fraction - kSumBits - 1);
}

int IntermediateFraction(int horizontalTaps)
{
    int best = 8;  // 255 << 8 still fits the 16-bit intermediate
    for (int fraction = best - 1; fraction >= 0; --fraction) {
        if (HorizontalErrorBound(fraction, horizontalTaps) < HorizontalErrorBound(best, horizontalTaps)) {
            best = fraction;
        }
    }
    return best;
}

void CheckView(const ConstPixelView& view, const char* role)
{
    std::string size = std::to_string(view.width) + " x " + std::to_string(view.height);
    if (!view.data || view.width < 1 || view.height < 1) {
        throw rtl::EInvalidGraphic("Cannot rescale: the " + std::string(role) + " picture is empty (" + size + ")");
    }
    if (static_cast<std::int64_t>(view.width) * view.height > kMaxPicturePixels) {
        throw rtl::EInvalidGraphic("Cannot rescale: the " + std::string(role) + " picture is too large (" + size +
                                   ")");
    }
    if (view.pitch < static_cast<std::size_t>(view.width) * Bitmap::kBytesPerPixel) {
        throw rtl::EInvalidGraphic("Cannot rescale: the " + std::string(role) + " picture's rows overlap");
    }
}

// The resampler's own memory grows with the source's extent, not its area:
// a band column per source column, a row pointer per source row, a weight
// per tap. Only freak shapes come near this (a picture millions of pixels
// wide and a few high needs gigabytes of band); those are refused.
constexpr std::size_t kMaxWorkingBytes = std::size_t{256} << 20;

std::size_t WorkingBytes(const ConstPixelView& source, const PixelView& target)
{
    auto bytes = [](std::int64_t count, std::size_t size) { return static_cast<std::size_t>(count) * size; };
    std::int64_t groups = (std::int64_t{source.width} + fant::kBandGroup - 1) / fant::kBandGroup;
    std::int64_t weights = std::int64_t{target.width} * fant::MaxTaps(source.width, target.width) +
                           std::int64_t{target.height} * fant::MaxTaps(source.height, target.height);
    return bytes(groups * fant::kBandGroup, fant::kBandColumnWords * sizeof(std::uint32_t)) +
           bytes(source.height, sizeof(const std::uint8_t*)) + bytes(weights, sizeof(std::uint32_t)) +
           bytes(std::int64_t{target.width} + target.height, sizeof(fant::AxisTaps::Span)) +
           bytes(target.width, Bitmap::kBytesPerPixel);
}

struct FreeDeleter {
    void operator()(std::uint32_t* p) const { std::free(p); }
};

// Columns on 64-byte boundaries, so no column load straddles a cache line.
std::unique_ptr<std::uint32_t[], FreeDeleter> AllocateBand(int width)
{
    constexpr std::size_t kAlign = 64;
    constexpr std::size_t kGroupBytes = fant::kBandGroup * fant::kBandColumnWords * sizeof(std::uint32_t);
    static_assert(kGroupBytes % kAlign == 0);
    std::size_t bytes = (static_cast<std::size_t>(width) + fant::kBandGroup - 1) / fant::kBandGroup * kGroupBytes;
    auto* band = static_cast<std::uint32_t*>(std::aligned_alloc(kAlign, bytes));
    if (!band) {
        throw rtl::EOutOfResources("Out of memory for rescaling a picture " + std::to_string(width) + " pixels wide");
    }
    return std::unique_ptr<std::uint32_t[], FreeDeleter>(band);
}

class BandResampler {
public:
    BandResampler(ConstPixelView source, PixelView target)
        : target_(target),
          fraction_(IntermediateFraction(fant::MaxTaps(source.width, target.width))),
          vertical_(fant::ComputeAxisTaps(source.height, target.height, kSumBits)),
          horizontal_(fant::ComputeAxisTaps(source.width, target.width, kSumBits - fraction_)),
          sourceWidth_(source.width),
          sourceRows_(static_cast<std::size_t>(source.height)),
          band_(AllocateBand(source.width)),
          spareRow_(static_cast<std::size_t>(target.width) * Bitmap::kBytesPerPixel)
    {
        for (int y = 0; y < source.height; ++y) sourceRows_[y] = source.Row(y);
    }

    void Run()
    {
        for (int top = 0; top < target_.height; top += kBandRows) ResampleBand(top);
    }

private:
    // Rows past the target's bottom have no taps and land in spareRow_, so
    // the kernels never deal with a short band.
    void ResampleBand(int top)
    {
        fant::RowTaps taps[kBandRows];
        std::uint8_t* out[kBandRows];
        for (int r = 0; r < kBandRows; ++r) {
            int y = top + r;
            if (y < target_.height) {
                const auto& span = vertical_.spans[y];
                taps[r] = {sourceRows_.data() + span.first, vertical_.Weights(y).data(), span.count};
                out[r] = target_.Row(y);
            } else {
                taps[r] = {sourceRows_.data(), vertical_.weights.data(), 0};
                out[r] = spareRow_.data();
            }
        }
        fant::ResampleBandVertically(taps, sourceWidth_, kSumBits - fraction_, band_.get());
        fant::ResampleBandHorizontally(band_.get(), horizontal_, kSumBits, out);
    }

    PixelView target_;
    int fraction_;
    fant::AxisTaps vertical_;
    fant::AxisTaps horizontal_;
    int sourceWidth_;
    std::vector<const std::uint8_t*> sourceRows_;
    std::unique_ptr<std::uint32_t[], FreeDeleter> band_;
    std::vector<std::uint8_t> spareRow_;
};

}  // namespace

// Vertical first: the band of intermediate rows stays in the first-level
// cache, and the horizontal pass, the dearer one per tap, then only runs for
// target rows.
void FantResample(ConstPixelView source, PixelView target)
{
    CheckView(source, "source");
    CheckView(target, "target");
    if (std::size_t working = WorkingBytes(source, target); working > kMaxWorkingBytes) {
        throw rtl::EOutOfResources("Cannot rescale a " + std::to_string(source.width) + " x " +
                                   std::to_string(source.height) + " picture to " + std::to_string(target.width) +
                                   " x " + std::to_string(target.height) + ": that takes " +
                                   std::to_string(working >> 20) + " MiB besides the pictures");
    }
    BandResampler(source, target).Run();
}

}  // namespace imaging
