/*
 * Writes one judged change as a JSON object, the same for times and latencies.
 */
#include "change_json.h"

namespace app {

namespace {

Json IntervalJson(const std::optional<rtl::Interval>& ratio, bool asPercent)
{
    if (!ratio) return nullptr;
    // Two numbers in braces make a JSON array, the low bound first; the caller picks percent or
    // plain ratios.
    if (asPercent) return {ChangePercent(ratio->low), ChangePercent(ratio->high)};
    return {ratio->low, ratio->high};
}

}  // namespace

Json ChangeJson(const std::string& unit, const char* figure, const Change& change, Measure measure)
{
    return {{"unit", unit},
            {"figure", figure},
            {"figure_before", change.before},
            {"figure_after", change.after},
            {"change_percent", ChangePercent(change.ratio)},
            {"ratio_ci95", IntervalJson(change.interval, false)},
            {"verdict", VerdictText(change, measure)},
            {"not_told_apart_percent", IntervalJson(change.untold, true)}};
}

}  // namespace app
