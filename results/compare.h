// Two records side by side: each mode both hold, and whether it got faster.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "verdict.h"

namespace app {

// Two figures and the change between them.
struct ComparedFigures {
    double Before = 0, After = 0;  // medians of the runs' figures
    Change Verdict;  // corrected for all modes at once (Holm)
};

struct ModeComparison {
    ModeFigures Before, After;  // the same mode in each record
    ComparedFigures Times;  // in the comparison's unit
    // The median of the runs' presentation latency medians, in milliseconds:
    // none unless both sides hold timed presentations.
    std::optional<ComparedFigures> Latency;
};

struct FieldDifference {
    std::string Field, Before, After;
};

struct Comparison {
    std::string BeforeName, AfterName;  // as the files were named
    // Windows of other sizes or other counts: times per draw and megapixel
    // are compared instead of milliseconds.
    bool PerDrawPerMegapixel = false;
    std::vector<FieldDifference> MachineDifferences;
    bool PicturesDiffer = false;
    std::vector<ModeComparison> Modes;
    std::vector<std::string> OnlyBefore, OnlyAfter;  // modes of one record alone
    // A record's machine sped up or slowed down between its halves.
    bool BeforeUnsteady = false, AfterUnsteady = false;
    bool BeforeComplete = true, AfterComplete = true;  // false: its batch was stopped early
    // Batches (records) a side; with two or more a side each is one figure per mode.
    std::size_t BatchesBefore = 1, BatchesAfter = 1;
    std::vector<std::string> Interrupted;  // records of batches stopped early, by name

    bool BetweenBatches() const { return BatchesBefore > 1 && BatchesAfter > 1; }
};

inline constexpr const char* kOneBatchNote =
    "one batch a side cannot see the machine's drift between batches: compare folders of several batches a side, "
    "made in turns";

Comparison Compare(const BatchReport& before, const BatchReport& after, std::string beforeName,
                   std::string afterName);

// The record's mode of that ModeKey; none when it has none.
const ModeFigures* FindMode(const BatchReport& report, const std::string& key);
// Whether any of the record's modes is Unsteady.
bool AnyUnsteady(const BatchReport& report);

// The figures a comparison compares for one mode: milliseconds; where the
// window sizes or counts differ, milliseconds per draw per megapixel of the
// window, or per presentation for presentations that wait for the refresh.
std::vector<double> ComparedRunFigures(const Comparison& comparison, const BatchReport& report,
                                       const ModeFigures& mode);
const char* ComparedUnit(const Comparison& comparison, const ModeFigures& mode);

// text: the differences, then one row per mode and one per mode's
// latency; json: the same as an object; csv: a row per mode and measure.
std::string FormatComparison(const Comparison& comparison, OutputFormat format);

}  // namespace app
