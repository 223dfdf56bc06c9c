// Figures printed side by side agree with each other: every change is the
// ratio of the figures beside it, every statistic of a mode comes from one
// set of times, and every comparison says why it gives no verdict.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>

#include "batches_comparison.h"
#include "compare.h"
#include "plot.h"
#include "record.h"
#include "report.h"
#include "sample_modes.h"
#include "within_batch.h"
#include "wording.h"

using namespace app;

namespace {

BatchReport Batch(std::vector<ModeFigures> modes, std::int32_t count = 200)
{
    BatchReport report;
    report.Version = "1.0.0.0";
    report.WindowWidth = 1000;
    report.WindowHeight = 500;
    report.Count = count;
    report.Modes = std::move(modes);
    return report;
}

ModeFigures OnPath(ModeFigures mode, DrawPath path, bool vsync = true)
{
    mode.Path = path;
    mode.Vsync = vsync;
    return mode;
}

std::vector<std::int64_t> Times(std::vector<std::int64_t> runs, double factor)
{
    for (auto& run : runs) run = std::llround(static_cast<double>(run) * factor);
    return runs;
}

// Presentations handed over every 16 667 µs, each shown `latency` µs later.
PresentationFigures Shown(int count, std::uint64_t latency)
{
    PresentationFigures run;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t handedOver = 1'000'000 + i * 16'667ull;
        run.Times.push_back({handedOver, handedOver + latency, std::uint64_t(i), PresentationTime::Outcome::Copied});
    }
    return run;
}

// Off and on alternate between two speeds: the turns' ratios are 1.1 and
// 0.9, three each. Within the batch the change is the turns' (a fifth cut at
// each end: two of each kept, the mean of ln 1.1 and ln 0.9: -0.5 %), and
// each side's figure is the geometric mean of its runs in the turns kept.
const std::vector<std::int64_t> kSwinging{100, 200, 100, 200, 100, 200}, kSwingingOn{110, 180, 110, 180, 110, 180};

// One change as a format prints it: both figures, the change and its
// interval, in percent where the format prints percent.
struct PrintedChange {
    double before = 0, after = 0, changePercent = 0, lowPercent = 0, highPercent = 0;
    double rounding = 0;  // of the figures printed
};

// The change is the ratio of the figures beside it and the centre, in logs,
// of its interval, up to the rounding of what is printed.
void ExpectAgrees(const PrintedChange& printed, const std::string& where)
{
    const double change = std::log1p(printed.changePercent / 100);
    const double slack = printed.rounding / printed.before + printed.rounding / printed.after + 0.001;
    EXPECT_NEAR(change, std::log(printed.after / printed.before), slack) << where;
    EXPECT_NEAR(change, (std::log1p(printed.lowPercent / 100) + std::log1p(printed.highPercent / 100)) / 2, 0.002)
        << where;
}

// Each row of a text table with an interval: "label  83.2  166.5  +100.0 %  [+82.5 %, +119.1 %]  slower".
std::vector<PrintedChange> TextRows(const std::string& text, double rounding)
{
    static const std::regex row(R"(\n[^\n]*?  +([0-9.]+) +([0-9.]+) +([-+][0-9.]+) %  \[([-+][0-9.]+) %, ([-+][0-9.]+) %\])");
    std::vector<PrintedChange> rows;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), row); match != std::sregex_iterator(); ++match)
        rows.push_back({std::stod((*match)[1]), std::stod((*match)[2]), std::stod((*match)[3]), std::stod((*match)[4]),
                        std::stod((*match)[5]), rounding});
    return rows;
}

// A JSON change: exact figures, the change in percent, the interval as ratios.
PrintedChange JsonChange(const nlohmann::json& change)
{
    return {change["figure_before"], change["figure_after"], change["change_percent"],
            100 * (change["ratio_ci95"][0].get<double>() - 1), 100 * (change["ratio_ci95"][1].get<double>() - 1), 1e-9};
}

