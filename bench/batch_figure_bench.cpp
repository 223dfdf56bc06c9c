// Which figure a batch should give each mode when folders of batches are
// compared: each candidate is scored on real records through the verdict
// the program gives between batches (Judge under kBetweenBatches, the modes
// judged at once). Experiments of B consecutive turns a side are drawn at
// random, each turn's two batches of one set-up shared out between the
// sides by a coin, and the after side's runs changed:
// - A/A: nothing changed: any verdict is false (goal <= 0.05);
// - every run x1.10, x1.3: called slower (goal >= 0.9, >= 0.95);
// - noisier: each run's distance from its batch's median, in logs,
//   stretched by 2. The batch's level stays put and only its spread
//   doubles; logs, as the verdict's, keep times positive and the noise as
//   uneven as the machine made it. Any verdict is false. Stretched about
//   the mean log instead, the row shows how much a figure leans on where
//   the level is taken to be;
// - slow runs: a fifth of each batch's runs, chosen at random, x1.3: the
//   set-up's mean is about 6 % slower; the change reported, and how often
//   it is called slower;
// - fewer runs: the before side's batches keep only their first third of
//   runs (10 of 30), as a folder of shorter batches would; any verdict is
//   false, the change shows the figure's dependence on the run count.
// Each row gives the share called as asked and the mean change the verdict
// reported (after / before, geometric mean), computed in this run; nothing
// is measured against a fixed goal. Below them: each figure's spread
// between batches, and a third of a batch's runs against all of them, the
// first third or one chosen at random (the run count alone).
//
// No display needed: build/bench/batch_figure_bench [--batches B]
// [--experiments N] SOURCE...; a source is a folder of records made in
// turns: a0.json, b0.json, a1.json... (aa_bench), subfolders a/ and b/ of
// records paired in name order (set_ups_bench), or plain records, each
// two in name order a turn.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "batches_comparison.h"
#include "record.h"
#include "record_files.h"
#include "rtl/statistics.h"
#include "verdict.h"

namespace {

namespace fs = std::filesystem;
using Runs = std::vector<double>;

struct Options {
    std::size_t batches = 6;
    int experiments = 2000;
    std::vector<fs::path> sources;
};

// One batch's runs of each mode, in the order of the source's first record.
using Batch = std::vector<Runs>;
struct Turn {
    Batch a, b;
};
struct Source {
    std::string name;
    std::vector<std::string> modes;
    std::vector<Turn> turns;
};

constexpr std::uint64_t kSeed = 0x6669677572650a;

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = argument == "--batches" || argument == "--experiments";
        if (valued && i + 1 >= argc) throw std::runtime_error(argument + " needs a value");
        if (argument == "--batches") options.batches = std::max(2, std::atoi(argv[++i]));
        else if (argument == "--experiments") options.experiments = std::max(1, std::atoi(argv[++i]));
        else options.sources.emplace_back(argument);
    }
    if (options.sources.empty()) throw std::runtime_error("no source of records given");
    return options;
}

// ---- the candidates

double TrimmedMean(std::span<const double> runs, double trim) { return rtl::TrimEachEnd(runs, trim).mean; }

double GeometricMean(std::span<const double> runs)
{
    double logs = 0;
    for (double run : runs) logs += std::log(run);
    return std::exp(logs / static_cast<double>(runs.size()));
}

// The median of every pair's mean, each run paired with itself too.
double HodgesLehmann(std::span<const double> runs)
{
    std::vector<double> means;
    for (std::size_t i = 0; i < runs.size(); ++i)
        for (std::size_t j = i; j < runs.size(); ++j) means.push_back((runs[i] + runs[j]) / 2);
    return rtl::Median(std::move(means));
}

struct Figure {
    const char* name;
    std::function<double(std::span<const double>)> of;
};

const std::vector<Figure> kFigures = {
    {"quick3", [](std::span<const double> runs) { return rtl::MeanOfLowest({runs.begin(), runs.end()}, 3); }},
    {"median", [](std::span<const double> runs) { return rtl::Median({runs.begin(), runs.end()}); }},
    {"trim20", [](std::span<const double> runs) { return TrimmedMean(runs, 0.2); }},
    {"trim10", [](std::span<const double> runs) { return TrimmedMean(runs, 0.1); }},
    {"mean", [](std::span<const double> runs) { return TrimmedMean(runs, 0); }},
    {"geomean", GeometricMean},
    {"HL", HodgesLehmann},
    {"program", app::BatchEstimate},
};

// ---- the changes made to a side's batches

// A batch's runs as one side of a scenario sees them.
using Alteration = std::function<Runs(Runs, std::mt19937&)>;

Runs Unchanged(Runs runs, std::mt19937&) { return runs; }

Alteration Scaled(double factor)
{
    return [factor](Runs runs, std::mt19937&) {
        for (double& run : runs) run *= factor;
        return runs;
    };
}

