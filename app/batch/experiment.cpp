#include "experiment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "batch_process.h"
#include "record_files.h"
#include "wording.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Batches a side that measure the spreads before the plan: five give each
// mode's spread eight degrees of freedom between two set-ups.
constexpr std::size_t kFirstBatches = 5;
constexpr int kMostFirstRuns = 10;
// Looks at the spreads of all batches made, each of which may ask for more.
constexpr int kLooks = 3;
// A set-up whose batches fail this often in a row cannot go on.
constexpr int kFailuresInARow = 3;

void Say(const std::string& text) { std::fprintf(stderr, "Pic_Swap: %s\n", text.c_str()); }

// The number of the folder's last record named as this program names them (0001.json).
int LastNumber(const std::vector<std::string>& files)
{
    int last = 0;
    for (const std::string& file : files) {
        const std::string stem = fs::path(file).stem().string();
        if (!stem.empty() && std::ranges::all_of(stem, [](char c) { return c >= '0' && c <= '9'; }))
            last = std::max(last, std::stoi(stem.substr(0, 9)));
    }
    return last;
}

std::string RecordName(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04d.json", number);
    return name;
}

std::string Seconds(double seconds) { return std::to_string(std::lround(seconds)) + " s"; }

// "; b: put/on [-2.0 %, +8.4 %], ..." for each later side and mode of the comparison.
std::string Intervals(const Comparison& comparison, const std::vector<std::string>& names)
{
    std::string text;
    std::size_t lastSide = 0;
    ForEachCell(comparison, [&](const ModeComparison& row, std::size_t side, const ModeAgainstFirst& cell) {
        text += side != lastSide ? "; " + names[side] + ": " : ", ";
        text += PathLabel(row.Before) + "/" + OnOff(row.Before.DoubleBuffered) + " " +
                IntervalText(cell.Times.Verdict.interval);
        lastSide = side;
    });
    return text;
}

}  // namespace

Experiment::Experiment(ExperimentOptions options, const volatile std::sig_atomic_t* stop,
                       const volatile std::sig_atomic_t* stopNow)
    : options_(std::move(options)), stop_(stop), stopNow_(stopNow), program_(OwnExecutable())
{
    for (const SetUp& setUp : options_.SetUps)
        sides_.push_back({setUp, (fs::path(options_.Records) / setUp.Name).string(), {}, 1, 0});
}

std::vector<std::string> Experiment::Folders() const
{
    std::vector<std::string> folders;
    for (const Side& side : sides_) folders.push_back(side.Folder);
    return folders;
}

double Experiment::Elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::size_t Experiment::BatchesASide() const
{
    std::size_t fewest = SIZE_MAX;
    for (const Side& side : sides_) fewest = std::min(fewest, side.Made.Batches.size());
    return fewest;
}

// Each folder made, and the records it holds already read: a later command
// adds to them, so they must be of one set-up.
bool Experiment::PrepareFolders()
{
    for (Side& side : sides_) {
        std::error_code error;
        fs::create_directories(side.Folder, error);
        if (error) {
            Say("cannot make the folder " + side.Folder + ": " + error.message());
            return false;
        }
        side.Made = {side.Folder, {}, {}};
        const bool holdsRecords = std::ranges::any_of(fs::directory_iterator(side.Folder, error),
                                                      [](const fs::directory_entry& entry) {
                                                          return entry.path().extension() == ".json";
                                                      });
        if (!holdsRecords) continue;
        try {
            side.Made = ReadSide(side.Folder);
        } catch (const SideError& problem) {
            Say(std::string(problem.what()) + "; name another --records folder, or move its records away");
            return false;
        }
        side.NextNumber = LastNumber(side.Made.Files) + 1;
    }
    return true;
}

BatchEnding Experiment::Start(const Side& side, int runs, const std::string& record) const
{
    std::vector<std::string> arguments = options_.BatchArguments;
    arguments.insert(arguments.end(), {"--runs", std::to_string(runs), "--output", record});
    return app::MakeBatch(side.Where, side.Where.Program.empty() ? program_ : side.Where.Program, arguments, stopNow_);
}

bool Experiment::Probe()
{
    double longest = 0;
    for (const Side& side : sides_) {
        const std::string probe = (fs::path(options_.Records) / (".probe-" + side.Where.Name + ".json")).string();
        const BatchEnding ending = Start(side, 1, probe);
        std::optional<BatchReport> record;
        if (ending.Made) try {
                record = ReadRecordFile(probe);
            } catch (const SideError& problem) {
                Say("set-up " + side.Where.Name + " made no record: " + problem.what());
            }
        std::error_code ignored;
        fs::remove(probe, ignored);
        if (Stopping()) return false;
        if (!ending.Made) Say("set-up " + side.Where.Name + " cannot make a batch: " + ending.Error);
        if (!record) return false;
        const std::string difference =
            side.Made.Batches.empty() ? "" : SetUpDifference(side.Made.Batches.front(), *record);
        if (!difference.empty()) {
            Say(side.Folder + " holds records of another set-up (" + difference +
                "); name another --records folder, or move its records away");
            return false;
        }
        longest = std::max(longest, ending.Seconds);
    }
    cost_ = {longest, 0};  // until batches of more runs tell the two apart
    return true;
}

// As many runs as keep the first batches within a third of the time allowed, up to ten.
int Experiment::PilotRuns() const
{
    if (options_.Runs > 0) return options_.Runs;
    const double batches = static_cast<double>(sides_.size() * kFirstBatches);
    const double runs = options_.SecondsAllowed / 3 / batches / std::max(cost_.PerBatch, 1e-3);
    return std::clamp(static_cast<int>(runs), 3, kMostFirstRuns);
}

