// Records side by side: each mode the first side holds, against each later
// side that holds it too, and whether it got faster there.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "record.h"
#include "verdict.h"

namespace app {

// Two figures and the change between them: the change is their ratio.
struct ComparedFigures {
    double Before = 0, After = 0;  // the first side's figure, then the later side's (the verdict's)
    // What the figures were made of, each side's: its runs, or its batches' figures.
    std::vector<double> BeforeValues{}, AfterValues{};
    Change Verdict;  // corrected for every comparison of its measure in the table at once (Holm)
};

// One mode of a later side against the first side's.
struct ModeAgainstFirst {
    ModeFigures After;  // the later side's mode
    ComparedFigures Times;  // in the comparison's unit
    // The median of the runs' presentation latency medians, in milliseconds:
    // none unless both sides hold timed presentations.
    std::optional<ComparedFigures> Latency;
};

// A row of the table: a mode of the first side.
struct ModeComparison {
    ModeFigures Before;  // the first side's mode
    // One a later side, in order; none where that side lacks the mode.
    std::vector<std::optional<ModeAgainstFirst>> Against;
};

// A batch left out of a comparison: it holds too few runs to give a
// figure of the kind its side's other batches give.
struct LeftOutBatch {
    std::string File;
    std::size_t Runs = 0;     // its mode's with the fewest
    std::size_t Typical = 0;  // the median of its side's batches'
};

struct FieldDifference {
    std::string Field, Before, After;
};

// A side as the comparison tells of it: a record, or a folder of batches.
struct SideFacts {
    std::string Name;  // as the files were named
    std::string SetUp;  // its first batch's BatchTitle
    std::size_t Batches = 1;  // with two or more a side, each is one figure per mode
    bool Complete = true;  // false: a batch of it was stopped early
    // The records whose machine sped up or slowed down between a mode's
    // halves, each with its modes: "b.json (copy, double-buffered off)".
    std::vector<std::string> Unsteady{};
    bool SameAsFirst = false;  // a later side holding the first side's very records
    // Against the first side; empty for the first itself.
    std::vector<FieldDifference> MachineDifferences{};
    bool PicturesDiffer = false;
    std::vector<std::string> OnlyFirst{};  // modes of the first side this one lacks
    std::vector<std::string> OnlyHere{};   // modes of this side the first lacks
};

// How sure a comparison between batches is, and what more would take: the
// spreads in logs (0.061: 6.1 %), at the runs every batch gave its figure from.
struct BatchesPrecision {
    double BetweenBatches = 0;  // of a batch's figure, in the mode that moves most
    std::string WidestMode;     // that mode
    double BetweenRuns = 0;     // of a run around its batch, every mode's
    double ToldApart = 0;       // the change these batches tell apart nine times in ten
    std::size_t BatchesForTenPercent = 0;  // a side, to tell apart 10 % so
};

// Every later side against the first, judged at once: computed once, then
// written in any format or plotted.
struct Comparison {
    std::vector<SideFacts> Sides;  // the first, then each compared with it
    // Windows of other sizes or other counts on any side: times per draw and
    // megapixel are compared instead of milliseconds, on every side alike.
    bool PerDrawPerMegapixel = false;
    // The first side's modes that a later side holds too, in its order.
    std::vector<ModeComparison> Modes;
    std::vector<std::string> Interrupted;  // records of batches stopped early, by name
    std::vector<LeftOutBatch> LeftOut;  // short batches, no part of the figures
    std::optional<BatchesPrecision> Precision;  // between batches only

    // Every side holds two or more batches: the batch is the unit.
    bool BetweenBatches() const;
    // The changes judged at once: a mode of a later side each.
    std::size_t ComparedAtOnce() const;
    // What a side's figure of a time is (the rule's Figure).
    const char* TimesFigure() const;
};

// Calls `visit(row, side, cell)` for each mode of each later side that
// holds it (`side` from 1), row by row: the order the cells are judged in.
template <class Table, class Visit>
    requires std::same_as<std::remove_const_t<Table>, Comparison>
void ForEachCell(Table& comparison, Visit visit)
{
    for (auto& row : comparison.Modes)
        for (std::size_t i = 0; i < row.Against.size(); ++i)
            if (row.Against[i]) visit(row, i + 1, *row.Against[i]);
}

inline constexpr const char* kOneBatchNote =
    "one batch a side cannot see the machine's drift between batches: compare folders of several batches a side, "
    "made in turns";

// Two records, each a side of one batch (CompareSides).
Comparison Compare(const BatchReport& before, const BatchReport& after, std::string beforeName,
                   std::string afterName);

// The record's mode of that ModeKey; none when it has none.
const ModeFigures* FindMode(const BatchReport& report, const std::string& key);

// The figures a comparison compares for one mode: milliseconds; where the
// window sizes or counts differ, milliseconds per draw per megapixel of the
// window, or per presentation for presentations that wait for the refresh.
std::vector<double> ComparedRunFigures(const Comparison& comparison, const BatchReport& report,
                                       const ModeFigures& mode);
const char* ComparedUnit(const Comparison& comparison, const ModeFigures& mode);

// What the text and the plot call a side: "before" and "after" when there
// are two, else its number from 1, as x11perfcomp numbers its columns.
std::string SideLabel(const Comparison& comparison, std::size_t side);
// The label, with the side's name where it is a number: "3 (sway/)".
std::string SideReference(const Comparison& comparison, std::size_t side);

// text: the differences, then one row per mode, a column group per later
// side, and one row per mode's latency; json: the sides and a comparison
// per later side; csv: a row per mode, measure and later side.
std::string FormatComparison(const Comparison& comparison, OutputFormat format);

}  // namespace app
