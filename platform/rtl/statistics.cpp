#include "rtl/statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace rtl {

namespace {

double MedianOfSorted(std::span<const double> sorted)
{
    std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Draws with replacement. mt19937_64's sequence is the same on every
// standard library, unlike the distributions', so the index is taken from
// the raw numbers.
class Resampler {
public:
    explicit Resampler(std::uint64_t seed) : engine_(seed) {}

    double MedianOfResample(std::span<const double> values)
    {
        sample_.resize(values.size());
        for (double& value : sample_) value = values[engine_() % values.size()];
        std::sort(sample_.begin(), sample_.end());
        return MedianOfSorted(sample_);
    }

private:
    std::mt19937_64 engine_;
    std::vector<double> sample_;
};

// The 2.5th and 97.5th percentiles, by nearest rank.
Interval CentralNinetyFive(std::vector<double> estimates)
{
    if (estimates.empty()) return {};
    std::sort(estimates.begin(), estimates.end());
    auto at = [&](double share) {
        return estimates[static_cast<std::size_t>(std::lround(share * static_cast<double>(estimates.size() - 1)))];
    };
    return {at(0.025), at(0.975)};
}

}  // namespace

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return MedianOfSorted(values);
}

Summary Summarise(std::span<const double> values)
{
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    Summary summary;
    summary.count = n;
    summary.median = MedianOfSorted(sorted);
    std::span<const double> all = sorted;
    summary.lowerQuartile = n > 1 ? MedianOfSorted(all.first(n / 2)) : summary.median;
    summary.upperQuartile = n > 1 ? MedianOfSorted(all.last(n / 2)) : summary.median;
    std::vector<double> deviations;
    for (double value : sorted) deviations.push_back(std::abs(value - summary.median));
    summary.medianAbsoluteDeviation = Median(std::move(deviations));
    summary.min = sorted.front();
    summary.max = sorted.back();
    summary.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
    double squares = 0;
    for (double value : sorted) squares += (value - summary.mean) * (value - summary.mean);
    summary.standardDeviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0;
    return summary;
}

Interval MedianInterval(std::span<const double> values, std::uint64_t seed)
{
    Resampler resampler(seed);
    std::vector<double> medians(kBootstrapResamples);
    for (double& median : medians) median = resampler.MedianOfResample(values);
    return CentralNinetyFive(std::move(medians));
}

Interval MedianRatioInterval(std::span<const double> before, std::span<const double> after, std::uint64_t seed)
{
    Resampler resampler(seed);
    std::vector<double> ratios;
    for (int i = 0; i < kBootstrapResamples; ++i) {
        double denominator = resampler.MedianOfResample(before);
        double numerator = resampler.MedianOfResample(after);
        if (denominator != 0) ratios.push_back(numerator / denominator);
    }
    return CentralNinetyFive(std::move(ratios));
}

double MegapixelsPerSecond(std::int64_t width, std::int64_t height, std::int64_t draws, double milliseconds)
{
    if (milliseconds <= 0) return 0;
    return static_cast<double>(width) * static_cast<double>(height) * static_cast<double>(draws) / 1e6 /
           (milliseconds / 1000);
}

}  // namespace rtl
