// The questions a batch of several configurations answers by itself:
// double buffering on against off for each path, each path against copy.
#pragma once

#include <string>
#include <vector>

#include "record.h"
#include "verdict.h"

namespace app {

struct PairedComparison {
    std::string Question;  // "copy: double buffering on against off", "shm against copy, double-buffered off"
    const ModeFigures* Before = nullptr;  // both in the record compared
    const ModeFigures* After = nullptr;
    Change Verdict;  // its figures in ms; corrected for all of the batch's comparisons at once
};

// From the runs paired by turn, as a batch makes them, judged under `rule`
// (the within-batch benchmark tries others); none for a single configuration.
std::vector<PairedComparison> ComparisonsWithinBatch(const BatchReport& report,
                                                     const VerdictRule& rule = kWithinBatch);

// "Comparisons within the batch (runs paired by turn; ...):", naming the
// figures, and a row for each.
std::string ComparisonsText(const std::vector<PairedComparison>& comparisons);

}  // namespace app