// The CSV's rows: figures to four places, the change to two, the interval's ratios to four.
std::vector<PrintedChange> CsvRows(const std::string& csv)
{
    static const std::regex row(R"(\n[^\n]*?,([0-9.]+),([0-9.]+),([-0-9.]+),([0-9.]+),([0-9.]+),[a-z])");
    std::vector<PrintedChange> rows;
    for (auto match = std::sregex_iterator(csv.begin(), csv.end(), row); match != std::sregex_iterator(); ++match)
        rows.push_back({std::stod((*match)[1]), std::stod((*match)[2]), std::stod((*match)[3]),
                        100 * (std::stod((*match)[4]) - 1), 100 * (std::stod((*match)[5]) - 1), 0.00005});
    return rows;
}

// The figures a plot writes beside its columns' lines, in order.
std::vector<std::string> PlotFigures(const std::string& svg)
{
    static const std::regex figure(R"(class="figure-value"[^>]*>([0-9.]+)<)");
    std::vector<std::string> figures;
    for (auto match = std::sregex_iterator(svg.begin(), svg.end(), figure); match != std::sregex_iterator(); ++match)
        figures.push_back((*match)[1]);
    return figures;
}

// Folders of made-up batches: `factor` slower after, each run wobbling.
ComparedSide Folder(const char* name, double factor, int seed)
{
    ComparedSide side{name, {}, {}};
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<std::int64_t> off, on;
        for (int run = 0; run < 10; ++run) {
            const double wobble = 1 + 0.01 * ((run * 7 + batch * 3 + seed) % 11);
            off.push_back(std::llround(80 * factor * wobble));
            on.push_back(std::llround(90 * factor * wobble * (1 + 0.02 * batch)));
        }
        side.Batches.push_back(Batch({Mode(false, off), Mode(true, on)}));
        side.Files.push_back(std::string(name) + std::to_string(batch) + ".json");
    }
    return side;
}

TEST(FiguresAgree, EveryChangePrintedIsTheRatioOfItsFiguresAndTheCentreOfItsInterval)
{
    const BatchReport batch = Batch({Mode(false, kSwinging), Mode(true, kSwingingOn)});
    const std::vector<PairedComparison> own = ComparisonsWithinBatch(batch);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NEAR(own[0].Verdict.ratio, std::sqrt(1.1 * 0.9), 1e-12) << "the turns' trimmed mean";
    EXPECT_NEAR(own[0].Verdict.before, std::sqrt(100.0 * 200), 1e-9) << "two turns of each speed kept";
    ExpectAgrees(JsonChange(nlohmann::json::parse(RecordJson(batch))["comparisons"][0]), "the record's comparison");
    for (const PrintedChange& row : TextRows(FormatReport(batch, OutputFormat::Text), 0.05))
        ExpectAgrees(row, "the batch's table");
    EXPECT_EQ(TextRows(FormatReport(batch, OutputFormat::Text), 0.05).size(), 1u);

    const Comparison records = Compare(batch, Batch({Mode(false, Times(kSwinging, 1.3)), Mode(true, kSwingingOn)}),
                                       "a.json", "b.json");
    const Comparison folders = CompareSides(Folder("a/", 1, 0), Folder("b/", 1.2, 5));
    ASSERT_TRUE(folders.BetweenBatches());
    for (const Comparison* comparison : {&records, &folders}) {
        SCOPED_TRACE(comparison->BetweenBatches() ? "folders" : "records");
        const std::string text = FormatComparison(*comparison, OutputFormat::Text);
        const std::vector<PrintedChange> rows = TextRows(text, 0.05);
        ASSERT_EQ(rows.size(), 2u) << text;
        for (const PrintedChange& row : rows) ExpectAgrees(row, "text");
        for (const PrintedChange& row : CsvRows(FormatComparison(*comparison, OutputFormat::Csv))) ExpectAgrees(row, "csv");
        const auto json = nlohmann::json::parse(FormatComparison(*comparison, OutputFormat::Json));
        for (const auto& mode : json["comparisons"][0]["modes"]) ExpectAgrees(JsonChange(mode), "json");
        // The plot marks each column with the figure the table prints.
        std::vector<std::string> tableFigures;
        for (const PrintedChange& row : rows)
            for (double figure : {row.before, row.after}) tableFigures.push_back(Fixed(figure, 1));
        EXPECT_EQ(PlotFigures(ComparisonPlot(*comparison)), tableFigures);
    }
}

