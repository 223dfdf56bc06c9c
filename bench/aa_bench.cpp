// Whether --compare's verdicts between folders of batches can be trusted on
// this machine. Batches of one set-up are made in turns, A then B, as a
// user compares two builds or settings; any six turns give two folders of
// six identical batches (A/A), each turn's two batches shared between the
// sides in every way. Goals: false verdicts (faster or slower on A/A) in
// at most 0.05 of the modes; the after side with every time x1.10 called
// slower in at least 0.9 of them on a quiet machine, and x1.3 in at least
// 0.95. Beside them: the smallest change told apart, the same questions
// asked of one batch a side, and how much each candidate for a batch's
// figure (median, mean of the three quickest runs, minimum) moves from
// batch to batch.
//
// Needs a display: tools/with-xvfb.sh build/bench/aa_bench [--turns T]
// [--runs R] [--count C] [--folder DIR]; under taskset -c 0, the X server
// and the batches share one CPU. A folder that already holds the
// records (a0.json, b0.json, a1.json...) is compared again without new
// batches, unless they are of another set-up (another screen, count or
// build): then it is set aside, renamed, and the batches made anew.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_files.h"
#include "support/program.h"
#include "rtl/statistics.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

struct Options {
    int turns = 6;
    std::string runs = "10", count = "10";
    fs::path folder = fs::temp_directory_path() / "pic_swap_aa_bench";
};

constexpr int kBatchesASide = 6;
constexpr double kSmallChange = 1.10, kLargeChange = 1.3;

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--turns") options.turns = std::max(kBatchesASide, std::atoi(value.c_str()));
        else if (option == "--runs") options.runs = value;
        else if (option == "--count") options.count = value;
        else if (option == "--folder") options.folder = value;
        else throw std::runtime_error("unknown option " + option);
    }
    return options;
}

Json ReadJson(const fs::path& file)
{
    std::ifstream in(file);
    return Json::parse(in);
}

void WriteJson(const fs::path& file, const Json& json) { std::ofstream(file) << json.dump(2) << "\n"; }

// Every run's figure times `factor`, in each unit the record keeps.
Json Scaled(Json record, double factor)
{
    for (Json& mode : record.at("modes"))
        for (const char* figures : {"ms", "warmup_ms", "us", "warmup_us"})
            if (mode.contains(figures))
                for (Json& figure : mode[figures]) figure = std::llround(figure.get<double>() * factor);
    return record;
}

void MakeBatch(const Options& options, const std::string& runs, const fs::path& record)
{
    testing_support::OutputOf({PICSWAP_EXE, "--runs", runs, "--count", options.count, "--warmup", "1",
                               "--double-buffered", "both", "--path", "copy,put", "--output", record.string()});
}

// The record of side `side` ('a' or 'b') of a turn, made when missing.
fs::path Batch(const Options& options, char side, int turn)
{
    fs::path record = options.folder / (std::string(1, side) + std::to_string(turn) + ".json");
    if (!fs::exists(record)) MakeBatch(options, options.runs, record);
    return record;
}

// Records an earlier run left of another set-up, set aside: one batch of
// one run made now tells.
void SetAsideIfStale(const Options& options)
{
    const fs::path first = options.folder / "a0.json", probe = options.folder / "probe.record";
    if (!fs::exists(first)) return;
    MakeBatch(options, "1", probe);
    const std::string difference = app::SetUpDifference(app::ReadRecordFile(first.string()),
                                                        app::ReadRecordFile(probe.string()));
    fs::remove(probe);
    if (difference.empty()) return;
    fs::path aside = options.folder;
    aside += ".stale-" + std::to_string(std::time(nullptr));
    fs::rename(options.folder, aside);
    fs::create_directories(options.folder);
    std::printf("%s held records of another set-up (%s): set aside as %s\n", options.folder.c_str(),
                difference.c_str(), aside.c_str());
}

// The modes of --compare between two records or folders.
std::vector<Json> Compared(const fs::path& before, const fs::path& after)
{
    return Json::parse(testing_support::OutputOf({PICSWAP_EXE, "--compare", before.string(), after.string(), "--format", "json"}))
        .at("comparisons")
        .at(0)
        .at("modes")
        .get<std::vector<Json>>();
}

