/*
 * Turns samples of measurements into medians, spreads, intervals and comparisons of means.
 * Summarise feeds the Welch, paired and pooled calculations, and TrimEachEnd prepares what
 * YuenDifference takes. The t distribution rests on IncompleteBeta, and its quantile drives the
 * search in YuenPairsNeeded. Sorting is done on copies, so the caller's samples keep their order,
 * and no state outlives a call.
 */
#include "rtl/statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace rtl {

namespace {

// Needs at least one value, in ascending order. Four values give the mean of those at indices 1
// and 2.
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
        // As many draws as there are values. The engine moves on with each draw, so successive
        // calls give different resamples while the seed fixes the whole series.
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
        // With 1001 estimates the ranks are 0.025 * 1000 = 25 and 0.975 * 1000 = 975, counted from
        // 0.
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

double MeanOfLowest(std::vector<double> values, std::size_t count)
{
    // A count beyond the sample means all of it. With nothing to average the division below is 0 /
    // 0, which gives NaN.
    count = std::min(count, values.size());
    std::partial_sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count), values.end());
    return std::accumulate(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count), 0.0) /
           static_cast<double>(count);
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
    // For an odd count the middle value belongs to neither half: 1, 2, 3, 4, 5 has quartiles 1.5
    // and 4.5. A single value would leave both halves empty, hence the median in their place.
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
    // Dividing by n - 1 makes this the sample deviation; callers that pool or compare spreads
    // count their degrees of freedom to match.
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

namespace {

// The regularised incomplete beta function I_x(a, b) by its continued
// fraction (modified Lentz), on the side where it converges fast.
double IncompleteBeta(double x, double a, double b)
{
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // The mirrored call has 1 - x below its own limit (b + 1) / (a + b + 2), so this recurses at
    // most once.
    if (x > (a + 1) / (a + b + 2)) return 1 - IncompleteBeta(1 - x, b, a);
    const double front =
        std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x)) / a;
    // Stands in for a zero c or d, either of which would otherwise end up as a divisor.
    constexpr double tiny = 1e-300;
    double f = 1, c = 1, d = 0;
    for (int i = 0; i <= 400; ++i) {
        // Odd and even terms follow different formulas, both in m: i = 3 and i = 2 share m = 1.
        // The first pass makes f equal to 2, and the 1 it started from is taken off in the result.
        const int m = i / 2;
        double numerator = 1;  // the first term's
        if (i > 0)
            numerator = i % 2 ? -((a + m) * (a + b + m) * x) / ((a + 2 * m) * (a + 2 * m + 1))
                              : (m * (b - m) * x) / ((a + 2 * m - 1) * (a + 2 * m));
        d = 1 + numerator * d;
        d = 1 / (std::abs(d) < tiny ? tiny : d);
        c = 1 + numerator / c;
        if (std::abs(c) < tiny) c = tiny;
        f *= c * d;
        if (std::abs(1 - c * d) < 1e-12) break;
    }
    return front * (f - 1);
}

}  // namespace

double StudentTCdf(double t, double degreesOfFreedom)
{
    // The chance of lying beyond |t| on one side. At t = 0 the argument is 1, so the tail is 0.5
    // and both branches below agree.
    const double tail = IncompleteBeta(degreesOfFreedom / (degreesOfFreedom + t * t), degreesOfFreedom / 2, 0.5) / 2;
    return t < 0 ? tail : 1 - tail;
}

double StudentTQuantile(double probability, double degreesOfFreedom)
{
    // The CDF rises steadily: halve a bracket wide enough for one degree of freedom at 1e-6.
    double low = -1e6, high = 1e6;
    // The tolerance grows with the bracket's magnitude because doubles near 1e6 lie more than
    // 1e-10 apart; the cap on passes ends the loop in any case.
    for (int i = 0; i < 200 && high - low > 1e-10 * std::max(1.0, std::abs(low)); ++i) {
        const double middle = (low + high) / 2;
        (StudentTCdf(middle, degreesOfFreedom) < probability ? low : high) = middle;
    }
    return (low + high) / 2;
}

std::vector<double> BlockMedians(std::span<const double> values, std::size_t blocks)
{
    // With no more blocks than values each block holds at least one, as Median requires. An empty
    // sample gives no blocks.
    blocks = std::min(blocks, values.size());
    std::vector<double> medians;
    std::size_t start = 0;
    for (std::size_t block = 0; block < blocks; ++block) {
        // Blocks are runs in the given order, and multiplying before dividing spreads the
        // remainder: 10 values in 3 blocks end at 3, 6 and 10.
        const std::size_t end = (block + 1) * values.size() / blocks;
        medians.push_back(Median({values.begin() + start, values.begin() + end}));
        start = end;
    }
    return medians;
}

MeanDifference WelchDifference(std::span<const double> before, std::span<const double> after)
{
    const Summary a = Summarise(before), b = Summarise(after);
    // The squared standard error of each mean; the two add up because the samples are taken as
    // independent.
    const double varianceA = a.standardDeviation * a.standardDeviation / a.count;
    const double varianceB = b.standardDeviation * b.standardDeviation / b.count;
    const double variance = varianceA + varianceB;
    MeanDifference result{b.mean - a.mean, std::sqrt(variance), 0};
    // Welch's degrees of freedom: two samples of 10 with variance 1 give 0.2 * 0.2 / (0.02 / 9) =
    // 18.
    const double shares = varianceA * varianceA / (a.count - 1) + varianceB * varianceB / (b.count - 1);
    // Two samples without spread: no estimate of the spread; the smaller count's degrees.
    result.degreesOfFreedom =
        shares > 0 ? variance * variance / shares : static_cast<double>(std::min(a.count, b.count) - 1);
    return result;
}

