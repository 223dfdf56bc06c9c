/*
 * Turns a batch's record and its summary into printable text: an aligned table with notes, CSV
 * rows or indented JSON. FormatReport picks the format, and the overloads that take no summary
 * make one with SummariseBatch and pass it on. The table is one string grown from top to bottom,
 * and some steps extend the line written just before them, so their order matters. Modes of the
 * report and of the summary are matched by index, so both must describe the same batch in the same
 * order.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "record_json.h"
#include "within_batch.h"
#include "wording.h"

namespace app {

namespace {

// Before and After are dereferenced unchecked, so a comparison must have both set and the modes
// they refer to must still exist. With no comparisons the result is an empty array, not null.
Json ComparisonsJson(const BatchSummary& summary)
{
    Json list = Json::array();
    for (const PairedComparison& comparison : summary.Comparisons) {
        Json json = {{"question", comparison.Question},
                     {"before", ModeKey(*comparison.Before)},
                     {"after", ModeKey(*comparison.After)}};
        // Merges the change's own keys into this object beside question, before and after; a key
        // of the same name would replace the one already there.
        json.update(ChangeJson("ms", kWithinBatch.Figure, comparison.Verdict, Measure::Time));
        json["runs_needed"] = comparison.Verdict.runsNeeded;
        list.push_back(std::move(json));
    }
    return list;
}

// A run's milliseconds to one place, as comparisons print them: the
// microseconds show, whole milliseconds would not.
std::string Milliseconds(double value) { return Fixed(value, 1); }

// Milliseconds between presentations to two places; "-" where there are none.
std::string PresentationMilliseconds(const std::optional<double>& value) { return value ? Fixed(*value, 2) : "-"; }

// A line for each mode whose pictures did not go through MIT-SHM, and why;
// the put path sends them over the connection by design.
std::string SharedMemoryNotes(const BatchReport& report)
{
    std::string notes;
    // Modes that hold no shared memory facts are passed over. With nothing to say the string stays
    // empty, so the caller can append it unchecked.
    for (const ModeFigures& mode : report.Modes)
        if (mode.SharedMemory && !mode.SharedMemory->Used && mode.Path != DrawPath::Put)
            notes += ModeKey(mode) + ": MIT-SHM not used: " + mode.SharedMemory->WhyNot + ".\n";
    return notes;
}

// The columns a row with timed presentations gains, and their heading.
std::string PresentationColumns(const std::optional<PresentationSummary>& shown)
{
    // The heading and the figures go through this one format, which is what keeps them aligned.
    // The widths and the spaces between come to 70 characters; a longer value pushes the rest of
    // its row to the right.
    auto columns = [](const std::string& median, const std::string& p95, const std::string& p99,
                      const std::string& interval, const std::string& spread, const std::string& completed,
                      const std::string& skipped, const std::string& copied, const std::string& flipped) {
        char line[160];
        std::snprintf(line, sizeof line, " %8s %7s %7s %8s %7s %6s %8s %5s %5s", median.c_str(), p95.c_str(),
                      p99.c_str(), interval.c_str(), spread.c_str(), completed.c_str(), skipped.c_str(),
                      copied.c_str(), flipped.c_str());
        return std::string(line);
    };
    // An empty optional asks for the heading, not for a row of dashes, so a mode without
    // presentations must not be passed here.
    if (!shown) return columns("latency", "p95", "p99", "interval", "spread", "shown%", "skipped%", "copy%", "flip%");
    return columns(Fixed(shown->LatencyMedian, 2), Fixed(shown->LatencyP95, 2), Fixed(shown->LatencyP99, 2),
                   PresentationMilliseconds(shown->IntervalMedian), PresentationMilliseconds(shown->IntervalSpread), SharePercent(shown->Completed),
                   SharePercent(shown->Skipped), SharePercent(shown->Copied), SharePercent(shown->Flipped));
}

// Across the presentation columns of a row whose compositor gives no times.
constexpr const char* kNoPresentationTimes = "(no presentation times: the compositor gives none)";

// Adds to the end of the text's last line.
void AppendToLastLine(std::string& text, const std::string& more)
{
    // The text must end in a newline, as the insertion goes just before its last character: "a\n"
    // with " b" becomes "a b\n". On an empty text the position would wrap round and insert would
    // throw.
    text.insert(text.size() - 1, more);
}

std::string WaylandNote(const BatchReport& report)
{
    if (std::ranges::none_of(report.Modes, [](const ModeFigures& mode) { return IsWayland(mode.Path); }))
        return "";
    std::string note = "The wayland rows measure presentation: the compositor takes one picture a refresh and "
                       "discards the ones replaced before it, so their milliseconds are of showing, not drawing.";
    if (const auto& compositor = report.MachineFacts.Compositor) {
        // The clock and the refresh rate are told independently, so a compositor may give one and
        // lack the other: "no presentation-time, output rate unknown."
        note += "\nWayland compositor: ";
        note += compositor->PresentationTime ? "presentation-time on " + compositor->Clock : "no presentation-time";
        note += compositor->RefreshHz ? ", output at " + Number(*compositor->RefreshHz) + " Hz." : ", output rate unknown.";
    }
    return note + "\n";
}

std::string Text(const BatchReport& report, const BatchSummary& summary)
{
    // The path column as wide as its longest label ("wayland-gl-async"), at least 13.
    int pathWidth = 13;
    for (const ModeFigures& mode : report.Modes) pathWidth = std::max(pathWidth, int(PathLabel(mode).size()));
    // The views need not end in a null character, so each is printed with its size as the
    // precision. At the least path width a row takes 70 characters with its newline. It must fit
    // in the buffer, since a cut row would lose the newline that AppendToLastLine relies on.
    auto row = [pathWidth](std::string_view path, std::string_view mode, std::string_view runs, std::string_view median,
                           std::string_view min, std::string_view max, std::string_view perDraw) {
        char line[160];
        std::snprintf(line, sizeof line, "%-*.*s %-15.*s %5.*s %8.*s %7.*s %7.*s %8.*s\n", pathWidth, int(path.size()),
                      path.data(), int(mode.size()), mode.data(), int(runs.size()), runs.data(), int(median.size()),
                      median.data(), int(min.size()), min.data(), int(max.size()), max.data(), int(perDraw.size()),
                      perDraw.data());
        return std::string(line);
    };
    std::string text = MachineSummary(report.MachineFacts) + "\n";
    if (std::string note = CompositorNote(report.MachineFacts); !note.empty()) text += note + "\n";
    // This note is either empty or brings its own newline, unlike CompositorNote, which needs one
    // added.
    text += WaylandNote(report);
    text += row("path", "double-buffered", "runs", "median", "min", "max", "ms/draw");
    // One mode with presentations, or with their times unreported, is enough to widen the heading.
    // That has to happen before the first row is added, while the heading is still the last line.
    const bool anyShown = std::ranges::any_of(summary.Modes, [](const ModeSummary& mode) {
        return mode.Presentations.has_value() || mode.PresentationTimesUnreported;
    });
    if (anyShown) AppendToLastLine(text, PresentationColumns(std::nullopt));
    for (std::size_t i = 0; i < report.Modes.size(); ++i) {
        const ModeFigures& mode = report.Modes[i];
        const ModeSummary& figures = summary.Modes[i];
        std::string runs = std::to_string(mode.Milliseconds.size());
        if (!figures.Times) {  // stopped before its first counted run
            text += row(PathLabel(mode), OnOff(mode.DoubleBuffered), runs, "-", "-", "-", "-");
            // Leaves the row at its dashes, without presentation columns or the remark that there
            // are none.
            continue;
        }
        const rtl::Summary& times = *figures.Times;
        text += row(PathLabel(mode), OnOff(mode.DoubleBuffered), runs, Milliseconds(times.median),
                    Milliseconds(times.min), Milliseconds(times.max),
                    figures.MsPerDraw ? FourDecimals(*figures.MsPerDraw) : "-");
        if (figures.Presentations) AppendToLastLine(text, PresentationColumns(figures.Presentations));
        // The remark has no leading space of its own, while the presentation columns start with
        // one.
        if (figures.PresentationTimesUnreported) AppendToLastLine(text, std::string(" ") + kNoPresentationTimes);
    }
    text += SharedMemoryNotes(report);
    if (report.Warmup > 0)
        text += "Warm-up: " + std::to_string(report.Warmup) + " run" + (report.Warmup > 1 ? "s" : "") +
                " per mode, made first and left out of the figures.\n";
    // A second pass over the modes, so that the notes stand together below the table instead of
    // between its rows.
    for (std::size_t i = 0; i < report.Modes.size(); ++i)
        if (summary.Modes[i].Unsteady)
            text += "Note: " + std::string(kUnsteadyNote) + " (" + ModeKey(report.Modes[i]) + ").\n";
    text += ComparisonsText(summary.Comparisons);
    if (!report.Complete) text += InterruptedLine(report) + "\n";
    return text;
}

// A run's milliseconds to the microsecond the record holds.
std::string CsvMilliseconds(double value) { return Fixed(value, 3); }

std::string Csv(const BatchReport& report)
{
    std::string csv = "path,double_buffered,run,ms,warmup\n";
    auto rows = [&](const ModeFigures& mode, const std::vector<double>& times, const char* warmup) {
        // Numbering starts again at 1 for the counted runs: two warm-ups and three counted runs
        // give 1, 2 marked yes, then 1, 2, 3 marked no. Only the last column tells the two runs
        // numbered 1 apart. Fields are not quoted, so a label must hold no comma.
        for (std::size_t run = 0; run < times.size(); ++run)
            csv += PathLabel(mode) + "," + OnOff(mode.DoubleBuffered) + "," + std::to_string(run + 1) + "," +
                   CsvMilliseconds(times[run]) + "," + warmup + "\n";
    };
    for (const ModeFigures& mode : report.Modes) {
        rows(mode, WarmupTimes(mode), "yes");
        rows(mode, RunTimes(mode), "no");
    }
    return csv;
}

// "Wayland compositor sway (wlroots), output HEADLESS-1 (Headless output 1) 1920x1080 at 60 Hz."
std::string WaylandSessionLine(const WaylandSession& session)
{
    // Missing names shorten the line instead of leaving gaps. With just a size known it reads
    // "Wayland compositor unseen, output 1920x1080."
    std::string line = "Wayland compositor " + (session.Compositor.empty() ? "unseen" : session.Compositor);
    if (!session.Family.empty()) line += " (" + session.Family + ")";
    line += ", output";
    if (!session.OutputName.empty()) line += " " + session.OutputName;
    if (!session.OutputDescription.empty()) line += " (" + session.OutputDescription + ")";
    line += " " + std::to_string(session.OutputWidth) + "x" + std::to_string(session.OutputHeight);
    if (session.OutputRefreshHz) line += " at " + Number(*session.OutputRefreshHz) + " Hz";
    return line + ".";
}

// "0", "0,2-3": CPUs listed as taskset lists them.
std::string CpuList(std::span<const int> cpus)
{
    std::string list;
    // Each pass takes one stretch of consecutive numbers, and first then jumps past its end. For
    // 0, 2, 3 the first pass stops at once and writes "0"; the second moves last on to 3 and
    // writes ",2-3". The numbers must be in ascending order for neighbours to join.
    for (std::size_t first = 0, last = 0; first < cpus.size(); first = ++last) {
        while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) ++last;
        list += (list.empty() ? "" : ",") + std::to_string(cpus[first]) +
                (last > first ? "-" + std::to_string(cpus[last]) : "");
    }
    return list;
}

// ", the batch on CPU 0" where it could not run on every CPU.
std::string Pinned(const Machine& machine)
{
    const std::vector<int>& cpus = machine.AllowedCpus;
    // An empty list says nothing about pinning, and neither does one as long as the core count.
    // The comparison goes by value even where the two types differ in sign. CPUs 0 and 1 of 8
    // cores give ", the batch on CPUs 0-1".
    if (cpus.empty() || std::cmp_greater_equal(cpus.size(), machine.LogicalCores)) return "";
    return (cpus.size() > 1 ? ", the batch on CPUs " : ", the batch on CPU ") + CpuList(cpus);
}

}  // namespace

std::string InterruptedLine(const BatchReport& report)
{
    std::string line = "Interrupted: the batch was stopped before its end; counted runs made:";
    // A space before the first mode and a comma before the later ones. Modes that made no counted
    // run are listed too, with 0.
    const char* separator = " ";
    for (const ModeFigures& mode : report.Modes) {
        line += separator + std::to_string(mode.Milliseconds.size()) + " (" + ModeKey(mode) + ")";
        separator = ", ";
    }
    return line + ".";
}

std::string MachineSummary(const Machine& machine)
{
    const DisplayFacts& display = machine.Display;
    std::string screen = std::to_string(display.screenWidth) + "x" + std::to_string(display.screenHeight) + "x" +
                         std::to_string(display.depth) +
                         (display.refreshHz ? " at " + Number(*display.refreshHz) + " Hz" : "");
    // Each choice stands in parentheses because + binds tighter than ?:. The window manager has
    // three cases: absent gives "none", present with an empty name "unnamed", otherwise its name.
    // No newline is added here.
    return display.serverVendor + " " + std::to_string(display.serverRelease) + " on " + display.displayName + " (" +
           (display.remote ? "remote" : "local") + ", " + (display.xwayland ? "Xwayland" : "X11") + "), " + screen +
           ", MIT-SHM " + (display.sharedMemoryOffered ? "offered" : "not offered (" + display.sharedMemoryWhyNot + ")") +
           "; window manager " +
           (display.windowManager ? (display.windowManager->empty() ? "unnamed" : *display.windowManager) : "none") +
           ", " + (display.compositing ? "compositing" : "no compositor") + "; " + machine.CpuModel + " (" +
           std::to_string(machine.LogicalCores) + " logical cores" + Pinned(machine) + "), Linux " + machine.Kernel + "; Pic_Swap " +
           machine.ProgramVersion + " " + machine.BuildType +
           (machine.OpenGl ? "; OpenGL: " + machine.OpenGl->Vendor + ", " + machine.OpenGl->Renderer + ", " +
                                 machine.OpenGl->Version
                           : "");
}

std::string CompositorNote(const Machine& machine)
{
    // Xwayland is tested first, so it is the one named when compositing is reported as well. With
    // neither, the function returns before the Wayland session is looked at.
    const char* who = machine.Display.xwayland     ? "The session is Xwayland"
                      : machine.Display.compositing ? "A compositing manager runs"
                                                    : nullptr;
    if (!who) return "";
    std::string note = std::string(who) + ": the figures are of drawing into the compositor's copy of the window, "
                                          "not onto the screen.";
    if (const auto& wayland = machine.Wayland) note += "\n" + WaylandSessionLine(*wayland);
    return note;
}

std::string RecordJson(const BatchReport& report, const BatchSummary& summary)
{
    Json json = RecordObject(report, summary);
    json["comparisons"] = ComparisonsJson(summary);
    // By default dump throws on text that is not valid UTF-8, so stray bytes must have been
    // replaced by the time the object gets here. The 2 is the indent.
    return json.dump(2) + "\n";
}

std::string RecordJson(const BatchReport& report) { return RecordJson(report, SummariseBatch(report)); }

std::string FormatReport(const BatchReport& report, const BatchSummary& summary, OutputFormat format)
{
    switch (format) {
    case OutputFormat::Json: return RecordJson(report, summary);
    case OutputFormat::Csv: return Csv(report);
    // Text leaves the switch for the return below it, which also gives a value outside the three
    // formats a result.
    case OutputFormat::Text: break;
    }
    return Text(report, summary);
}

std::string FormatReport(const BatchReport& report, OutputFormat format)
{
    return FormatReport(report, SummariseBatch(report), format);
}

}  // namespace app
