#include "verdict.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr double kLevel = 0.05;
constexpr std::size_t kRunsPerBlock = 3;  // a median of three shrugs off one stray run
constexpr std::size_t kMostBlocks = 8;
constexpr double kPower = 0.9;  // of telling apart the change a rule asks for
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

// The log ratio, after / before, of each turn both sides made.
std::vector<double> TurnLogRatios(const ComparedRuns& runs)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(runs.before.size(), runs.after.size()); ++i)
        ratios.push_back(runs.after[i] / std::max(runs.before[i], 1e-9));
    return Logs(ratios);
}

// The difference of the logs an unpaired rule judges.
rtl::MeanDifference LogDifference(const VerdictRule& rule, const ComparedRuns& runs)
{
    if (rule.OneFigureABatch) return rtl::WelchDifference(Logs(runs.before), Logs(runs.after));
    return rtl::WelchDifference(LogBlockMedians(runs.before), LogBlockMedians(runs.after));
}

bool EnoughRuns(const VerdictRule& rule, const ComparedRuns& runs)
{
    return std::min(runs.before.size(), runs.after.size()) >= std::max<std::size_t>(rule.MinimumRuns, 2);
}

// The interval, the changes not told apart and the p-value of a log
// difference, its verdict not yet corrected; `judged` comparisons are made
// at once: the changes told apart are those Holm keeps at its strictest step.
void Weigh(Change& change, const rtl::MeanDifference& difference, double floorRatio, std::size_t judged)
{
    const double floor = std::log1p(floorRatio);
    const double t = rtl::StudentTQuantile(1 - kLevel / 2, difference.degreesOfFreedom);
    change.interval = {std::exp(difference.difference - t * difference.standardError),
                       std::exp(difference.difference + t * difference.standardError)};
    const double strictest = rtl::StudentTQuantile(1 - kLevel / 2 / judged, difference.degreesOfFreedom);
    const double told = floor + strictest * difference.standardError;
    change.untold = {std::exp(-told), std::exp(told)};
    change.pValue = PBeyond(difference, floor);
    if (change.pValue <= kLevel) change.verdict = difference.difference > 0 ? Verdict::Higher : Verdict::Lower;
}

// The change of one comparison of runs in turns, from the trimmed turns'
// log ratios.
Change JudgedTurns(const VerdictRule& rule, const rtl::Trimmed& turns, std::size_t judged)
{
    Change change;
    change.runsNeeded = std::max<std::size_t>(rule.MinimumRuns, 2);
    change.tellApart = rule.TellApart;
    if (turns.count > 0) change.ratio = std::exp(turns.mean);
    if (turns.count < change.runsNeeded) change.verdict = Verdict::TooFewRuns;
    else Weigh(change, rtl::YuenDifference(turns), rule.Floor, judged);
    return change;
}

// The change of one comparison of unpaired runs.
Change Judged(const VerdictRule& rule, const ComparedRuns& runs, std::size_t judged)
{
    Change change;
    change.runsNeeded = std::max<std::size_t>(rule.MinimumRuns, 2);
    if (!runs.before.empty() && !runs.after.empty()) {
        const double before = rtl::Median(runs.before);
        change.ratio = before > 0 ? rtl::Median(runs.after) / before : 1;
    }
    if (!EnoughRuns(rule, runs)) change.verdict = Verdict::TooFewRuns;
    else Weigh(change, LogDifference(rule, runs), rule.Floor, judged);
    return change;
}

// For each change judged, the divisor of the level at the step of Holm's
// correction it stands at: the count judged at the smallest p-value, 1 at
// the largest.
std::vector<std::size_t> HolmSteps(std::span<const Change> changes)
{
    std::vector<std::size_t> judged;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].verdict != Verdict::TooFewRuns) judged.push_back(i);
    std::ranges::stable_sort(judged, {}, [&](std::size_t i) { return changes[i].pValue; });
    std::vector<std::size_t> steps(changes.size(), 0);
    for (std::size_t rank = 0; rank < judged.size(); ++rank) steps[judged[rank]] = judged.size() - rank;
    return steps;
}

// The turns that would tell apart the rule's change at the spread of each
// comparison's turns; a comparison that called nothing with fewer says so.
void AskForTurns(const VerdictRule& rule, std::span<const rtl::Trimmed> turns, std::span<Change> changes)
{
    const double distance = std::log1p(rule.TellApart) - std::log1p(rule.Floor);
    const std::vector<std::size_t> steps = HolmSteps(changes);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].verdict == Verdict::TooFewRuns) continue;
        const std::size_t needed = rtl::YuenPairsNeeded(turns[i].winsorizedDeviation, rule.Trim, distance,
                                                        kLevel / static_cast<double>(steps[i]), kPower);
        changes[i].runsNeeded = std::max(changes[i].runsNeeded, needed);
        if (changes[i].verdict == Verdict::NoClearChange && needed > turns[i].count)
            changes[i].verdict = Verdict::TooFewToTellApart;
    }
}

}  // namespace

std::vector<Change> Judge(const VerdictRule& rule, std::span<const ComparedRuns> comparisons)
{
    const std::size_t judged = std::max<std::size_t>(
        std::ranges::count_if(comparisons, [&](const ComparedRuns& runs) { return EnoughRuns(rule, runs); }), 1);
    std::vector<Change> changes;
    if (!rule.PairedByTurn) {
        for (const ComparedRuns& runs : comparisons) changes.push_back(Judged(rule, runs, judged));
        CorrectForSeveral(changes);
        return changes;
    }
    std::vector<rtl::Trimmed> turns;
    for (const ComparedRuns& runs : comparisons) turns.push_back(rtl::TrimEachEnd(TurnLogRatios(runs), rule.Trim));
    for (const rtl::Trimmed& trimmed : turns) changes.push_back(JudgedTurns(rule, trimmed, judged));
    CorrectForSeveral(changes);
    if (rule.TellApart > rule.Floor) AskForTurns(rule, turns, changes);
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
