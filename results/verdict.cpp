#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app {

namespace {

constexpr double kLevel = 0.05;
constexpr std::size_t kRunsPerBlock = 3;  // a median of three shrugs off one stray run
constexpr std::size_t kMostBlocks = 8;
// Halves closer than this are steady: a run's worth of ticks apart.
constexpr double kSteadyHalves = 0.025;

std::vector<double> Logs(std::span<const double> values)
{
    std::vector<double> logs;
    for (double value : values) logs.push_back(std::log(std::max(value, 1e-9)));
    return logs;
}

std::vector<double> LogBlockMedians(std::span<const double> runs)
{
    const std::size_t blocks = std::clamp<std::size_t>(runs.size() / kRunsPerBlock, 2, kMostBlocks);
    return Logs(rtl::BlockMedians(runs, blocks));
}

// The two-sided p-value of a difference beyond ±noise.
double PBeyond(const rtl::MeanDifference& welch, double noise)
{
    const double beyond = std::abs(welch.difference) - noise;
    if (beyond <= 0) return 1;
    if (welch.standardError <= 0) return 0;
    return std::min(1.0, 2 * (1 - rtl::StudentTCdf(beyond / welch.standardError, welch.degreesOfFreedom)));
}

Change NoVerdict()
{
    Change change;
    change.interval = {0, HUGE_VAL};
    change.smallestTold = HUGE_VAL;
    return change;
}

// The verdict on a difference of logs, beyond `noise` (a log too).
Change Judged(double ratio, const rtl::MeanDifference& difference, double noise)
{
    Change change;
    change.ratio = ratio;
    const double t = rtl::StudentTQuantile(1 - kLevel / 2, difference.degreesOfFreedom);
    change.interval = {std::exp(difference.difference - t * difference.standardError),
                       std::exp(difference.difference + t * difference.standardError)};
    change.noise = std::expm1(noise);
    change.smallestTold = std::expm1(noise + t * difference.standardError);
    change.pValue = PBeyond(difference, noise);
    if (change.pValue <= kLevel) change.verdict = difference.difference > 0 ? "slower" : "faster";
    return change;
}

}  // namespace

Change ChangeBetween(std::span<const double> before, std::span<const double> after)
{
    if (before.size() < 2 || after.size() < 2) return NoVerdict();
    const double ratio = rtl::Median({after.begin(), after.end()}) / rtl::Median({before.begin(), before.end()});
    return Judged(ratio, rtl::WelchDifference(LogBlockMedians(before), LogBlockMedians(after)), std::log1p(kNoiseFloor));
}

Change ChangeBetweenBatches(std::span<const double> before, std::span<const double> after)
{
    if (before.size() < 2 || after.size() < 2) return NoVerdict();
    const rtl::MeanDifference difference = rtl::WelchDifference(Logs(before), Logs(after));
    return Judged(std::exp(difference.difference), difference, std::log1p(kBetweenBatchesFloor));
}

Change PairedChange(std::span<const double> before, std::span<const double> after)
{
    const std::size_t pairs = std::min(before.size(), after.size());
    if (pairs < 2) return NoVerdict();
    std::vector<double> ratios;
    for (std::size_t i = 0; i < pairs; ++i) ratios.push_back(after[i] / std::max(before[i], 1e-9));
    const rtl::MeanDifference difference = rtl::PairedDifference(LogBlockMedians(ratios));
    return Judged(std::exp(difference.difference), difference, std::log1p(kPairedNoiseFloor));
}

void CorrectForSeveral(std::span<Change> changes)
{
    std::vector<double> pValues;
    for (const Change& change : changes) pValues.push_back(change.pValue);
    std::vector<double> adjusted = rtl::HolmAdjusted(pValues);
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (adjusted[i] > kLevel) changes[i].verdict = "no clear change";
}

bool Unsteady(std::span<const double> runs)
{
    const std::size_t half = runs.size() / 2;
    if (half < 2) return false;
    const rtl::MeanDifference welch = rtl::WelchDifference(Logs(runs.first(half)), Logs(runs.subspan(half)));
    return PBeyond(welch, std::log1p(kSteadyHalves)) <= 0.01;
}

std::string PercentText(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f %%", share * 100);
    return text;
}

std::string IntervalText(const rtl::Interval& ratio)
{
    if (!std::isfinite(ratio.high)) return "[-]";
    return "[" + PercentText(ratio.low - 1) + ", " + PercentText(ratio.high - 1) + "]";
}

std::string SmallestToldText(double smallestTold)
{
    if (!std::isfinite(smallestTold)) return "no change can be told apart on these records";
    char text[120];
    std::snprintf(text, sizeof text, "changes under %.0f %% cannot be told apart on these records",
                  std::ceil(smallestTold * 100));
    return text;
}

}  // namespace app
