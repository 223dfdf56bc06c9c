/*
 * Sizes a comparison, in batches and runs, from the spread its first batches showed.
 * MeasureSpreads turns their times into spreads of log figures, one per mode and run count;
 * PlanExperiment then weighs each allowed run count, through PlanAt, by the time it costs and the
 * change it tells apart. Working in logs turns a ratio between sides into a difference, and
 * PlanText words the chosen plan.
 */
#include "experiment_size.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "verdict.h"
#include "wording.h"

namespace app {

namespace {

constexpr double kLevel = 0.05;
// Fewer runs than three would make a batch's figure hang on one run; more
// than the first batches had cannot be judged from them.
constexpr int kLeastRuns = 3;

std::vector<double> Logs(std::span<const double> values)
{
    std::vector<double> logs;
    // The floor keeps the logarithm finite for a time of zero.
    for (double value : values) logs.push_back(std::log(std::max(value, 1e-9)));
    return logs;
}

// The log of each batch's figure from its first `runs` runs, side by side.
std::vector<std::vector<double>> LogFigures(std::span<const ComparedSide> sides, const std::string& key, int runs)
{
    std::vector<std::vector<double>> groups;
    for (const ComparedSide& side : sides) {
        // One group per side, so that the spread is pooled within sides and a difference between
        // them stays out of it.
        std::vector<double>& figures = groups.emplace_back();
        for (const BatchReport& batch : side.Batches)
            if (const ModeFigures* mode = FindMode(batch, key)) {
                const std::vector<double> times = RunTimes(*mode);
                if (std::ssize(times) >= runs)
                    figures.push_back(std::log(std::max(BatchEstimate(std::span(times).first(runs)), 1e-9)));
            }
    }
    return groups;
}

// The fewest runs of the mode in any batch of any side; 0 where a side has
// fewer than two batches with it.
int FewestRunsOf(std::span<const ComparedSide> sides, const std::string& key)
{
    int fewest = std::numeric_limits<int>::max();
    for (const ComparedSide& side : sides) {
        int batches = 0;
        for (const BatchReport& batch : side.Batches)
            if (const ModeFigures* mode = FindMode(batch, key)) {
                // A batch that holds the mode without any runs brings this to 0, which
                // MeasureSpreads skips like a mode with too few batches.
                fewest = std::min(fewest, static_cast<int>(RunTimes(*mode).size()));
                ++batches;
            }
        if (batches < 2) return 0;
    }
    return fewest;
}

// Each mode of each batch is a group of its own, so neither slower modes nor drift between batches
// count as spread between runs.
double RunsBetween(std::span<const ComparedSide> sides)
{
    std::vector<std::vector<double>> groups;
    for (const ComparedSide& side : sides)
        for (const BatchReport& batch : side.Batches)
            for (const ModeFigures& mode : batch.Modes) groups.push_back(Logs(RunTimes(mode)));
    return rtl::PooledDeviation(groups).deviation;
}

// One-sided quantiles of Student's t at the pilot's degrees of freedom: the
// level at Holm's strictest step, and the power.
double Quantiles(const FigureSpread& spread, const Precision& precision)
{
    // Widest reports 0 degrees when nothing was measured; the quantile needs a positive number.
    const double degrees = std::max(spread.DegreesOfFreedom, 1.0);
    const double comparisons = static_cast<double>(std::max<std::size_t>(precision.Comparisons, 1));
    // The level is halved for the two directions and shared among the comparisons: with 5 of them
    // the first quantile is taken at 1 - 0.05 / 2 / 5 = 0.995.
    return rtl::StudentTQuantile(1 - kLevel / 2 / comparisons, degrees) +
           rtl::StudentTQuantile(precision.Power, degrees);
}

std::vector<int> RunCounts(const MeasuredSpreads& spreads, int fixedRuns)
{
    const int fewest = spreads.FewestRuns();
    // A fixed count above what was measured is lowered to it: 8 asked with 5 measured gives 5.
    if (fixedRuns > 0) return {std::min(fixedRuns, fewest)};
    std::vector<int> counts;
    for (int runs = std::min(kLeastRuns, fewest); runs <= fewest; ++runs) counts.push_back(runs);
    return counts;
}

ExperimentPlan PlanAt(const MeasuredSpreads& spreads, const BatchCost& cost, std::size_t sides,
                      std::size_t batches, std::size_t batchesMade, int runs, const Precision& precision)
{
    // Batches already made cannot be taken back; this also keeps the unsigned subtraction below
    // from wrapping. With 2 sides, 10 batches, 4 made and 3 s each, 2 * 6 * 3 = 36 s remain.
    batches = std::max(batches, batchesMade);
    const FigureSpread spread = spreads.Widest(runs);
    const double seconds = static_cast<double>(sides * (batches - batchesMade)) * cost.Of(runs);
    const double told = ChangeToldApart(spread, batches, precision);
    return {runs, batches, seconds, told, told <= precision.Change};
}

}  // namespace

FigureSpread MeasuredSpreads::Widest(int runs) const
{
    FigureSpread widest{runs, 0, 0};
    for (const std::vector<FigureSpread>& mode : Figures) {
        if (mode.empty()) continue;
        // Entry 0 holds the spread at one run, hence the - 1; a count past the mode's last entry
        // uses that last one.
        const FigureSpread& spread = mode[static_cast<std::size_t>(std::clamp<int>(runs, 1, std::ssize(mode)) - 1)];
        // Zero degrees mark that no mode has been taken yet, so the first is accepted even with a
        // deviation of 0.
        if (widest.DegreesOfFreedom == 0 || spread.Deviation > widest.Deviation) widest = spread;
    }
    return widest;
}

int MeasuredSpreads::FewestRuns() const
{
    int fewest = 0;
    for (const std::vector<FigureSpread>& mode : Figures) {
        const auto runs = static_cast<int>(mode.size());
        if (runs > 0) fewest = fewest ? std::min(fewest, runs) : runs;
    }
    return fewest;
}

MeasuredSpreads MeasureSpreads(std::span<const ComparedSide> sides)
{
    MeasuredSpreads spreads;
    if (sides.empty() || sides.front().Batches.empty()) return spreads;
    // Only modes in the first side's first batch are considered; one missing there is not
    // measured.
    for (const ModeFigures& mode : sides.front().Batches.front().Modes) {
        const std::string key = ModeKey(mode);
        const int fewest = FewestRunsOf(sides, key);
        // Skipping before either list grows keeps ModeKeys and Figures matched by index.
        if (fewest == 0) continue;
        std::vector<FigureSpread>& figures = spreads.Figures.emplace_back();
        spreads.ModeKeys.push_back(key);
        for (int runs = 1; runs <= fewest; ++runs) {
            const rtl::PooledSpread pooled = rtl::PooledDeviation(LogFigures(sides, key, runs));
            figures.push_back({runs, pooled.deviation, pooled.degreesOfFreedom});
        }
    }
    spreads.BetweenRuns = RunsBetween(sides);
    return spreads;
}

double ChangeToldApart(const FigureSpread& spread, std::size_t batchesASide, const Precision& precision)
{
    if (batchesASide < 2) return std::numeric_limits<double>::infinity();
    // The standard error of a difference between two means of n batches each: a deviation of 0.05
    // with 8 batches gives 0.05 * sqrt(2 / 8) = 0.025.
    const double error = spread.Deviation * std::sqrt(2.0 / static_cast<double>(batchesASide));
    return std::expm1(std::log1p(kBetweenBatches.Floor) + Quantiles(spread, precision) * error);
}

std::size_t BatchesToTellApart(const FigureSpread& spread, const Precision& precision)
{
    const double room = std::log1p(precision.Change) - std::log1p(kBetweenBatches.Floor);
    // A change no larger than the verdict's floor cannot be told apart by any number of batches.
    if (room <= 0) return std::numeric_limits<std::size_t>::max();
    // ChangeToldApart solved for the batches: quantiles of 3.5, a deviation of 0.04 and a room of
    // 0.07 give 2 * 2^2 = 8.
    const double batches = 2 * std::pow(Quantiles(spread, precision) * spread.Deviation / room, 2);
    // The cap comes before the cast, since converting a double too large for the integer type is
    // undefined.
    return std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(std::min(batches, 1e9))));
}

