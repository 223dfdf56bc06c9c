// Whether a batch's own comparisons (runs paired by turn) can be trusted on
// this machine, and what they tell apart. Real batches of copy and put,
// double buffering off and on, are made once; every window of R consecutive
// turns of each is judged as a batch of R runs would be, through the
// results library:
// - A/A: put's double buffering on against off, and each mode against a
//   copy of itself made of the next turns' runs, the two sides swapped at
//   random turn by turn (identical by construction, whatever the drift);
// - put's double-buffered runs times 1.3 and 1.10 in a copy of the record
//   (the copies of themselves likewise): called slower?
// - one stray run, three times as long, among the scaled runs: does the
//   verdict hold, how much wider is the interval?
// Goals on an idle machine: A/A false verdicts <= 0.05 at every R; x1.3
// called in >= 0.95 at 10 turns, x1.10 in >= 0.9 at 30.
//
// Copy's double buffering on against off is counted apart: in a fixed
// order within a turn copy off ran right after put and came out about 8 %
// slower than copy on; the turns now vary the order, and the column shows
// whether any such gap is left.
//
// Needs a display: tools/with-xvfb.sh build/bench/within_batch_bench
// [--batches B] [--runs R] [--count C] [--folder DIR] [--trim SHARE];
// --trim judges with another share of the turns cut at each end (0: the
// plain mean). A folder that already holds the records (batch0.json,
// batch1.json...) is judged again without new batches; one made with other
// options is refused.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "batches_comparison.h"
#include "record.h"
#include "rtl/statistics.h"
#include "support/program.h"
#include "within_batch.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    int batches = 12, runs = 30, count = 10;
    fs::path folder = fs::temp_directory_path() / "pic_swap_within_batch_bench";
    app::VerdictRule rule = app::kWithinBatch;
};

constexpr int kWarmup = 1;
constexpr std::size_t kTurnCounts[] = {6, 10, 20, 30};
constexpr double kSmallChange = 1.10, kLargeChange = 1.3;
constexpr double kStray = 3;  // a run held up by something else on the machine
constexpr std::uint64_t kCoinSeed = 0x7475726e73;
const std::set<std::string> kModes = {"copy, double-buffered off", "copy, double-buffered on",
                                      "put, double-buffered off", "put, double-buffered on"};
const std::string kScaledMode = "put, double-buffered on";
const std::string kIdentical = "put: double buffering on against off";
const std::string kAfterPut = "copy: double buffering on against off";

// A folder whose records were not made with these options: said, not thrown through.
class Refusal : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--batches") options.batches = std::max(1, std::atoi(value.c_str()));
        else if (option == "--runs") options.runs = std::max(6, std::atoi(value.c_str()));
        else if (option == "--count") options.count = std::max(1, std::atoi(value.c_str()));
        else if (option == "--folder") options.folder = value;
        else if (option == "--trim") options.rule.Trim = std::clamp(std::atof(value.c_str()), 0.0, 0.45);
        else throw std::runtime_error("unknown option " + option);
    }
    return options;
}

app::BatchReport ReadBatch(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    try {
        return app::ReadRecord(text.str());
    } catch (const app::RecordError& error) {
        throw Refusal(file.filename().string() + " is no record: " + error.what());
    }
}

// What keeps a record from being a batch these options make; empty when nothing does.
std::string OtherOptions(const Options& options, const app::BatchReport& batch)
{
    if (batch.Count != options.count) return "--count " + std::to_string(batch.Count);
    if (batch.Warmup != kWarmup) return "--warmup " + std::to_string(batch.Warmup);
    if (!batch.Complete) return "a stopped batch";
    std::set<std::string> modes;
    for (const app::ModeFigures& mode : batch.Modes) {
        modes.insert(app::ModeKey(mode));
        if (mode.Milliseconds.size() != static_cast<std::size_t>(options.runs))
            return "--runs " + std::to_string(mode.Milliseconds.size());
    }
    return modes == kModes ? "" : "other modes than copy and put, double buffering off and on";
}

