/*
 * Pairs up the modes of one batch report, has the pairs judged together, and lays the verdicts out
 * as text. The comparisons are gathered first, then the run times of each pair go to Judge in a
 * single call, and the changes that come back are filled in by position. The comparisons point
 * into the report's modes, so the report must outlive them with its list of modes unchanged.
 */
#include "within_batch.h"

#include "wording.h"

namespace app {

namespace {

// A path that takes no vsync matches whatever `vsync` is asked for; null when the batch has no
// such mode.
const ModeFigures* Find(const BatchReport& report, DrawPath path, bool vsync, bool doubleBuffered)
{
    for (const ModeFigures& mode : report.Modes)
        if (mode.Path == path && (!TakesVsync(path) || mode.Vsync == vsync) && mode.DoubleBuffered == doubleBuffered)
            return &mode;
    return nullptr;
}

void Add(std::vector<PairedComparison>& comparisons, std::string question, const ModeFigures* before,
         const ModeFigures* after)
{
    // A mode the batch did not run, or one without times, drops its question here, so Judge gets
    // no empty side.
    if (!before || !after || before->Milliseconds.empty() || after->Milliseconds.empty()) return;
    comparisons.push_back({std::move(question), before, after, {}});
}

}  // namespace

std::vector<PairedComparison> ComparisonsWithinBatch(const BatchReport& report, const VerdictRule& rule)
{
    std::vector<PairedComparison> comparisons;
    for (const ModeFigures& mode : report.Modes)
        if (!mode.DoubleBuffered)
            Add(comparisons, PathLabel(mode) + ": double buffering on against off", &mode,
                Find(report, mode.Path, mode.Vsync, true));
    // Copy is the before side, so a ratio above 1 means the path took longer than copy.
    for (const ModeFigures& mode : report.Modes)
        if (mode.Path != DrawPath::Copy)
            Add(comparisons, PathLabel(mode) + " against copy, double-buffered " + OnOff(mode.DoubleBuffered),
                Find(report, DrawPath::Copy, true, mode.DoubleBuffered), &mode);
    std::vector<ComparedRuns> runs;
    for (const PairedComparison& comparison : comparisons)
        runs.push_back({RunTimes(*comparison.Before), RunTimes(*comparison.After)});
    std::vector<Change> changes = Judge(rule, runs);
    // Relies on Judge keeping the order of `runs`, which is the order of `comparisons`.
    for (std::size_t i = 0; i < changes.size(); ++i) comparisons[i].Verdict = changes[i];
    return comparisons;
}

std::string ComparisonsText(const std::vector<PairedComparison>& comparisons)
{
    if (comparisons.empty()) return "";
    const ChangeTable table{44, 8, 1, Measure::Time};
    std::string text = "Comparisons within the batch (runs paired by turn): each side's figure is " +
                       std::string(kWithinBatch.Figure) + ", in ms.\n" + table.Heading("", "before", "after");
    for (const PairedComparison& comparison : comparisons)
        text += table.Row(comparison.Question, comparison.Verdict);
    if (comparisons.size() > 1)
        text += "Verdicts and intervals are corrected for " + std::to_string(comparisons.size()) +
                " comparisons at once (Holm).\n";
    return text;
}

}  // namespace app
