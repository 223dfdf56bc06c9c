// Every statistic a batch's outputs show, computed once from its record:
// the text, the JSON, the CSV and the plot only print them.
#pragma once

#include <optional>
#include <vector>

#include "record.h"
#include "within_batch.h"

namespace app {

// One mode's figures, of its counted runs' times (RunTimes).
struct ModeSummary {
    std::optional<rtl::Summary> Times{};  // none without a counted run
    std::optional<rtl::Interval> MedianInterval{};  // 95 %
    std::optional<double> MsPerDraw{};  // of the median; none for a count without draws
    double MegapixelsPerSecond = 0;
    std::optional<PresentationSummary> Presentations{};
    bool PresentationTimesUnreported = false;
    bool Unsteady = false;  // the machine's speed changed while the runs were made
};

struct BatchSummary {
    std::vector<ModeSummary> Modes;  // one a mode of the record, in its order
    std::vector<PairedComparison> Comparisons;  // of the record's modes: it must outlive them
};

BatchSummary SummariseBatch(const BatchReport& report);

}  // namespace app
