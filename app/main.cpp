// Pic_Swap: times full-window picture swaps on its own window.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Unit1.h"
#include "app_icon.h"
#include "batch/batch.h"
#include "batch/experiment.h"
#include "batches_comparison.h"
#include "command_line.h"
#include "compare.h"
#include "output_file.h"
#include "plot.h"
#include "record_files.h"
#include "report.h"
#include "rtl/sysutils.h"
#include "vcl/gl.h"
#include "vcl/wayland_gl.h"

using vcl::Application;

namespace {

// Output that cannot be written (a full disk, /dev/full) is an error: the
// figures are lost. Exit status 0 or 1.
int Print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "Pic_Swap: cannot write to standard output: %s.\n", std::strerror(errno));
    return 1;
}

// `error`: the system's reason, empty when there is none. Exit status 0 or 1.
int SayIfCannotWrite(const std::string& path, const std::string& error)
{
    if (error.empty()) return 0;
    std::fprintf(stderr, "Pic_Swap: cannot write %s: %s.\n", path.c_str(), error.c_str());
    return 1;
}

// Exit status 0 or 1.
int WriteFile(const std::string& path, const std::string& text)
{
    return SayIfCannotWrite(path, app::WriteWholeFile(path, text));
}

// The files written at the end, checked before any run as GNU tools check
// theirs: a batch that cannot keep its figures is better refused than made.
// Exit status 0 or 1.
int CheckOutputFiles(const app::CommandLine& options)
{
    for (const auto& path : {options.Output, options.Plot})
        if (path && SayIfCannotWrite(*path, app::CheckWritable(*path))) return 1;
    return 0;
}

// The first later side that shares no mode with the first side; none when each does.
std::optional<std::size_t> SideWithoutCommonMode(const app::Comparison& comparison)
{
    for (std::size_t side = 1; side < comparison.Sides.size(); ++side)
        if (std::ranges::none_of(comparison.Modes, [&](const app::ModeComparison& mode) {
                return mode.Against[side - 1].has_value();
            }))
            return side;
    return std::nullopt;
}

// --compare: needs no display. Exit status 0 or 1 (no mode to compare included).
int CompareRecords(const app::CommandLine& options)
{
    std::vector<app::ComparedSide> sides;
    try {
        for (const std::string& path : options.Compare) sides.push_back(app::ReadSide(path));
    } catch (const app::SideError& error) {
        std::fprintf(stderr, "Pic_Swap: %s.\n", error.what());
        return 1;
    }
    const app::Comparison comparison = app::CompareAll(sides);
    if (auto side = SideWithoutCommonMode(comparison)) {
        std::fprintf(stderr, "Pic_Swap: %s and %s have no mode in common.\n", options.Compare[0].c_str(),
                     options.Compare[*side].c_str());
        return 1;
    }
    if (int status = Print(app::FormatComparison(comparison, options.Format))) return status;
    // The text says it itself; CSV has no place for a sentence.
    if (options.Format == app::OutputFormat::Csv && !comparison.BetweenBatches())
        std::fprintf(stderr, "Pic_Swap: %s.\n", app::kOneBatchNote);
    if (!options.Plot) return 0;
    return WriteFile(*options.Plot, app::ComparisonPlot(comparison));
}

// The figures on standard output, then the files asked for. Exit status 0 or 1.
int PublishReport(const app::BatchReport& report, const app::CommandLine& options)
{
    const app::BatchSummary summary = app::SummariseBatch(report);
    int status = Print(app::FormatReport(report, summary, options.Format));
    if (options.Output) status |= WriteFile(*options.Output, app::RecordJson(report, summary));
    if (options.Plot) status |= WriteFile(*options.Plot, app::BatchPlot(report, summary));
    return status;
}

// A batch's figures and files, a stopped or failed one's too: the runs it
// made. Exit status 0 or 1.
int PublishBatch(const app::BatchReport& report, const app::CommandLine& options)
{
    int status = PublishReport(report, options);
    // The text table says it itself; CSV and JSON have no place for a sentence.
    if (!report.Complete && options.Format != app::OutputFormat::Text)
        std::fprintf(stderr, "Pic_Swap: %s\n", app::InterruptedLine(report).c_str());
    return status;
}

// The signal that asked a batch to stop; 0 until one came.
volatile std::sig_atomic_t stopSignal = 0;
// Whether a first Ctrl+C says at once what it does: a run can last half a
// minute, and one who sees nothing presses again.
bool stopNoticeOnTerminal = false;

void RequestStop(int signal)
{
    stopSignal = signal;
    // Whichever of the two comes next ends the program at once (signal() is async-signal-safe).
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (signal == SIGINT && stopNoticeOnTerminal) {
        // Over the progress line, on a line of its own; write() is async-signal-safe.
        static const char notice[] = "\r\033[Kstopping after this run; Ctrl+C again to quit now\n";
        if (write(STDERR_FILENO, notice, sizeof notice - 1) < 0) return;
    }
}