// Six turns swinging by 10 % cannot tell 10 % apart: the row, the record's
// verdict and its runs needed say the same.
TEST(FiguresAgree, TheBatchsComparisonsSayTheSameInTextAndJson)
{
    const BatchReport batch = Batch({Mode(false, kSwinging), Mode(true, kSwingingOn)});
    const Change change = ComparisonsWithinBatch(batch)[0].Verdict;
    ASSERT_EQ(change.verdict, Verdict::TooFewToTellApart);
    const std::string verdict = "too few runs to tell apart 10 %: about " + std::to_string(change.runsNeeded) + " needed";
    EXPECT_EQ(VerdictText(change, Measure::Time), verdict);
    EXPECT_NE(FormatReport(batch, OutputFormat::Text).find("]    " + verdict + "\n"), std::string::npos)
        << FormatReport(batch, OutputFormat::Text);
    const auto json = nlohmann::json::parse(RecordJson(batch))["comparisons"][0];
    EXPECT_EQ(json["verdict"], verdict);
    EXPECT_EQ(json["runs_needed"], change.runsNeeded);
}

// The table, the record and the comparisons take a mode's median from its
// microseconds: whole milliseconds (10 each) would put the median above
// every run's time.
TEST(FiguresAgree, EveryStatisticOfAModeComesFromItsMicroseconds)
{
    ModeFigures off = Mode(false, {10, 10, 10, 10, 10, 10}), on = Mode(true, {10, 10, 10, 10, 10, 10});
    off.Microseconds = {9'600, 9'700, 9'800, 9'650, 9'750, 9'700};
    on.Microseconds = {9'700, 9'800, 9'900, 9'750, 9'850, 9'800};
    const BatchReport batch = Batch({off, on});
    const auto json = nlohmann::json::parse(RecordJson(batch));
    const auto& mode = json["modes"][0];
    EXPECT_DOUBLE_EQ(mode["median"].get<double>(), 9.7);
    EXPECT_LE(mode["min"].get<double>(), 9.7);
    EXPECT_GE(mode["max"].get<double>(), 9.7);
    EXPECT_DOUBLE_EQ(mode["min"].get<double>(), 9.6);
    EXPECT_NEAR(json["comparisons"][0]["figure_before"].get<double>(), 9.7, 0.01);
    const std::string table = FormatReport(batch, OutputFormat::Text);
    EXPECT_NE(table.find("\ncopy          off                 6      9.7     9.6     9.8 "), std::string::npos) << table;
}

// Vsync is a setting of presentations alone: copy modes made with
// --vsync off still answer "against copy".
TEST(FiguresAgree, PresentationsWithoutVsyncAreComparedAgainstCopy)
{
    const std::vector<std::int64_t> runs{50, 51, 49, 50, 52, 50};
    const BatchReport batch = Batch({OnPath(Mode(false, runs), DrawPath::Copy, false),
                                     OnPath(Mode(false, runs), DrawPath::Present, false)});
    const std::vector<PairedComparison> own = ComparisonsWithinBatch(batch);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].Question, "present-async against copy, double-buffered off");
}

