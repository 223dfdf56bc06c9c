// Whether one set of runs is faster or slower than another, on a machine
// whose speed wanders: one rule for every comparison the program makes,
// giving the change, its interval and the changes the runs could not
// have told from that wandering.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "rtl/statistics.h"

namespace app {

// How changes are judged. Each side's runs are cut into blocks in time
// order; the blocks' medians carry the machine's drift within a batch into
// the spread. A change is called only when it lies beyond the floor with
// 95 % confidence, corrected for all changes judged at once (Holm), and
// only with enough runs a side.
struct VerdictRule {
    // Ratios between 1 / (1 + Floor) and 1 + Floor are never called: the
    // floor is even in logs, so +15 % slower matches -13.0 % faster.
    double Floor = 0;
    std::size_t MinimumRuns = 0;  // a side; fewer get no verdict
    // Runs made in turns in one batch, the two runs of one turn side by
    // side: the change is judged on each turn's log ratio, which cancels
    // the drift, not on blocks.
    bool PairedByTurn = false;
    // Each value is one batch's figure, not a run: judged as it is, not cut
    // into blocks, the spread between batches holding the machine's drift
    // between them.
    bool OneFigureABatch = false;
    // Paired by turn: the share of the turns' log ratios cut from each end
    // before their mean is taken (Yuen's test), so that a stray run moves
    // neither the change nor its interval.
    double Trim = 0;
    // Paired by turn: the change the turns should tell apart (0.10: 10 %).
    // Where they cannot and call nothing, the verdict says how many would.
    double TellApart = 0;
    // What a side's figure is, for headings: its ratio is the change.
    const char* Figure = "";
};

// Two records: batches made one after another with nothing changed differ
// by this much on the shared test machine (the A/A benchmark keeps false
// verdicts under 5 %). Six runs make two blocks of three a side.
inline constexpr VerdictRule kBetweenRecords{
    0.15, 6, false, false, 0, 0, "the geometric mean of the medians of its runs in blocks, in the order made"};
// Folders of batches, one figure a batch: the spread between batches is
// measured, so the floor only keeps batches that happen to agree closely
// from calling a trivial change.
inline constexpr VerdictRule kBetweenBatches{0.02, 2, false, true, 0, 0, "the geometric mean of its batches' figures"};
// One batch's configurations: the turns cancel the machine's drift, not a
// run's own jitter. A fifth of the turns cut at each end: on real batches
// it called x1.3 at 10 turns and x1.10 at 30 more often than the plain
// mean, the signed-rank test or blocks of three turns, and one stray run
// hardly moved it (docs/statistics.md, Comparisons within the batch).
inline constexpr VerdictRule kWithinBatch{
    0.03, 6, true, false, 0.2, 0.10, "the geometric mean of its runs in the turns kept, a fifth cut at each end"};

enum class Verdict { TooFewRuns, TooFewToTellApart, NoClearChange, Lower, Higher };

struct Change {
    // The two sides' figures (the rule's Figure), in the unit compared: 0
    // for a side without values.
    double before = 0, after = 0;
    // after / before: the centre, in logs, of the interval.
    double ratio = 1;
    // The ratio's interval at 95 % for every change judged at once: at the
    // level of the step of Holm's correction the change stands at, so that
    // an interval beyond the floor is a verdict. None without a verdict.
    std::optional<rtl::Interval> interval;
    // Ratios in between could not have been told from noise on these runs;
    // none without a verdict.
    std::optional<rtl::Interval> untold;
    double pValue = 1;  // of a change beyond the floor, before the correction for several at once
    Verdict verdict = Verdict::NoClearChange;
    // Runs a side: too few for a verdict, the least that give one; where
    // the rule asks for a change to be told apart, about as many as tell it
    // apart at the spread seen, with power 0.9 at the step of Holm's
    // correction the change stands at.
    std::size_t runsNeeded = 0;
    double tellApart = 0;  // the change asked for (0.10: 10 %); 0 where none is
};

// The runs of one configuration before and after, each in the order they
// were made, in one unit.
struct ComparedRuns {
    std::vector<double> before, after;
};

// Every change of one family of comparisons, judged at once under `rule`.
std::vector<Change> Judge(const VerdictRule& rule, std::span<const ComparedRuns> comparisons);

// Holm's correction over several changes: a verdict stays only where it
// stays significant at 5 %.
void CorrectForSeveral(std::span<Change> changes);

// Whether the runs' first and second halves differ beyond their own
// spread: the machine's speed changed while they were made.
bool Unsteady(std::span<const double> runs);
inline constexpr const char* kUnsteadyNote = "the machine's speed changed during the batch: figures unsteady";

}  // namespace app