MeanDifference PairedDifference(std::span<const double> differences)
{
    const Summary summary = Summarise(differences);
    return {summary.mean, summary.standardDeviation / std::sqrt(static_cast<double>(summary.count)),
            static_cast<double>(summary.count - 1)};
}

PooledSpread PooledDeviation(std::span<const std::vector<double>> groups)
{
    double squares = 0, degrees = 0;
    for (const std::vector<double>& values : groups) {
        // A single value says nothing about spread and has no degrees of freedom to add.
        if (values.size() < 2) continue;
        const Summary summary = Summarise(values);
        // Multiplying by n - 1 recovers the group's sum of squares, so larger groups weigh more.
        squares += summary.standardDeviation * summary.standardDeviation * static_cast<double>(values.size() - 1);
        degrees += static_cast<double>(values.size() - 1);
    }
    return degrees > 0 ? PooledSpread{std::sqrt(squares / degrees), degrees} : PooledSpread{};
}

Trimmed TrimEachEnd(std::span<const double> values, double trim)
{
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // The trim must stay below 0.5 so that some values are kept. With 10 values and 0.2, cut is 2
    // and 6 are kept.
    const auto cut = static_cast<std::size_t>(std::floor(trim * static_cast<double>(n)));
    Trimmed trimmed{n, n - 2 * cut, 0, 0};
    if (n == 0) return trimmed;
    const std::span<const double> kept = std::span<const double>(sorted).subspan(cut, trimmed.kept);
    trimmed.mean = std::accumulate(kept.begin(), kept.end(), 0.0) / static_cast<double>(trimmed.kept);
    for (std::size_t i = 0; i < cut; ++i) {
        // Winsorizing: each value cut takes the nearest kept one. The writes fall outside `kept`,
        // which views the same vector, so its ends stay as they were.
        sorted[i] = kept.front();
        sorted[n - 1 - i] = kept.back();
    }
    trimmed.winsorizedDeviation = Summarise(sorted).standardDeviation;
    return trimmed;
}

MeanDifference YuenDifference(const Trimmed& differences)
{
    const auto n = static_cast<double>(differences.count), kept = static_cast<double>(differences.kept);
    // Needs at least two kept values. Without trimming, kept equals n and the factor becomes 1 /
    // sqrt(n), the same error as in PairedDifference.
    return {differences.mean, differences.winsorizedDeviation * std::sqrt((n - 1) / (kept * (kept - 1))), kept - 1};
}

std::size_t YuenPairsNeeded(double winsorizedDeviation, double trim, double distance, double level, double power)
{
    // The values kept taken as the share they tend to, not rounded to whole
    // values: the need then falls steadily with the pairs, and halving finds
    // the fewest.
    auto enough = [&](std::size_t pairs) {
        const auto n = static_cast<double>(pairs), kept = (1 - 2 * trim) * n;
        if (kept <= 1) return false;
        // The distance must cover the two-sided critical value at `level` plus the quantile for
        // `power`, both in standard errors.
        const double reach = StudentTQuantile(1 - level / 2, kept - 1) + StudentTQuantile(power, kept - 1);
        return reach * winsorizedDeviation * std::sqrt((n - 1) / (kept * (kept - 1))) <= distance;
    };
    // Bounds the doubling; when even this many pairs are not enough, this number is what comes
    // back.
    constexpr std::size_t kMost = std::size_t{1} << 24;
    std::size_t enoughPairs = 2;
    while (!enough(enoughPairs) && enoughPairs < kMost) enoughPairs *= 2;
    // Known to be too few: either the doubling has just rejected it, or it is 1, which never keeps
    // more than one value.
    std::size_t tooFew = enoughPairs / 2;
    while (enoughPairs - tooFew > 1) {
        const std::size_t middle = (tooFew + enoughPairs) / 2;
        (enough(middle) ? enoughPairs : tooFew) = middle;
    }
    return enoughPairs;
}

std::vector<double> HolmAdjusted(std::span<const double> pValues)
{
    std::vector<std::size_t> order(pValues.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return pValues[i] < pValues[j]; });
    std::vector<double> adjusted(pValues.size());
    double largest = 0;  // an adjusted value is never below the one before it in the order
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        // The smallest p-value is multiplied by the full count, the next by one less. For 0.01,
        // 0.04 and 0.03 the products are 0.03, 0.04 and 0.06; the 0.04 comes last in the order and
        // is raised to 0.06.
        largest = std::max(largest, std::min(1.0, static_cast<double>(order.size() - rank) * pValues[order[rank]]));
        adjusted[order[rank]] = largest;
    }
    return adjusted;
}

double MegapixelsPerSecond(std::int64_t width, std::int64_t height, std::int64_t draws, double milliseconds)
{
    if (milliseconds <= 0) return 0;
    // Converting before multiplying keeps large products from overflowing 64-bit integers. Ten
    // draws of 1000 x 1000 in 500 ms give 20.
    return static_cast<double>(width) * static_cast<double>(height) * static_cast<double>(draws) / 1e6 /
           (milliseconds / 1000);
}

}  // namespace rtl
