#include "verdict.h"

#include <algorithm>
#include <cmath>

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

// The difference of the logs the rule judges.
rtl::MeanDifference LogDifference(const VerdictRule& rule, const ComparedRuns& runs)
{
    if (rule.OneFigureABatch) return rtl::WelchDifference(Logs(runs.before), Logs(runs.after));
    if (!rule.PairedByTurn)
        return rtl::WelchDifference(LogBlockMedians(runs.before), LogBlockMedians(runs.after));
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(runs.before.size(), runs.after.size()); ++i)
        ratios.push_back(runs.after[i] / std::max(runs.before[i], 1e-9));
    return rtl::PairedDifference(LogBlockMedians(ratios));
}

bool EnoughRuns(const VerdictRule& rule, const ComparedRuns& runs)
{
    return std::min(runs.before.size(), runs.after.size()) >= std::max<std::size_t>(rule.MinimumRuns, 2);
}

// The change of one comparison, its p-value not yet corrected; `judged`
// comparisons are made at once: the changes told apart are those Holm keeps
// at its strictest step.
Change Judged(const VerdictRule& rule, const ComparedRuns& runs, std::size_t judged)
{
    Change change;
    change.runsNeeded = std::max<std::size_t>(rule.MinimumRuns, 2);
    if (!runs.before.empty() && !runs.after.empty()) {
        const double before = rtl::Median(runs.before);
        change.ratio = before > 0 ? rtl::Median(runs.after) / before : 1;
    }
    if (!EnoughRuns(rule, runs)) {
        change.verdict = Verdict::TooFewRuns;
        return change;
    }
    const rtl::MeanDifference difference = LogDifference(rule, runs);
    const double floor = std::log1p(rule.Floor);
    const double t = rtl::StudentTQuantile(1 - kLevel / 2, difference.degreesOfFreedom);
    change.interval = {std::exp(difference.difference - t * difference.standardError),
                       std::exp(difference.difference + t * difference.standardError)};
    const double strictest = rtl::StudentTQuantile(1 - kLevel / 2 / judged, difference.degreesOfFreedom);
    const double told = floor + strictest * difference.standardError;
    change.untold = {std::exp(-told), std::exp(told)};
    change.pValue = PBeyond(difference, floor);
    if (change.pValue <= kLevel) change.verdict = difference.difference > 0 ? Verdict::Higher : Verdict::Lower;
    return change;
}

}  // namespace

std::vector<Change> Judge(const VerdictRule& rule, std::span<const ComparedRuns> comparisons)
{
    const auto judged = static_cast<std::size_t>(
        std::ranges::count_if(comparisons, [&](const ComparedRuns& runs) { return EnoughRuns(rule, runs); }));
    std::vector<Change> changes;
    for (const ComparedRuns& runs : comparisons) changes.push_back(Judged(rule, runs, std::max<std::size_t>(judged, 1)));
    CorrectForSeveral(changes);
    return changes;
}

void CorrectForSeveral(std::span<Change> changes)
{
    std::vector<double> pValues;
    std::vector<Change*> judged;
    for (Change& change : changes)
        if (change.verdict != Verdict::TooFewRuns) {
            pValues.push_back(change.pValue);
            judged.push_back(&change);
        }
    std::vector<double> adjusted = rtl::HolmAdjusted(pValues);
    for (std::size_t i = 0; i < judged.size(); ++i)
        if (adjusted[i] > kLevel) judged[i]->verdict = Verdict::NoClearChange;
}

bool Unsteady(std::span<const double> runs)
{
    const std::size_t half = runs.size() / 2;
    if (half < 2) return false;
    const rtl::MeanDifference welch = rtl::WelchDifference(Logs(runs.first(half)), Logs(runs.subspan(half)));
    return PBeyond(welch, std::log1p(kSteadyHalves)) <= 0.01;
}

}  // namespace app
