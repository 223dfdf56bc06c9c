// Two records' presentation latencies side by side: for each compared mode
// whose runs both hold timed presentations.
#pragma once

#include <string>
#include <vector>

#include "compare.h"

namespace app {

struct LatencyComparison {
    std::string Mode;  // ModeKey
    // Medians of the runs' own latency medians, in milliseconds: a run's
    // presentations wait on each other, so the run is the unit resampled.
    double MedianBefore = 0, MedianAfter = 0;
    double ChangePercent = 0;
    rtl::Interval Ratio;  // 95 % interval of after / before, seeded
    std::string Verdict;  // "lower", "higher" or "no clear change"
};

std::vector<LatencyComparison> CompareLatencies(const Comparison& comparison);
// A heading and a row per mode; empty without any.
std::string LatencyComparisonText(const std::vector<LatencyComparison>& latencies);

}  // namespace app
