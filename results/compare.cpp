#include "compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "batches_comparison.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

bool SameRuns(const BatchReport& a, const BatchReport& b)
{
    return a.WindowWidth == b.WindowWidth && a.WindowHeight == b.WindowHeight && a.Count == b.Count;
}

bool SamePictures(const BatchReport& a, const BatchReport& b)
{
    if (a.Pictures.size() != b.Pictures.size()) return false;
    for (std::size_t i = 0; i < a.Pictures.size(); ++i)
        if (a.Pictures[i].Sha256 != b.Pictures[i].Sha256) return false;
    return true;
}

std::vector<FieldDifference> MachineDifferences(const Machine& a, const Machine& b)
{
    auto before = MachineFields(a), after = MachineFields(b);
    std::vector<FieldDifference> differences;
    for (const auto& [field, value] : before) {
        auto other = std::find_if(after.begin(), after.end(), [&](const auto& entry) { return entry.first == field; });
        std::string afterValue = other == after.end() ? "" : other->second;
        if (afterValue != value) differences.push_back({field, value, afterValue});
    }
    return differences;
}

std::string Fixed(double value, int decimals, bool sign = false)
{
    char text[48];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
    return text;
}

double Percent(double ratio) { return (ratio - 1) * 100; }

std::string Text(const Comparison& comparison)
{
    std::string text = "Before: " + comparison.BeforeName + "\nAfter:  " + comparison.AfterName + "\n";
    if (comparison.PerDrawPerMegapixel)
        text += "The window sizes or counts differ: comparing milliseconds per draw per megapixel.\n";
    if (comparison.PicturesDiffer) text += "The pictures differ.\n";
    for (const FieldDifference& difference : comparison.MachineDifferences)
        text += "Machines differ in " + difference.Field + ": " + difference.Before + " -> " + difference.After + "\n";
    const bool perDraw = comparison.PerDrawPerMegapixel;
    const int decimals = perDraw ? 4 : 1;
    char line[200];
    std::snprintf(line, sizeof line, "%-34s %10s %10s %8s  %-21s %s\n", "mode", "before", "after", "change",
                  "95% interval", "verdict");
    text += line;
    for (const ModeComparison& mode : comparison.Modes) {
        // A mode of fewer than two runs a side has no spread, hence no interval.
        std::string interval =
            std::isfinite(mode.Ratio.high)
                ? "[" + Fixed(Percent(mode.Ratio.low), 1, true) + "%, " + Fixed(Percent(mode.Ratio.high), 1, true) + "%]"
                : "[-]";
        std::snprintf(line, sizeof line, "%-34s %10s %10s %7s%%  %-21s %s\n", ModeKey(mode.Before).c_str(),
                      Fixed(mode.MedianBefore, decimals).c_str(), Fixed(mode.MedianAfter, decimals).c_str(),
                      Fixed(mode.ChangePercent, 1, true).c_str(), interval.c_str(), mode.Verdict.c_str());
        text += line;
    }
    for (const ModeComparison& mode : comparison.Modes)
        if (mode.Verdict == "no clear change")
            text += ModeKey(mode.Before) + ": " + SmallestToldText(mode.SmallestToldPercent / 100) + "\n";
    if (comparison.BeforeUnsteady) text += std::string("Before: ") + kUnsteadyNote + ".\n";
    if (comparison.AfterUnsteady) text += std::string("After: ") + kUnsteadyNote + ".\n";
    if (comparison.Modes.size() > 1)
        text += "Verdicts are corrected for " + std::to_string(comparison.Modes.size()) + " modes at once (Holm).\n";
    text += BatchesText(comparison);
    for (const std::string& key : comparison.OnlyBefore) text += key + ": only before\n";
    for (const std::string& key : comparison.OnlyAfter) text += key + ": only after\n";
    return text;
}

std::string Csv(const Comparison& comparison)
{
    // The mode as the batch's CSV names it, in two columns.
    std::string csv =
        "path,double_buffered,median_before,median_after,change_percent,ratio_low,ratio_high,verdict,batches_before,"
        "batches_after\n";
    for (const ModeComparison& mode : comparison.Modes)
        csv += PathLabel(mode.Before) + "," + (mode.Before.DoubleBuffered ? "on" : "off") + "," + Fixed(mode.MedianBefore, 4) + "," + Fixed(mode.MedianAfter, 4) + "," +
               Fixed(mode.ChangePercent, 2) + "," + Fixed(mode.Ratio.low, 4) + "," + Fixed(mode.Ratio.high, 4) + "," +
               mode.Verdict + "," + std::to_string(comparison.BatchesBefore) + "," +
               std::to_string(comparison.BatchesAfter) + "\n";
    return csv;
}

