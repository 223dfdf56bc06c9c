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

double Mean(std::span<const double> values)
{
    double sum = 0;
    for (double value : values) sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// A side's values as an unpaired rule weighs them, in logs: one a batch's
// figure, or its runs' block medians.
std::vector<double> SideLogs(const VerdictRule& rule, std::span<const double> values)
{
    return rule.OneFigureABatch ? Logs(values) : LogBlockMedians(values);
}

bool EnoughRuns(const VerdictRule& rule, const ComparedRuns& runs)
{
    return std::min(runs.before.size(), runs.after.size()) >= std::max<std::size_t>(rule.MinimumRuns, 2);
}

// A change and the log difference it is judged on; none with too few runs.
struct Weighed {
    Change change;
    std::optional<rtl::MeanDifference> difference;
};

// The p-value of a log difference beyond the floor, and its verdict not
// yet corrected for the others.
void Weigh(Weighed& weighed, const rtl::MeanDifference& difference, double floorRatio)
{
    weighed.difference = difference;
    weighed.change.pValue = PBeyond(difference, std::log1p(floorRatio));
    if (weighed.change.pValue <= kLevel)
        weighed.change.verdict = difference.difference > 0 ? Verdict::Higher : Verdict::Lower;
}

// Both sides' figures from their mean logs: their ratio is the change.
void SetFigures(Change& change, double logBefore, double logAfter)
{
    change.before = std::exp(logBefore);
    change.after = std::exp(logAfter);
    change.ratio = std::exp(logAfter - logBefore);
}

// The turns whose log ratios the trimmed mean kept, both runs of each.
ComparedRuns KeptTurns(const ComparedRuns& runs, const rtl::Trimmed& trimmed)
{
    const std::vector<double> ratios = TurnLogRatios(runs);
    std::vector<std::size_t> order(ratios.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return ratios[i]; });
    const std::size_t cut = (trimmed.count - trimmed.kept) / 2;
    ComparedRuns kept;
    for (std::size_t i = cut; i < cut + trimmed.kept; ++i) {
        kept.before.push_back(runs.before[order[i]]);
        kept.after.push_back(runs.after[order[i]]);
    }
    return kept;
}

// One comparison of runs in turns: the turns' log ratios with a share cut
// from each end; each side's figure is of the turns kept, so that their
// ratio is the trimmed mean.
Weighed JudgedTurns(const VerdictRule& rule, const ComparedRuns& runs, const rtl::Trimmed& trimmed)
{
    Weighed weighed;
    Change& change = weighed.change;
    change.runsNeeded = std::max<std::size_t>(rule.MinimumRuns, 2);
    change.tellApart = rule.TellApart;
    if (trimmed.kept > 0) {
        const ComparedRuns kept = KeptTurns(runs, trimmed);
        SetFigures(change, Mean(Logs(kept.before)), Mean(Logs(kept.after)));
    }
    if (trimmed.count < change.runsNeeded) change.verdict = Verdict::TooFewRuns;
    else Weigh(weighed, rtl::YuenDifference(trimmed), rule.Floor);
    return weighed;
}

// One comparison of unpaired runs.
Weighed Judged(const VerdictRule& rule, const ComparedRuns& runs)
{
    Weighed weighed;
    Change& change = weighed.change;
    change.runsNeeded = std::max<std::size_t>(rule.MinimumRuns, 2);
    const std::vector<double> before = SideLogs(rule, runs.before), after = SideLogs(rule, runs.after);
    if (!before.empty() && !after.empty()) SetFigures(change, Mean(before), Mean(after));
    if (!EnoughRuns(rule, runs)) change.verdict = Verdict::TooFewRuns;
    else Weigh(weighed, rtl::WelchDifference(before, after), rule.Floor);
    return weighed;
}

