#include "batch.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "machine.h"
#include "wording.h"
#include "vcl/display_facts.h"
#include "rtl/sysutils.h"
#include "vcl/screen_saver.h"

using vcl::Application;

namespace app {

namespace {

// The log's last line, the figure a run has just added.
std::optional<std::int64_t> LastFigure(const std::string& log)
{
    std::string_view text = log;
    if (text.ends_with('\n')) text.remove_suffix(1);
    text = text.substr(text.rfind('\n') + 1);  // npos + 1 == 0: a single line
    std::int64_t figure = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), figure);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return figure;
}

// Why the screen did not show all of a run's draws; empty when it did.
std::string WhyNotShown(vcl::TWindowVisibility visibility)
{
    if (visibility == vcl::TWindowVisibility::Full) return "";
    // A saver that came all the same (a run longer than its timeout) is named:
    // it is no window the user can move.
    if (std::string saver = vcl::ActiveScreenSaver(); !saver.empty()) return "covered by " + saver;
    if (visibility == vcl::TWindowVisibility::Covered) return "covered by another window or partly off the screen";
    return "minimised or hidden";
}

std::vector<PresentationTime> PresentationTimes(const vcl::TPresentationRecord& record)
{
    std::vector<PresentationTime> times;
    for (const vcl::TPresentationTime& time : record.Times)
        times.push_back({time.HandedOverUs, time.ShownUs, time.Msc,
                         // The same outcomes, in the same order.
                         static_cast<PresentationTime::Outcome>(static_cast<int>(time.Outcome))});
    return times;
}

}  // namespace

vcl::TDrawPath DrawPathOnTheDisplay(DrawPath path)
{
    switch (path) {
    case DrawPath::Put: return vcl::TDrawPath::Put;
    case DrawPath::Shm: return vcl::TDrawPath::SharedMemory;
    case DrawPath::Present: return vcl::TDrawPath::Present;
    case DrawPath::Wayland: return vcl::TDrawPath::Wayland;
    case DrawPath::Gl: return vcl::TDrawPath::Gl;
    case DrawPath::WaylandGl: return vcl::TDrawPath::WaylandGl;
    case DrawPath::Copy: break;
    }
    return vcl::TDrawPath::Copy;
}

Batch::Batch(const BatchPlan& plan, const volatile std::sig_atomic_t* stop) : plan_(plan), stop_(stop)
{
    Application->OnException = [this](vcl::TObject*, const std::exception& error) {
        Fail(vcl::WithFullStop(error.what()));
    };
}

Batch::~Batch() { Application->OnException = nullptr; }

void Batch::Fail(const std::string& message)
{
    progress_.Clear();
    std::fprintf(stderr, "Pic_Swap: %s\n", message.c_str());
    failed_ = true;
}

bool Batch::Click(vcl::TControl* control)
{
    control->Click();
    Application->ProcessMessages();  // what the loop does next: the repaint a run asked for
    // A closed window draws nothing: later runs would report figures of nothing.
    if (!failed_ && !Form1->Visible()) Fail("the window was closed before the batch ended.");
    return !failed_;
}

bool Batch::SwitchDoubleBuffering(bool on)
{
    if (Form1->DoubleBuffered() == on) return true;
    if (!Click(Form1->CheckBox1)) return false;
    if (Form1->DoubleBuffered() != on) {  // kept single-buffered over a network display
        Fail("double buffering cannot be switched on this display (a remote session).");
        return false;
    }
    return true;
}