// The batch of `index`, made when missing; the folder's record when it is
// one these options make.
app::BatchReport Batch(const Options& options, int index)
{
    const fs::path record = options.folder / ("batch" + std::to_string(index) + ".json");
    if (!fs::exists(record))
        testing_support::OutputOf({PICSWAP_EXE, "--runs", std::to_string(options.runs), "--count",
                                   std::to_string(options.count), "--warmup", std::to_string(kWarmup),
                                   "--double-buffered", "both", "--path", "copy,put", "--output", record.string()});
    app::BatchReport batch = ReadBatch(record);
    if (const std::string other = OtherOptions(options, batch); !other.empty())
        throw Refusal(record.filename().string() + " was made with " + other);
    return batch;
}

std::vector<app::BatchReport> Batches(const Options& options)
{
    fs::create_directories(options.folder);
    std::vector<app::BatchReport> batches;
    for (int index = 0; index < options.batches; ++index) {
        batches.push_back(Batch(options, index));
        if (const std::string other = app::SetUpDifference(batches.front(), batches.back()); !other.empty())
            throw Refusal("batch" + std::to_string(index) + ".json differs from batch0.json in " + other);
    }
    return batches;
}

template <typename Runs>
Runs Slice(const Runs& runs, std::size_t first, std::size_t turns)
{
    if (runs.size() < first + turns) return {};
    return Runs(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.begin() + static_cast<std::ptrdiff_t>(first + turns));
}

// The record as a batch of the turns [first, first + turns) would have written it.
app::BatchReport Window(app::BatchReport batch, std::size_t first, std::size_t turns)
{
    for (app::ModeFigures& mode : batch.Modes) {
        mode.Milliseconds = Slice(mode.Milliseconds, first, turns);
        mode.Microseconds = Slice(mode.Microseconds, first, turns);
    }
    return batch;
}

// Every run of the scaled mode times `factor`, in each unit the record
// keeps; the run of `strayTurn` times kStray again.
app::BatchReport Scaled(app::BatchReport batch, double factor, std::optional<std::size_t> strayTurn = {})
{
    for (app::ModeFigures& mode : batch.Modes) {
        if (app::ModeKey(mode) != kScaledMode) continue;
        for (auto* figures : {&mode.Milliseconds, &mode.Microseconds})
            for (std::size_t turn = 0; turn < figures->size(); ++turn)
                (*figures)[turn] = std::llround(static_cast<double>((*figures)[turn]) * factor *
                                                (turn == strayTurn ? kStray : 1));
    }
    return batch;
}

const app::PairedComparison& Asked(const std::vector<app::PairedComparison>& comparisons, const std::string& question)
{
    auto found = std::ranges::find(comparisons, question, &app::PairedComparison::Question);
    if (found == comparisons.end()) throw std::runtime_error("no comparison " + question);
    return *found;
}

// Each mode against a copy of itself made of the next turn's runs (the
// window's first after its last), the copy times `factor`; the sides are
// swapped turn by turn as the coin falls, so that neither is the later
// run more often.
std::vector<app::ComparedRuns> SelfCopies(const app::BatchReport& window, double factor, std::mt19937_64& coin)
{
    std::vector<app::ComparedRuns> copies;
    for (const app::ModeFigures& mode : window.Modes) {
        const std::vector<double> runs = app::RunTimes(mode);
        app::ComparedRuns pairs;
        for (std::size_t turn = 0; turn < runs.size(); ++turn) {
            double before = runs[turn], after = runs[(turn + 1) % runs.size()];
            if (coin() & 1) std::swap(before, after);
            pairs.before.push_back(before);
            pairs.after.push_back(after * factor);
        }
        copies.push_back(std::move(pairs));
    }
    return copies;
}

bool Called(const app::Change& change) { return change.verdict == app::Verdict::Lower || change.verdict == app::Verdict::Higher; }
bool Slower(const app::Change& change) { return change.verdict == app::Verdict::Higher; }

struct Tally {
    int called = 0, of = 0;
    void Add(bool yes) { called += yes, ++of; }
    double Share() const { return of ? static_cast<double>(called) / of : 0; }
};

