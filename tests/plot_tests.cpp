// Plots parsed as XML and rendered by a real SVG renderer (rsvg-convert):
// each box, median and point lands where the axis says its value lies.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "batches_comparison.h"
#include "imaging/decode.h"
#include "plot.h"
#include "wording.h"
#include "sample_modes.h"

namespace fs = std::filesystem;
using namespace app;

namespace {

struct Rgb {
    int r, g, b;
    bool Near(Rgb other, int tolerance = 16) const
    {
        return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance &&
               std::abs(b - other.b) <= tolerance;
    }
};
const Rgb kPoint{0xd0, 0, 0}, kMedian{0x0b, 0x3d, 0x91}, kBoxFill{0xcf, 0xe0, 0xf5}, kBoxEdge{0x3a, 0x6e, 0xa5};

// The SVG as its XML says it: tick values by height, columns' centres and
// labels, the title lines.
struct ParsedPlot {
    std::map<double, double> tickY;  // value -> y
    std::vector<std::pair<double, std::string>> columns;  // centre x, label (its lines joined by ", ")
    std::vector<std::string> titles;
    double Y(double value) const  // between the lowest and the highest tick
    {
        auto [low, lowY] = *tickY.begin();
        auto [high, highY] = *tickY.rbegin();
        return lowY + (value - low) / (high - low) * (highY - lowY);
    }
};

std::string Attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string Content(xmlNode* node, const char* separator)
{
    std::string text;
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE) {
            text += reinterpret_cast<const char*>(child->content);
        } else {
            text += (text.empty() ? "" : separator) + Content(child, separator);
        }
    }
    return text;
}

void Walk(xmlNode* node, const std::function<void(xmlNode*)>& visit)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) visit(node);
        Walk(node->children, visit);
    }
}

ParsedPlot ParseSvg(const std::string& svg)
{
    ParsedPlot plot;
    xmlDoc* document = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "plot.svg", nullptr, XML_PARSE_NONET);
    if (!document) throw std::runtime_error("the plot is no well-formed XML");
    xmlNode* root = xmlDocGetRootElement(document);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
    std::map<double, double> labelY;
    Walk(root, [&](xmlNode* node) {
        std::string name = reinterpret_cast<const char*>(node->name), kind = Attribute(node, "class");
        if (name == "line" && kind == "tick")
            plot.tickY[std::stod(Attribute(node, "data-value"))] = std::stod(Attribute(node, "y1"));
        if (name == "text" && kind == "tick") labelY[std::stod(Content(node, ""))] = std::stod(Attribute(node, "y"));
        if (name == "text" && kind == "column")
            plot.columns.emplace_back(std::stod(Attribute(node, "x")), Content(node, ", "));
        if (name == "text" && kind == "title") plot.titles.push_back(Content(node, ""));
    });
    xmlFreeDoc(document);
    // Each tick's label reads its value and sits at its line.
    EXPECT_EQ(labelY.size(), plot.tickY.size());
    for (auto [value, y] : plot.tickY) {
        EXPECT_TRUE(labelY.contains(value)) << value;
        EXPECT_NEAR(labelY[value], y, 6) << value;
    }
    return plot;
}

imaging::Bitmap Render(const std::string& svg)
{
    fs::path dir = fs::temp_directory_path() / ("picswap-plot-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plot.svg") << svg;
    std::string command = std::string(RSVG_CONVERT) + " -o '" + (dir / "plot.png").string() + "' '" +
                          (dir / "plot.svg").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("rsvg-convert failed");
    std::ifstream png(dir / "plot.png", std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(png), std::istreambuf_iterator<char>()};
    fs::remove_all(dir);
    auto decoder = imaging::OpenPicture(std::move(bytes));
    imaging::Bitmap pixels = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
    decoder->DecodeFrame(0, pixels);
    return pixels;
}

Rgb Pixel(const imaging::Bitmap& pixels, int x, int y)
{
    const std::uint8_t* p = pixels.Row(y) + x * 4;
    return {p[2], p[1], p[0]};
}

// The rows of pixels of `colour` in column x.
std::vector<int> RowsOf(const imaging::Bitmap& pixels, int x, Rgb colour)
{
    std::vector<int> rows;
    for (int y = 0; y < pixels.Height(); ++y)
        if (Pixel(pixels, x, y).Near(colour)) rows.push_back(y);
    return rows;
}

// A point's pixel within `radius` of (x..x + width, y).
bool PointNear(const imaging::Bitmap& pixels, int x, int width, double y, int radius = 2)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = 0; dx <= width; ++dx)
            if (Pixel(pixels, x + dx, static_cast<int>(std::lround(y)) + dy).Near(kPoint)) return true;
    return false;
}