// Where the counts differ, presentations that wait for the refresh are
// compared by the time a presentation takes: the same pace at twice the
// count is no change.
TEST(FiguresAgree, RefreshBoundPresentationsAreComparedPerPresentation)
{
    const std::vector<std::int64_t> pace{3340, 3330, 3350, 3340, 3330, 3340};
    for (DrawPath path : {DrawPath::Present, DrawPath::Wayland}) {
        SCOPED_TRACE(DrawPathName(path));
        const Comparison comparison = Compare(Batch({OnPath(Mode(false, pace), path)}, 200),
                                              Batch({OnPath(Mode(false, Times(pace, 2)), path)}, 400), "a", "b");
        ASSERT_EQ(comparison.Modes.size(), 1u);
        EXPECT_EQ(Later(comparison.Modes[0]).Times.Verdict.verdict, Verdict::NoClearChange);
        EXPECT_NEAR(Later(comparison.Modes[0]).Times.Before, 3340.0 / 600, 1e-9) << "ms per presentation";
        const auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
        EXPECT_EQ(json["comparisons"][0]["modes"][0]["unit"], "ms per refresh-bound presentation");
        EXPECT_EQ(json["comparisons"][0]["modes"][0]["vsync"], true);
    }
}

// Every comparison's rule: too few runs get no verdict, and say so; the
// changes said not to be told apart are those Holm's correction would not
// call, whatever the number compared at once.
TEST(FiguresAgree, VerdictsNeedEnoughRunsAndToldApartHonoursHolm)
{
    const std::vector<double> two{100, 100, 100, 110, 110, 110};
    auto times = [](std::vector<double> runs, double factor) {
        for (double& run : runs) run *= factor;
        return runs;
    };
    const struct {
        const char* name;
        std::vector<ComparedRuns> runs;
        const char* verdict;  // of the first
    } cases[] = {
        {"ten-fold, one pair", {{{10}, {100}}}, "too few runs for a verdict (at least 6)"},
        {"36 times, three runs", {{{10, 11, 10}, {360, 396, 360}}}, "too few runs for a verdict (at least 6)"},
        // +80 %: called alone (p = 0.022), not among four at once.
        {"+80 %, alone", {{two, times(two, 1.8)}}, "slower"},
        {"+80 %, one of four", {{two, times(two, 1.8)}, {two, two}, {two, two}, {two, two}}, "no clear change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Change> changes = Judge(kBetweenRecords, c.runs);
        EXPECT_EQ(VerdictText(changes[0], Measure::Time), c.verdict);
        for (const Change& change : changes) {
            if (change.verdict != Verdict::NoClearChange) continue;
            ASSERT_TRUE(change.untold);
            EXPECT_TRUE(change.untold->Holds(change.ratio)) << UntoldText(change) << ", " << ChangeText(change.ratio);
        }
        if (changes[0].verdict == Verdict::TooFewRuns) {
            EXPECT_FALSE(changes[0].interval);
            EXPECT_EQ(IntervalText(changes[0].interval), "-");
        }
    }
}

// Latencies are judged by the times' rule: one run a side, 16.6 against
// 16.7 ms, is too few; JSON and CSV carry them as the text does.
TEST(FiguresAgree, LatenciesAreJudgedAsTimesAreInEveryFormat)
{
    auto presented = [](std::uint64_t latency) {
        ModeFigures mode = OnPath(Mode(false, {100}), DrawPath::Present);
        mode.Presentations = {Shown(6, latency)};
        return Batch({mode});
    };
    const Comparison comparison = Compare(presented(16'600), presented(16'700), "a", "b");
    ASSERT_TRUE(Later(comparison.Modes.at(0)).Latency);
    const std::string tooFew = "too few runs for a verdict (at least 6)";
    EXPECT_EQ(VerdictText(Later(comparison.Modes[0]).Latency->Verdict, Measure::Latency), tooFew);
    const auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    const auto& latency = json["comparisons"][0]["modes"][0]["latency"];
    EXPECT_EQ(latency["verdict"], tooFew);
    EXPECT_DOUBLE_EQ(latency["figure_after"].get<double>(), 16.7);
    EXPECT_EQ(latency["ratio_ci95"], nullptr);
    EXPECT_NE(FormatComparison(comparison, OutputFormat::Csv).find(",16.6000,16.7000,"), std::string::npos);
    EXPECT_NE(FormatComparison(comparison, OutputFormat::Text).find(tooFew + "\n"), std::string::npos);
}

// One shown picture a run has no interval between shown pictures: none is
// printed, rather than 0.
TEST(FiguresAgree, NoIntervalBetweenShownPicturesIsADashAndNull)
{
    ModeFigures mode = OnPath(Mode(false, {100}), DrawPath::Wayland, false);
    mode.Presentations = {Shown(1, 5'000), Shown(1, 5'000)};
    const BatchReport batch = Batch({mode});
    auto summary = SummarisePresentations(mode);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->IntervalMedian);
    const auto json = nlohmann::json::parse(RecordJson(batch));
    EXPECT_EQ(json["modes"][0]["presentation_summary"]["interval_ms"]["median"], nullptr);
    EXPECT_EQ(json["modes"][0]["presentation_summary"]["interval_ms"]["spread"], nullptr);
    EXPECT_NE(FormatReport(batch, OutputFormat::Text).find("     5.00    5.00    5.00        -       - "),
              std::string::npos)
        << FormatReport(batch, OutputFormat::Text);
}

