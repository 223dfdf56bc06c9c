// The statistics every figure of the program goes through: the batch's
// report, the comparison of two records, the benchmarks and the tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rtl {

// The middle value; for an even count the mean of the middle two. Needs at
// least one value.
double Median(std::vector<double> values);

// The mean of the `count` smallest values (all of them when there are
// fewer): a low estimate that noise, which only ever adds time, touches
// least, steadier than the minimum alone. Needs at least one value.
double MeanOfLowest(std::vector<double> values, std::size_t count);

struct Summary {
    std::size_t count = 0;
    double median = 0;
    // The medians of the lower and the upper half; for an odd count the
    // middle value belongs to neither half. Both are the median for one value.
    double lowerQuartile = 0, upperQuartile = 0;
    double medianAbsoluteDeviation = 0;  // the median of |value - median|, unscaled
    double min = 0, max = 0;
    double mean = 0;
    double standardDeviation = 0;  // of a sample (n - 1); 0 for one value
};
// Needs at least one value.
Summary Summarise(std::span<const double> values);

struct Interval {
    double low = 0, high = 0;
    bool Holds(double value) const { return low <= value && value <= high; }
};

// Bootstrap resamples behind the intervals, and the seed that makes the
// same figures always give the same interval.
inline constexpr int kBootstrapResamples = 2000;
inline constexpr std::uint64_t kBootstrapSeed = 0x5069635377617021;  // "PicSwap!"

// A 95 % confidence interval of the median (percentile bootstrap). Needs at
// least one value.
Interval MedianInterval(std::span<const double> values, std::uint64_t seed = kBootstrapSeed);

// Student's t distribution with `degreesOfFreedom` (> 0): the probability
// of a value up to `t`, and the value below which `probability` (0 < p < 1) lies.
double StudentTCdf(double t, double degreesOfFreedom);
double StudentTQuantile(double probability, double degreesOfFreedom);

// The medians of `blocks` consecutive stretches of the values, in their
// order; the stretches differ in length by one at most, the longer ones
// last. Fewer blocks than asked for when there are fewer values.
std::vector<double> BlockMedians(std::span<const double> values, std::size_t blocks);

// Welch's comparison of two samples' means, for samples of at least two
// values each: the difference (after - before), its standard error and
// the Welch-Satterthwaite degrees of freedom.
struct MeanDifference {
    double difference = 0;
    double standardError = 0;
    double degreesOfFreedom = 0;
};
MeanDifference WelchDifference(std::span<const double> before, std::span<const double> after);
// The same for paired samples: the mean of the pairs' differences (at least two).
MeanDifference PairedDifference(std::span<const double> differences);

// The standard deviation of values around their own group's mean, pooled
// over the groups, with its degrees of freedom (the values less one a
// group); groups of fewer than two values add nothing. 0 and 0 without any.
struct PooledSpread {
    double deviation = 0;
    double degreesOfFreedom = 0;
};
PooledSpread PooledDeviation(std::span<const std::vector<double>> groups);

// A sample with `trim` of its values (a share below one half, rounded down
// to whole values) cut from each end: the mean of the values kept, and the
// standard deviation (n - 1) of the sample winsorized, each value cut set
// to the nearest kept. One stray value in five moves neither. All 0
// without values.
struct Trimmed {
    std::size_t count = 0, kept = 0;
    double mean = 0;
    double winsorizedDeviation = 0;  // 0 for one value
};
Trimmed TrimEachEnd(std::span<const double> values, double trim);

// Yuen's test of a trimmed mean, as of paired samples' differences: the
// trimmed mean, its standard error from the winsorized spread and one
// degree of freedom fewer than the values kept (at least two kept).
MeanDifference YuenDifference(const Trimmed& differences);

// About how many pairs Yuen's test, two-sided at `level`, needs to find a
// true difference `distance` beyond the one it tests against with
// probability `power`, where the pairs' differences spread as
// `winsorizedDeviation` with `trim` cut from each end; 2 at the least.
std::size_t YuenPairsNeeded(double winsorizedDeviation, double trim, double distance, double level, double power);

// Holm's step-down correction of several tests' p-values, in their order:
// a test is significant at level a when its adjusted value is <= a.
std::vector<double> HolmAdjusted(std::span<const double> pValues);

// Window pixels times draws over the time they took, in millions of pixels
// a second; 0 when no time passed.
double MegapixelsPerSecond(std::int64_t width, std::int64_t height, std::int64_t draws, double milliseconds);

}  // namespace rtl
