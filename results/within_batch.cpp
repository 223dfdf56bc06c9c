#include "within_batch.h"

#include <cmath>
#include <cstdio>

namespace app {

namespace {

const ModeFigures* Find(const BatchReport& report, DrawPath path, bool vsync, bool doubleBuffered)
{
    for (const ModeFigures& mode : report.Modes)
        if (mode.Path == path && mode.Vsync == vsync && mode.DoubleBuffered == doubleBuffered) return &mode;
    return nullptr;
}

void Add(std::vector<PairedComparison>& comparisons, std::string question, const ModeFigures* before,
         const ModeFigures* after)
{
    if (!before || !after || before->Milliseconds.empty() || after->Milliseconds.empty()) return;
    const std::vector<double> a = RunTimes(*before), b = RunTimes(*after);
    comparisons.push_back({std::move(question), before, after, rtl::Median(a), rtl::Median(b), PairedChange(a, b)});
}

}  // namespace

std::vector<PairedComparison> ComparisonsWithinBatch(const BatchReport& report)
{
    std::vector<PairedComparison> comparisons;
    for (const ModeFigures& mode : report.Modes)
        if (!mode.DoubleBuffered)
            Add(comparisons, PathLabel(mode) + ": double buffering on against off", &mode,
                Find(report, mode.Path, mode.Vsync, true));
    for (const ModeFigures& mode : report.Modes)
        if (mode.Path != DrawPath::Copy)
            Add(comparisons,
                PathLabel(mode) + " against copy, double-buffered " + (mode.DoubleBuffered ? "on" : "off"),
                Find(report, DrawPath::Copy, true, mode.DoubleBuffered), &mode);
    std::vector<Change> changes;
    for (const PairedComparison& comparison : comparisons) changes.push_back(comparison.Verdict);
    CorrectForSeveral(changes);
    for (std::size_t i = 0; i < changes.size(); ++i) comparisons[i].Verdict = changes[i];
    return comparisons;
}

std::string ComparisonsText(const std::vector<PairedComparison>& comparisons)
{
    if (comparisons.empty()) return "";
    std::string text = "Comparisons within the batch (runs paired by turn):\n";
    auto row = [&](const char* question, const std::string& before, const std::string& after,
                   const std::string& change, const std::string& interval, const std::string& verdict) {
        char line[240];
        std::snprintf(line, sizeof line, "%-44s %8s %8s  %9s  %-21s %s\n", question, before.c_str(), after.c_str(),
                      change.c_str(), interval.c_str(), verdict.c_str());
        text += line;
    };
    row("", "median", "median", "change", "95% interval", "verdict");
    for (const PairedComparison& comparison : comparisons) {
        const Change& change = comparison.Verdict;
        char before[32], after[32];
        std::snprintf(before, sizeof before, "%.1f", comparison.MedianBefore);
        std::snprintf(after, sizeof after, "%.1f", comparison.MedianAfter);
        // Too few pairs give no interval, nor a change to show.
        const std::string shown = std::isfinite(change.interval.high) ? PercentText(change.ratio - 1) : "-";
        row(comparison.Question.c_str(), before, after, shown, IntervalText(change.interval), change.verdict);
    }
    if (comparisons.size() > 1)
        text += "Verdicts are corrected for " + std::to_string(comparisons.size()) + " comparisons at once (Holm).\n";
    return text;
}

}  // namespace app
