// Folders of batches compared: the batch is the unit, a side must be of one
// set-up, and the verdicts hold on batches whose machine drifts between them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "batches_comparison.h"
#include "record_files.h"
#include "report.h"
#include "sample_modes.h"
#include "verdict.h"
#include "wording.h"

using namespace app;

namespace {

// A machine whose speed drifts from batch to batch by `drift` (the standard
// deviation of its log), with runs that only ever get slower than the
// batch's pace, by up to half of it: most runs close to it, unless `evenly`.
class DriftingMachine {
public:
    DriftingMachine(double drift, std::uint64_t seed, bool evenly = false)
        : drift_(0, drift), engine_(seed), power_(evenly ? 1 : 4)
    {
    }

    // A batch of two modes, `runs` runs each, around `milliseconds` times `factor`.
    BatchReport Batch(double milliseconds, double factor, int runs = 10)
    {
        BatchReport batch;
        batch.WindowWidth = 1000;
        batch.WindowHeight = 500;
        batch.Count = 10;
        batch.MachineFacts.ProgramVersion = "1.0.0.0";
        batch.MachineFacts.BuildType = "Release";
        batch.Pictures = {{"1920_1280_1.jpg", 375236, "JPEG", 1920, 1280, std::string(64, 'a')}};
        const double pace = milliseconds * factor * std::exp(drift_(engine_));
        for (bool doubleBuffered : {false, true}) {
            ModeFigures& mode = batch.Modes.emplace_back();
            mode.DoubleBuffered = doubleBuffered;
            for (int run = 0; run < runs; ++run) {
                const double time = pace * (1 + 0.5 * std::pow(jitter_(engine_), power_));
                mode.Microseconds.push_back(std::llround(time * 1000));
                mode.Milliseconds.push_back(std::llround(time));
            }
        }
        return batch;
    }

