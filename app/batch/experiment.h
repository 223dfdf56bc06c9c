// Batches of several set-ups made by the program itself, in turns, each a
// process of its own with its record kept in its set-up's folder: as many
// as tell apart the change asked, sized by what the first batches measured
// (the spreads and what a batch and a run cost), never by the difference
// they show.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "batch_process.h"
#include "batches_comparison.h"
#include "experiment_size.h"
#include "progress.h"
#include "set_ups.h"

namespace app {

struct ExperimentOptions {
    std::vector<SetUp> SetUps;                // two or more
    std::string Records;                      // each set-up's records go to Records/NAME/
    std::vector<std::string> BatchArguments;  // every batch's own options: --count, --path...
    int Runs = 0;                             // a batch's runs; 0: chosen by measurement
    std::size_t Batches = 0;                  // a side, made by this command; 0: chosen by measurement
    double SmallestChange = 0.10;             // to tell apart, when chosen by measurement
    double SecondsAllowed = 180;
};

// Before the rest, each set-up makes one batch of one run, kept nowhere: it
// shows that the set-up can make batches at all, what one costs, and that
// its folder's records, if any, are of the same set-up. Then, unless the
// command fixed them, the first batches a side measure the spreads, and the
// plan says how many more of how many runs it takes; once made, all the
// batches measure the spreads again, and may ask for more.
class Experiment {
public:
    // Once `stop` is set (by a signal handler) no batch starts; once
    // `stopNow` is, the batch under way is stopped too and left out.
    Experiment(ExperimentOptions options, const volatile std::sig_atomic_t* stop,
               const volatile std::sig_atomic_t* stopNow);

    // Makes the batches, writing on standard error what it chose, each batch
    // that failed and, on a terminal, how far it is. False where it could
    // not begin (its error written): a folder that cannot be made or holds
    // another set-up's records, a set-up that cannot make a batch.
    bool Run();

    // Every set-up's folder, in the order named.
    std::vector<std::string> Folders() const;
    bool AnyBatchFailed() const { return failures_ > 0; }

private:
    struct Side {
        SetUp Where;
        std::string Folder;
        ComparedSide Made;      // its batches so far, those found in the folder first
        int NextNumber = 1;     // of its next record's file
        int FailedInARow = 0;
    };

    bool PrepareFolders();
    // One batch of the side's set-up, its record written to `record`.
    BatchEnding Start(const Side& side, int runs, const std::string& record) const;
    bool Probe();
    // Makes `turns` turns of batches of `runs` runs; false once it must stop.
    bool MakeTurns(std::size_t turns, int runs, bool withinTime);
    bool MakeBatch(Side& side, int runs);  // false when it must stop
    int PilotRuns() const;
    void LearnCost(int runs);  // from the batches of `runs` runs just made
    // Said on standard error; a look `again` only when it asks for more.
    ExperimentPlan Plan(int fixedRuns, bool again);  // fixedRuns 0: runs a batch chosen too
    void ShowProgress(const Side& next, std::size_t turn, std::size_t turns, double secondsLeft);
    std::size_t BatchesASide() const;
    double Elapsed() const;
    bool Stopping() const { return *stop_ || *stopNow_; }

    ExperimentOptions options_;
    const volatile std::sig_atomic_t* stop_;
    const volatile std::sig_atomic_t* stopNow_;
    std::vector<Side> sides_;
    std::string program_;
    std::size_t turnsMade_ = 0;
    int failures_ = 0;
    BatchCost cost_;  // from the probe, then from the first batches
    std::vector<double> batchSeconds_;  // of the batches made by the latest turns
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    BatchProgress progress_;
};

}  // namespace app
