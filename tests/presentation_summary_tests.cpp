// A mode's presentations summed up from each one's times: latency, pace and
// shares; the times kept in the record and read back.
#include <gtest/gtest.h>

#include "compare.h"
#include "record.h"
#include "report.h"
#include "sample_modes.h"
#include "wording.h"

using namespace app;

namespace {

using Outcome = PresentationTime::Outcome;

// Presentations handed over every `gap` µs from 1 000 000 on, each shown `latency` µs later.
PresentationFigures Evenly(int count, std::uint64_t gap, std::uint64_t latency, Outcome outcome = Outcome::Copied)
{
    // Only `Times` is filled; the run's own totals keep their defaults. Evenly(3, 100, 50) hands
    // over at 1 000 000, 1 000 100 and 1 000 200 µs and shows each 50 µs later, with refresh
    // counts 100 to 102.
    PresentationFigures run;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t handedOver = 1'000'000 + i * gap;
        // A skipped or unreported presentation gets a shown time here too, so a summary has to go
        // by the outcome and cannot rely on a zero time.
        run.Times.push_back({handedOver, handedOver + latency, std::uint64_t(100 + i), outcome});
    }
    return run;
}

// A record to write and read back: two draws a run, on a window a batch could have.
BatchReport Written()
{
    // Three pictures drawn twice make six draws a run: the 16.6667 in the expected rows is Mode's
    // single run of 100 ms divided by 6.
    BatchReport report;
    report.Count = 2;
    report.WindowWidth = 1000;
    report.WindowHeight = 500;
    return report;
}

ModeFigures Presented(std::vector<PresentationFigures> runs, DrawPath path = DrawPath::Wayland)
{
    // The mode has one timed run of 100 ms however many presentation runs it is given; a caller
    // that needs the two to match sets Milliseconds itself, as WithLatencies does.
    ModeFigures mode = Mode(false, {100});
    mode.Path = path;
    mode.Presentations = std::move(runs);
    return mode;
}

TEST(PresentationSummary, LatencyPaceAndSharesComeFromEachPresentationsTimes)
{
    // 100 shown a refresh apart, 16 ms after hand-over, except the last
    // two at 40 ms; then 20 discarded: the pace counts only shown ones.
    PresentationFigures shown = Evenly(100, 16'667, 16'000);
    // Two late ones are needed: of 100 sorted latencies the 95th is still 16 ms and the 99th is
    // the first at 40 ms. With a single late one P99 would stay at 16.
    shown.Times[98].ShownUs += 24'000;
    shown.Times[99].ShownUs += 24'000;
    shown.Times.back().Result = Outcome::Flipped;
    PresentationFigures discarded = Evenly(20, 100, 0, Outcome::Skipped);
    auto summary = SummarisePresentations(Presented({shown, discarded}));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Presentations, 120u);
    EXPECT_DOUBLE_EQ(summary->LatencyMedian, 16);
    EXPECT_DOUBLE_EQ(summary->LatencyP95, 16);
    EXPECT_DOUBLE_EQ(summary->LatencyP99, 40);
    // The first late one opens a single gap of 40.667 ms among the 99; the next is late by as
    // much, so its gap is 16.667 again. One odd gap must move neither the median nor the spread.
    EXPECT_NEAR(summary->IntervalMedian.value(), 16.667, 1e-9);
    EXPECT_NEAR(summary->IntervalSpread.value(), 0, 1e-9);
    // The shares are of all 120 handed over, not of the 100 shown: completed and skipped add up to
    // 1, copied and flipped to completed.
    EXPECT_DOUBLE_EQ(summary->Completed, 100.0 / 120);
    EXPECT_DOUBLE_EQ(summary->Skipped, 20.0 / 120);
    EXPECT_DOUBLE_EQ(summary->Copied, 99.0 / 120);
    EXPECT_DOUBLE_EQ(summary->Flipped, 1.0 / 120);
}

TEST(PresentationSummary, NoneWithoutAShownPresentation)
{
    // Each case lacks a shown time in its own way. The second has totals but no times, and totals
    // alone give no latency.
    const ModeFigures cases[] = {
        Mode(false, {100}),                                          // the copy path
        Presented({{600, 0, 600, 0, 30}}, DrawPath::Present),        // a record from before the times
        Presented({Evenly(5, 100, 0, Outcome::Skipped)}),            // all discarded
        Presented({Evenly(5, 100, 0, Outcome::Unreported)}),         // no times given
    };
    for (const ModeFigures& mode : cases) EXPECT_FALSE(SummarisePresentations(mode)) << ModeKey(mode);
}