Runs StretchedAbout(Runs runs, double level)
{
    for (double& run : runs) run = level * std::pow(run / level, 2);
    return runs;
}

Runs NoisierAboutMedian(Runs runs, std::mt19937&) { return StretchedAbout(runs, rtl::Median(runs)); }
Runs NoisierAboutMeanLog(Runs runs, std::mt19937&) { return StretchedAbout(runs, GeometricMean(runs)); }

Runs SomeSlow(Runs runs, std::mt19937& random)
{
    std::vector<std::size_t> order(runs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::shuffle(order, random);
    const auto slow = static_cast<std::size_t>(std::lround(static_cast<double>(runs.size()) / 5));
    for (std::size_t i = 0; i < slow; ++i) runs[order[i]] *= 1.3;
    return runs;
}

Runs FirstThird(Runs runs, std::mt19937&)
{
    runs.resize(std::max<std::size_t>(1, runs.size() / 3));
    return runs;
}

bool AnyVerdict(app::Verdict verdict) { return verdict == app::Verdict::Lower || verdict == app::Verdict::Higher; }
bool Slower(app::Verdict verdict) { return verdict == app::Verdict::Higher; }

struct Scenario {
    const char* name;
    Alteration before, after;
    bool (*asked)(app::Verdict);
};

const std::vector<Scenario> kScenarios = {
    {"A/A, any verdict", Unchanged, Unchanged, AnyVerdict},
    {"x1.10, slower", Unchanged, Scaled(1.10), Slower},
    {"x1.3, slower", Unchanged, Scaled(1.3), Slower},
    {"noise x2 about median, any", Unchanged, NoisierAboutMedian, AnyVerdict},
    {"noise x2 about mean log, any", Unchanged, NoisierAboutMeanLog, AnyVerdict},
    {"a fifth x1.3, slower", Unchanged, SomeSlow, Slower},
    {"a third of runs before, any", FirstThird, Unchanged, AnyVerdict},
};

// ---- the records

Batch BatchOf(const fs::path& record, std::vector<std::string>& modes)
{
    const app::BatchReport report = app::ReadRecordFile(record.string());
    if (modes.empty())
        for (const app::ModeFigures& mode : report.Modes) modes.push_back(app::ModeKey(mode));
    Batch batch;
    for (const std::string& key : modes) {
        const app::ModeFigures* mode = app::FindMode(report, key);
        if (!mode || mode->Milliseconds.empty()) throw std::runtime_error(record.string() + " lacks " + key);
        batch.push_back(app::RunTimes(*mode));
    }
    return batch;
}

std::vector<fs::path> RecordsIn(const fs::path& folder)
{
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".json") records.push_back(entry.path());
    std::ranges::sort(records);
    return records;
}

// The records of each turn, A and B, in the order the turns were made.
std::vector<std::pair<fs::path, fs::path>> TurnRecords(const fs::path& folder)
{
    std::vector<std::pair<fs::path, fs::path>> turns;
    if (fs::exists(folder / "a0.json")) {
        for (int turn = 0; fs::exists(folder / ("b" + std::to_string(turn) + ".json")); ++turn)
            turns.emplace_back(folder / ("a" + std::to_string(turn) + ".json"),
                               folder / ("b" + std::to_string(turn) + ".json"));
    } else if (fs::is_directory(folder / "a")) {
        const auto a = RecordsIn(folder / "a"), b = RecordsIn(folder / "b");
        for (std::size_t turn = 0; turn < std::min(a.size(), b.size()); ++turn) turns.emplace_back(a[turn], b[turn]);
    } else {
        const auto records = RecordsIn(folder);
        for (std::size_t turn = 0; turn + 1 < records.size(); turn += 2)
            turns.emplace_back(records[turn], records[turn + 1]);
    }
    return turns;
}

Source Read(const fs::path& folder)
{
    Source source{folder.string(), {}, {}};
    for (const auto& [a, b] : TurnRecords(folder))
        source.turns.push_back({BatchOf(a, source.modes), BatchOf(b, source.modes)});
    return source;
}

std::size_t FewestRuns(const Source& source)
{
    std::size_t fewest = SIZE_MAX;
    for (const Turn& turn : source.turns)
        for (const Batch* batch : {&turn.a, &turn.b})
            for (const Runs& runs : *batch) fewest = std::min(fewest, runs.size());
    return fewest;
}

// ---- the experiments

// One draw: the turns it takes, which batch of each goes before, and the
// seed of the runs chosen at random; the same for every figure.
struct Draw {
    std::size_t first = 0;
    std::vector<bool> swapped;
    std::uint32_t seed = 0;
};

std::vector<Draw> Draws(const Source& source, const Options& options)
{
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<std::size_t> first(0, source.turns.size() - options.batches);
    std::vector<Draw> draws(static_cast<std::size_t>(options.experiments));
    for (Draw& draw : draws) {
        draw.first = first(random);
        for (std::size_t i = 0; i < options.batches; ++i) draw.swapped.push_back(random() & 1);
        draw.seed = static_cast<std::uint32_t>(random());
    }
    return draws;
}

