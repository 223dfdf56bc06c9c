// SVG pictures of figures: each figure a point beside its column's median
// and quartile box, on a labelled axis that starts at 0.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "compare.h"
#include "record.h"

namespace app {

struct PlotColumn {
    std::string Label;
    std::vector<double> Values;  // at least one
};

// `titleLines` above the plot, `axis` beside its vertical axis.
std::string PlotSvg(const std::vector<std::string>& titleLines, const std::string& axis,
                    const std::vector<PlotColumn>& columns);

// A column per mode, in milliseconds.
std::string BatchPlot(const BatchReport& report);
// A column per compared mode and side that holds it, in the comparison's
// unit; `sides` are the compared sides' runs, each in one record (Pooled).
std::string ComparisonPlot(const Comparison& comparison, std::span<const BatchReport> sides);

}  // namespace app