bool AnyVerdict(const std::string& verdict) { return verdict != "no clear change"; }
bool Slower(const std::string& verdict) { return verdict == "slower"; }

// The modes called as asked, of all compared, and their smallest changes told apart.
struct Tally {
    int called = 0, of = 0;
    double toldSum = 0;
    int toldOf = 0;

    void Add(const std::vector<Json>& modes, bool (*asked)(const std::string&))
    {
        for (const Json& mode : modes) {
            ++of;
            called += asked(mode.at("verdict").get<std::string>());
            // Changes between its two ends cannot be told apart; the upper one, slower.
            const Json& untold = mode.at("not_told_apart_percent");
            if (!untold.is_null()) {
                toldSum += untold[1].get<double>() / 100;
                ++toldOf;
            }
        }
    }
    double Share() const { return of ? static_cast<double>(called) / of : 0; }
    double SmallestTold() const { return toldOf ? toldSum / toldOf : HUGE_VAL; }
};

// A folder of links to the records.
fs::path Folder(const fs::path& folder, const std::vector<fs::path>& records)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (std::size_t i = 0; i < records.size(); ++i)
        fs::create_symlink(fs::absolute(records[i]), folder / (std::to_string(i) + ".json"));
    return folder;
}

// Each run's times of each mode of a record, in milliseconds.
std::map<std::string, std::vector<double>> ModeRuns(const fs::path& record)
{
    std::map<std::string, std::vector<double>> runs;
    const Json json = ReadJson(record);
    for (const Json& mode : json.at("modes")) {
        std::vector<double>& times = runs[mode.at("path").get<std::string>() + (mode.at("double_buffered") ? " on" : " off")];
        for (const Json& us : mode.at("us")) times.push_back(us.get<double>() / 1000);
    }
    return runs;
}

// How much an estimator moves between the batches of one side: the standard
// deviation of its log per mode and side, pooled.
double BetweenBatchSpread(const std::vector<fs::path>& a, const std::vector<fs::path>& b,
                          const std::function<double(std::vector<double>)>& estimate)
{
    std::vector<std::vector<double>> groups;
    for (const auto* side : {&a, &b}) {
        std::map<std::string, std::vector<double>> logs;
        for (const fs::path& record : *side)
            for (const auto& [mode, runs] : ModeRuns(record)) logs[mode].push_back(std::log(estimate(runs)));
        for (auto& [mode, values] : logs) groups.push_back(std::move(values));
    }
    return rtl::PooledDeviation(groups).deviation;
}

// How much the two batches of one turn differ, as the same kind of spread:
// the standard deviation of log(A / B) per mode, pooled, over the square
// root of two. Far below the spread between batches, it says the drift is
// slow enough for each turn's two batches to share it.
double WithinTurnSpread(const std::vector<fs::path>& a, const std::vector<fs::path>& b)
{
    std::map<std::string, std::vector<double>> differences;
    for (std::size_t turn = 0; turn < a.size(); ++turn) {
        auto runsB = ModeRuns(b[turn]);
        for (const auto& [mode, runs] : ModeRuns(a[turn]))
            if (!runsB[mode].empty())
                differences[mode].push_back(std::log(rtl::Median(runs) / rtl::Median(runsB[mode])));
    }
    std::vector<std::vector<double>> groups;
    for (auto& [mode, values] : differences) groups.push_back(std::move(values));
    return rtl::PooledDeviation(groups).deviation / std::sqrt(2.0);
}

// Where the batches ran: pinned to fewer CPUs than the machine's (taskset),
// they move less between batches on a machine with few.
std::string CpusOf(const fs::path& record)
{
    const Json cpu = ReadJson(record).at("machine").at("cpu");
    const std::string cores = std::to_string(cpu.at("logical_cores").get<int>());
    if (!cpu.contains("allowed") || cpu.at("allowed").is_null()) return "CPUs unknown, of " + cores;
    std::string list;
    for (const Json& number : cpu.at("allowed")) list += (list.empty() ? "" : ",") + number.dump();
    return "on CPUs " + list + " of " + cores;
}

