#include "compare.h"

#include <algorithm>

#include "batches_comparison.h"
#include "change_json.h"

namespace app {

namespace {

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

// A vsynced presentation's time is set by the display's refreshes, not by the pixels.
bool RefreshBound(const ModeFigures& mode) { return IsPresentation(mode.Path) && mode.Vsync; }

// Latencies are a family of their own, of the modes whose runs showed
// pictures on both sides; `latencies` has each mode's runs' medians.
void JudgeLatencies(std::vector<ModeComparison>& modes, const std::vector<ComparedRuns>& latencies)
{
    std::vector<ComparedRuns> shown;
    std::vector<ModeComparison*> withLatencies;
    for (std::size_t i = 0; i < latencies.size(); ++i)
        if (!latencies[i].before.empty() && !latencies[i].after.empty()) {
            shown.push_back(latencies[i]);
            withLatencies.push_back(&modes[i]);
        }
    std::vector<Change> changes = Judge(kBetweenRecords, shown);
    for (std::size_t i = 0; i < changes.size(); ++i)
        withLatencies[i]->Latency = ComparedFigures{rtl::Median(shown[i].before), rtl::Median(shown[i].after), changes[i]};
}

// A heading and a row per mode with latencies on both sides; empty without any.
std::string LatencyText(const Comparison& comparison)
{
    const ChangeTable latencies{34, 10, 2, Measure::Latency};
    std::string text;
    for (const ModeComparison& mode : comparison.Modes)
        if (mode.Latency)
            text += latencies.Row(ModeKey(mode.Before), mode.Latency->Before, mode.Latency->After, mode.Latency->Verdict);
    if (text.empty()) return "";
    return "Presentation latency (median of the runs' medians, ms):\n" + latencies.Heading("mode", "before", "after") +
           text;
}

std::string Text(const Comparison& comparison)
{
    std::string text = "Before: " + comparison.BeforeName + "\nAfter:  " + comparison.AfterName + "\n";
    if (comparison.PerDrawPerMegapixel)
        text += std::string("The window sizes or counts differ: comparing milliseconds per draw per megapixel") +
                (std::ranges::any_of(comparison.Modes, [](const ModeComparison& mode) { return RefreshBound(mode.Before); })
                     ? ", and per presentation where presentations wait for the refresh.\n"
                     : ".\n");
    if (comparison.PicturesDiffer) text += "The pictures differ.\n";
    for (const FieldDifference& difference : comparison.MachineDifferences)
        text += "Machines differ in " + difference.Field + ": " + difference.Before + " -> " + difference.After + "\n";
    const ChangeTable times{34, 10, comparison.PerDrawPerMegapixel ? 4 : 1, Measure::Time};
    text += times.Heading("mode", "before", "after");
    for (const ModeComparison& mode : comparison.Modes)
        text += times.Row(ModeKey(mode.Before), mode.Times.Before, mode.Times.After, mode.Times.Verdict);
    for (const ModeComparison& mode : comparison.Modes)
        if (mode.Times.Verdict.verdict == Verdict::NoClearChange)
            text += ModeKey(mode.Before) + ": " + UntoldText(mode.Times.Verdict) + "\n";
    if (comparison.BeforeUnsteady) text += std::string("Before: ") + kUnsteadyNote + ".\n";
    if (comparison.AfterUnsteady) text += std::string("After: ") + kUnsteadyNote + ".\n";
    if (comparison.Modes.size() > 1)
        text += "Verdicts are corrected for " + std::to_string(comparison.Modes.size()) + " modes at once (Holm).\n";
    text += BatchesText(comparison);
    for (const std::string& key : comparison.OnlyBefore) text += key + ": only before\n";
    for (const std::string& key : comparison.OnlyAfter) text += key + ": only after\n";
    return text + LatencyText(comparison);
}

std::string CsvRow(const Comparison& comparison, const char* measure, const ModeFigures& mode, const char* unit,
                   const ComparedFigures& figures, Measure what)
{
    const Change& change = figures.Verdict;
    const auto& interval = change.interval;
    return std::string(measure) + "," + PathLabel(mode) + "," + OnOff(mode.DoubleBuffered) + "," + unit + "," +
           FourDecimals(figures.Before) + "," + FourDecimals(figures.After) + "," +
           Fixed(ChangePercent(change.ratio), 2) + "," + (interval ? FourDecimals(interval->low) : "") + "," +
           (interval ? FourDecimals(interval->high) : "") + "," + VerdictText(change, what) + "," +
           std::to_string(comparison.BatchesBefore) + "," + std::to_string(comparison.BatchesAfter) + "\n";
}

std::string Csv(const Comparison& comparison)
{
    // The mode as the batch's CSV names it, in two columns.
    std::string csv =
        "measure,path,double_buffered,unit,figure_before,figure_after,change_percent,ratio_low,ratio_high,verdict,"
        "batches_before,batches_after\n";
    for (const ModeComparison& mode : comparison.Modes)
        csv += CsvRow(comparison, "time", mode.Before, ComparedUnit(comparison, mode.Before), mode.Times,
                      Measure::Time);
    for (const ModeComparison& mode : comparison.Modes)
        if (mode.Latency) csv += CsvRow(comparison, "latency", mode.Before, "ms", *mode.Latency, Measure::Latency);
    return csv;
}

Json FiguresJson(const ComparedFigures& figures, const char* unit, Measure what)
{
    return ChangeJson(figures.Before, figures.After, unit, figures.Verdict, what);
}

std::string JsonText(const Comparison& comparison)
{
    Json differences = Json::array();
    for (const FieldDifference& difference : comparison.MachineDifferences)
        differences.push_back(
            {{"field", difference.Field}, {"before", difference.Before}, {"after", difference.After}});
    Json modes = Json::array();
    for (const ModeComparison& mode : comparison.Modes) {
        Json json = {{"mode", ModeKey(mode.Before)},
                     {"path", DrawPathName(mode.Before.Path)},
                     {"vsync", TakesVsync(mode.Before.Path) ? Json(mode.Before.Vsync) : Json(nullptr)},
                     {"double_buffered", mode.Before.DoubleBuffered}};
        json.update(FiguresJson(mode.Times, ComparedUnit(comparison, mode.Before), Measure::Time));
        json["latency"] = mode.Latency ? FiguresJson(*mode.Latency, "ms", Measure::Latency) : Json(nullptr);
        modes.push_back(std::move(json));
    }
    Json json = {{"before", comparison.BeforeName},
                 {"after", comparison.AfterName},
                 {"machine_differences", differences},
                 {"pictures_differ", comparison.PicturesDiffer},
                 {"before_complete", comparison.BeforeComplete},
                 {"after_complete", comparison.AfterComplete},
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

std::vector<double> ComparedRunFigures(const Comparison& comparison, const BatchReport& report,
                                       const ModeFigures& mode)
{
    std::vector<double> figures = RunTimes(mode);
    if (!comparison.PerDrawPerMegapixel) return figures;
    const double draws = static_cast<double>(report.DrawsPerRun());
    const double megapixels = static_cast<double>(report.WindowWidth) * report.WindowHeight / 1e6;
    const double scale = RefreshBound(mode) ? draws : draws * megapixels;
    if (scale > 0)
        for (double& figure : figures) figure /= scale;
    return figures;
}

const char* ComparedUnit(const Comparison& comparison, const ModeFigures& mode)
{
    if (!comparison.PerDrawPerMegapixel) return "ms";
    return RefreshBound(mode) ? "ms per refresh-bound presentation" : "ms per draw per megapixel";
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
    comparison.BeforeComplete = before.Complete;
    comparison.AfterComplete = after.Complete;
    if (!before.Complete) comparison.Interrupted.push_back(comparison.BeforeName);
    if (!after.Complete) comparison.Interrupted.push_back(comparison.AfterName);
    comparison.BeforeUnsteady = AnyUnsteady(before);
    comparison.AfterUnsteady = AnyUnsteady(after);
    std::vector<ComparedRuns> times, latencies;
    for (const ModeFigures& mode : before.Modes) {
        const ModeFigures* other = FindMode(after, ModeKey(mode));
        if (!other || mode.Milliseconds.empty() || other->Milliseconds.empty()) {
            comparison.OnlyBefore.push_back(ModeKey(mode));
            continue;
        }
        comparison.Modes.push_back({mode, *other, {}, std::nullopt});
        times.push_back({ComparedRunFigures(comparison, before, mode), ComparedRunFigures(comparison, after, *other)});
        latencies.push_back({RunLatencyMedians(mode), RunLatencyMedians(*other)});
    }
    std::vector<Change> changes = Judge(kBetweenRecords, times);
    for (std::size_t i = 0; i < changes.size(); ++i)
        comparison.Modes[i].Times = {rtl::Median(times[i].before), rtl::Median(times[i].after), changes[i]};
    JudgeLatencies(comparison.Modes, latencies);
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
