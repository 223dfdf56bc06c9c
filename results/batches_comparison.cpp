#include "batches_comparison.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "verdict.h"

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

// Both sides' batch figures of one mode, each from as many runs: the
// quickest of more runs are quicker, so a batch of 30 runs would otherwise
// beat one of 10 made on the same machine.
ComparedRuns Estimates(const RunsOfBatches& before, const RunsOfBatches& after)
{
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (const RunsOfBatches* side : {&before, &after})
        for (const std::vector<double>& runs : *side) fewest = std::min(fewest, runs.size());
    auto figures = [fewest](const RunsOfBatches& side) {
        std::vector<double> estimates;
        for (const std::vector<double>& runs : side) estimates.push_back(BatchEstimate(std::span(runs).first(fewest)));
        return estimates;
    };
    return {figures(before), figures(after)};
}

bool AnyBatchUnsteady(const ComparedSide& side) { return std::ranges::any_of(side.Batches, AnyUnsteady); }

void JudgeBetweenBatches(Comparison& comparison, const ComparedSide& before, const ComparedSide& after)
{
    std::vector<ComparedRuns> estimates;
    for (const ModeComparison& mode : comparison.Modes) {
        const std::string key = ModeKey(mode.Before);
        estimates.push_back(
            Estimates(RunsOfEachBatch(comparison, before, key), RunsOfEachBatch(comparison, after, key)));
    }
    const std::vector<Change> changes = Judge(kBetweenBatches, estimates);
    for (std::size_t i = 0; i < changes.size(); ++i)
        comparison.Modes[i].Times = {rtl::Median(estimates[i].before), rtl::Median(estimates[i].after), changes[i]};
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

double BatchEstimate(std::span<const double> runs) { return rtl::MeanOfLowest({runs.begin(), runs.end()}, 3); }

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

Comparison CompareSides(const ComparedSide& before, const ComparedSide& after)
{
    Comparison comparison = Compare(Pooled(before), Pooled(after), before.Name, after.Name);
    comparison.BatchesBefore = before.Batches.size();
    comparison.BatchesAfter = after.Batches.size();
    // Pooled, batches one after another look like a batch whose speed changed.
    comparison.BeforeUnsteady = AnyBatchUnsteady(before);
    comparison.AfterUnsteady = AnyBatchUnsteady(after);
    comparison.Interrupted.clear();  // named by file, not by side
    for (const ComparedSide* side : {&before, &after})
        for (std::size_t i = 0; i < side->Batches.size(); ++i)
            if (!side->Batches[i].Complete) comparison.Interrupted.push_back(side->Files[i]);
    if (comparison.BetweenBatches()) JudgeBetweenBatches(comparison, before, after);
    return comparison;
}

std::string BatchesText(const Comparison& comparison)
{
    std::string text;
    if (comparison.BetweenBatches())
        text = "Batches: " + std::to_string(comparison.BatchesBefore) + " before, " +
               std::to_string(comparison.BatchesAfter) +
               " after; each gives a mode one figure, the mean of its three quickest runs of as many in every "
               "batch, and the columns are their medians. The interval and verdict come from the spread "
               "between batches.\n";
    else
        text = std::string("Note: ") + kOneBatchNote + ".\n";
    for (const std::string& record : comparison.Interrupted)
        text += "Interrupted: " + record + " holds the runs made until its batch was stopped.\n";
    return text;
}

}  // namespace app