// A comparison with a record of a stopped batch says so, in text and JSON.
TEST(FiguresAgree, AComparisonNotesAnInterruptedRecord)
{
    BatchReport stopped = Batch({Mode(false, {50, 51, 49, 50, 52, 50})});
    stopped.Complete = false;
    const Comparison comparison = Compare(Batch({Mode(false, {50, 51, 49, 50, 52, 50})}), stopped, "a", "b");
    EXPECT_NE(FormatComparison(comparison, OutputFormat::Text)
                  .find("\nInterrupted: b holds the runs made until its batch was stopped.\n"),
              std::string::npos);
    const auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    EXPECT_EQ(json["sides"][0]["complete"], true);
    EXPECT_EQ(json["sides"][1]["complete"], false);
    EXPECT_EQ(json["interrupted"], nlohmann::json::array({"b"}));
}

// The first line says what the display offers; each mode says what its path used.
TEST(FiguresAgree, TheFirstLineSaysWhatTheDisplayOffersAndEachModeWhatItUsed)
{
    BatchReport batch = Batch({OnPath(Mode(false, {50}), DrawPath::Shm), OnPath(Mode(false, {50}), DrawPath::Put)});
    batch.MachineFacts.Display.sharedMemoryOffered = false;
    batch.MachineFacts.Display.sharedMemoryWhyNot = "the X server has no MIT-SHM extension";
    batch.Modes[0].SharedMemory = SharedMemoryUse{false, "the X server has no MIT-SHM extension"};
    batch.Modes[1].SharedMemory = SharedMemoryUse{false, "the put path sends the pixels over the connection"};
    const std::string text = FormatReport(batch, OutputFormat::Text);
    EXPECT_NE(MachineSummary(batch.MachineFacts).find(", MIT-SHM not offered (the X server has no MIT-SHM extension); "),
              std::string::npos);
    EXPECT_NE(text.find("\nshm, double-buffered off: MIT-SHM not used: the X server has no MIT-SHM extension.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("put, double-buffered off: MIT-SHM"), std::string::npos) << "by design: no news";
    const auto json = nlohmann::json::parse(RecordJson(batch));
    EXPECT_EQ(json["machine"]["shared_memory_offered"]["offered"], false);
    batch.MachineFacts.Display.sharedMemoryOffered = true;
    EXPECT_NE(MachineSummary(batch.MachineFacts).find(", MIT-SHM offered; "), std::string::npos);
    EXPECT_TRUE(ReadRecord(RecordJson(batch)).MachineFacts.Display.sharedMemoryOffered);
}

}  // namespace
