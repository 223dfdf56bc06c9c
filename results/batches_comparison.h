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

// A batch's figure for one mode: the mean of its three quickest runs. Noise
// on a shared machine only ever adds time: on an idle machine and at a load
// of 3 the quickest runs moved less from batch to batch than the median,
// and told changes apart more often (the A/A benchmark measures them). The
// minimum alone moved less still, but most of all under a load of 10:
// three runs keep one lucky run from deciding.
double BatchEstimate(std::span<const double> runs);
// What BatchEstimate is, for the comparison's text.
inline constexpr const char* kBatchFigure = "the mean of its three quickest runs";

// Every batch's runs of a side in one record, batch after batch: the
// figures a plot of the side draws.
BatchReport Pooled(const ComparedSide& side);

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
