// Comparisons of sides of one batch or several, two sides or more. A
// machine's speed drifts between batches as well as within one, and the
// runs of one batch cannot show the drift between batches: with two or more
// batches a side the batch is the unit, each giving one figure per mode,
// and the verdicts come from the spread of those figures.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "compare.h"

namespace app {

// One side of a comparison: a record, or a folder of records, each a batch
// of the same set-up.
struct ComparedSide {
    std::string Name;                   // as typed
    std::vector<BatchReport> Batches;   // at least one
    std::vector<std::string> Files;     // each batch's record, beside it
};

// What keeps two records from being batches of one set-up, in a few
// words: "count (200 against 100)"; empty when nothing does. The time, the
// display's name and how many runs were made may differ.
std::string SetUpDifference(const BatchReport& a, const BatchReport& b);

// A batch's figure for one mode: the mean of its runs with a fifth cut from
// each end (of fewer than five runs, their mean). It does not depend on how
// many runs a batch made. On real batches (batch_figure_bench) the mean of
// the three quickest runs, the figure before, came out 5 to 20 % slower
// from a third of a batch's runs, looked 3 to 5 % faster (43 % on a busy
// machine) when a side's runs only spread twice as far about the same
// level, and saw a fifth of the runs made 30 % slower as 1 to 2 %; this one
// moved within 1 %, 0.4 to 0.6 % (5 to 6 % busy), and saw 3 to 5 %. It
// moved between batches as little as the median or less and told x1.10
// apart as often or more; the three quickest moved less only on quiet
// batches of five runs (6.8 % against 7.6 %).
double BatchEstimate(std::span<const double> runs);
// What BatchEstimate is, for the comparison's text.
inline constexpr const char* kBatchFigure = "the mean of its runs with a fifth cut from each end, from all its runs";

// Every side after the first compared with the first, as one table: each
// mode of each later side against the first's, all judged at once (Holm),
// latencies as a family of their own. With two or more batches on every
// side, each mode's figures are the medians of the batches' estimates and
// the changes are judged between batches (kBetweenBatches); otherwise each
// side's runs are pooled and judged as records are (kBetweenRecords).
// Needs two sides or more, each of one batch or more (else
// std::invalid_argument); a side that shares no mode with the first gets
// no figures, only its OnlyFirst and OnlyHere. For example:
//
//   const std::vector<ComparedSide> sides{ReadSide("xvfb/"), ReadSide("weston/")};
//   std::fputs(FormatComparison(CompareAll(sides), OutputFormat::Text).c_str(), stdout);
Comparison CompareAll(std::span<const ComparedSide> sides);

// Two sides: CompareAll of before and after.
Comparison CompareSides(const ComparedSide& before, const ComparedSide& after);

// The lines a text comparison adds about its batches: how many each side
// has and how they were compared, or that one batch a side cannot see the
// drift, and the interrupted ones.
std::string BatchesText(const Comparison& comparison);

}  // namespace app
