/*
 * Renders a finished comparison as text, CSV or JSON, and holds the helpers that the judging
 * shares with the rendering, such as the scaling of run times and the labels of the sides. Compare
 * wraps two records as sides of one batch each and hands them to CompareSides for judging;
 * FormatComparison then reads the result without changing it. A comparison is a grid of modes by
 * later sides, where a cell is empty if either side has no runs of the mode. Two sides are worded
 * as before and after, more are numbered from 1. PerDrawPerMegapixel must be settled before run
 * figures are scaled, since units and decimals follow it too.
 */
#include "compare.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>

#include "batches_comparison.h"
#include "change_json.h"

namespace app {

namespace {

// A vsynced presentation's time is set by the display's refreshes, not by the pixels.
bool RefreshBound(const ModeFigures& mode) { return IsPresentation(mode.Path) && mode.Vsync; }

bool TwoSides(const Comparison& comparison) { return comparison.Sides.size() == 2; }

using FiguresOf = const ComparedFigures* (*)(const ModeAgainstFirst&);
const ComparedFigures* TimesOf(const ModeAgainstFirst& cell) { return &cell.Times; }
// Times are there in every filled cell, but latency just where both sides have run medians; a null
// here makes MeasureTable leave the cell blank.
const ComparedFigures* LatencyOf(const ModeAgainstFirst& cell) { return cell.Latency ? &*cell.Latency : nullptr; }

// ---- text ----

std::string Capitalised(std::string text)
{
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // so the cast to unsigned char comes first.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// A later side's cells in a row: its figure, the change, its interval and
// its verdict; all empty where it has none.
struct ChangeCells {
    std::string Figure, Change, Interval, Verdict;
};

// Later has one entry for each side after the first, in the order of the sides, even where a side
// has no figures.
struct TableRow {
    std::string Label, First;  // the mode, the first side's figure
    std::vector<ChangeCells> Later;
};

// x11perfcomp's columns: the first side's figure, then for each later side
// its figure and the change, with its interval and verdict. A verdict is as
// wide as the widest of its column; none trails.
std::string Columns(const std::vector<TableRow>& rows)
{
    // The number of columns comes from the first row, so there must be at least one row and no row
    // may hold more later cells than that one.
    std::vector<int> verdictWidths(rows.front().Later.size(), 0);
    for (const TableRow& row : rows)
        for (std::size_t i = 0; i < row.Later.size(); ++i)
            verdictWidths[i] = std::max(verdictWidths[i], static_cast<int>(row.Later[i].Verdict.size()));
    std::string text;
    for (const TableRow& row : rows) {
        char cells[512];
        // The widths pad but do not cut: a label of 40 characters pushes the rest of its row 6 to
        // the right. The buffer bounds each piece at 511 characters.
        std::snprintf(cells, sizeof cells, "%-34s %10s", row.Label.c_str(), row.First.c_str());
        std::string line = cells;
        for (std::size_t i = 0; i < row.Later.size(); ++i) {
            const ChangeCells& later = row.Later[i];
            // The star takes the verdict's width from the argument before it, which has to be an
            // int; this is why the widths are kept as int and not as size_t.
            std::snprintf(cells, sizeof cells, " %10s  %9s  %-21s %-*s", later.Figure.c_str(), later.Change.c_str(),
                          later.Interval.c_str(), verdictWidths[i], later.Verdict.c_str());
            line += cells;
        }
        // Cuts the padding after the last verdict and the blanks of empty cells at the end. For a
        // line of spaces alone the search gives npos, and npos + 1 wraps to 0, which erases the
        // whole line.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

TableRow Heading(const Comparison& comparison)
{
    TableRow heading{"mode", SideLabel(comparison, 0), {}};
    for (std::size_t side = 1; side < comparison.Sides.size(); ++side)
        heading.Later.push_back({SideLabel(comparison, side), "change", "95% interval", "verdict"});
    return heading;
}

// One measure's table: a row per mode of which a later side has its
// figures; empty without any.
std::string MeasureTable(const Comparison& comparison, FiguresOf figuresOf, int decimals, Measure what)
{
    // The heading is a row like the others, so its words count towards the verdict's width, and a
    // table without data has exactly one row, which the return below turns into an empty text.
    std::vector<TableRow> rows{Heading(comparison)};
    for (const ModeComparison& mode : comparison.Modes) {
        TableRow row{ModeKey(mode.Before), "", {}};
        for (const std::optional<ModeAgainstFirst>& cell : mode.Against) {
            const ComparedFigures* figures = cell ? figuresOf(*cell) : nullptr;
            if (!figures) {
                // The blank entry holds the side's place; without it the figures of the next side
                // would move under this side's heading.
                row.Later.emplace_back();
                continue;
            }
            const Change& change = figures->Verdict;
            row.First = Fixed(figures->Before, decimals);  // the same against every later side
            row.Later.push_back({Fixed(figures->After, decimals), ChangeText(change.ratio),
                                 IntervalText(change.interval), VerdictText(change, what)});
        }
        // First is set by a cell with figures, so it is still empty when no later side has this
        // measure for the mode, and the row is dropped.
        if (!row.First.empty()) rows.push_back(std::move(row));
    }
    return rows.size() > 1 ? Columns(rows) : "";
}

// "Before: a.json" and "After:  b.json"; "1: a/", "2: b/" and "3: c/".
std::string NamesText(const Comparison& comparison)
{
    std::size_t width = 0;
    for (std::size_t side = 0; side < comparison.Sides.size(); ++side)
        width = std::max(width, SideLabel(comparison, side).size() + 1);
    std::string text;
    for (std::size_t side = 0; side < comparison.Sides.size(); ++side) {
        std::string label = Capitalised(SideLabel(comparison, side)) + ":";
        // The width counts the colon: "Before:" has 7 characters and gets 1 space, "After:" has 6
        // and gets 2, so both names start in the same column. Capitalising keeps the length, so
        // the unsigned subtraction stays at 1 or more.
        text += label + std::string(width + 1 - label.size(), ' ') + comparison.Sides[side].Name + "\n";
    }
    return text;
}

// Where there are more than two sides, which a later one's line is of:
// "Machines of 1 and 3 differ in ...".
std::string OfFirstAnd(const Comparison& comparison, std::size_t side)
{
    return TwoSides(comparison) ? "" : " of " + SideLabel(comparison, 0) + " and " + SideLabel(comparison, side);
}

// What keeps each later side's figures from being the first's in kind.
std::string DifferencesText(const Comparison& comparison)
{
    std::string text;
    for (std::size_t side = 1; side < comparison.Sides.size(); ++side)
        if (comparison.Sides[side].SameAsFirst)
            text += "Note: " + SideReference(comparison, side) + " holds the very records of " +
                    SideLabel(comparison, 0) + ": a set-up compared with itself.\n";
    // ComparedRunFigures divides vsynced presentations by the draws alone, so the second unit is
    // mentioned when at least one compared mode is of that kind.
    if (comparison.PerDrawPerMegapixel)
        text += std::string("The window sizes or counts differ: comparing milliseconds per draw per megapixel") +
                (std::ranges::any_of(comparison.Modes, [](const ModeComparison& mode) { return RefreshBound(mode.Before); })
                     ? ", and per presentation where presentations wait for the refresh.\n"
                     : ".\n");
    for (std::size_t side = 1; side < comparison.Sides.size(); ++side) {
        const SideFacts& facts = comparison.Sides[side];
        if (facts.PicturesDiffer) text += "The pictures" + OfFirstAnd(comparison, side) + " differ.\n";
        for (const FieldDifference& difference : facts.MachineDifferences)
            text += "Machines" + OfFirstAnd(comparison, side) + " differ in " + difference.Field + ": " +
                    difference.Before + " -> " + difference.After + "\n";
    }
    return text;
}

// What each change without a verdict could not have told apart, and the
// sides whose machine changed speed.
std::string NotesText(const Comparison& comparison)
{
    std::string text;
    ForEachCell(comparison, [&](const ModeComparison& mode, std::size_t side, const ModeAgainstFirst& cell) {
        // Looks at the times alone; a latency without a clear change gets no line here.
        if (cell.Times.Verdict.verdict != Verdict::NoClearChange) return;
        const std::string against =
            TwoSides(comparison) ? "" : ", " + SideLabel(comparison, side) + " against " + SideLabel(comparison, 0);
        text += ModeKey(mode.Before) + against + ": " + UntoldText(cell.Times.Verdict) + "\n";
    });
    for (std::size_t side = 0; side < comparison.Sides.size(); ++side)
        for (const std::string& record : comparison.Sides[side].Unsteady)
            text += Capitalised(SideReference(comparison, side)) + ": the machine's speed changed during the batch " +
                    record + ": figures unsteady.\n";
    // This counts cells, not modes: 3 modes held by both of two later sides make 6 comparisons,
    // while with two sides the counts of cells and modes agree. A single comparison needs no
    // correction, so it gets no line. Latencies are a family of their own and are not counted.
    const std::size_t judged = comparison.ComparedAtOnce();
    if (judged > 1)
        text += "Verdicts and intervals are corrected for " + std::to_string(judged) +
                (TwoSides(comparison) ? " modes at once (Holm).\n"
                                      : " comparisons at once (Holm): every mode of every side against " +
                                            SideLabel(comparison, 0) + ".\n");
    return text;
}

// The modes one side holds and another lacks: "only before" of two sides;
// "in 1, not in 3" of more.
std::string OnlyText(const Comparison& comparison)
{
    auto only = [&](std::size_t holder, std::size_t lacking) {
        return TwoSides(comparison) ? "only " + SideLabel(comparison, holder)
                                    : "in " + SideLabel(comparison, holder) + ", not in " + SideLabel(comparison, lacking);
    };
    std::string text;
    for (std::size_t side = 1; side < comparison.Sides.size(); ++side) {
        // OnlyFirst is stored with the later side although the first side holds these modes, so
        // the holder is 0 here and the later side in the next line.
        for (const std::string& key : comparison.Sides[side].OnlyFirst) text += key + ": " + only(0, side) + "\n";
        for (const std::string& key : comparison.Sides[side].OnlyHere) text += key + ": " + only(side, 0) + "\n";
    }
    return text;
}

// Latencies are judged on the pooled runs even where times are judged between batches, so their
// figure is named from kBetweenRecords and may differ from the one FigureText gives.
std::string LatencyText(const Comparison& comparison)
{
    const std::string table = MeasureTable(comparison, LatencyOf, 2, Measure::Latency);
    return table.empty() ? ""
                         : "Presentation latency of each run, its median, in ms; each side's figure is " +
                               std::string(kBetweenRecords.Figure) + ":\n" + table;
}

// What the figures in the table are.
std::string FigureText(const Comparison& comparison)
{
    return "Each side's figure is " + std::string(comparison.TimesFigure()) +
           (comparison.PerDrawPerMegapixel ? ".\n" : ", in ms.\n");
}

std::string Text(const Comparison& comparison)
{
    // Scaled figures are small and need the four decimals: 12 ms for 200 draws in a window of 2
    // megapixels is 12 / 400 = 0.03, which one decimal would show as 0.0.
    return NamesText(comparison) + DifferencesText(comparison) + FigureText(comparison) +
           MeasureTable(comparison, TimesOf, comparison.PerDrawPerMegapixel ? 4 : 1, Measure::Time) +
           NotesText(comparison) + BatchesText(comparison) + OnlyText(comparison) + LatencyText(comparison);
}

// ---- csv ----

// A field as RFC 4180 writes it: quoted where it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text)
{
    // A field without special characters passes unchanged. Otherwise it is wrapped in quotes and
    // each quote inside is doubled: a,"b" becomes "a,""b""".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string CsvRow(const Comparison& comparison, const char* measure, const ModeFigures& mode, const char* unit,
                   std::size_t side, const ComparedFigures& figures, Measure what)
{
    const Change& change = figures.Verdict;
    const auto& interval = change.interval;
    const SideFacts &first = comparison.Sides.front(), &later = comparison.Sides[side];
    const char* figure = what == Measure::Time ? comparison.TimesFigure() : kBetweenRecords.Figure;
    // The 15 fields must keep the order of the header in Csv. A missing interval still writes its
    // two commas, so that the verdict and the columns after it stay in place; the sides' names are
    // free text and go through CsvField.
    return std::string(measure) + "," + PathLabel(mode) + "," + OnOff(mode.DoubleBuffered) + "," + unit + "," +
           CsvField(figure) + "," +
           FourDecimals(figures.Before) + "," + FourDecimals(figures.After) + "," +
           Fixed(ChangePercent(change.ratio), 2) + "," + (interval ? FourDecimals(interval->low) : "") + "," +
           (interval ? FourDecimals(interval->high) : "") + "," + VerdictText(change, what) + "," +
           std::to_string(first.Batches) + "," + std::to_string(later.Batches) + "," + CsvField(first.Name) + "," +
           CsvField(later.Name) + "\n";
}

std::string Csv(const Comparison& comparison)
{
    // The mode as the batch's CSV names it, in two columns; the sides by name.
    std::string csv =
        "measure,path,double_buffered,unit,figure,figure_before,figure_after,change_percent,ratio_low,ratio_high,verdict,"
        "batches_before,batches_after,before,after\n";
    ForEachCell(comparison, [&](const ModeComparison& mode, std::size_t side, const ModeAgainstFirst& cell) {
        csv += CsvRow(comparison, "time", mode.Before, ComparedUnit(comparison, mode.Before), side, cell.Times,
                      Measure::Time);
    });
    // A second pass, so that the latency rows follow all the time rows instead of alternating with
    // them.
    ForEachCell(comparison, [&](const ModeComparison& mode, std::size_t side, const ModeAgainstFirst& cell) {
        if (cell.Latency) csv += CsvRow(comparison, "latency", mode.Before, "ms", side, *cell.Latency, Measure::Latency);
    });
    return csv;
}

// ---- json ----

Json FiguresJson(const ComparedFigures& figures, const char* unit, const char* figure, Measure what)
{
    // JudgeCells takes Before and After from the change itself, so the change alone carries both
    // figures; the runs behind them are not written.
    return ChangeJson(unit, figure, figures.Verdict, what);
}

Json ModeJson(const Comparison& comparison, const ModeFigures& mode, const ModeAgainstFirst& cell)
{
    // A path that takes no vsync gets null, which tells it from a path that was drawn with vsync
    // off.
    Json json = {{"mode", ModeKey(mode)},
                 {"path", DrawPathName(mode.Path)},
                 {"vsync", TakesVsync(mode.Path) ? Json(mode.Vsync) : Json(nullptr)},
                 {"double_buffered", mode.DoubleBuffered}};
    // The time's keys are merged into the mode's own object, while latency, which has the same
    // keys, is nested under its name so that it does not overwrite them.
    json.update(FiguresJson(cell.Times, ComparedUnit(comparison, mode), comparison.TimesFigure(), Measure::Time));
    json["latency"] =
        cell.Latency ? FiguresJson(*cell.Latency, "ms", kBetweenRecords.Figure, Measure::Latency) : Json(nullptr);
    return json;
}

// A later side against the first, as a comparison of two records reads.
Json AgainstFirstJson(const Comparison& comparison, std::size_t side)
{
    const SideFacts& facts = comparison.Sides[side];
    Json differences = Json::array();
    for (const FieldDifference& difference : facts.MachineDifferences)
        differences.push_back(
            {{"field", difference.Field}, {"before", difference.Before}, {"after", difference.After}});
    Json modes = Json::array();
    // Against has no entry for the first side, so side 1 is at index 0. A mode whose cell is empty
    // is skipped here and appears in only_before.
    for (const ModeComparison& row : comparison.Modes)
        if (const auto& cell = row.Against[side - 1]) modes.push_back(ModeJson(comparison, row.Before, *cell));
    return {{"before", comparison.Sides.front().Name},
            {"after", facts.Name},
            {"machine_differences", differences},
            {"pictures_differ", facts.PicturesDiffer},
            {"modes", modes},
            {"only_before", facts.OnlyFirst},
            {"only_after", facts.OnlyHere}};
}

Json PrecisionJson(const std::optional<BatchesPrecision>& precision)
{
    if (!precision) return nullptr;
    // Rounds a share to a tenth of a percent: 0.0613 becomes 61.3, then 61, then 6.1. An infinite
    // ToldApart stays infinite, and the library writes that as null.
    auto percent = [](double share) { return std::round(share * 1000) / 10; };
    return {{"spread_between_batches_percent", percent(precision->BetweenBatches)},
            {"widest_mode", precision->WidestMode},
            {"spread_between_runs_percent", percent(precision->BetweenRuns)},
            {"tells_apart_percent", percent(precision->ToldApart)},
            {"batches_a_side_for_10_percent", precision->BatchesForTenPercent}};
}

Json LeftOutJson(const std::vector<LeftOutBatch>& batches)
{
    // A default Json is null, so without array() a comparison with no batch left out would write
    // null instead of an empty list.
    Json list = Json::array();
    for (const LeftOutBatch& batch : batches)
        list.push_back({{"file", batch.File}, {"runs", batch.Runs}, {"typical_runs", batch.Typical}});
    return list;
}

std::string JsonText(const Comparison& comparison)
{
    Json sides = Json::array(), comparisons = Json::array();
    for (std::size_t side = 0; side < comparison.Sides.size(); ++side) {
        const SideFacts& facts = comparison.Sides[side];
        sides.push_back({{"name", facts.Name},
                         {"batches", facts.Batches},
                         {"complete", facts.Complete},
                         {"unsteady", facts.Unsteady},
                         {"same_as_first", facts.SameAsFirst}});
        // The first side is not compared with itself, so there is one comparison fewer than there
        // are sides, and entry 0 is about side 1.
        if (side > 0) comparisons.push_back(AgainstFirstJson(comparison, side));
    }
    Json json = {{"sides", sides},
                 {"comparisons", comparisons},
                 {"between_batches", comparison.BetweenBatches()},
                 {"note", comparison.BetweenBatches() ? Json(nullptr) : Json(kOneBatchNote)},
                 {"precision", PrecisionJson(comparison.Precision)},
                 {"interrupted", comparison.Interrupted},
                 {"left_out", LeftOutJson(comparison.LeftOut)}};
    // By default dump throws on text that is not valid UTF-8, which file names may hold; with
    // replace, such bytes become the replacement character and the output is still written.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

bool Comparison::BetweenBatches() const
{
    // One side with a single batch switches the whole comparison to pooled runs. Batches counts
    // what is left after the short ones are removed: a side given batches of 2 and 10 runs keeps
    // just the second and counts as one. Sides must be filled first, as all_of is true for an
    // empty list.
    return std::ranges::all_of(Sides, [](const SideFacts& side) { return side.Batches > 1; });
}

const char* Comparison::TimesFigure() const
{
    // Makes the same choice as JudgeTimes, so the figure named is that of the rule the times were
    // judged by.
    return BetweenBatches() ? kBetweenBatches.Figure : kBetweenRecords.Figure;
}

std::size_t Comparison::ComparedAtOnce() const
{
    std::size_t cells = 0;
    // PrecisionOf uses this count as well, so a change in what is counted also moves the change
    // told apart and the batches needed.
    ForEachCell(*this, [&](const ModeComparison&, std::size_t, const ModeAgainstFirst&) { ++cells; });
    return cells;
}

const ModeFigures* FindMode(const BatchReport& report, const std::string& key)
{
    // The pointer refers into the report and is valid as long as its modes are neither changed nor
    // destroyed. If two modes had the same key, the first would be found.
    for (const ModeFigures& mode : report.Modes)
        if (ModeKey(mode) == key) return &mode;
    return nullptr;
}

std::vector<double> ComparedRunFigures(const Comparison& comparison, const BatchReport& report,
                                       const ModeFigures& mode)
{
    std::vector<double> figures = RunTimes(mode);
    if (!comparison.PerDrawPerMegapixel) return figures;
    const double draws = static_cast<double>(report.DrawsPerRun());
    const double megapixels = static_cast<double>(report.WindowWidth) * report.WindowHeight / 1e6;
    // With 200 draws in a window of 1000x500 the area is 0.5 megapixels and the scale 100, so a
    // run of 12 ms becomes 0.12. A refresh-bound mode is divided by the 200 draws alone and
    // becomes 0.06, as its time does not grow with the area.
    const double scale = RefreshBound(mode) ? draws : draws * megapixels;
    // Without draws or without area the scale is 0, and dividing by it would give infinities or
    // NaN; the figures are then left in milliseconds.
    if (scale > 0)
        for (double& figure : figures) figure /= scale;
    return figures;
}

const char* ComparedUnit(const Comparison& comparison, const ModeFigures& mode)
{
    // These tests must match those of ComparedRunFigures, or the outputs would name another unit
    // than the figures have.
    if (!comparison.PerDrawPerMegapixel) return "ms";
    return RefreshBound(mode) ? "ms per refresh-bound presentation" : "ms per draw per megapixel";
}

std::string SideLabel(const Comparison& comparison, std::size_t side)
{
    if (TwoSides(comparison)) return side == 0 ? "before" : "after";
    return std::to_string(side + 1);
}

std::string SideReference(const Comparison& comparison, std::size_t side)
{
    const std::string label = SideLabel(comparison, side);
    // A number alone says little in a sentence, so the name follows it: the second of three sides
    // reads as 2 (b/).
    return TwoSides(comparison) ? label : label + " (" + comparison.Sides[side].Name + ")";
}

Comparison Compare(const BatchReport& before, const BatchReport& after, std::string beforeName,
                   std::string afterName)
{
    // Each name serves both as the side's name and as its single file, which keeps Files as long
    // as Batches. With one batch a side, the times are judged between records.
    return CompareSides({beforeName, {before}, {beforeName}}, {afterName, {after}, {afterName}});
}

std::string FormatComparison(const Comparison& comparison, OutputFormat format)
{
    switch (format) {
    case OutputFormat::Json: return JsonText(comparison);
    case OutputFormat::Csv: return Csv(comparison);
    // Text leaves the switch for the return below, so a value outside the three formats also comes
    // out as text.
    case OutputFormat::Text: break;
    }
    return Text(comparison);
}

}  // namespace app