void PrintSpreads(const std::vector<fs::path>& a, const std::vector<fs::path>& b)
{
    auto quickest = [](std::size_t count) {
        return [count](std::vector<double> runs) { return rtl::MeanOfLowest(std::move(runs), count); };
    };
    std::printf("between-batch spread (sd of log): median %.1f %%, mean of the three quickest %.1f %%, minimum %.1f %%\n",
                100 * BetweenBatchSpread(a, b, rtl::Median), 100 * BetweenBatchSpread(a, b, quickest(3)),
                100 * BetweenBatchSpread(a, b, quickest(1)));
    std::printf("within a turn (sd of log(A/B) / sqrt 2, medians): %.1f %%\n", 100 * WithinTurnSpread(a, b));
}

}  // namespace

int Measure(const Options& options);

int main(int argc, char** argv)
try {
    return Measure(Parse(argc, argv));
} catch (const std::exception& error) {
    std::fprintf(stderr, "aa_bench: %s\n", error.what());
    return 1;
}

int Measure(const Options& options)
{
    fs::create_directories(options.folder);
    SetAsideIfStale(options);
    std::vector<fs::path> a, b;
    for (int turn = 0; turn < options.turns; ++turn) {
        a.push_back(Batch(options, 'a', turn));
        b.push_back(Batch(options, 'b', turn));
    }
    const fs::path scratch = options.folder / "scratch";
    fs::create_directories(scratch);
    // Every record times each change, once.
    std::map<double, std::map<fs::path, fs::path>> scaled;
    for (double factor : {kSmallChange, kLargeChange})
        for (const auto* side : {&a, &b})
            for (const fs::path& record : *side) {
                fs::path copy = scratch / ("x" + std::to_string(factor) + "_" + record.filename().string());
                WriteJson(copy, Scaled(ReadJson(record), factor));
                scaled[factor][record] = copy;
            }
    PrintSpreads(a, b);

    Tally same, small, large, sameOne, smallOne;
    for (std::size_t turn = 0; turn < a.size(); ++turn) {
        sameOne.Add(Compared(a[turn], b[turn]), AnyVerdict);
        smallOne.Add(Compared(a[turn], scaled[kSmallChange][b[turn]]), Slower);
    }
    // Six consecutive turns; the first turn's A always before, as the other half are mirror images.
    int comparisons = 0;
    for (std::size_t first = 0; first + kBatchesASide <= a.size(); ++first)
        for (unsigned split = 0; split < 1u << (kBatchesASide - 1); ++split, ++comparisons) {
            std::vector<fs::path> before, after;
            for (int i = 0; i < kBatchesASide; ++i) {
                const bool swapped = i > 0 && (split >> (i - 1) & 1);
                before.push_back(swapped ? b[first + i] : a[first + i]);
                after.push_back(swapped ? a[first + i] : b[first + i]);
            }
            auto scaledAfter = [&](double factor) {
                std::vector<fs::path> copies;
                for (const fs::path& record : after) copies.push_back(scaled[factor][record]);
                return Folder(scratch / ("after_x" + std::to_string(factor)), copies);
            };
            const fs::path beforeFolder = Folder(scratch / "before", before);
            same.Add(Compared(beforeFolder, Folder(scratch / "after", after)), AnyVerdict);
            small.Add(Compared(beforeFolder, scaledAfter(kSmallChange)), Slower);
            large.Add(Compared(beforeFolder, scaledAfter(kLargeChange)), Slower);
        }
    std::printf("%d turns of --runs %s --count %s, %s; %d comparisons of %d batches a side, %d modes in all\n",
                options.turns, options.runs.c_str(), options.count.c_str(), CpusOf(a.front()).c_str(), comparisons,
                kBatchesASide, same.of);
    std::printf("one batch a side (%d modes): A/A false verdicts %.4f, x1.10 called slower %.4f, "
                "smallest change told apart %.3f\n",
                sameOne.of, sameOne.Share(), smallOne.Share(), sameOne.SmallestTold());
    std::printf("RATIO aa_false_verdicts %.4f\n", same.Share());
    std::printf("RATIO scaled_1_10_called_slower %.4f\n", small.Share());
    std::printf("RATIO scaled_1_3_called_slower %.4f\n", large.Share());
    std::printf("RATIO smallest_change_told_apart %.4f\n", same.SmallestTold());
    return 0;
}
