// SVG pictures of figures: each figure a point beside its column's median
// and quartile box, on a labelled axis that starts at 0.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch_summary.h"
#include "compare.h"
#include "record.h"

namespace app {

struct PlotColumn {
    std::string Label;
    std::vector<double> Values;  // at least one
    // The figure the tables print for the column, drawn across its box and
    // written beside it; without one, the values' median, unwritten.
    std::optional<double> Figure{};
    int Decimals = 1;  // of the figure written
};

// `titleLines` above the plot, `axis` beside its vertical axis.
std::string PlotSvg(const std::vector<std::string>& titleLines, const std::string& axis,
                    const std::vector<PlotColumn>& columns);

// A column per mode, in milliseconds, its figure the summary's median.
std::string BatchPlot(const BatchReport& report, const BatchSummary& summary);
// A column per compared mode and side that holds it, in the comparison's
// unit: the values its figure was made of (runs, or batches' figures)
// and the figure the table prints.
std::string ComparisonPlot(const Comparison& comparison);

}  // namespace app