std::string JsonText(const Comparison& comparison)
{
    Json differences = Json::array();
    for (const FieldDifference& difference : comparison.MachineDifferences)
        differences.push_back(
            {{"field", difference.Field}, {"before", difference.Before}, {"after", difference.After}});
    Json modes = Json::array();
    for (const ModeComparison& mode : comparison.Modes) {
        modes.push_back({{"mode", ModeKey(mode.Before)},
                         {"path", DrawPathName(mode.Before.Path)},
                         {"vsync", mode.Before.Path == DrawPath::Present ? Json(mode.Before.Vsync) : Json(nullptr)},
                         {"double_buffered", mode.Before.DoubleBuffered},
                         {"median_before", mode.MedianBefore},
                         {"median_after", mode.MedianAfter},
                         {"change_percent", mode.ChangePercent},
                         {"ratio_ci95", {mode.Ratio.low, mode.Ratio.high}},
                         {"verdict", mode.Verdict},
                         {"smallest_change_told_percent", mode.SmallestToldPercent}});
    }
    Json json = {{"before", comparison.BeforeName},
                 {"after", comparison.AfterName},
                 {"unit", comparison.PerDrawPerMegapixel ? "ms_per_draw_per_megapixel" : "ms"},
                 {"machine_differences", differences},
                 {"pictures_differ", comparison.PicturesDiffer},
                 {"before_unsteady", comparison.BeforeUnsteady},
                 {"after_unsteady", comparison.AfterUnsteady},
                 {"modes", modes},
                 {"only_before", comparison.OnlyBefore},
                 {"only_after", comparison.OnlyAfter},
                 {"batches_before", comparison.BatchesBefore},
                 {"batches_after", comparison.BatchesAfter},
                 {"between_batches", comparison.BetweenBatches()},
                 {"note", comparison.BetweenBatches() ? Json(nullptr) : Json(kOneBatchNote)},
                 {"interrupted", comparison.Interrupted}};
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

bool AnyUnsteady(const BatchReport& report)
{
    return std::ranges::any_of(report.Modes, [](const ModeFigures& mode) { return Unsteady(RunTimes(mode)); });
}

const ModeFigures* FindMode(const BatchReport& report, const std::string& key)
{
    for (const ModeFigures& mode : report.Modes)
        if (ModeKey(mode) == key) return &mode;
    return nullptr;
}

std::vector<double> ComparedFigures(const Comparison& comparison, const BatchReport& report, const ModeFigures& mode)
{
    std::vector<double> figures = RunTimes(mode);
    double megapixels = static_cast<double>(report.WindowWidth) * report.WindowHeight / 1e6;
    double scale = static_cast<double>(report.DrawsPerRun()) * megapixels;
    // A vsynced presentation's time is set by the display's refreshes, not by the pixels.
    const bool refreshBound = mode.Path == DrawPath::Present && mode.Vsync;
    if (comparison.PerDrawPerMegapixel && scale > 0 && !refreshBound)
        for (double& figure : figures) figure /= scale;
    return figures;
}

const char* ComparedUnit(const Comparison& comparison)
{
    return comparison.PerDrawPerMegapixel ? "ms per draw per megapixel" : "ms";
}

Comparison Compare(const BatchReport& before, const BatchReport& after, std::string beforeName,
                   std::string afterName)
{
    Comparison comparison;
    comparison.BeforeName = std::move(beforeName);
    comparison.AfterName = std::move(afterName);
    comparison.PerDrawPerMegapixel = !SameRuns(before, after);
    comparison.MachineDifferences = MachineDifferences(before.MachineFacts, after.MachineFacts);
    comparison.PicturesDiffer = !SamePictures(before, after);
    comparison.BeforeUnsteady = AnyUnsteady(before);
    comparison.AfterUnsteady = AnyUnsteady(after);
    std::vector<Change> changes;
    changes.reserve(before.Modes.size());
    for (const ModeFigures& mode : before.Modes) {
        const ModeFigures* other = FindMode(after, ModeKey(mode));
        if (!other || mode.Milliseconds.empty() || other->Milliseconds.empty()) {
            comparison.OnlyBefore.push_back(ModeKey(mode));
            continue;
        }
        ModeComparison& compared = comparison.Modes.emplace_back();
        compared.Before = mode;
        compared.After = *other;
        std::vector<double> a = ComparedFigures(comparison, before, mode);
        std::vector<double> b = ComparedFigures(comparison, after, *other);
        compared.MedianBefore = rtl::Median(a);
        compared.MedianAfter = rtl::Median(b);
        compared.ChangePercent = compared.MedianBefore > 0 ? Percent(compared.MedianAfter / compared.MedianBefore) : 0;
        Change& change = changes.emplace_back(ChangeBetween(a, b));
        compared.Ratio = change.interval;
        compared.SmallestToldPercent = change.smallestTold * 100;
    }
    CorrectForSeveral(changes);
    for (std::size_t i = 0; i < changes.size(); ++i) comparison.Modes[i].Verdict = changes[i].verdict;
    for (const ModeFigures& mode : after.Modes)
        if (!FindMode(before, ModeKey(mode))) comparison.OnlyAfter.push_back(ModeKey(mode));
    return comparison;
}

std::string FormatComparison(const Comparison& comparison, OutputFormat format)
{
    switch (format) {
    case OutputFormat::Json: return JsonText(comparison);
    case OutputFormat::Csv: return Csv(comparison);
    case OutputFormat::Text: break;
    }
    return Text(comparison);
}

}  // namespace app