bool Batch::TimedRun(ModeFigures& mode, bool warmup)
{
    // A run's pictures take the path that is chosen when they are rescaled, at its start.
    Application->DrawPath = DrawPathOnTheDisplay(mode.Path);
    Form1->StartVisibilityRecord();
    if (!Click(Form1->Button2)) return false;
    // The X server leaves out the draws that fall where the window is not
    // shown: the figure would claim work that was not done.
    if (std::string why = WhyNotShown(Form1->LeastVisibilitySinceRecordStart()); !why.empty()) {
        const auto& figures = warmup ? mode.WarmupMilliseconds : mode.Milliseconds;
        Fail((warmup ? "warm-up run " : "run ") + std::to_string(figures.size() + 1) + " by the " +
             DrawPathName(mode.Path) + " path with double buffering " +
             OnOff(mode.DoubleBuffered) + " is no valid figure: the window was " + why + " while it ran.");
        return false;
    }
    auto figure = LastFigure(Form1->Memo1->Lines.Text());
    if (!figure) {
        Fail("the log's last line is no figure.");
        return false;
    }
    if (warmup) {
        mode.WarmupMilliseconds.push_back(*figure);
        mode.WarmupMicroseconds.push_back(Form1->LastRunMicroseconds);
        return true;
    }
    mode.Milliseconds.push_back(*figure);
    mode.Microseconds.push_back(Form1->LastRunMicroseconds);
    // The run's upload to the X server is the latest: this path's. The
    // wayland and gl paths upload nothing there themselves; the put path sends the pixels by design.
    if (!mode.SharedMemory && mode.Path == DrawPath::Put)
        mode.SharedMemory = SharedMemoryUse{false, "the put path sends the pixels over the connection"};
    if (!mode.SharedMemory && !IsWayland(mode.Path) && mode.Path != DrawPath::Gl) {
        vcl::DisplayFacts facts = vcl::ReadDisplayFacts();
        mode.SharedMemory = SharedMemoryUse{facts.sharedMemoryUsed, facts.sharedMemoryWhyNot};
    }
    if (IsPresentation(mode.Path)) {
        vcl::TPresentationRecord record = Form1->Canvas()->LastRunPresentations();
        mode.Presentations.push_back({record.Completed, record.Skipped, record.Copies, record.Flips,
                                      record.RefreshesElapsed, PresentationTimes(record)});
    }
    return true;
}

std::optional<BatchReport> Batch::Run()
{
    if (failed_) return std::nullopt;  // the window's creation already failed
    Form1->Show();
    Application->ProcessMessages();
    if (!Click(Form1->Button1)) return std::nullopt;

    BatchReport report;
    for (bool doubleBuffered : plan_.DoubleBuffering)
        for (DrawPath path : plan_.Paths) {
            ModeFigures& mode = report.Modes.emplace_back();
            mode.DoubleBuffered = doubleBuffered;
            mode.Path = path;
            mode.Vsync = !TakesVsync(path) || plan_.Vsync;  // only paths that can wait for the refresh
        }
    vcl::TScreenSaverHold screenSaver;
    const std::vector<PlannedRun> runs = RunsInTurns(plan_);
    bool stopped = false;
    for (std::size_t number = 0; number < runs.size(); ++number) {
        // A run cannot be cut without making its figure wrong: a stop waits for the run under way.
        if ((stopped = StopRequested())) break;
        const PlannedRun& run = runs[number];
        ModeFigures& mode = report.Modes[run.Mode];
        progress_.Show(RunAbout(report, runs, number));
        screenSaver.KeepAwake();
        if (!SwitchDoubleBuffering(run.DoubleBuffered) || !TimedRun(mode, run.Warmup)) {
            // The runs before were sound: they are kept, as a stop keeps them.
            if (number == 0) return std::nullopt;
            stopped = true;
            break;
        }
    }
    progress_.Clear();
    report.Complete = !stopped;
    report.Version = ProgramVersion();
    report.Warmup = plan_.Warmup;
    report.MachineFacts = ReadMachine();
    try {
        report.Pictures = DescribePictures(ImageDir, PictureFileNames);
    } catch (const std::exception& error) {  // a picture changed or went since it was loaded
        Fail(vcl::WithFullStop(error.what()));
        return std::nullopt;
    }
    report.ImageDir = ImageDir;
    report.WindowWidth = Form1->Width();
    report.WindowHeight = Form1->Height();
    report.Count = rtl::StrToInt(rtl::Trim(Form1->Edit1->Text()));  // the runs read it just so
    return report;
}

}  // namespace app
