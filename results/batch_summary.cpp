/*
 * Turns a batch's record into the statistics its outputs print: each mode is summarised from its
 * counted runs' times, then the modes are compared with one another.
 */
#include "batch_summary.h"

namespace app {

namespace {

ModeSummary SummariseMode(const BatchReport& report, const ModeFigures& mode)
{
    ModeSummary summary{.Presentations = SummarisePresentations(mode),
                        .PresentationTimesUnreported = PresentationTimesUnreported(mode)};
    const std::vector<double> times = RunTimes(mode);
    // Without a counted run there is no median to derive the rest from, so just the two
    // presentation fields are filled and the others keep their defaults.
    if (times.empty()) return summary;
    summary.Times = rtl::Summarise(times);
    summary.MedianInterval = rtl::MedianInterval(times);
    summary.MsPerDraw = MsPerDraw(report, summary.Times->median);
    summary.MegapixelsPerSecond =
        rtl::MegapixelsPerSecond(report.WindowWidth, report.WindowHeight, report.DrawsPerRun(), summary.Times->median);
    summary.Unsteady = Unsteady(times);
    return summary;
}

}  // namespace

BatchSummary SummariseBatch(const BatchReport& report)
{
    BatchSummary summary;
    for (const ModeFigures& mode : report.Modes) summary.Modes.push_back(SummariseMode(report, mode));
    summary.Comparisons = ComparisonsWithinBatch(report);
    return summary;
}

}  // namespace app
