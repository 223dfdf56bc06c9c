// Whether one set of runs is faster or slower than another, on a machine
// whose speed wanders: the verdict words, the interval and the smallest
// change the runs could have told from that wandering.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "rtl/statistics.h"

namespace app {

// Changes below this share are never called between two batches: on the
// shared test machine, batches made one after another with nothing changed
// differ by this much (the A/A benchmark keeps false verdicts under 5 %).
inline constexpr double kNoiseFloor = 0.15;

struct Change {
    double ratio = 1;  // median(after) / median(before); of runs in turns, the pairs' typical ratio
    rtl::Interval interval;  // 95 % interval of the ratio
    double noise = 0;        // changes this big (a share) or smaller count as noise
    double smallestTold = 0;  // the smallest change (a share) the runs could have told from noise
    double pValue = 1;       // of a change beyond the noise, before any correction for several at once
    std::string verdict = "no clear change";  // or "faster", "slower"
};

// The runs of one configuration before and after, each in the order they
// were made, in milliseconds. Each side's runs are cut into blocks in time
// order; the blocks' medians carry the machine's drift within a batch into
// the spread. The change is Welch's t on the blocks' log medians, called
// only when its whole interval lies beyond the noise floor. No verdict
// without two runs a side.
Change ChangeBetween(std::span<const double> before, std::span<const double> after);

// Changes below this share are not called between folders of batches:
// the spread between batches is measured, so the floor only keeps a
// trivial change from being called on batches that happen to agree closely.
inline constexpr double kBetweenBatchesFloor = 0.02;

// Each batch's estimate of one configuration, before and after: Welch's t
// on their logs, called only beyond the floor between batches. No verdict
// without two batches a side.
Change ChangeBetweenBatches(std::span<const double> before, std::span<const double> after);

// Changes below this share are not called between runs made in turns in
// one batch: the turns cancel the machine's drift, not a run's own jitter.
inline constexpr double kPairedNoiseFloor = 0.03;

// The runs of two configurations made in turns in one batch, each pair of
// the same turn side by side: the change from the pairs' ratios, cut into
// blocks in time order as above, at least the paired floor for noise; the
// change is the ratio of a typical pair, which the interval is about.
Change PairedChange(std::span<const double> before, std::span<const double> after);

// Verdicts for several changes at once: each is called only where Holm's
// correction over all of them keeps it significant at 5 %.
void CorrectForSeveral(std::span<Change> changes);

// Whether the runs' first and second halves differ beyond their own
// spread: the machine's speed changed while they were made.
bool Unsteady(std::span<const double> runs);
inline constexpr const char* kUnsteadyNote = "the machine's speed changed during the batch: figures unsteady";

// "+12.3 %" and "[-4.0 %, +9.9 %]", the forms tables print.
std::string PercentText(double share);
std::string IntervalText(const rtl::Interval& ratio);
// "changes under 12 % cannot be told apart on these records", for the
// smallest change told apart as a share (infinite: no change can be).
std::string SmallestToldText(double smallestTold);

}  // namespace app