    ComparedSide Side(const char* name, int batches, double factor, int runs = 10)
    {
        ComparedSide side{name, {}, {}};
        for (int i = 0; i < batches; ++i) {
            side.Batches.push_back(Batch(40, factor, runs));
            side.Files.push_back(std::string(name) + std::to_string(i) + ".json");
        }
        return side;
    }

private:
    std::normal_distribution<double> drift_;
    std::uniform_real_distribution<double> jitter_{0, 1};
    std::mt19937_64 engine_;
    double power_;
};

// Six batches a side, the machine drifting 2 % between batches: a change of
// a tenth is told apart, which the runs of one batch a side could not tell
// from the drift; identical set-ups are not called.
TEST(CompareSides, SeveralBatchesASideAreJudgedBetweenBatches)
{
    const struct {
        const char* name;
        double factor;
        const char* verdict;
    } cases[] = {
        {"A/A", 1, "no clear change"},
        {"every time x1.10", 1.10, "slower"},
        {"every time x0.7", 0.7, "faster"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriftingMachine machine(0.02, 7);
        const ComparedSide before = machine.Side("a/", 6, 1), after = machine.Side("b/", 6, c.factor);
        const Comparison comparison = CompareSides(before, after);
        EXPECT_TRUE(comparison.BetweenBatches());
        ASSERT_EQ(comparison.Modes.size(), 2u);
        for (const ModeComparison& mode : comparison.Modes) {
            const ComparedFigures& times = Later(mode).Times;
            const Change& change = times.Verdict;
            EXPECT_EQ(VerdictText(change, Measure::Time), c.verdict) << IntervalText(change.interval);
            // The change is the ratio of the figures printed beside it.
            EXPECT_NEAR(change.ratio, times.After / times.Before, 1e-12);
            EXPECT_NEAR(change.ratio, c.factor, 0.06);
        }
    }
}

// Folders of several set-ups in one table, each against the first: every
// later side gets the verdict it gets alone, the first side's figure is one
// for all (its batches' estimates of as many runs as every side's), and the
// notes say which side or record they are of.
TEST(CompareAll, FoldersOfSeveralSetUpsAreJudgedBetweenBatchesInOneTable)
{
    DriftingMachine machine(0.02, 7);
    std::vector<ComparedSide> sides{machine.Side("a/", 6, 1, 20), machine.Side("b/", 6, 1), machine.Side("c/", 6, 1.3),
                                    machine.Side("d/", 5, 0.7, 20)};
    sides[3].Batches[1].Complete = false;
    ModeFigures& slowing = sides[2].Batches[0].Modes[0];  // its second half half as slow again
    for (std::size_t run = slowing.Microseconds.size() / 2; run < slowing.Microseconds.size(); ++run)
        slowing.Microseconds[run] = slowing.Microseconds[run] * 3 / 2;
    const Comparison comparison = CompareAll(sides);
    EXPECT_TRUE(comparison.BetweenBatches());
    EXPECT_EQ(comparison.ComparedAtOnce(), 6u);
    ASSERT_EQ(comparison.Modes.size(), 2u);
    for (const ModeComparison& mode : comparison.Modes) {
        SCOPED_TRACE(ModeKey(mode.Before));
        std::vector<std::string> verdicts;
        for (const auto& cell : mode.Against) {
            verdicts.push_back(VerdictText(cell.value().Times.Verdict, Measure::Time));
            EXPECT_EQ(cell->Times.Before, mode.Against[0]->Times.Before);
        }
        EXPECT_EQ(verdicts, (std::vector<std::string>{"no clear change", "slower", "faster"}));
    }
    const std::string text = FormatComparison(comparison, OutputFormat::Text);
    for (const char* line : {"\nBatches: 6 in 1, 6 in 2, 6 in 3, 5 in 4; each gives",
                             "\n3 (c/): the machine's speed changed during the batch c/0.json (copy, double-buffered "
                             "off): figures unsteady.\n",
                             "\nInterrupted: d/1.json holds the runs made until its batch was stopped.\n",
                             "\nVerdicts and intervals are corrected for 6 comparisons at once (Holm): every mode of every side "
                             "against 1.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // A side of one batch: the runs of every side are pooled, as for two sides.
    sides[1] = machine.Side("b.json", 1, 1);
    EXPECT_FALSE(CompareAll(sides).BetweenBatches());
}

// Fewer than two sides, or a side without a batch, is no comparison.
TEST(CompareAll, NeedsTwoSidesEachOfABatch)
{
    DriftingMachine machine(0.02, 7);
    const ComparedSide side = machine.Side("a/", 2, 1), empty{"b/", {}, {}};
    for (const std::vector<ComparedSide>& sides :
         {std::vector<ComparedSide>{}, std::vector{side}, std::vector{side, empty}})
        EXPECT_THROW(CompareAll(sides), std::invalid_argument) << sides.size();
}

// A batch's figure is the mean of its runs with a fifth cut from each end:
// a stray run, lucky or held up, decides nothing.
TEST(BatchEstimate, IsTheMeanOfTheRunsWithAFifthCutFromEachEnd)
{
    const struct {
        std::vector<double> runs;
        double figure;
    } cases[] = {
        {{40, 42}, 41},                    // too few to cut any
        {{44, 40, 400, 42, 43}, 43},       // one held up
        {{43, 10, 41, 42, 40}, 41},        // one lucky
        {{50, 40, 90, 41, 60, 42}, 48.25},
        {{40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 1000, 1}, 44.5},  // two cut each end
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(BatchEstimate(c.runs), c.figure) << testing::PrintToString(c.runs);
}

// Each batch's runs of every mode twice as far from their median.
void SpreadTwiceAsFar(ComparedSide& side)
{
    for (BatchReport& batch : side.Batches)
        for (ModeFigures& mode : batch.Modes) {
            const double median = rtl::Median(RunTimes(mode)) * 1000;
            for (std::int64_t& us : mode.Microseconds) us = std::llround(median + 2 * (static_cast<double>(us) - median));
            mode.Milliseconds.clear();
            for (std::int64_t us : mode.Microseconds) mode.Milliseconds.push_back(std::llround(us / 1000.0));
        }
}

// A side whose runs only spread further about the same level is no faster,
// and a batch of 10 runs gives the figure one of 100 gives on one machine.
TEST(CompareSides, NeitherASideThatOnlySpreadsFurtherNorOneOfFewerRunsIsCalled)
{
    DriftingMachine machine(0.005, 7, true);
    ComparedSide noisier = machine.Side("b/", 24, 1, 30);
    SpreadTwiceAsFar(noisier);
    const struct {
        const char* name;
        Comparison comparison;
    } cases[] = {
        {"noisier", CompareSides(machine.Side("a/", 24, 1, 30), noisier)},
        {"10 runs against 100", CompareSides(machine.Side("a/", 24, 1, 10), machine.Side("b/", 24, 1, 100))},
    };
    for (const auto& c : cases)
        for (const ModeComparison& mode : c.comparison.Modes) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(VerdictText(Later(mode).Times.Verdict, Measure::Time), "no clear change");
            EXPECT_NEAR(Later(mode).Times.Verdict.ratio, 1, 0.05);
        }
}

// Four batches of ten runs at 90-98 ms against four at 80-88 ms and one of
// a single run: the short batch is named and left out, and every other
// batch gives its figure from all its runs, about 11 % faster.
TEST(CompareSides, AShortBatchIsNamedAndLeftOutAndCutsNoOtherBatchsRuns)
{
    auto side = [](const char* name, std::int64_t from, std::vector<std::size_t> runsOfEach) {
        ComparedSide folder{name, {}, {}};
        for (std::size_t runs : runsOfEach) {
            std::vector<std::int64_t> times;
            for (std::size_t run = 0; run < runs; ++run) times.push_back(from + static_cast<std::int64_t>((run * 3) % 9));
            BatchReport batch;
            batch.Count = 10;
            batch.Modes = {Mode(false, times)};
            folder.Batches.push_back(batch);
            folder.Files.push_back(std::string(name) + std::to_string(folder.Files.size()) + ".json");
        }
        return folder;
    };
    const Comparison comparison = CompareSides(side("a/", 90, {10, 10, 10, 10}), side("b/", 80, {10, 10, 1, 10, 10}));
    const Change& change = Later(comparison.Modes.at(0)).Times.Verdict;
    EXPECT_NEAR(ChangePercent(change.ratio), -11, 1);
    EXPECT_EQ(VerdictText(change, Measure::Time), "faster");
    ASSERT_EQ(comparison.LeftOut.size(), 1u);
    EXPECT_EQ(comparison.LeftOut[0].File, "b/2.json");
    EXPECT_EQ(comparison.Sides[1].Batches, 4u);
    const std::string text = FormatComparison(comparison, OutputFormat::Text);
    EXPECT_NE(text.find("\nLeft out: b/2.json holds 1 run of a mode, its side's batches 10"), std::string::npos) << text;
    const auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    EXPECT_EQ(json["left_out"], nlohmann::json::parse(R"([{"file": "b/2.json", "runs": 1, "typical_runs": 10}])"));
}

// The same records on both sides are one set-up compared with itself: the
// comparison says so rather than letting "no clear change" pass for news.
TEST(CompareSides, TheSameRecordsOnBothSidesAreASetUpComparedWithItself)
{
    DriftingMachine machine(0.02, 3);
    const ComparedSide folder = machine.Side("a/", 4, 1);
    for (const auto& [after, same] : {std::pair{folder, true}, std::pair{machine.Side("b/", 4, 1), false}}) {
        const Comparison comparison = CompareSides(folder, after);
        EXPECT_EQ(comparison.Sides[1].SameAsFirst, same);
        EXPECT_EQ(FormatComparison(comparison, OutputFormat::Text).find(
                      "Note: after holds the very records of before: a set-up compared with itself.\n") !=
                      std::string::npos,
                  same);
    }
}

// Between batches, checked both ways on many made-up folder pairs: false
// verdicts on identical set-ups near the 5 % the test allows (fewer, for
// the floor), and a known change found nearly always.
TEST(BetweenBatches, KeepsFalseVerdictsUnderFivePercentAndFindsAKnownChange)
{
    std::mt19937_64 engine(11);
    std::normal_distribution<double> drift(0, 0.05);
    auto estimates = [&](double factor) {
        std::vector<double> batches;
        for (int i = 0; i < 6; ++i) batches.push_back(40 * factor * std::exp(drift(engine)));
        return batches;
    };
    int falseVerdicts = 0, found = 0;
    const int trials = 400;
    for (int trial = 0; trial < trials; ++trial) {
        const ComparedRuns folders[] = {{estimates(1), estimates(1)}, {estimates(1), estimates(1.2)}};
        falseVerdicts += Judge(kBetweenBatches, std::span(folders, 1))[0].verdict != Verdict::NoClearChange;
        found += Judge(kBetweenBatches, std::span(folders + 1, 1))[0].verdict == Verdict::Higher;
    }
    EXPECT_LE(falseVerdicts, trials * 0.05);
    EXPECT_GE(found, trials * 0.95);
}

// What folders say of themselves keeps its promise: the batches a side it
// says would tell apart 10 %, made anew on the same machine, call a change
// of 10 % nine times in ten; one batch a side says nothing of the kind.
TEST(CompareSides, FoldersSayWhatTheyTellApartAndWhatMoreWouldTake)
{
    int called = 0;
    const int trials = 40;
    for (int trial = 0; trial < trials; ++trial) {
        DriftingMachine machine(0.04, 100 + trial, true);
        const Comparison first = CompareSides(machine.Side("a/", 5, 1, 4), machine.Side("b/", 5, 1, 4));
        ASSERT_TRUE(first.Precision);
        const std::size_t batches = first.Precision->BatchesForTenPercent;
        ASSERT_LT(batches, 200u);
        const Comparison more = CompareSides(machine.Side("a/", batches, 1, 4), machine.Side("b/", batches, 1.1, 4));
        // The first mode: the two are judged at once and change together.
        called += Later(more.Modes[0]).Times.Verdict.verdict == Verdict::Higher;
        if (trial == 0) {
            const std::string text = FormatComparison(first, OutputFormat::Text);
            EXPECT_NE(text.find("Spread: a batch's figure moves "), std::string::npos) << text;
            EXPECT_NE(text.find(" a side would tell apart 10 %.\n"), std::string::npos) << text;
            const auto json = nlohmann::json::parse(FormatComparison(first, OutputFormat::Json));
            EXPECT_EQ(json["precision"]["batches_a_side_for_10_percent"], batches);
            EXPECT_GT(json["precision"]["tells_apart_percent"].get<double>(), 10);
        }
    }
    EXPECT_GE(called, trials * 0.85) << called;
    DriftingMachine machine(0.04, 1);
    EXPECT_FALSE(CompareSides(machine.Side("a", 1, 1), machine.Side("b", 1, 1)).Precision);
}

TEST(CompareSides, OneBatchASideKeepsTheRunsRulesAndSaysWhatItCannotSee)
{
    DriftingMachine machine(0.02, 3);
    const Comparison comparison = CompareSides(machine.Side("a", 1, 1), machine.Side("b", 1, 1));
    EXPECT_FALSE(comparison.BetweenBatches());
    const std::string note = "one batch a side cannot see the machine's drift between batches: compare folders of "
                             "several batches a side, made in turns";
    EXPECT_NE(FormatComparison(comparison, OutputFormat::Text).find(note), std::string::npos);
    auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    EXPECT_EQ(json["note"], note);
    EXPECT_EQ(json["between_batches"], false);
}

TEST(FormatComparison, EveryFormatSaysHowManyBatchesAndWhichWereInterrupted)
{
    DriftingMachine machine(0.02, 5);
    ComparedSide before = machine.Side("a/", 6, 1);
    before.Batches[2].Complete = false;
    const Comparison comparison = CompareSides(before, machine.Side("b/", 4, 1));
    const std::string text = FormatComparison(comparison, OutputFormat::Text);
    EXPECT_NE(text.find("Batches: 6 before, 4 after;"), std::string::npos) << text;
    EXPECT_NE(text.find("Interrupted: a/2.json holds the runs made until its batch was stopped.\n"), std::string::npos)
        << text;
    auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    EXPECT_EQ(json["sides"][0]["batches"], 6);
    EXPECT_EQ(json["sides"][1]["batches"], 4);
    EXPECT_EQ(json["between_batches"], true);
    EXPECT_EQ(json["note"], nullptr);
    EXPECT_EQ(json["interrupted"], nlohmann::json::array({"a/2.json"}));
    const std::string csv = FormatComparison(comparison, OutputFormat::Csv);
    EXPECT_TRUE(csv.starts_with("measure,path,double_buffered,unit,figure,figure_before,figure_after,change_percent,ratio_low,"
                                "ratio_high,verdict,batches_before,batches_after,before,after\n"))
        << csv;
    EXPECT_NE(csv.find(",6,4,a/,b/\n"), std::string::npos) << csv;
}

TEST(SetUpDifference, NamesWhatKeepsTwoRecordsFromOneSetUp)
{
    DriftingMachine machine(0.02, 1);
    const BatchReport first = machine.Batch(40, 1);
    auto changed = [&](auto change) {
        BatchReport other = machine.Batch(40, 1);
        change(other);
        return SetUpDifference(first, other);
    };
    EXPECT_EQ(changed([](BatchReport&) {}), "");
    EXPECT_EQ(changed([](BatchReport& r) {
                  r.MachineFacts.TimeUtc = "2026-12-17T08:00:00Z";
                  r.MachineFacts.Display.displayName = ":100";
                  r.Modes[0].Milliseconds.pop_back();
              }),
              "")
        << "another time, X server number or run count is the same set-up";
    EXPECT_EQ(changed([](BatchReport& r) { r.Count = 20; }), "count (10 against 20)");
    EXPECT_EQ(changed([](BatchReport& r) { r.MachineFacts.AllowedCpus = {0}; }), "cpu.allowed (null against [0])")
        << "a batch pinned to a CPU";
    EXPECT_EQ(changed([](BatchReport& r) { r.WindowWidth = 800; }), "window size (1000x500 against 800x500)");
    EXPECT_EQ(changed([](BatchReport& r) { r.Modes[1].Path = DrawPath::Put; }),
              "modes (copy, double-buffered off; copy, double-buffered on against copy, double-buffered off; put, "
              "double-buffered on)");
    EXPECT_EQ(changed([](BatchReport& r) { r.Pictures[0].Sha256 = std::string(64, 'b'); }), "pictures");
    EXPECT_EQ(changed([](BatchReport& r) { r.MachineFacts.Display.windowManager = "Openbox"; }),
              "window_manager (null against Openbox)");
    EXPECT_EQ(changed([](BatchReport& r) { r.MachineFacts.BuildType = "Debug"; }), "program (1.0.0.0 Release against 1.0.0.0 Debug)");
}

// A folder read as a side: its records in name order; one that mixes
// set-ups, or holds none, is refused with what is wrong.
TEST(ReadSide, ReadsAFolderOfOneSetUpAndRefusesAMixedOne)
{
    const auto folder = std::filesystem::path(testing::TempDir()) / "batches_comparison_side";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "empty");
    DriftingMachine machine(0.02, 9);
    for (const char* name : {"2.json", "1.json"}) std::ofstream(folder / name) << RecordJson(machine.Batch(40, 1));
    std::ofstream(folder / "notes.txt") << "not a record";
    const ComparedSide side = ReadSide(folder.string());
    EXPECT_EQ(side.Batches.size(), 2u);
    EXPECT_EQ(side.Files, (std::vector<std::string>{(folder / "1.json").string(), (folder / "2.json").string()}));

    BatchReport other = machine.Batch(40, 1);
    other.Count = 20;
    std::ofstream(folder / "3.json") << RecordJson(other);
    const struct {
        std::filesystem::path path;
        std::string message;
    } refused[] = {
        {folder, folder.string() + " mixes set-ups: " + (folder / "3.json").string() + " differs from " +
                     (folder / "1.json").string() + " in count (10 against 20); a folder holds batches of one set-up"},
        {folder / "empty", (folder / "empty").string() + " holds no records (*.json)"},
        {folder / "notes.txt", (folder / "notes.txt").string() + " is no record: no JSON"},
    };
    for (const auto& c : refused) {
        try {
            ReadSide(c.path.string());
            ADD_FAILURE() << "read " << c.path;
        } catch (const SideError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