// What the windows of one turn count gave.
struct Figures {
    std::size_t turns = 0;
    int windows = 0;
    Tally aa, selfAa, large, small, selfLarge, selfSmall, strayAa, strayLarge, afterPut, tooFew;
    Tally smallWhereAble;  // x1.10 called where the runs as made said they could tell 10 % apart
    std::vector<double> needed, width, strayWidth, afterPutChange;
};

// high / low - 1 of the interval, in percent; 0 without one.
double WidthPercent(const app::Change& change)
{
    return change.interval ? 100 * (change.interval->high / change.interval->low - 1) : 0;
}

void JudgeWindow(const Options& options, const app::BatchReport& window, Figures& figures, std::mt19937_64& coin)
{
    auto judged = [&](const app::BatchReport& record, const std::string& question) {
        return Asked(app::ComparisonsWithinBatch(record, options.rule), question).Verdict;
    };
    const std::vector<app::PairedComparison> own = app::ComparisonsWithinBatch(window, options.rule);
    const app::Change& identical = Asked(own, kIdentical).Verdict;
    figures.aa.Add(Called(identical));
    figures.tooFew.Add(identical.verdict == app::Verdict::TooFewToTellApart);
    figures.needed.push_back(static_cast<double>(identical.runsNeeded));
    figures.afterPut.Add(Called(Asked(own, kAfterPut).Verdict));
    figures.afterPutChange.push_back(100 * (Asked(own, kAfterPut).Verdict.ratio - 1));

    const app::Change large = judged(Scaled(window, kLargeChange), kIdentical);
    figures.large.Add(Slower(large));
    figures.width.push_back(WidthPercent(large));
    const bool small = Slower(judged(Scaled(window, kSmallChange), kIdentical));
    figures.small.Add(small);
    if (identical.verdict != app::Verdict::TooFewToTellApart) figures.smallWhereAble.Add(small);

    const std::size_t strayTurn = coin() % figures.turns;
    figures.strayAa.Add(Called(judged(Scaled(window, 1, strayTurn), kIdentical)));
    const app::Change strayLarge = judged(Scaled(window, kLargeChange, strayTurn), kIdentical);
    figures.strayLarge.Add(Slower(strayLarge));
    figures.strayWidth.push_back(WidthPercent(strayLarge));

    for (const app::Change& change : app::Judge(options.rule, SelfCopies(window, 1, coin))) figures.selfAa.Add(Called(change));
    for (const app::Change& change : app::Judge(options.rule, SelfCopies(window, kLargeChange, coin)))
        figures.selfLarge.Add(Slower(change));
    for (const app::Change& change : app::Judge(options.rule, SelfCopies(window, kSmallChange, coin)))
        figures.selfSmall.Add(Slower(change));
}

// Windows of `turns` consecutive turns, half a window apart, of every batch.
Figures Measure(const Options& options, const std::vector<app::BatchReport>& batches, std::size_t turns)
{
    Figures figures;
    figures.turns = turns;
    std::mt19937_64 coin(kCoinSeed + turns);
    const std::size_t step = std::max<std::size_t>(1, turns / 2);
    for (const app::BatchReport& batch : batches)
        for (std::size_t first = 0; first + turns <= static_cast<std::size_t>(options.runs); first += step, ++figures.windows)
            JudgeWindow(options, Window(batch, first, turns), figures, coin);
    return figures;
}

double MedianOf(const std::vector<double>& values) { return values.empty() ? 0 : rtl::Median(values); }

// The winsorized spread of the turns' log ratios of double buffering on
// against off, per batch, its median over the batches.
double TurnSpread(const std::vector<app::BatchReport>& batches, const std::string& path, double trim)
{
    std::vector<double> spreads;
    for (const app::BatchReport& batch : batches) {
        std::vector<double> off, on, logRatios;
        for (const app::ModeFigures& mode : batch.Modes)
            if (app::PathLabel(mode) == path) (mode.DoubleBuffered ? on : off) = app::RunTimes(mode);
        for (std::size_t turn = 0; turn < std::min(off.size(), on.size()); ++turn)
            logRatios.push_back(std::log(on[turn] / off[turn]));
        spreads.push_back(rtl::TrimEachEnd(logRatios, trim).winsorizedDeviation);
    }
    return MedianOf(spreads);
}

