/*
 * Compares how long pictures took to show before and after, mode by mode, and lays the result out
 * as text. CompareLatencies reduces a run to its own median, then works from those medians for the
 * two sides' medians, the change and the ratio's interval. A mode without a shown picture on
 * either side is left out, and LatencyComparisonText formats the rows it is given.
 */
#include "latency_comparison.h"

#include <cstdio>

namespace app {

namespace {

// Each counted run's latency median, of the runs that showed a picture.
std::vector<double> RunLatencyMedians(const ModeFigures& mode)
{
    std::vector<double> medians;
    for (const PresentationFigures& run : mode.Presentations) {
        // SummarisePresentations pools the runs of a mode, so a mode holding this run alone yields
        // the run's own median.
        ModeFigures single;
        single.Presentations = {run};
        if (auto shown = SummarisePresentations(single)) medians.push_back(shown->LatencyMedian);
    }
    return medians;
}

}  // namespace

std::vector<LatencyComparison> CompareLatencies(const Comparison& comparison)
{
    std::vector<LatencyComparison> latencies;
    for (const ModeComparison& mode : comparison.Modes) {
        std::vector<double> before = RunLatencyMedians(mode.Before), after = RunLatencyMedians(mode.After);
        if (before.empty() || after.empty()) continue;
        LatencyComparison& latency = latencies.emplace_back();
        latency.Mode = ModeKey(mode.Before);
        latency.MedianBefore = rtl::Median(before);
        latency.MedianAfter = rtl::Median(after);
        latency.ChangePercent =
            latency.MedianBefore > 0 ? (latency.MedianAfter / latency.MedianBefore - 1) * 100 : 0;
        latency.Ratio = rtl::MedianRatioInterval(before, after);
        // An interval clear of 1 lies wholly on one side of it, so its lower end decides: 1.05 to
        // 1.20 is "higher".
        latency.Verdict = latency.Ratio.Holds(1) ? "no clear change" : latency.Ratio.low > 1 ? "higher" : "lower";
    }
    return latencies;
}

std::string LatencyComparisonText(const std::vector<LatencyComparison>& latencies)
{
    if (latencies.empty()) return "";
    std::string text = "Presentation latency (median of the runs' medians, ms):\n";
    for (const LatencyComparison& latency : latencies) {
        char line[256];
        std::snprintf(line, sizeof line, "%-32s %9.2f %9.2f %+7.1f%%  [%+.1f%%, %+.1f%%]  %s\n", latency.Mode.c_str(),
                      latency.MedianBefore, latency.MedianAfter, latency.ChangePercent, (latency.Ratio.low - 1) * 100,
                      (latency.Ratio.high - 1) * 100, latency.Verdict.c_str());
        text += line;
    }
    return text;
}

}  // namespace app
