// How many batches of how many runs a comparison of set-ups needs, from what
// its batches so far measured: the spread at each level (between batches,
// between the runs of one batch) and what each level costs, as Kalibera and
// Jones size an experiment. Only spreads and costs go in, never a
// difference between the sides: where a comparison stops cannot lean
// towards a verdict, so identical set-ups stay calibrated (Stein's two
// stages: the first batches' spread, with its own degrees of freedom, sizes
// the rest).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "batches_comparison.h"

namespace app {

// How far one mode's batch figure (BatchEstimate) moves from batch to batch
// when each batch gives it from its first `Runs` runs: the standard
// deviation of its log, pooled over the sides.
struct FigureSpread {
    int Runs = 0;
    double Deviation = 0;
    double DegreesOfFreedom = 0;
};

// What the batches of several sides measured.
struct MeasuredSpreads {
    // For each mode all sides hold, its figure's spread at each run count
    // from 1 to the fewest runs any batch has of it, in that order; empty
    // where some side has fewer than two batches.
    std::vector<std::string> ModeKeys;
    std::vector<std::vector<FigureSpread>> Figures;
    // How far a run's time moves around its batch's mean, in logs: every
    // mode's runs, pooled.
    double BetweenRuns = 0;

    // The largest of the modes' spreads at `runs`; none measured: 0 degrees.
    FigureSpread Widest(int runs) const;
    int FewestRuns() const;  // that every mode's spread is known at; 0 without any
};
MeasuredSpreads MeasureSpreads(std::span<const ComparedSide> sides);

// What a batch costs, in seconds: starting, loading and its warm-up runs,
// and each counted run of every mode.
struct BatchCost {
    double PerBatch = 0, PerRun = 0;
    double Of(int runs) const { return PerBatch + runs * PerRun; }
};

// What a comparison must tell apart: a change of `Change` (0.10: 10 %) with
// probability `Power`, at 5 % over `Comparisons` changes judged at once
// (Holm's strictest step), beyond the verdict's floor between batches.
struct Precision {
    double Change = 0.10;
    double Power = 0.9;
    std::size_t Comparisons = 1;
};

// The smallest change (0.08: 8 %) batches a side of a figure that moves by
// `spread` tell apart as `precision` asks (its Change left aside).
double ChangeToldApart(const FigureSpread& spread, std::size_t batchesASide, const Precision& precision);
// The batches a side that tell apart precision.Change; at least two.
std::size_t BatchesToTellApart(const FigureSpread& spread, const Precision& precision);

struct ExperimentPlan {
    int RunsPerBatch = 0;
    std::size_t BatchesASide = 0;   // in all, those made already included
    double Seconds = 0;             // the batches still to make take about this long
    double ChangeToldApart = 0;     // what the plan tells apart, as ChangeToldApart
    bool Reached = false;           // it tells apart the change asked within the time
};

// The runs a batch and batches a side that tell apart the change asked in
// the least time, each side already holding `batchesMade` batches of at
// least as many runs; where `secondsLeft` cannot reach it, those that tell
// apart the smallest change in that time. `fixedRuns` (> 0) leaves runs a
// batch as they are. Needs spreads of at least one mode.
ExperimentPlan PlanExperiment(const MeasuredSpreads& spreads, const BatchCost& cost, std::size_t sides,
                              std::size_t batchesMade, double secondsLeft, const Precision& precision,
                              int fixedRuns = 0);

// "to tell apart 10 % here: about 24 batches a side of 3 runs, 50 s", or
// "in the 180 s allowed: 40 batches a side of 3 runs tell apart about 14 %".
std::string PlanText(const ExperimentPlan& plan, const Precision& precision, double secondsAllowed);

}  // namespace app