// For each change judged, the divisor of the level at the step of Holm's
// correction it stands at: the count judged at the smallest p-value, one
// less at each step after; from the step where Holm stops, that step's.
// An interval at that level lies beyond the floor just where Holm keeps
// the verdict. 0 for a change not judged.
std::vector<std::size_t> HolmDivisors(std::span<const Change> changes)
{
    std::vector<std::size_t> judged;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].verdict != Verdict::TooFewRuns) judged.push_back(i);
    std::ranges::stable_sort(judged, {}, [&](std::size_t i) { return changes[i].pValue; });
    std::vector<std::size_t> divisors(changes.size(), 0);
    bool stopped = false;
    std::size_t divisor = judged.size();
    for (std::size_t rank = 0; rank < judged.size(); ++rank) {
        if (!stopped) divisor = judged.size() - rank;
        divisors[judged[rank]] = divisor;
        stopped = stopped || changes[judged[rank]].pValue > kLevel / static_cast<double>(divisor);
    }
    return divisors;
}

rtl::Interval LogInterval(const rtl::MeanDifference& difference, double level)
{
    const double t = rtl::StudentTQuantile(1 - level / 2, difference.degreesOfFreedom);
    return {std::exp(difference.difference - t * difference.standardError),
            std::exp(difference.difference + t * difference.standardError)};
}

// Each judged change's interval at its Holm step, and the changes its runs
// could not have told apart at Holm's strictest step, `judged` at once.
void DrawIntervals(std::span<Weighed> weighed, std::span<Change> changes, double floorRatio)
{
    const std::vector<std::size_t> divisors = HolmDivisors(changes);
    std::size_t judged = 1;  // Holm's strictest divisor
    for (std::size_t divisor : divisors) judged = std::max(judged, divisor);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!weighed[i].difference) continue;
        const rtl::MeanDifference& difference = *weighed[i].difference;
        changes[i].interval = LogInterval(difference, kLevel / static_cast<double>(divisors[i]));
        const double strictest = rtl::StudentTQuantile(1 - kLevel / 2 / static_cast<double>(judged),
                                                       difference.degreesOfFreedom);
        const double told = std::log1p(floorRatio) + strictest * difference.standardError;
        changes[i].untold = {std::exp(-told), std::exp(told)};
    }
}

// The turns that would tell apart the rule's change at the spread of each
// comparison's turns; a comparison that called nothing with fewer says so.
void AskForTurns(const VerdictRule& rule, std::span<const rtl::Trimmed> turns, std::span<Change> changes)
{
    const double distance = std::log1p(rule.TellApart) - std::log1p(rule.Floor);
    const std::vector<std::size_t> divisors = HolmDivisors(changes);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].verdict == Verdict::TooFewRuns) continue;
        const std::size_t needed = rtl::YuenPairsNeeded(turns[i].winsorizedDeviation, rule.Trim, distance,
                                                        kLevel / static_cast<double>(divisors[i]), kPower);
        changes[i].runsNeeded = std::max(changes[i].runsNeeded, needed);
        if (changes[i].verdict == Verdict::NoClearChange && needed > turns[i].count)
            changes[i].verdict = Verdict::TooFewToTellApart;
    }
}

}  // namespace

std::vector<Change> Judge(const VerdictRule& rule, std::span<const ComparedRuns> comparisons)
{
    std::vector<Weighed> weighed;
    std::vector<rtl::Trimmed> turns;
    for (const ComparedRuns& runs : comparisons) {
        if (!rule.PairedByTurn) {
            weighed.push_back(Judged(rule, runs));
            continue;
        }
        turns.push_back(rtl::TrimEachEnd(TurnLogRatios(runs), rule.Trim));
        weighed.push_back(JudgedTurns(rule, runs, turns.back()));
    }
    std::vector<Change> changes;
    for (const Weighed& each : weighed) changes.push_back(each.change);
    CorrectForSeveral(changes);
    DrawIntervals(weighed, changes, rule.Floor);
    if (rule.PairedByTurn && rule.TellApart > rule.Floor) AskForTurns(rule, turns, changes);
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