std::string CpusOf(const app::BatchReport& batch)
{
    const std::vector<int>& cpus = batch.MachineFacts.AllowedCpus;
    std::string list;
    for (int cpu : cpus) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return (cpus.empty() ? "CPUs unknown" : "on CPUs " + list) + " of " + std::to_string(batch.MachineFacts.LogicalCores);
}

void PrintTables(const std::vector<Figures>& all)
{
    std::printf("%5s %7s | %9s %9s | %6s %6s %8s %8s | %9s %10s\n", "turns", "windows", "A/A put", "A/A own",
                "x1.3", "x1.10", "own x1.3", "own x1.10", "stray A/A", "stray x1.3");
    for (const Figures& f : all)
        std::printf("%5zu %7d | %9.3f %9.3f | %6.3f %6.3f %8.3f %8.3f | %9.3f %10.3f\n", f.turns, f.windows,
                    f.aa.Share(), f.selfAa.Share(), f.large.Share(), f.small.Share(), f.selfLarge.Share(),
                    f.selfSmall.Share(), f.strayAa.Share(), f.strayLarge.Share());
    std::printf("\n%5s | %10s %10s | %14s %8s %15s | %11s %10s\n", "turns", "x1.3 width", "with stray",
                "turns for 10 %", "too few", "x1.10 where able", "copy on/off", "its change");
    for (const Figures& f : all)
        std::printf("%5zu | %9.1f%% %9.1f%% | %14.0f %8.3f %9.3f of %2d | %11.3f %9.1f%%\n", f.turns, MedianOf(f.width),
                    MedianOf(f.strayWidth), MedianOf(f.needed), f.tooFew.Share(), f.smallWhereAble.Share(),
                    f.smallWhereAble.of, f.afterPut.Share(), MedianOf(f.afterPutChange));
}

void PrintRatios(const std::vector<Figures>& all)
{
    for (const Figures& f : all) std::printf("RATIO within_aa_false_%zu %.4f\n", f.turns, f.aa.Share());
    for (const Figures& f : all) std::printf("RATIO within_self_aa_false_%zu %.4f\n", f.turns, f.selfAa.Share());
    for (const Figures& f : all) {
        if (f.turns == 10) std::printf("RATIO within_x1_3_called_10 %.4f\n", f.large.Share());
        if (f.turns == 10) std::printf("RATIO within_x1_3_stray_called_10 %.4f\n", f.strayLarge.Share());
        if (f.turns == 30) std::printf("RATIO within_x1_10_called_30 %.4f\n", f.small.Share());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    std::vector<app::BatchReport> batches;
    try {
        batches = Batches(options);
    } catch (const Refusal& refusal) {
        std::fprintf(stderr, "within_batch_bench: %s holds batches these options do not make: %s; "
                     "name another --folder or empty it\n", options.folder.c_str(), refusal.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "within_batch_bench: %s\n", error.what());
        return 1;
    }
    std::printf("%d batches of --runs %d --count %d --warmup %d --path copy,put --double-buffered both, %s; "
                "trim %.2f, floor %.0f %%\n",
                options.batches, options.runs, options.count, kWarmup, CpusOf(batches.front()).c_str(),
                options.rule.Trim, 100 * options.rule.Floor);
    std::printf("turns' log ratios, double buffering on against off (winsorized sd, median of the batches): "
                "copy %.1f %%, put %.1f %%\n",
                100 * TurnSpread(batches, "copy", options.rule.Trim), 100 * TurnSpread(batches, "put", options.rule.Trim));
    std::vector<Figures> all;
    for (std::size_t turns : kTurnCounts)
        if (turns <= static_cast<std::size_t>(options.runs)) all.push_back(Measure(options, batches, turns));
    PrintTables(all);
    PrintRatios(all);
}
