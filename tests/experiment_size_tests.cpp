// How many batches of how many runs a comparison of set-ups is given: from
// the spreads and costs measured, never from the difference between sides.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "experiment_size.h"

using namespace app;

namespace {

// Spreads of a figure that moves by `betweenBatches` from batch to batch
// and whose runs move by `betweenRuns` around it: the mean of `runs` runs,
// as Kalibera and Jones model it; eight degrees of freedom, as five
// batches a side give.
MeasuredSpreads MadeUp(double betweenBatches, double betweenRuns, int mostRuns = 10)
{
    MeasuredSpreads spreads;
    spreads.ModeKeys = {"copy, double-buffered off"};
    std::vector<FigureSpread>& figures = spreads.Figures.emplace_back();
    for (int runs = 1; runs <= mostRuns; ++runs)
        figures.push_back({runs, std::sqrt(betweenBatches * betweenBatches + betweenRuns * betweenRuns / runs), 8});
    spreads.BetweenRuns = betweenRuns;
    return spreads;
}

// Batches of one mode whose runs are `pace` times a batch's own level and
// a run's jitter, both log-normal.
ComparedSide Batches(std::mt19937_64& engine, int batches, int runs, double pace, double betweenBatches,
                     double betweenRuns)
{
    std::normal_distribution<double> level(0, betweenBatches), jitter(0, betweenRuns);
    ComparedSide side{"side", {}, {}};
    for (int b = 0; b < batches; ++b) {
        BatchReport& batch = side.Batches.emplace_back();
        ModeFigures& mode = batch.Modes.emplace_back();
        const double batchPace = pace * std::exp(level(engine));
        for (int run = 0; run < runs; ++run) {
            const double ms = batchPace * std::exp(jitter(engine));
            mode.Microseconds.push_back(std::llround(ms * 1000));
            mode.Milliseconds.push_back(std::llround(ms));
        }
    }
    return side;
}

}  // namespace

// The batches chosen are the fewest that tell the change apart: one fewer
// would not.
TEST(ExperimentSize, BatchesToTellApartAreTheFewestThatDo)
{
    for (double spread : {0.01, 0.03, 0.06, 0.12})
        for (std::size_t comparisons : {1u, 4u, 12u}) {
            SCOPED_TRACE(std::to_string(spread) + " spread, " + std::to_string(comparisons) + " comparisons");
            const FigureSpread figure{3, spread, 8};
            const Precision precision{0.10, 0.9, comparisons};
            const std::size_t batches = BatchesToTellApart(figure, precision);
            EXPECT_LE(ChangeToldApart(figure, batches, precision), 0.10);
            if (batches > 2) {
                EXPECT_GT(ChangeToldApart(figure, batches - 1, precision), 0.10);
            }
        }
    // Within the floor no number of batches tells a change apart.
    EXPECT_EQ(BatchesToTellApart({3, 0.05, 8}, {0.02, 0.9, 1}), SIZE_MAX);
}

// Kalibera and Jones: where starting a batch costs much and a run little,
// batches of many runs; where runs cost and batches move, many short batches;
// where the time allowed is short, the sharpest the time can give.
TEST(ExperimentSize, ThePlanSpendsTheTimeWhereTheSpreadIs)
{
    const struct {
        const char* name;
        MeasuredSpreads spreads;
        BatchCost cost;
        double secondsLeft;
        int runs;
        bool reached;
    } cases[] = {
        {"costly start, runs spread", MadeUp(0.01, 0.10), {2.0, 0.01}, 600, 10, true},
        {"costly runs, batches spread", MadeUp(0.06, 0.03), {0.05, 1.0}, 600, 3, true},
        // sqrt(0.35 / 0.07) runs, at least three.
        {"batches as the runs", MadeUp(0.06, 0.06), {0.35, 0.07}, 180, 3, true},
        // Fewer batches than needed: each of more runs.
        {"too little time", MadeUp(0.06, 0.06), {0.35, 0.07}, 10, 5, false},
    };
    const Precision precision{0.10, 0.9, 4};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExperimentPlan plan = PlanExperiment(c.spreads, c.cost, 2, 5, c.secondsLeft, precision);
        EXPECT_EQ(plan.RunsPerBatch, c.runs);
        EXPECT_EQ(plan.Reached, c.reached);
        EXPECT_LE(plan.Seconds, c.secondsLeft);
        EXPECT_EQ(plan.Reached, plan.ChangeToldApart <= 0.10);
        EXPECT_GE(plan.BatchesASide, 5u);  // those made count
    }
    // Runs fixed by the command stay as they are.
    EXPECT_EQ(PlanExperiment(MadeUp(0.01, 0.10), {2.0, 0.01}, 2, 5, 600, precision, 4).RunsPerBatch, 4);
    EXPECT_EQ(PlanText({4, 24, 50.4, 0.09, true}, precision, 180),
              "to tell apart 10 % here: about 24 batches a side of 4 runs, 50 s");
    EXPECT_EQ(PlanText({3, 9, 9.6, 0.143, false}, precision, 10),
              "in the 10 s allowed: 9 batches a side of 3 runs tell apart about 14.3 %, 10 s");
}

// The spreads are measured around each side's own level: a side twice as
// slow gives the same spreads, and so the same plan, as an identical one.
TEST(ExperimentSize, TheSpreadsNeverReadTheDifferenceBetweenSides)
{
    std::mt19937_64 engine(7);
    const ComparedSide before = Batches(engine, 6, 8, 40, 0.05, 0.08);
    ComparedSide same = Batches(engine, 6, 8, 40, 0.05, 0.08);
    ComparedSide slower = same;
    for (BatchReport& batch : slower.Batches)
        for (std::int64_t& us : batch.Modes[0].Microseconds) us *= 2;
    const std::vector<ComparedSide> identical{before, same}, changed{before, slower};
    const MeasuredSpreads a = MeasureSpreads(identical), b = MeasureSpreads(changed);
    ASSERT_EQ(a.Figures.size(), 1u);
    ASSERT_EQ(a.Figures[0].size(), 8u);
    for (std::size_t runs = 0; runs < 8; ++runs)
        EXPECT_NEAR(a.Figures[0][runs].Deviation, b.Figures[0][runs].Deviation, 1e-3);
    const Precision precision{0.10, 0.9, 1};
    EXPECT_EQ(PlanExperiment(a, {0.4, 0.05}, 2, 6, 180, precision).BatchesASide,
              PlanExperiment(b, {0.4, 0.05}, 2, 6, 180, precision).BatchesASide);
}

// On many batches the spreads measured are those the batches were made with.
TEST(ExperimentSize, MeasuredSpreadsAreTheMachines)
{
    std::mt19937_64 engine(11);
    const std::vector<ComparedSide> sides{Batches(engine, 150, 6, 40, 0.05, 0.08),
                                          Batches(engine, 150, 6, 60, 0.05, 0.08)};
    const MeasuredSpreads spreads = MeasureSpreads(sides);
    ASSERT_EQ(spreads.Figures.size(), 1u);
    EXPECT_NEAR(spreads.BetweenRuns, 0.08, 0.008);
    // One run: the batch's level and the run's jitter.
    EXPECT_NEAR(spreads.Figures[0][0].Deviation, std::hypot(0.05, 0.08), 0.012);
    EXPECT_DOUBLE_EQ(spreads.Figures[0][0].DegreesOfFreedom, 298);
    // More runs a batch narrow the figure's spread towards the batches' own.
    EXPECT_LT(spreads.Figures[0][5].Deviation, spreads.Figures[0][2].Deviation);
    EXPECT_EQ(spreads.FewestRuns(), 6);
}