TEST(PresentationSummary, PercentilesTakeTheNearestRank)
{
    const std::vector<double> values{5, 1, 4, 2, 3};
    // The rank is the share of the count rounded up, and at least 1: 0.2 of 5 is 1, the smallest
    // value, while 0.21 of 5 is 1.05 and so takes the second. The values are unsorted on purpose:
    // the caller need not order them.
    const std::pair<double, double> cases[] = {{0.0, 1}, {0.2, 1}, {0.21, 2}, {0.5, 3}, {0.95, 5}, {1.0, 5}};
    for (auto [share, expected] : cases) EXPECT_EQ(Percentile(values, share), expected) << share;
}

// The compositor named under the Xwayland note, and kept in the record:
// what a compositor does not tell stays untold.
TEST(PresentationSummary, TheWaylandSessionGoesIntoTheRecordAndBackAndIsNamed)
{
    // Empty names and an absent refresh rate must survive the record as they are. In the text they
    // turn into "unseen", an output known by its model in brackets, and no "at ... Hz".
    const struct {
        WaylandSession session;
        const char* line;
    } cases[] = {
        {{"kwin_wayland", "KWin", "Virtual-0", "", 1920, 1080, 60},
         "\nWayland compositor kwin_wayland (KWin), output Virtual-0 1920x1080 at 60 Hz.\n"},
        {{"", "", "", "MetaVendor MetaVirtualMonitor", 1601, 1000, std::nullopt},
         "\nWayland compositor unseen, output (MetaVendor MetaVirtualMonitor) 1601x1000.\n"},
    };
    for (const auto& c : cases) {
        BatchReport written = Written();
        written.Modes = {Presented({Evenly(6, 16'667, 20'000)})};
        written.MachineFacts.Display.xwayland = true;
        written.MachineFacts.Wayland = c.session;
        // The report is made from what was read back, so its text also shows that the record kept
        // the session.
        BatchReport read = ReadRecord(RecordJson(written));
        EXPECT_EQ(read.MachineFacts.Wayland, c.session) << c.line;
        const std::string text = FormatReport(read, OutputFormat::Text);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

TEST(PresentationSummary, TheTimesAndTheCompositorGoIntoTheRecordAndBack)
{
    BatchReport written = Written();
    // Twelve presentations over two runs, one skipped and one flipped, give the shares in the row
    // below: 11/12 shown is 91.7, 1/12 skipped 8.3, 10/12 copied 83.3 and 1/12 flipped 8.3.
    PresentationFigures run = Evenly(6, 16'667, 30'000);
    run.Times[2].Result = Outcome::Skipped;
    run.Times[4].Result = Outcome::Flipped;
    written.Modes = {Presented({run, Evenly(6, 16'667, 20'000)})};
    // Turning vsync off is what makes the path's label "wayland-async" instead of "wayland".
    written.Modes[0].Vsync = false;
    written.MachineFacts.Compositor = WaylandCompositor{true, "CLOCK_MONOTONIC", 60};
    BatchReport read = ReadRecord(RecordJson(written));
    EXPECT_EQ(read.Modes[0].Presentations, written.Modes[0].Presentations);
    EXPECT_EQ(PathLabel(read.Modes[0]), "wayland-async");
    ASSERT_TRUE(read.MachineFacts.Compositor);
    EXPECT_EQ(read.MachineFacts.Compositor->Clock, "CLOCK_MONOTONIC");
    EXPECT_EQ(read.MachineFacts.Compositor->RefreshHz, 60);
    // The table's row carries latency (11 shown: 6 at 20 ms, 5 at 30), pace and shares.
    const std::string text = FormatReport(read, OutputFormat::Text);
    // The median of 11 latencies is the 6th, the last at 20 ms. The skipped presentation leaves
    // one gap of 33.334 ms in its run, which the median pace of 16.67 and the spread of 0.00 do
    // not show.
    EXPECT_NE(text.find("\nwayland-async off                 1    100.0   100.0   100.0  16.6667    20.00   30.00   "
                        "30.00    16.67    0.00   91.7      8.3  83.3   8.3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Wayland compositor: presentation-time on CLOCK_MONOTONIC, output at 60 Hz."),
              std::string::npos);
}

TEST(PresentationSummary, WithoutPresentationTimesTheRowSaysSoAndTheRecordKeepsTheCommits)
{
    BatchReport written = Written();
    PresentationFigures untimed;
    for (std::uint64_t handedOver : {1'000'000, 1'016'000, 1'033'000, 1'050'000, 1'066'000, 1'083'000})
        untimed.Times.push_back({handedOver, 0, 0, Outcome::Unreported});
    written.Modes = {Presented({untimed}), Presented({Evenly(6, 16'667, 20'000)})};
    // Tells the two rows apart: the untimed mode's row says "off", this one's "on".
    written.Modes[1].DoubleBuffered = true;
    written.MachineFacts.Compositor = WaylandCompositor{false, "", 60};
    const BatchReport read = ReadRecord(RecordJson(written));
    EXPECT_EQ(read.Modes[0].Presentations, written.Modes[0].Presentations);
    EXPECT_TRUE(PresentationTimesUnreported(read.Modes[0]));
    EXPECT_FALSE(PresentationTimesUnreported(read.Modes[1]));
    const std::string text = FormatReport(read, OutputFormat::Text);
    EXPECT_NE(text.find("\nwayland       off                 1    100.0   100.0   100.0  16.6667 "
                        "(no presentation times: the compositor gives none)\n"),
              std::string::npos)
        << text;
    // The search starts at the timed mode's row, past the note in the untimed row above it, so a
    // hit would mean that the timed row carries the note as well.
    EXPECT_EQ(text.find("gives none)", text.find("\nwayland       on ")), std::string::npos) << text;
}

// Records of the same modes whose presentation runs show after `latencies` µs, one run each.
BatchReport WithLatencies(const std::vector<std::uint64_t>& latencies)
{
    BatchReport report;
    report.Count = 2;
    std::vector<PresentationFigures> runs;
    for (std::uint64_t latency : latencies) runs.push_back(Evenly(6, 16'667, latency));
    const std::vector<std::int64_t> times{100, 101, 99, 100, 102, 100};
    // Both modes get the same run times in every record, so between two records only the latencies
    // differ.
    report.Modes = {Mode(false, times), Presented(runs)};
    report.Modes[1].Milliseconds = times;
    return report;
}

TEST(LatencyComparison, ComparesTheRunsLatencyMediansOfModesWithTimes)
{
    // `twentyAgain` holds the values of `twenty` in another order, so its median is the same 20 ms
    // and no change may be reported.
    const std::vector<std::uint64_t> twenty{20'000, 21'000, 19'000, 20'000, 22'000, 20'000},
        forty{40'000, 41'000, 39'000, 40'000, 42'000, 40'000},
        twentyAgain{21'000, 20'000, 22'000, 19'000, 20'000, 20'000};
    const struct {
        std::vector<std::uint64_t> before, after;
        double medianBefore, medianAfter;
        const char* verdict;
    } cases[] = {
        {forty, twenty, 40, 20, "lower"},
        {twenty, forty, 20, 40, "higher"},
        {twenty, twentyAgain, 20, 20, "no clear change"},
    };
    for (const auto& c : cases) {
        Comparison comparison = Compare(WithLatencies(c.before), WithLatencies(c.after), "a.json", "b.json");
        ASSERT_EQ(comparison.Modes.size(), 2u);
        EXPECT_FALSE(Later(comparison.Modes[0]).Latency) << "the copy mode has no presentations";
        ASSERT_TRUE(Later(comparison.Modes[1]).Latency);
        const ComparedFigures& latency = *Later(comparison.Modes[1]).Latency;
        // The figure may lie up to 3 percent off the plain median: 0.6 ms at 20 ms, 1.2 ms at 40.
        EXPECT_NEAR(latency.Before, c.medianBefore, 0.03 * c.medianBefore);
        EXPECT_NEAR(latency.After, c.medianAfter, 0.03 * c.medianAfter);
        EXPECT_EQ(VerdictText(latency.Verdict, Measure::Latency), c.verdict);
        const std::string text = FormatComparison(comparison, OutputFormat::Text);
        EXPECT_NE(text.find("Presentation latency of each run, its median, in ms; each side's figure is"),
                  std::string::npos)
            << text;
        // The line break pins the verdict to the end of a line, so the word elsewhere in the text
        // does not count.
        EXPECT_NE(text.find(std::string(c.verdict) + "\n"), std::string::npos) << text;
    }
}

}  // namespace