// Each mode's runs of the draw, judged as the program judges folders.
std::vector<app::Change> Judged(const Source& source, const Draw& draw, const Scenario& scenario, const Figure& figure)
{
    std::mt19937 random(draw.seed);
    std::vector<app::ComparedRuns> modes(source.modes.size());
    for (std::size_t i = 0; i < draw.swapped.size(); ++i) {
        const Turn& turn = source.turns[draw.first + i];
        const Batch& before = draw.swapped[i] ? turn.b : turn.a;
        const Batch& after = draw.swapped[i] ? turn.a : turn.b;
        for (std::size_t mode = 0; mode < modes.size(); ++mode) {
            modes[mode].before.push_back(figure.of(scenario.before(before[mode], random)));
            modes[mode].after.push_back(figure.of(scenario.after(after[mode], random)));
        }
    }
    return app::Judge(app::kBetweenBatches, modes);
}

struct Score {
    double share = 0;   // of the modes called as asked
    double change = 1;  // the change reported, geometric mean
};

Score Scored(const Source& source, const std::vector<Draw>& draws, const Scenario& scenario, const Figure& figure)
{
    int called = 0, judged = 0;
    double logs = 0;
    for (const Draw& draw : draws)
        for (const app::Change& change : Judged(source, draw, scenario, figure)) {
            ++judged;
            called += scenario.asked(change.verdict);
            logs += std::log(change.ratio);
        }
    return {static_cast<double>(called) / judged, std::exp(logs / judged)};
}

// How far each figure moves between the batches of one side: the sd of its
// log, per mode and side, pooled. Slow drift over the whole source is in it.
double Spread(const Source& source, const Figure& figure)
{
    std::vector<std::vector<double>> groups;
    for (std::size_t mode = 0; mode < source.modes.size(); ++mode)
        for (const Batch Turn::* side : {&Turn::a, &Turn::b}) {
            std::vector<double>& logs = groups.emplace_back();
            for (const Turn& turn : source.turns) logs.push_back(std::log(figure.of((turn.*side)[mode])));
        }
    return rtl::PooledDeviation(groups).deviation;
}

Runs RandomThird(Runs runs, std::mt19937& random)
{
    std::ranges::shuffle(runs, random);
    return FirstThird(std::move(runs), random);
}

// A batch's figure of a third of its runs over that of all of them,
// geometric mean over batches and modes. The first third holds the machine's
// drift within a batch as well; a third chosen at random only the run count.
double ThirdOverAll(const Source& source, const Figure& figure, const Alteration& third)
{
    std::mt19937 random(kSeed);
    double logs = 0;
    int batches = 0;
    for (const Turn& turn : source.turns)
        for (const Batch* batch : {&turn.a, &turn.b})
            for (const Runs& runs : *batch) {
                logs += std::log(figure.of(third(runs, random)) / figure.of(runs));
                ++batches;
            }
    return std::exp(logs / batches);
}

void PrintRow(const char* name, const std::function<double(const Figure&)>& value, const char* format)
{
    std::printf("%-32s", name);
    for (const Figure& figure : kFigures) std::printf(format, value(figure));
    std::printf("\n");
}

void Measure(const Source& source, const Options& options)
{
    const std::size_t runs = FewestRuns(source);
    std::printf("\n%s: %zu turns, %zu runs a batch at the fewest, %zu modes; %d draws of %zu batches a side\n",
                source.name.c_str(), source.turns.size(), runs, source.modes.size(), options.experiments,
                options.batches);
    std::printf("%-32s", "share called (change reported)");
    for (const Figure& figure : kFigures) std::printf("%16s", figure.name);
    std::printf("\n");
    const std::vector<Draw> draws = Draws(source, options);
    for (const Scenario& scenario : kScenarios) {
        std::printf("%-32s", scenario.name);
        for (const Figure& figure : kFigures) {
            const Score score = Scored(source, draws, scenario, figure);
            std::printf("%8.3f (%5.3f)", score.share, score.change);
        }
        std::printf("\n");
    }
    PrintRow("spread between batches, %", [&](const Figure& f) { return 100 * Spread(source, f); }, "%16.2f");
    PrintRow("first third / all runs", [&](const Figure& f) { return ThirdOverAll(source, f, FirstThird); }, "%16.4f");
    PrintRow("random third / all runs", [&](const Figure& f) { return ThirdOverAll(source, f, RandomThird); },
             "%16.4f");
}

}  // namespace

int main(int argc, char** argv)
try {
    const Options options = Parse(argc, argv);
    for (const fs::path& folder : options.sources) {
        const Source source = Read(folder);
        if (source.turns.size() < options.batches) {
            std::printf("\n%s: %zu turns, fewer than %zu: left out\n", folder.c_str(), source.turns.size(),
                        options.batches);
            continue;
        }
        Measure(source, options);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "batch_figure_bench: %s\n", error.what());
    return 1;
}
