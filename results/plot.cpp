/*
 * Draws batch and comparison figures as SVG text. BatchPlot and ComparisonPlot turn their input
 * into columns, and PlotSvg finds the largest value, builds one Scale from it and passes that to
 * Axis and Column so that ticks, boxes and points agree. A batch with timed presentations also
 * gets a TimelinePanel, which Stacked puts below the columns. SvgStart opens the root element, and
 * whoever calls it has to append the closing tag.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace app {

namespace {

// A column is at least kSlot wide; the picture at least kMinWidth.
constexpr double kMinWidth = 720, kHeight = 440, kSlot = 170;
// The y coordinates grow downwards, as SVG has them, so kTop is the smaller number: the plot runs
// from 70 to 380 and is 310 high.
constexpr double kLeft = 90, kRightMargin = 20, kTop = 70, kBottom = kHeight - 60;

// Text from outside has to pass through here before it goes into the markup. Invalid bytes are
// replaced first, as the picture declares itself UTF-8, and the quote is escaped so that the
// result also fits in an attribute.
std::string Xml(std::string_view text)
{
    std::string escaped;
    for (char c : ValidUtf8(text)) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The result is cut at 511 characters, so content of open length has to be appended outside, as
// TimelinePanel does with its points. Strings go in as c_str(), and a literal percent sign in the
// format is doubled.
std::string Format(const char* format, auto... values)
{
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A tick step of 1, 2, 2.5 or 5 times a power of ten giving at most five
// steps up to `largest`.
double TickStep(double largest)
{
    // For 720 the raw step is 144 and the magnitude 100; 1 × 100 is too small, so the step is 200.
    // `largest` must be above 0 for the logarithm.
    double raw = largest / 5;
    double magnitude = std::pow(10, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (factor * magnitude >= raw) return factor * magnitude;
    // Reached only if rounding leaves even the factor 10 just below the raw step.
    return 10 * magnitude;
}

// Places values on the vertical axis, from 0 at its bottom (y `bottom`) to
// the top tick (y `top`).
class Scale {
public:
    explicit Scale(double largest, double top = kTop, double bottom = kBottom) : topY_(top), bottomY_(bottom)
    {
        // Without a positive value there is no logarithm to take and no top to divide by, so the
        // axis falls back to reaching 1.
        if (largest <= 0) largest = 1;
        step_ = TickStep(largest);
        // The top is the first whole step at or above the largest value: 720 with a step of 200
        // gives 800, and 400 then sits halfway up, at y 225 on the default plot.
        top_ = step_ * std::ceil(largest / step_);
    }
    double Y(double value) const { return bottomY_ - value / top_ * (bottomY_ - topY_); }
    double Step() const { return step_; }
    double Top() const { return top_; }
    double TopY() const { return topY_; }
    double BottomY() const { return bottomY_; }

private:
    double step_ = 1, top_ = 1;
    double topY_, bottomY_;
};

// Draws a grid line and a number for each tick, then the vertical line and its turned label.
// `right` is where the grid lines end.
std::string Axis(const Scale& scale, const std::string& label, double right)
{
    std::string svg;
    // Ticks are multiples of the step, not a running sum, so rounding errors do not add up; the
    // small allowance keeps the top tick from being lost to rounding.
    for (int i = 0; i * scale.Step() <= scale.Top() * (1 + 1e-9); ++i) {
        double value = i * scale.Step(), y = scale.Y(value);
        svg += Format(R"(<line class="tick" data-value="%g" x1="%.2f" y1="%.2f" x2="%.2f" y2="%.2f" )"
                      R"(stroke="#dddddd"/>)" "\n" R"(<text class="tick" x="%.2f" y="%.2f" text-anchor="end">%g</text>)"
                      "\n",
                      value, kLeft, y, right, y, kLeft - 8, y + 4, value);
    }
    svg += Format(R"(<line x1="%.2f" y1="%.2f" x2="%.2f" y2="%.2f" stroke="#000000"/>)" "\n", kLeft, scale.TopY(),
                  kLeft, scale.BottomY());
    const double middle = (scale.TopY() + scale.BottomY()) / 2;
    // The literal has its own delimiter because the text contains a closing bracket followed by a
    // quote, which would end a plain raw string.
    svg += Format(R"svg(<text x="20" y="%.2f" text-anchor="middle" transform="rotate(-90 20 %.2f)">%s</text>)svg" "\n",
                  middle, middle, Xml(label).c_str());
    return svg;
}

// The box from the lower to the upper quartile, the figure (or median)
// across it, and the values as points to its right, spread a little
// sideways to be told apart.
std::string Column(const PlotColumn& column, double centre, const Scale& scale)
{
    rtl::Summary summary = rtl::Summarise(column.Values);
    // The line across the box is the given figure where there is one, even if it differs from the
    // median of the values drawn beside it.
    const double figure = column.Figure.value_or(summary.median);
    // A larger value has a smaller y, so the box starts at the upper quartile and its height is
    // the lower quartile's y minus the upper's.
    std::string svg = Format(R"(<rect class="box" x="%.2f" y="%.2f" width="28" height="%.2f" fill="#cfe0f5" )"
                             R"(stroke="#3a6ea5"/>)" "\n",
                             centre - 34, scale.Y(summary.upperQuartile),
                             scale.Y(summary.lowerQuartile) - scale.Y(summary.upperQuartile));
    svg += Format(R"(<line class="median" x1="%.2f" y1="%.2f" x2="%.2f" y2="%.2f" stroke="#0b3d91" )"
                  R"(stroke-width="2"/>)" "\n",
                  centre - 36, scale.Y(figure), centre - 4, scale.Y(figure));
    if (column.Figure)
        svg += Format(R"(<text class="figure-value" x="%.2f" y="%.2f" text-anchor="end" font-size="11">%.*f</text>)"
                      "\n",
                      centre - 40, scale.Y(figure) + 4, column.Decimals, figure);
    for (std::size_t i = 0; i < column.Values.size(); ++i)
        svg += Format(R"(<circle class="figure" cx="%.2f" cy="%.2f" r="3" fill="#d00000"/>)" "\n",
                      centre + 12 + static_cast<double>(i % 5) * 2.5, scale.Y(column.Values[i]));
    // A label's parts after commas go on lines of their own.
    svg += Format(R"(<text class="column" x="%.2f" y="%.2f" text-anchor="middle">)", centre, scale.BottomY() + 22);
    // The label "a, b" becomes two lines, "a" and "b" 16 lower, each set back to the column's
    // centre. `first` lets an empty label still produce one line, and a part without a comma after
    // it empties `rest` and ends the loop.
    std::string_view rest = column.Label;
    for (bool first = true; first || !rest.empty(); first = false) {
        std::size_t comma = rest.find(", ");
        svg += Format(R"(<tspan x="%.2f" dy="%s">%s</tspan>)", centre, first ? "0" : "16",
                      Xml(rest.substr(0, comma)).c_str());
        rest = comma == std::string_view::npos ? "" : rest.substr(comma + 2);
    }
    return svg + "</text>\n";
}

double PlotWidth(std::size_t columns)
{
    // Three columns need 90 + 20 + 510 = 620 and get the minimum of 720; four need 790 and get it.
    return std::max(kMinWidth, kLeft + kRightMargin + kSlot * static_cast<double>(columns));
}

std::string SvgStart(double width, double height)
{
    return Format(R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n"
                  R"(<svg xmlns="http://www.w3.org/2000/svg" width="%g" height="%g" )"
                  R"(viewBox="0 0 %g %g" font-family="sans-serif" font-size="13">)" "\n"
                  R"(<rect width="100%%" height="100%%" fill="#ffffff"/>)" "\n",
                  width, height, width, height);
}

// Each mode's intervals between successive shown pictures, run after run, as
// a line over the pictures' numbers: the pace and its hitches.
std::string TimelinePanel(const BatchReport& report, double width)
{
    static const char* const kColours[] = {"#d00000", "#0b3d91", "#2e8b57", "#ff8c00", "#6a0dad", "#008b8b"};
    // Holds only modes that have intervals, so colours and legend rows follow the lines drawn, not
    // the modes' places in the report.
    std::vector<std::pair<std::string, std::vector<double>>> lines;
    double largest = 0;
    std::size_t longest = 1;
    for (const ModeFigures& mode : report.Modes) {
        std::vector<double> intervals;
        for (const PresentationFigures& run : mode.Presentations) {
            // Intervals are taken run by run before they are joined, so the pause between two runs
            // does not appear as a hitch.
            std::vector<double> ofRun = ShownIntervals(run);
            intervals.insert(intervals.end(), ofRun.begin(), ofRun.end());
        }
        if (intervals.empty()) continue;
        largest = std::max(largest, *std::max_element(intervals.begin(), intervals.end()));
        longest = std::max(longest, intervals.size());
        lines.emplace_back(ModeKey(mode), std::move(intervals));
    }
    if (lines.empty()) return "";
    Scale scale(largest);
    const double right = width - kRightMargin;
    std::string svg = SvgStart(width, kHeight);
    svg += Format(R"(<text class="title" x="%.2f" y="22" text-anchor="middle">%s</text>)" "\n", width / 2,
                  "each shown picture's interval since the one before");
    svg += Axis(scale, "milliseconds since the picture before", right);
    // Pictures count from 1 here. The longest line ends at the right edge and shorter ones stop
    // earlier: with 4 pictures and a width of 720, the first is at 90 + 610 / 4 = 242.5.
    auto x = [&](std::size_t picture) {
        return kLeft + (right - kLeft) * static_cast<double>(picture) / static_cast<double>(longest);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The colours start again after the sixth line.
        const char* colour = kColours[i % std::size(kColours)];
        std::string points;
        for (std::size_t picture = 0; picture < lines[i].second.size(); ++picture)
            points += Format("%.2f,%.2f ", x(picture + 1), scale.Y(lines[i].second[picture]));
        // Hundreds of points: longer than Format takes.
        svg += Format(R"(<polyline class="timeline" fill="none" stroke="%s" points=")", colour) + points + "\"/>\n";
        svg += Format(R"(<text class="legend" x="%.2f" y="%.2f" fill="%s">%s</text>)" "\n", kLeft + 10,
                      kTop - 24 + 16.0 * static_cast<double>(i), colour, Xml(lines[i].first).c_str());
    }
    svg += Format(R"(<text x="%.2f" y="%.2f" text-anchor="middle">shown picture, run after run</text>)" "\n",
                  (kLeft + right) / 2, kBottom + 30);
    return svg + "</svg>\n";
}

// Pictures one above the other in one.
std::string Stacked(const std::vector<std::string>& pictures, double width)
{
    // An XML declaration may stand only at the start of a document, so each picture loses what
    // precedes its svg tag, and that tag is rebuilt with a y offset. The offsets take each picture
    // to be kHeight high, which holds for a plot with at most two title lines.
    std::string inner;
    double top = 0;
    for (const std::string& picture : pictures) {
        std::string_view body = picture;
        body.remove_prefix(body.find("<svg "));
        inner += Format(R"(<svg y="%g" )", top) + std::string(body.substr(5));
        top += kHeight;
    }
    return SvgStart(width, top) + inner + "</svg>\n";
}

}  // namespace

std::string PlotSvg(const std::vector<std::string>& titleLines, const std::string& axis,
                    const std::vector<PlotColumn>& columns)
{
    double largest = 0;
    for (const PlotColumn& column : columns)
        for (double value : column.Values) largest = std::max(largest, value);
    // Title lines beyond two push the plot down.
    const double below = 18.0 * static_cast<double>(std::max<std::size_t>(titleLines.size(), 2) - 2);
    // Both ends move by the same amount, so the plot keeps its height. Five titles move it down by
    // 54 and make the picture 494 high.
    Scale scale(largest, kTop + below, kBottom + below);
    const double width = PlotWidth(columns.size());
    const double right = width - kRightMargin;
    std::string svg = SvgStart(width, kHeight + below);
    for (std::size_t i = 0; i < titleLines.size(); ++i)
        svg += Format(R"(<text class="title" x="%.2f" y="%.2f" text-anchor="middle">%s</text>)" "\n", width / 2,
                      22 + 18.0 * static_cast<double>(i), Xml(titleLines[i]).c_str());
    svg += Axis(scale, axis, right);
    // Columns share the whole width, so they stand wider than kSlot in a picture of minimum width:
    // two columns get 305 each, centred at 242.5 and 547.5. The lower bound of 1 avoids a division
    // by zero without columns.
    double slot = (right - kLeft) / static_cast<double>(std::max<std::size_t>(columns.size(), 1));
    for (std::size_t i = 0; i < columns.size(); ++i)
        svg += Column(columns[i], kLeft + slot * (static_cast<double>(i) + 0.5), scale);
    return svg + "</svg>\n";
}

std::string BatchPlot(const BatchReport& report, const BatchSummary& summary)
{
    std::vector<PlotColumn> columns;
    // The summary's modes are matched to the report's by position. A mode without times gets no
    // column.
    for (std::size_t i = 0; i < report.Modes.size(); ++i)
        if (const auto& times = summary.Modes[i].Times)
            columns.push_back({ModeKey(report.Modes[i]), RunTimes(report.Modes[i]), times->median});
    std::string runs = PlotSvg({BatchTitle(report)}, "milliseconds a run", columns);
    // Rows with timed presentations add their timeline below.
    const double width = PlotWidth(columns.size());
    // The width comes from the same column count PlotSvg uses, so the two pictures line up when
    // stacked.
    std::string timeline = TimelinePanel(report, width);
    return timeline.empty() ? runs : Stacked({runs, timeline}, width);
}

std::string ComparisonPlot(const Comparison& comparison)
{
    const int decimals = comparison.PerDrawPerMegapixel ? 4 : 1;
    auto column = [&](const ModeFigures& mode, std::size_t side, const std::vector<double>& values, double figure) {
        return PlotColumn{ModeKey(mode) + ", " + SideLabel(comparison, side), values, figure, decimals};
    };
    std::vector<PlotColumn> columns;
    for (const ModeComparison& mode : comparison.Modes) {
        bool first = true;
        // Side 0 is the one compared against, so entry i of Against belongs to side i + 1.
        for (std::size_t i = 0; i < mode.Against.size(); ++i) {
            if (!mode.Against[i]) continue;
            const ComparedFigures& times = mode.Against[i]->Times;
            // The side before is drawn once, ahead of the first side that holds the mode; a mode
            // no other side holds gets no column at all.
            if (std::exchange(first, false)) columns.push_back(column(mode.Before, 0, times.BeforeValues, times.Before));
            columns.push_back(column(mode.Against[i]->After, i + 1, times.AfterValues, times.After));
        }
    }
    std::vector<std::string> titles;
    for (std::size_t side = 0; side < comparison.Sides.size(); ++side)
        titles.push_back(SideReference(comparison, side) + ": " + comparison.Sides[side].SetUp);
    std::string axis = comparison.PerDrawPerMegapixel ? "milliseconds per draw per megapixel" : "milliseconds a run";
    return PlotSvg(titles, axis, columns);
}

}  // namespace app
