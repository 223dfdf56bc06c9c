#include "report.h"

#include <charconv>
#include <cstdio>

#include "within_batch.h"

namespace app {

namespace {

const char* ModeName(const ModeFigures& mode) { return mode.DoubleBuffered ? "on" : "off"; }

// The shortest text that reads back as the same number: 71.5, 73.
std::string Number(double value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string FourDecimals(double value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4).ptr;
    return std::string(text, end);
}

std::string Text(const BatchReport& report)
{
    auto row = [](std::string_view path, std::string_view mode, std::string_view runs, std::string_view median,
                  std::string_view min, std::string_view max, std::string_view perDraw) {
        char line[160];
        std::snprintf(line, sizeof line, "%-13.*s %-15.*s %5.*s %8.*s %7.*s %7.*s %8.*s\n", int(path.size()),
                      path.data(), int(mode.size()), mode.data(), int(runs.size()), runs.data(), int(median.size()),
                      median.data(), int(min.size()), min.data(), int(max.size()), max.data(), int(perDraw.size()),
                      perDraw.data());
        return std::string(line);
    };
    std::string text = MachineSummary(report.MachineFacts) + "\n";
    if (std::string note = CompositorNote(report.MachineFacts); !note.empty()) text += note + "\n";
    text += row("path", "double-buffered", "runs", "median", "min", "max", "ms/draw");
    for (const ModeFigures& mode : report.Modes) {
        rtl::Summary summary = SummariseMode(mode);
        auto perDraw = MsPerDraw(report, summary.median);
        text += row(PathLabel(mode), ModeName(mode), std::to_string(mode.Milliseconds.size()), Number(summary.median),
                    Number(summary.min), Number(summary.max), perDraw ? FourDecimals(*perDraw) : "-");
    }
    if (report.Warmup > 0)
        text += "Warm-up: " + std::to_string(report.Warmup) + " run" + (report.Warmup > 1 ? "s" : "") +
                " per mode, made first and left out of the figures.\n";
    for (const ModeFigures& mode : report.Modes)
        if (Unsteady(RunTimes(mode))) text += "Note: " + std::string(kUnsteadyNote) + " (" + ModeKey(mode) + ").\n";
    return text + ComparisonsText(ComparisonsWithinBatch(report));
}

std::string Csv(const BatchReport& report)
{
    std::string csv = "path,double_buffered,run,ms,warmup\n";
    auto rows = [&](const ModeFigures& mode, const std::vector<std::int64_t>& figures, const char* warmup) {
        for (std::size_t run = 0; run < figures.size(); ++run)
            csv += PathLabel(mode) + "," + ModeName(mode) + "," + std::to_string(run + 1) + "," +
                   std::to_string(figures[run]) + "," + warmup + "\n";
    };
    for (const ModeFigures& mode : report.Modes) {
        rows(mode, mode.WarmupMilliseconds, "yes");
        rows(mode, mode.Milliseconds, "no");
    }
    return csv;
}

}  // namespace

std::string MachineSummary(const Machine& machine)
{
    const DisplayFacts& display = machine.Display;
    std::string screen = std::to_string(display.screenWidth) + "x" + std::to_string(display.screenHeight) + "x" +
                         std::to_string(display.depth) +
                         (display.refreshHz ? " at " + Number(*display.refreshHz) + " Hz" : "");
    return display.serverVendor + " " + std::to_string(display.serverRelease) + " on " + display.displayName + " (" +
           (display.remote ? "remote" : "local") + ", " + (display.xwayland ? "Xwayland" : "X11") + "), " + screen +
           ", MIT-SHM " + (display.sharedMemoryUsed ? "used" : "not used") + "; window manager " +
           (display.windowManager ? (display.windowManager->empty() ? "unnamed" : *display.windowManager) : "none") +
           ", " + (display.compositing ? "compositing" : "no compositor") + "; " + machine.CpuModel + " (" +
           std::to_string(machine.LogicalCores) + " logical cores), Linux " + machine.Kernel + "; Pic_Swap " +
           machine.ProgramVersion + " " + machine.BuildType;
}

std::string CompositorNote(const Machine& machine)
{
    const char* who = machine.Display.xwayland     ? "The session is Xwayland"
                      : machine.Display.compositing ? "A compositing manager runs"
                                                    : nullptr;
    if (!who) return "";
    return std::string(who) + ": the figures are of drawing into the compositor's copy of the window, not onto the "
                              "screen.";
}

std::string FormatReport(const BatchReport& report, OutputFormat format)
{
    switch (format) {
    case OutputFormat::Json: return RecordJson(report);
    case OutputFormat::Csv: return Csv(report);
    case OutputFormat::Text: break;
    }
    return Text(report);
}

}  // namespace app
