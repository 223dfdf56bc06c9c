#include "batches_comparison.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "experiment_size.h"
#include "verdict.h"
#include "wording.h"

namespace app {

namespace {

std::string Against(const std::string& what, const std::string& a, const std::string& b)
{
    return what + " (" + a + " against " + b + ")";
}

std::string ModeKeys(const BatchReport& report)
{
    std::string keys;
    for (const ModeFigures& mode : report.Modes) keys += (keys.empty() ? "" : "; ") + ModeKey(mode);
    return keys;
}

std::string Pictures(const BatchReport& report)
{
    std::string hashes;
    for (const PictureFile& picture : report.Pictures) hashes += picture.Sha256;
    return hashes;
}

// The machine's fields that make its set-up: not the display's name, which
// a new X server may number otherwise, and with the program's build.
std::vector<std::pair<std::string, std::string>> SetUpFields(const Machine& machine)
{
    auto fields = MachineFields(machine);
    std::erase_if(fields, [](const auto& field) { return field.first == "display.name"; });
    fields.emplace_back("program", machine.ProgramVersion + " " + machine.BuildType);
    return fields;
}

using RunsOfBatches = std::vector<std::vector<double>>;

// Each batch's runs of the mode, where the batch has any.
RunsOfBatches RunsOfEachBatch(const Comparison& comparison, const ComparedSide& side, const std::string& key)
{
    RunsOfBatches runs;
    for (const BatchReport& batch : side.Batches)
        if (const ModeFigures* mode = FindMode(batch, key); mode && !mode->Milliseconds.empty())
            runs.push_back(ComparedRunFigures(comparison, batch, *mode));
    return runs;
}

// Every side's batch figures of one mode (none where it lacks the mode),
// each batch's from all its runs.
std::vector<std::vector<double>> Estimates(const Comparison& comparison, std::span<const ComparedSide> sides,
                                           const std::string& key)
{
    std::vector<std::vector<double>> estimates;
    for (const ComparedSide& side : sides) {
        std::vector<double>& figures = estimates.emplace_back();
        for (const std::vector<double>& batch : RunsOfEachBatch(comparison, side, key))
            figures.push_back(BatchEstimate(batch));
    }
    return estimates;
}

// "b.json (copy, double-buffered off; put, double-buffered on)" for each
// batch of the side whose machine changed speed during a mode's runs.
std::vector<std::string> UnsteadyRecords(const ComparedSide& side)
{
    std::vector<std::string> records;
    for (std::size_t i = 0; i < side.Batches.size(); ++i) {
        std::string modes;
        for (const ModeFigures& mode : side.Batches[i].Modes)
            if (Unsteady(RunTimes(mode))) modes += (modes.empty() ? "" : "; ") + ModeKey(mode);
        if (!modes.empty()) records.push_back(side.Files[i] + " (" + modes + ")");
    }
    return records;
}

// The same batches, run for run: a side compared with itself.
bool SameBatches(const ComparedSide& a, const ComparedSide& b)
{
    auto same = [](const BatchReport& x, const BatchReport& y) {
        return x.MachineFacts.TimeUtc == y.MachineFacts.TimeUtc &&
               std::ranges::equal(x.Modes, y.Modes, [](const ModeFigures& m, const ModeFigures& n) {
                   return ModeKey(m) == ModeKey(n) && m.Milliseconds == n.Milliseconds &&
                          m.Microseconds == n.Microseconds && m.Presentations == n.Presentations;
               });
    };
    return std::ranges::equal(a.Batches, b.Batches, same);
}

std::size_t FewestRuns(const BatchReport& batch)
{
    std::size_t fewest = SIZE_MAX;
    for (const ModeFigures& mode : batch.Modes) fewest = std::min(fewest, mode.Milliseconds.size());
    return fewest == SIZE_MAX ? 0 : fewest;
}

// The side without its batches of fewer than half the runs of its median
// batch (a batch stopped soon after it started, say): each batch gives one
// figure, and a figure of a run or two is of another kind than one of ten.
ComparedSide WithoutShortBatches(const ComparedSide& side, std::vector<LeftOutBatch>& leftOut)
{
    std::vector<std::size_t> runs;
    for (const BatchReport& batch : side.Batches) runs.push_back(FewestRuns(batch));
    std::vector<std::size_t> sorted = runs;
    std::ranges::sort(sorted);
    const std::size_t typical = sorted[sorted.size() / 2];
    ComparedSide kept{side.Name, {}, {}};
    for (std::size_t i = 0; i < side.Batches.size(); ++i) {
        if (2 * runs[i] < typical) {
            leftOut.push_back({side.Files[i], runs[i], typical});
            continue;
        }
        kept.Batches.push_back(side.Batches[i]);
        kept.Files.push_back(side.Files[i]);
    }
    return kept;
}

bool SameRuns(const BatchReport& a, const BatchReport& b)
{
    return a.WindowWidth == b.WindowWidth && a.WindowHeight == b.WindowHeight && a.Count == b.Count;
}

bool SamePictures(const BatchReport& a, const BatchReport& b)
{
    return std::ranges::equal(a.Pictures, b.Pictures, {}, &PictureFile::Sha256, &PictureFile::Sha256);
}

std::vector<FieldDifference> MachineDifferences(const Machine& a, const Machine& b)
{
    const auto before = MachineFields(a), after = MachineFields(b);
    std::vector<FieldDifference> differences;
    for (const auto& [field, value] : before) {
        auto other = std::ranges::find(after, field, [](const auto& entry) { return entry.first; });
        const std::string afterValue = other == after.end() ? "" : other->second;
        if (afterValue != value) differences.push_back({field, value, afterValue});
    }
    return differences;
}

// What the table tells of a side; a later side against `first` too, but
// for the modes of the first it lacks, which the rows find.
SideFacts FactsOf(const ComparedSide& side, const BatchReport& pooled, const BatchReport* first)
{
    SideFacts facts{.Name = side.Name,
                    .SetUp = BatchTitle(side.Batches.front()),
                    .Batches = side.Batches.size(),
                    .Complete = pooled.Complete,
                    // Pooled, batches one after another look like a batch whose speed changed.
                    .Unsteady = UnsteadyRecords(side)};
    if (!first) return facts;
    facts.MachineDifferences = MachineDifferences(first->MachineFacts, pooled.MachineFacts);
    facts.PicturesDiffer = !SamePictures(*first, pooled);
    for (const ModeFigures& mode : pooled.Modes)
        if (!FindMode(*first, ModeKey(mode))) facts.OnlyHere.push_back(ModeKey(mode));
    return facts;
}

bool HasRuns(const ModeFigures* mode) { return mode && !mode->Milliseconds.empty(); }

// A row for each mode of the first side that a later side holds, both
// with runs; each later side that does not is told so (OnlyFirst).
void AddRows(Comparison& comparison, std::span<const BatchReport> pooled)
{
    for (const ModeFigures& mode : pooled.front().Modes) {
        ModeComparison row{mode, {}};
        for (std::size_t side = 1; side < pooled.size(); ++side) {
            const ModeFigures* other = FindMode(pooled[side], ModeKey(mode));
            if (HasRuns(&mode) && HasRuns(other)) {
                row.Against.push_back(ModeAgainstFirst{*other, {}, std::nullopt});
            } else {
                row.Against.emplace_back();
                comparison.Sides[side].OnlyFirst.push_back(ModeKey(mode));
            }
        }
        if (std::ranges::any_of(row.Against, [](const auto& cell) { return cell.has_value(); }))
            comparison.Modes.push_back(std::move(row));
    }
}

// The runs one measure compares for a mode of a later side (a side from 1),
// none where it has none.
using CellRuns =
    std::function<std::optional<ComparedRuns>(const ModeComparison&, std::size_t side, const ModeAgainstFirst&)>;
using KeepFigures = std::function<void(ModeAgainstFirst&, const ComparedFigures&)>;

// Every mode of every later side with runs to compare, judged as one family
// under `rule`: Holm's correction covers them all.
void JudgeCells(Comparison& comparison, const VerdictRule& rule, const CellRuns& runsOf, const KeepFigures& keep)
{
    std::vector<ComparedRuns> runs;
    std::vector<ModeAgainstFirst*> cells;
    ForEachCell(comparison, [&](const ModeComparison& row, std::size_t side, ModeAgainstFirst& cell) {
        if (auto compared = runsOf(row, side, cell)) {
            runs.push_back(std::move(*compared));
            cells.push_back(&cell);
        }
    });
    const std::vector<Change> changes = Judge(rule, runs);
    for (std::size_t i = 0; i < cells.size(); ++i)
        keep(*cells[i], {changes[i].before, changes[i].after, std::move(runs[i].before), std::move(runs[i].after),
                         changes[i]});
}

void JudgeTimes(Comparison& comparison, std::span<const ComparedSide> sides, std::span<const BatchReport> pooled)
{
    const bool betweenBatches = comparison.BetweenBatches();
    auto times = [&](const ModeComparison& row, std::size_t side,
                     const ModeAgainstFirst& cell) -> std::optional<ComparedRuns> {
        if (!betweenBatches)
            return ComparedRuns{ComparedRunFigures(comparison, pooled.front(), row.Before),
                                ComparedRunFigures(comparison, pooled[side], cell.After)};
        const auto estimates = Estimates(comparison, sides, ModeKey(row.Before));
        return ComparedRuns{estimates.front(), estimates[side]};
    };
    JudgeCells(comparison, betweenBatches ? kBetweenBatches : kBetweenRecords, times,
               [](ModeAgainstFirst& cell, const ComparedFigures& figures) { cell.Times = figures; });
}

// Latencies are a family of their own, of the modes whose runs showed
// pictures on both sides, judged on each run's median.
void JudgeLatencies(Comparison& comparison)
{
    auto latencies = [](const ModeComparison& row, std::size_t,
                        const ModeAgainstFirst& cell) -> std::optional<ComparedRuns> {
        ComparedRuns medians{RunLatencyMedians(row.Before), RunLatencyMedians(cell.After)};
        if (medians.before.empty() || medians.after.empty()) return std::nullopt;
        return medians;
    };
    JudgeCells(comparison, kBetweenRecords, latencies,
               [](ModeAgainstFirst& cell, const ComparedFigures& figures) { cell.Latency = figures; });
}

}  // namespace

std::string SetUpDifference(const BatchReport& a, const BatchReport& b)
{
    auto size = [](const BatchReport& report) {
        return std::to_string(report.WindowWidth) + "x" + std::to_string(report.WindowHeight);
    };
    if (size(a) != size(b)) return Against("window size", size(a), size(b));
    if (a.Count != b.Count) return Against("count", std::to_string(a.Count), std::to_string(b.Count));
    if (a.Warmup != b.Warmup) return Against("warm-up runs", std::to_string(a.Warmup), std::to_string(b.Warmup));
    if (ModeKeys(a) != ModeKeys(b)) return Against("modes", ModeKeys(a), ModeKeys(b));
    if (Pictures(a) != Pictures(b)) return "pictures";
    const auto fieldsA = SetUpFields(a.MachineFacts), fieldsB = SetUpFields(b.MachineFacts);
    for (const auto& [field, value] : fieldsA) {
        auto other = std::ranges::find(fieldsB, field, [](const auto& entry) { return entry.first; });
        const std::string otherValue = other == fieldsB.end() ? "" : other->second;
        if (otherValue != value) return Against(field, value, otherValue);
    }
    return "";
}

double BatchEstimate(std::span<const double> runs) { return rtl::TrimEachEnd(runs, 0.2).mean; }

namespace {

// Every batch's runs of a side in one record, batch after batch: what a
// side of one batch or more is judged on between records.
BatchReport Pooled(const ComparedSide& side)
{
    BatchReport pooled = side.Batches.front();
    for (std::size_t i = 1; i < side.Batches.size(); ++i)
        for (const ModeFigures& mode : side.Batches[i].Modes) {
            auto into = std::ranges::find(pooled.Modes, ModeKey(mode), ModeKey);
            if (into == pooled.Modes.end()) continue;
            into->Milliseconds.insert(into->Milliseconds.end(), mode.Milliseconds.begin(), mode.Milliseconds.end());
            into->Microseconds.insert(into->Microseconds.end(), mode.Microseconds.begin(), mode.Microseconds.end());
            into->Presentations.insert(into->Presentations.end(), mode.Presentations.begin(), mode.Presentations.end());
        }
    pooled.Complete = std::ranges::all_of(side.Batches, &BatchReport::Complete);
    return pooled;
}

// The spreads of the batches compared, the change they tell apart nine
// times in ten at Holm's strictest step, and the batches that would tell 10 %.
std::optional<BatchesPrecision> PrecisionOf(std::span<const ComparedSide> sides, std::size_t comparedAtOnce)
{
    const MeasuredSpreads spreads = MeasureSpreads(sides);
    const int runs = spreads.FewestRuns();
    if (runs == 0) return std::nullopt;
    BatchesPrecision precision;
    for (std::size_t mode = 0; mode < spreads.Figures.size(); ++mode) {
        const FigureSpread& spread = spreads.Figures[mode][static_cast<std::size_t>(runs) - 1];
        if (spread.Deviation >= precision.BetweenBatches) {
            precision.BetweenBatches = spread.Deviation;
            precision.WidestMode = spreads.ModeKeys[mode];
        }
    }
    precision.BetweenRuns = spreads.BetweenRuns;
    const Precision asked{0.10, 0.9, std::max<std::size_t>(comparedAtOnce, 1)};
    std::size_t fewest = SIZE_MAX;
    for (const ComparedSide& side : sides) fewest = std::min(fewest, side.Batches.size());
    precision.ToldApart = ChangeToldApart(spreads.Widest(runs), fewest, asked);
    precision.BatchesForTenPercent = BatchesToTellApart(spreads.Widest(runs), asked);
    return precision;
}

}  // namespace

Comparison CompareAll(std::span<const ComparedSide> given)
{
    if (given.size() < 2 || std::ranges::any_of(given, [](const ComparedSide& side) { return side.Batches.empty(); }))
        throw std::invalid_argument("a comparison needs two sides or more, each of a batch or more");
    Comparison comparison;
    std::vector<ComparedSide> sides;
    for (const ComparedSide& side : given) sides.push_back(WithoutShortBatches(side, comparison.LeftOut));
    std::vector<BatchReport> pooled;
    for (const ComparedSide& side : sides) pooled.push_back(Pooled(side));
    for (std::size_t i = 0; i < sides.size(); ++i) {
        comparison.Sides.push_back(FactsOf(sides[i], pooled[i], i == 0 ? nullptr : &pooled.front()));
        comparison.Sides.back().SameAsFirst = i > 0 && SameBatches(given[0], given[i]);
    }
    comparison.PerDrawPerMegapixel =
        std::ranges::any_of(pooled, [&](const BatchReport& side) { return !SameRuns(pooled.front(), side); });
    for (const ComparedSide& side : sides)
        for (std::size_t i = 0; i < side.Batches.size(); ++i)
            if (!side.Batches[i].Complete) comparison.Interrupted.push_back(side.Files[i]);
    AddRows(comparison, pooled);
    JudgeTimes(comparison, sides, pooled);
    JudgeLatencies(comparison);
    if (comparison.BetweenBatches()) comparison.Precision = PrecisionOf(sides, comparison.ComparedAtOnce());
    return comparison;
}

Comparison CompareSides(const ComparedSide& before, const ComparedSide& after)
{
    return CompareAll(std::vector<ComparedSide>{before, after});
}

namespace {

std::string Percent(double share) { return Fixed(share * 100, 1) + " %"; }

// "Spread: a batch's figure moves 6.1 % between batches (put, double-buffered
// on, the widest), a run 8.2 % within its batch; these batches tell apart
// changes of 9.3 % nine times in ten, and 24 a side would tell apart 10 %."
std::string PrecisionText(const BatchesPrecision& precision)
{
    return "Spread: a batch's figure moves " + Percent(precision.BetweenBatches) + " between batches (" +
           precision.WidestMode + ", the widest), a run " + Percent(precision.BetweenRuns) +
           " within its batch; these batches tell apart changes of " +
           (std::isfinite(precision.ToldApart) ? Percent(precision.ToldApart) : std::string("any size")) +
           " nine times in ten, and " + std::to_string(precision.BatchesForTenPercent) +
           " a side would tell apart 10 %.\n";
}

}  // namespace

std::string BatchesText(const Comparison& comparison)
{
    std::string text;
    if (comparison.BetweenBatches()) {
        // "6 before, 4 after"; "6 in 1, 6 in 2, 5 in 3"
        const char* in = comparison.Sides.size() == 2 ? " " : " in ";
        std::string counts;
        for (std::size_t side = 0; side < comparison.Sides.size(); ++side)
            counts += (side ? ", " : "") + std::to_string(comparison.Sides[side].Batches) + in +
                      SideLabel(comparison, side);
        text = "Batches: " + counts + "; each gives a mode one figure, " + kBatchFigure +
               ". The interval and verdict come from the spread between batches.\n";
        if (comparison.Precision) text += PrecisionText(*comparison.Precision);
    } else {
        text = std::string("Note: ") + kOneBatchNote + ".\n";
    }
    for (const std::string& record : comparison.Interrupted)
        text += "Interrupted: " + record + " holds the runs made until its batch was stopped.\n";
    for (const LeftOutBatch& batch : comparison.LeftOut)
        text += "Left out: " + batch.File + " holds " + std::to_string(batch.Runs) + (batch.Runs == 1 ? " run" : " runs") +
                " of a mode, its side's batches " + std::to_string(batch.Typical) +
                ": too few for a figure of the same kind.\n";
    return text;
}

}  // namespace app