ExperimentPlan PlanExperiment(const MeasuredSpreads& spreads, const BatchCost& cost, std::size_t sides,
                              std::size_t batchesMade, double secondsLeft, const Precision& precision,
                              int fixedRuns)
{
    std::optional<ExperimentPlan> quickest, sharpest;
    for (int runs : RunCounts(spreads, fixedRuns)) {
        const std::size_t needed = BatchesToTellApart(spreads.Widest(runs), precision);
        const ExperimentPlan reaching = PlanAt(spreads, cost, sides, needed, batchesMade, runs, precision);
        // The strict comparison keeps the smaller run count when two plans take equally long.
        if (reaching.Seconds <= secondsLeft && (!quickest || reaching.Seconds < quickest->Seconds))
            quickest = reaching;
        // Further batches a side that fit: 100 s left, 2 sides and 6 s a batch give floor(100 /
        // 12) = 8. The lower bound avoids dividing by a cost of zero.
        const double affordable = std::floor(secondsLeft / std::max(sides * cost.Of(runs), 1e-9));
        const auto within = static_cast<std::size_t>(std::min(affordable, 1e6)) + batchesMade;
        // Stops at the batches needed even when time allows more.
        const ExperimentPlan best =
            PlanAt(spreads, cost, sides, std::min(within, needed), batchesMade, runs, precision);
        if (!sharpest || best.ChangeToldApart < sharpest->ChangeToldApart) sharpest = best;
    }
    if (quickest) return *quickest;
    if (!sharpest) return {};
    // PlanAt judges the change alone, while Reached also promises the time, which no run count
    // kept to here.
    sharpest->Reached = false;
    return *sharpest;
}

std::string PlanText(const ExperimentPlan& plan, const Precision& precision, double secondsAllowed)
{
    // The batch count includes those already made, whereas the seconds cover only those still to
    // make.
    const std::string size = std::to_string(plan.BatchesASide) + " batches a side of " +
                             std::to_string(plan.RunsPerBatch) + " runs";
    const std::string seconds = std::to_string(std::lround(plan.Seconds)) + " s";
    if (plan.Reached)
        return "to tell apart " + SharePercent(precision.Change) + " % here: about " + size +
               ", " + seconds;
    return "in the " + std::to_string(std::lround(secondsAllowed)) + " s allowed: " + size + " tell apart about " +
           SharePercent(plan.ChangeToldApart) + " %, " + seconds;
}

}  // namespace app