bool Experiment::MakeBatch(Side& side, int runs)
{
    const std::string record = (fs::path(side.Folder) / RecordName(side.NextNumber)).string();
    const BatchEnding ending = Start(side, runs, record);
    std::string problem = ending.Error;
    if (ending.Made) try {
            side.Made.Batches.push_back(ReadRecordFile(record));
            side.Made.Files.push_back(record);
            ++side.NextNumber;
            side.FailedInARow = 0;
            batchSeconds_.push_back(ending.Seconds);
            return !Stopping();
        } catch (const SideError& error) {
            problem = error.what();
        }
    // A batch cut short would give fewer runs than the rest: it is left out.
    std::error_code ignored;
    fs::remove(record, ignored);
    progress_.Clear();
    if (ending.Stopped) {
        Say("the batch under way (" + side.Where.Name + ") was stopped and left out");
        return false;
    }
    ++failures_;
    Say("batch " + std::to_string(side.NextNumber) + " of " + side.Where.Name + " failed and is left out: " + problem);
    if (++side.FailedInARow < kFailuresInARow) return !Stopping();
    Say(side.Where.Name + ": " + std::to_string(kFailuresInARow) + " batches in a row failed; no more are made");
    return false;
}

void Experiment::ShowProgress(const Side& next, std::size_t turn, std::size_t turns, double secondsLeft)
{
    if (!progress_.OnTerminal()) return;  // the comparison below is no work to do between batches for nobody
    std::string line = "turn " + std::to_string(turn) + " of " + std::to_string(turns) + ", " + next.Where.Name +
                       "; about " + Seconds(secondsLeft) + " left";
    std::vector<ComparedSide> made;
    std::vector<std::string> names;
    for (const Side& side : sides_)
        if (side.Made.Batches.size() > 1) {
            made.push_back(side.Made);
            names.push_back(side.Where.Name);
        }
    // Each later set-up against the first, once every one has batches to tell the spread from.
    if (made.size() == sides_.size()) line += Intervals(CompareAll(made), names);
    progress_.ShowLine(line);
}

bool Experiment::MakeTurns(std::size_t turns, int runs, bool withinTime)
{
    const std::size_t firstTurn = turnsMade_;
    turnsMade_ += turns;
    batchSeconds_.clear();
    const std::vector<std::size_t> order = BalancedOrder(sides_.size(), firstTurn, turns);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const double each = batchSeconds_.empty() ? cost_.Of(runs) : batchSeconds_.back();
        // The time allowed is for the batches, not only for their starts.
        if (withinTime && Elapsed() + each > options_.SecondsAllowed) {
            progress_.Clear();
            Say("another batch would end after the " + Seconds(options_.SecondsAllowed) +
                " allowed: no more are made");
            return false;
        }
        ShowProgress(sides_[order[i]], firstTurn + i / sides_.size() + 1, turnsMade_,
                     each * static_cast<double>(order.size() - i));
        if (!MakeBatch(sides_[order[i]], runs)) return false;
    }
    progress_.Clear();
    return true;
}

void Experiment::LearnCost(int runs)
{
    // What a run costs: the first batches against the one-run probe.
    if (batchSeconds_.empty() || runs < 2) return;
    const double each =
        std::accumulate(batchSeconds_.begin(), batchSeconds_.end(), 0.0) / static_cast<double>(batchSeconds_.size());
    const double perRun = std::max(each - cost_.Of(1), 0.0) / (runs - 1);
    cost_ = {std::max(cost_.Of(1) - perRun, 0.0), perRun};
}

ExperimentPlan Experiment::Plan(int fixedRuns, bool again)
{
    std::vector<ComparedSide> made;
    for (const Side& side : sides_) made.push_back(side.Made);
    const MeasuredSpreads spreads = MeasureSpreads(made);
    const Precision precision{options_.SmallestChange, 0.9, spreads.ModeKeys.size() * (sides_.size() - 1)};
    const double left = std::max(options_.SecondsAllowed - Elapsed(), 0.0);
    ExperimentPlan plan = PlanExperiment(spreads, cost_, sides_.size(), BatchesASide(), left, precision, fixedRuns);
    if (plan.BatchesASide == 0) Say("fewer than two batches a side were made: the spreads cannot be measured");
    else if (!again) Say(PlanText(plan, precision, left));
    else if (plan.BatchesASide > BatchesASide())
        Say("the " + std::to_string(BatchesASide()) + " batches a side made spread more than the first ones: " +
            PlanText(plan, precision, left));
    return plan;
}

bool Experiment::Run()
{
    if (!PrepareFolders() || !Probe()) return false;
    if (options_.Batches > 0) {
        MakeTurns(options_.Batches, options_.Runs > 0 ? options_.Runs : kMostFirstRuns, false);
        return true;
    }
    const int firstRuns = PilotRuns();
    const std::size_t made = BatchesASide();
    if (made < kFirstBatches && !MakeTurns(kFirstBatches - made, firstRuns, true)) return true;
    LearnCost(firstRuns);
    // Five batches a side measure the spreads roughly: a look at all the
    // batches made may ask for more (spreads only, never the difference).
    int runs = options_.Runs;
    for (int look = 0; look < kLooks; ++look) {
        const ExperimentPlan plan = Plan(runs, look > 0);
        if (plan.BatchesASide <= BatchesASide()) break;
        runs = plan.RunsPerBatch;  // later looks keep them: a batch's figure is of as many runs in every batch
        if (!MakeTurns(plan.BatchesASide - BatchesASide(), runs, true)) break;
    }
    return true;
}

}  // namespace app