// Checks a rendered column against its values: the box from the lower to
// the upper quartile, the figure (by default the median) across it, a
// point at each value.
void CheckColumn(const imaging::Bitmap& pixels, const ParsedPlot& plot, double centre,
                 const std::vector<double>& values, std::optional<double> figure = std::nullopt)
{
    rtl::Summary summary = rtl::Summarise(values);
    int boxX = static_cast<int>(centre) - 20;
    std::vector<int> box;
    for (Rgb colour : {kBoxFill, kBoxEdge, kMedian})
        for (int row : RowsOf(pixels, boxX, colour)) box.push_back(row);
    ASSERT_FALSE(box.empty()) << "no box at x " << boxX;
    // within the edge's width and its smoothing
    EXPECT_NEAR(*std::min_element(box.begin(), box.end()), plot.Y(summary.upperQuartile), 2.5);
    EXPECT_NEAR(*std::max_element(box.begin(), box.end()), plot.Y(summary.lowerQuartile), 2.5);
    std::vector<int> median = RowsOf(pixels, boxX, kMedian);
    ASSERT_FALSE(median.empty()) << "no median at x " << boxX;
    EXPECT_NEAR((median.front() + median.back()) / 2.0, plot.Y(figure.value_or(summary.median)), 1.5);
    for (double value : values)
        EXPECT_TRUE(PointNear(pixels, static_cast<int>(centre) + 6, 20, plot.Y(value))) << "no point at " << value;
    // and none where no figure is: halfway between the two lowest, when they are far apart
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() > 1 && plot.Y(sorted[0]) - plot.Y(sorted[1]) > 12) {
        EXPECT_FALSE(PointNear(pixels, static_cast<int>(centre) + 6, 20, plot.Y((sorted[0] + sorted[1]) / 2)));
    }
}

TEST(Plot, EachBoxAndPointLandsWhereItsValueSays)
{
    const std::vector<PlotColumn> columns{
        {"double-buffered off", {10, 20, 30, 40, 100}},
        {"double-buffered on, after", {55, 60, 65}},
        {"one figure", {72}},
    };
    std::string svg = PlotSvg({"a title & <more>"}, "milliseconds a run", columns);
    ParsedPlot plot = ParseSvg(svg);
    ASSERT_GE(plot.tickY.size(), 2u);
    EXPECT_EQ(plot.tickY.begin()->first, 0) << "the axis starts at 0";
    EXPECT_GE(plot.tickY.rbegin()->first, 100) << "and reaches the largest figure";
    EXPECT_EQ(plot.titles, std::vector<std::string>{"a title & <more>"});
    ASSERT_EQ(plot.columns.size(), columns.size());
    imaging::Bitmap pixels = Render(svg);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(columns[i].Label);
        EXPECT_EQ(plot.columns[i].second, columns[i].Label);
        CheckColumn(pixels, plot, plot.columns[i].first, columns[i].Values);
    }
}

BatchReport SampleRecord(std::vector<std::int64_t> off, std::vector<std::int64_t> on)
{
    BatchReport report;
    report.WindowWidth = 1178;
    report.WindowHeight = 657;
    report.Count = 200;
    report.MachineFacts.Display.serverVendor = "The X.Org Foundation";
    report.MachineFacts.Display.serverRelease = 12101007;
    report.Modes = {Mode(false, std::move(off)), Mode(true, std::move(on))};
    return report;
}

TEST(Plot, OfABatchAndOfAComparisonNameTheServerWindowAndCount)
{
    BatchReport before = SampleRecord({83, 81, 90, 79}, {70, 71, 69});
    BatchReport after = SampleRecord({160, 170, 166}, {140, 139});
    const std::string title = "The X.Org Foundation 12101007, window 1178x657, count 200";

    ParsedPlot batch = ParseSvg(BatchPlot(before, SummariseBatch(before)));
    EXPECT_EQ(batch.titles, std::vector<std::string>{title});
    ASSERT_EQ(batch.columns.size(), 2u);
    EXPECT_EQ(batch.columns[1].second, "copy, double-buffered on");

    Comparison comparison = Compare(before, after, "a.json", "b.json");
    std::string svg = ComparisonPlot(comparison);
    ParsedPlot compared = ParseSvg(svg);
    EXPECT_EQ(compared.titles, (std::vector<std::string>{"before: " + title, "after: " + title}));
    ASSERT_EQ(compared.columns.size(), 4u);
    EXPECT_EQ(compared.columns[0].second, "copy, double-buffered off, before");
    EXPECT_EQ(compared.columns[3].second, "copy, double-buffered on, after");
    imaging::Bitmap pixels = Render(svg);
    // Each column's line is the figure the table prints, whose ratio the change is.
    const ComparedFigures& off = comparison.Modes[0].Against[0]->Times;
    const ComparedFigures& on = comparison.Modes[1].Against[0]->Times;
    CheckColumn(pixels, compared, compared.columns[1].first, {160, 170, 166}, off.After);
    CheckColumn(pixels, compared, compared.columns[2].first, {70, 71, 69}, on.Before);
    EXPECT_NE(svg.find(">" + Fixed(off.After, 1) + "</text>"), std::string::npos) << "the figure written beside it";
}