// Ctrl+C or SIGTERM stop a batch after the run under way, so that what was
// measured is kept; a second one ends the program at once.
void StopBatchesOnSignals()
{
    stopNoticeOnTerminal = isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

// Ends the program by `signal`'s own default action, once what was measured
// is kept: a shell stops its loop for a program a signal ended, not for one
// that exited with 128 + the signal.
[[noreturn]] void EndBySignal(int signal)
{
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // as the shell reports a program a signal ended, should it come back
}

// Set-ups in turns: a first Ctrl+C (or SIGTERM) lets the batch under way
// end and makes no more, a second stops that batch too, a third ends the
// program at once.
volatile std::sig_atomic_t stopNow = 0;

void RequestStopOfTurns(int signal)
{
    if (stopSignal) {
        stopNow = 1;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        return;
    }
    stopSignal = signal;
    if (signal == SIGINT && stopNoticeOnTerminal) {
        static const char notice[] = "\r\033[Kstopping after this batch; Ctrl+C again to stop it now\n";
        if (write(STDERR_FILENO, notice, sizeof notice - 1) < 0) return;
    }
}

// --side: batches of each set-up in turns, then their comparison. Exit
// status 0, or 1 where it could not begin, a batch failed or the output
// could not be written.
int MakeSetUpsInTurns(const app::CommandLine& options)
{
    stopNoticeOnTerminal = isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = RequestStopOfTurns;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);

    app::Experiment experiment({options.SetUps, *options.Records, app::BatchArguments(options), options.Runs,
                                options.Batches, options.SmallestChange, options.SecondsAllowed},
                               &stopSignal, &stopNow);
    if (!experiment.Run()) {
        if (stopSignal) EndBySignal(stopSignal);
        return 1;
    }
    app::CommandLine comparison = options;
    comparison.Compare = experiment.Folders();
    int status = CompareRecords(comparison);
    if (stopSignal) EndBySignal(stopSignal);
    return status != 0 || experiment.AnyBatchFailed() ? 1 : 0;
}

app::BatchPlan PlanOf(const app::CommandLine& options)
{
    app::BatchPlan plan;
    switch (options.DoubleBuffered) {
    case app::BufferingModes::Off: plan.DoubleBuffering = {false}; break;
    case app::BufferingModes::On: plan.DoubleBuffering = {true}; break;
    case app::BufferingModes::Both: plan.DoubleBuffering = {false, true}; break;
    }
    plan.Paths = options.Paths;
    // All paths: gl among them where a context can be made (the display is open by now), and
    // wayland-gl where one can be made on the compositor's connection too.
    if (options.EveryPath && !vcl::GlRefusal().empty()) std::erase(plan.Paths, app::DrawPath::Gl);
    if (options.EveryPath && std::ranges::count(plan.Paths, app::DrawPath::WaylandGl) &&
        !vcl::WaylandGlRefusal().empty())
        std::erase(plan.Paths, app::DrawPath::WaylandGl);
    plan.Vsync = options.Vsync;
    plan.Runs = options.Runs;
    plan.Warmup = options.Warmup;
    return plan;
}

}  // namespace

int main(int argc, char** argv)
{
    auto parsed = app::ParseCommandLine({argv, argv + argc});
    if (const auto* error = std::get_if<app::CommandLineError>(&parsed)) {
        std::fprintf(stderr, "Pic_Swap: %s. Try 'Pic_Swap --help'.\n", error->Message.c_str());
        return 2;
    }
    const auto& options = std::get<app::CommandLine>(parsed);
    if (options.Help || options.Version) {
        return Print(options.Help ? app::HelpText() : app::VersionText());
    }
    if (int status = CheckOutputFiles(options)) return status;
    if (!options.Compare.empty()) return CompareRecords(options);
    if (options.SetUpsInTurns()) return MakeSetUpsInTurns(options);

    Application->OnConnectionLost = [](const std::string& message) {
        std::fprintf(stderr, "Pic_Swap: %s.\n", message.c_str());
    };
    try {
        Application->Initialize();
    } catch (const rtl::Exception& error) {
        std::fprintf(stderr, "Pic_Swap: %s. It needs an X11 display: run it inside a desktop session, or set DISPLAY.\n",
                     error.what());
        return 1;
    }
    Application->SetIcon([] {
        std::vector<vcl::TApplication::TIconImage> icon;
        for (auto& image : app::AppIconSet()) icon.push_back({image.size, std::move(image.argb)});
        return icon;
    });
    if (options.Images) {
        std::error_code ignored;  // without a working folder, a relative name stays relative
        ImageDirOverride = app::PictureFolder(*options.Images, std::filesystem::current_path(ignored));
    }
    Application->DrawPath = app::DrawPathOnTheDisplay(options.Paths.front());  // a batch sets it run by run
    Application->PresentVsync = options.Vsync;
    std::optional<app::Batch> batch;
    if (options.Batch()) {
        StopBatchesOnSignals();
        batch.emplace(PlanOf(options), &stopSignal);
    }

    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    if (options.Count) Form1->Edit1->SetText(*options.Count);
    if (!batch) {
        Application->Run();
        return 0;
    }

    auto report = batch->Run();
    Application->Terminate();
    Application->Run();  // closes the window as the user would: FormDestroy runs
    int status = report ? PublishBatch(*report, options) : 1;
    if (stopSignal) EndBySignal(stopSignal);  // even one that came after the last run
    return batch->Failed() ? 1 : status;
}