// Three sides: a column per side and mode, numbered as the text numbers the
// sides, and a title line naming each; the third line pushes the plot down,
// and every column still lands where its figures say.
TEST(Plot, OfThreeSidesHasAColumnPerSideAndModeAndATitleLineEach)
{
    const std::vector<BatchReport> records{SampleRecord({83, 81, 90, 79}, {70, 71, 69}),
                                           SampleRecord({160, 170, 166}, {140, 139}), SampleRecord({40, 44, 48}, {30, 31})};
    std::vector<ComparedSide> sides;
    for (const char* name : {"a.json", "b.json", "c.json"}) sides.push_back({name, {records[sides.size()]}, {name}});
    const Comparison comparison = CompareAll(sides);
    const std::string svg = ComparisonPlot(comparison);
    const ParsedPlot plot = ParseSvg(svg);
    const std::string title = ": The X.Org Foundation 12101007, window 1178x657, count 200";
    EXPECT_EQ(plot.titles, (std::vector<std::string>{"1 (a.json)" + title, "2 (b.json)" + title, "3 (c.json)" + title}));
    EXPECT_GT(plot.tickY.rbegin()->second, 58 + 20) << "the top of the axis below the third title line";
    ASSERT_EQ(plot.columns.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(plot.columns[i].second,
                  std::string("copy, double-buffered ") + (i < 3 ? "off, " : "on, ") + std::to_string(i % 3 + 1));
    const imaging::Bitmap pixels = Render(svg);
    CheckColumn(pixels, plot, plot.columns[2].first, {40, 44, 48}, comparison.Modes[0].Against[1]->Times.After);
    CheckColumn(pixels, plot, plot.columns[4].first, {140, 139}, comparison.Modes[1].Against[0]->Times.After);
}

// A presentation mode's intervals between shown pictures, run after run, as
// a line below the runs' boxes: one point a shown picture after the first.
TEST(Plot, ATimelineOfEachShownPicturesIntervalFollowsTheRowsWithPresentationTimes)
{
    BatchReport report = SampleRecord({83, 81}, {70, 71});
    ModeFigures& mode = report.Modes.emplace_back(Mode(false, {1000, 1010}));
    mode.Path = DrawPath::Wayland;
    std::vector<double> intervals(200, 16.5);  // hundreds, as a run has
    intervals[7] = 33;
    intervals[100] = 50;
    for (int run = 0; run < 2; ++run) {
        PresentationFigures& figures = mode.Presentations.emplace_back();
        std::uint64_t shown = 1'000'000;
        figures.Times.push_back({shown - 5000, shown, 0, PresentationTime::Outcome::Copied});
        for (double interval : intervals) {
            shown += static_cast<std::uint64_t>(interval * 1000);
            figures.Times.push_back({shown - 5000, shown, 0, PresentationTime::Outcome::Copied});
        }
        figures.Times.push_back({shown, shown, 0, PresentationTime::Outcome::Skipped});  // no interval
    }
    const std::string svg = BatchPlot(report, SummariseBatch(report));
    xmlDoc* document = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "plot.svg", nullptr, XML_PARSE_NONET);
    ASSERT_NE(document, nullptr) << "no XML";
    std::vector<std::string> lines;
    Walk(xmlDocGetRootElement(document), [&](xmlNode* node) {
        if (Attribute(node, "class") == "timeline") lines.push_back(Attribute(node, "points"));
    });
    xmlFreeDoc(document);
    ASSERT_EQ(lines.size(), 1u) << "a line for the one mode with times";
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 2 * std::ptrdiff_t(intervals.size()));
    // Drawn below the boxes: the picture is twice as high, and the line's red reaches its lower half.
    imaging::Bitmap pixels = Render(svg);
    EXPECT_EQ(pixels.Height(), 880);
    int red = 0;
    for (int y = pixels.Height() / 2; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width(); ++x) red += Pixel(pixels, x, y).Near(kPoint);
    EXPECT_GT(red, 50);
    // Without presentation times the plot is the boxes alone.
    const BatchReport record = SampleRecord({83}, {70});
    EXPECT_EQ(Render(BatchPlot(record, SummariseBatch(record))).Height(), 440);
}

}  // namespace
