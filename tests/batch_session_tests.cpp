// Long batches as people run them: the progress line on a terminal, Ctrl+C
// and SIGTERM keeping what was measured, screen savers held off. The real
// executable is started on the test display, its standard error on a
// pseudo-terminal or in a file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "record.h"
#include "report.h"
#include "support/files.h"
#include "support/program.h"
// Last: its macros (Bool, None, Status) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testing_support::Ending;
using testing_support::Program;
using testing_support::ReadFile;
using testing_support::Stream;

std::vector<std::string> Batch(std::vector<std::string> options)
{
    std::vector<std::string> command{PICSWAP_EXE, "--images", PICSWAP_SAMPLES};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

// The progress line is for people at a terminal: redrawn in place, cleared
// before the table; a file or pipe, which a script reads, never gets it.
struct ProgressCase {
    Stream errors;
    bool shown;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << (c.shown ? "terminal" : "file"); }

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, IsOnATerminalOnlyAndNeverOnStandardOutput)
{
    Program program(Batch({"--runs", "2", "--warmup", "1", "--count", "3"}), {.errors = GetParam().errors});
    Ending ended = program.Wait();
    ASSERT_EQ(ended.exitCode, 0) << ended.err;
    std::string err = program.Err(), out = program.Out();
    EXPECT_EQ(out.find("run 1 of"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("copy          off                 2"), std::string::npos) << out;
    if (!GetParam().shown) {
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_NE(err.find("\rrun 1 of 3: copy, double-buffered off, warm-up\033[K"), std::string::npos) << err;
    EXPECT_NE(err.find("\rrun 2 of 3: copy, double-buffered off; last "), std::string::npos) << err;
    EXPECT_NE(err.find(" left\033[K\rrun 3 of 3: copy, double-buffered off; last "), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\r\033[K")) << "cleared at the end: " << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << "one line, never scrolled: " << err;
}

INSTANTIATE_TEST_SUITE_P(StandardError, Progress,
                         ::testing::Values(ProgressCase{Stream::OnTerminal, true}, ProgressCase{Stream::Captured, false}),
                         [](const auto& info) { return info.param.shown ? "OnATerminal" : "InAFile"; });

// A signal during run 2 of 12 (3 runs in each of four modes, taking turns:
// copy off, copy on, put off, put on...): the run under way ends, the batch
// stops there, the table (or the rows and standard error) and the record
// keep the two runs, one of each copy mode, and say so.
struct StopCase {
    int signal;
    std::string format;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << strsignal(c.signal) << ", " << c.format; }

class StoppedBatch : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedBatch, KeepsTheRunsMadeAndSaysItWasInterrupted)
{
    testing_support::ScratchFolder scratch;
    std::string record = scratch / "r.json";
    // Runs long enough that the signal lands in the run it was sent in.
    Program program(Batch({"--runs", "3", "--count", "2000", "--double-buffered", "both", "--path", "copy,put",
                           "--output", record, "--format", GetParam().format}),
                    {.errors = Stream::OnTerminal});
    ASSERT_TRUE(program.AwaitOnTerminal("run 2 of 12")) << program.Err();
    program.Signal(GetParam().signal);
    Ending ended = program.Wait();
    // Once the record is written, by the signal itself: the shell then stops a loop it runs in.
    EXPECT_EQ(ended.signal, GetParam().signal) << "exit status " << ended.exitCode << ": " << program.Err();

    std::string out = program.Out();
    const std::string interrupted =
        "Interrupted: the batch was stopped before its end; counted runs made: 1 (copy, double-buffered off), 0 "
        "(put, double-buffered off), 1 (copy, double-buffered on), 0 (put, double-buffered on).";
    if (GetParam().format == "text") {
        EXPECT_NE(out.find("\ncopy          off                 1 "), std::string::npos) << out;
        EXPECT_NE(out.find("\ncopy          on                  1 "), std::string::npos) << out;
        EXPECT_NE(out.find("\nput           on                  0        -       -       -        -\n"),
                  std::string::npos)
            << "no figure for a mode without a run: " << out;
        EXPECT_TRUE(out.ends_with("\n" + interrupted + "\n")) << out;
    } else {  // no place for a sentence among the rows: it goes to standard error
        EXPECT_NE(out.find("\ncopy,off,1,"), std::string::npos) << out;
        EXPECT_NE(out.find("\ncopy,on,1,"), std::string::npos) << out;
        EXPECT_EQ(out.find("\ncopy,off,2,"), std::string::npos) << out;
        EXPECT_EQ(out.find("\nput,"), std::string::npos) << out;
        EXPECT_NE(program.Err().find("Pic_Swap: " + interrupted), std::string::npos) << program.Err();
    }

    auto json = nlohmann::json::parse(ReadFile(record));
    EXPECT_EQ(json["complete"], false);
    ASSERT_EQ(json["modes"].size(), 4u);
    EXPECT_EQ(json["modes"][0]["ms"].size(), 1u);
    EXPECT_EQ(json["modes"][1]["ms"].size(), 0u);
    EXPECT_FALSE(json["modes"][1].contains("median"));
    EXPECT_EQ(json["modes"][2]["ms"].size(), 1u);

    // Compared, a mode without figures is refused; with figures in every mode it is taken.
    Ending refused = testing_support::RunProgram({PICSWAP_EXE, "--compare", record, record});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Pic_Swap: " + record +
                               " is the record of an interrupted batch: put, double-buffered off has no figures.\n");
    json["modes"].erase(3);
    json["modes"].erase(1);
    std::ofstream(record) << json.dump();
    Ending compared = testing_support::RunProgram({PICSWAP_EXE, "--compare", record, record});
    EXPECT_EQ(compared.exitCode, 0) << compared.err;
}

INSTANTIATE_TEST_SUITE_P(Signal, StoppedBatch,
                         ::testing::Values(StopCase{SIGINT, "text"}, StopCase{SIGTERM, "csv"}),
                         [](const auto& info) { return info.param.signal == SIGINT ? "SIGINT" : "SIGTERM"; });

// A shell loop of batches, as people write them: Ctrl+C at the terminal,
// which signals the whole foreground group, stops the batch under way, which
// keeps its runs, and the loop with it.
TEST(StoppedBatch, ACtrlCStopsTheShellLoopTheBatchRunsIn)
{
    testing_support::ScratchFolder scratch;
    const std::string loop = "for i in 1 2 3; do '" PICSWAP_EXE "' --images '" PICSWAP_SAMPLES
                             "' --runs 20 --count 100 --output '" +
                             (scratch / "r").string() + "'$i.json; done";
    Program shell({"bash", "-c", loop}, {.errors = Stream::OnTerminal});
    ASSERT_TRUE(shell.AwaitOnTerminal("run 2 of 20")) << shell.Err();
    shell.SignalGroup(SIGINT);
    Ending ended = shell.Wait();
    EXPECT_EQ(ended.signal, SIGINT) << "bash went on to exit with " << ended.exitCode;
    EXPECT_FALSE(fs::exists(scratch / "r2.json")) << "the loop went on";
    ASSERT_TRUE(fs::exists(scratch / "r1.json")) << shell.Err();
    EXPECT_EQ(nlohmann::json::parse(ReadFile(scratch / "r1.json"))["complete"], false);
}

// The first Ctrl+C waits for the run under way, and says so at once on the
// terminal; one who cannot wait presses it again. The run is far longer than
// the test: an exit status would mean it was waited for.
// After a first Ctrl+C, a second one or a SIGTERM ends the program at once.
class SecondSignal : public ::testing::TestWithParam<int> {};

TEST_P(SecondSignal, AfterACtrlCEndsTheProgramAtOnce)
{
    Program program(Batch({"--runs", "1", "--count", "100000"}), {.errors = Stream::OnTerminal});
    ASSERT_TRUE(program.AwaitOnTerminal("run 1 of 1")) << program.Err();
    program.Signal(SIGINT);
    // On a line of its own, over the progress line (the terminal adds a carriage return to the newline).
    ASSERT_TRUE(program.AwaitOnTerminal("\r\033[Kstopping after this run; Ctrl+C again to quit now\r\n", 1min))
        << program.Err();
    // Until the first one has been handled (or, should the handler stay, a while).
    for (int wait = 0; wait < 1000 && program.Catches(SIGINT); ++wait) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(program.Running()) << "the first Ctrl+C waits for the run under way";
    program.Signal(GetParam());
    EXPECT_EQ(program.Wait().signal, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

// A window of the test's own over the whole screen, above every other
// (override-redirect: no window manager places it), while it lives.
class ScreenCover {
public:
    ScreenCover() : display_(XOpenDisplay(nullptr))
    {
        if (!display_) throw std::runtime_error("no X display");
        int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, screen);
        Window cover = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                     DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, cover);
        XSync(display_, False);
    }
    ~ScreenCover() { XCloseDisplay(display_); }  // the window goes with the connection
    ScreenCover(const ScreenCover&) = delete;
    ScreenCover& operator=(const ScreenCover&) = delete;

private:
    Display* display_;
};

// The blanked state an xscreensaver killed while it blanked leaves on the
// root window, for as long as this lives.
class StaleXscreensaverStatus {
public:
    StaleXscreensaverStatus() : display_(XOpenDisplay(nullptr))
    {
        if (!display_) throw std::runtime_error("no X display");
        const long blanked[] = {static_cast<long>(XInternAtom(display_, "BLANK", False)), 0, 0};
        XChangeProperty(display_, DefaultRootWindow(display_), StatusAtom(), XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(blanked), 3);
        XSync(display_, False);
    }
    ~StaleXscreensaverStatus()
    {
        XDeleteProperty(display_, DefaultRootWindow(display_), StatusAtom());
        XCloseDisplay(display_);
    }
    StaleXscreensaverStatus(const StaleXscreensaverStatus&) = delete;
    StaleXscreensaverStatus& operator=(const StaleXscreensaverStatus&) = delete;

private:
    Atom StatusAtom() const { return XInternAtom(display_, "_SCREENSAVER_STATUS", False); }
    Display* display_;
};

// A headless weston of the test's own, for the wayland path, until killed.
class Weston {
public:
    Weston()
    {
        fs::permissions(runtime_.Path(), fs::perms::owner_all, fs::perm_options::replace);
        process_.emplace(std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                                                  "--socket=" + kSocket, "--idle-time=0"},
                         testing_support::ProgramSetup{.environment = Environment()});
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(runtime_ / kSocket)) {
            if (!process_->Running() || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("weston did not start: " + process_->Err());
            std::this_thread::sleep_for(20ms);
        }
    }
    // What names it to a client.
    std::vector<std::string> Environment() const
    {
        return {"XDG_RUNTIME_DIR=" + runtime_.Path().string(), "WAYLAND_DISPLAY=" + kSocket};
    }
    void Kill() { process_->Kill(); }

private:
    static inline const std::string kSocket = "picswap-session";
    testing_support::ScratchFolder runtime_;
    std::optional<Program> process_;
};

// What a batch that failed after its first runs leaves: exit status 1, the
// reason on standard error, the table of the runs made ending with the line
// that says it stopped, and their record, marked incomplete.
void ExpectTheRunsMadeKept(Program& program, const fs::path& record, const std::string& reason)
{
    Ending ended = program.Wait();
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_TRUE(std::regex_search(program.Err(), std::regex("Pic_Swap: " + reason + "\r?\n"))) << program.Err();
    std::string out = program.Out();
    EXPECT_NE(out.find("\nInterrupted: the batch was stopped before its end; counted runs made: "), std::string::npos)
        << out;
    ASSERT_TRUE(fs::exists(record)) << program.Err();
    auto json = nlohmann::json::parse(ReadFile(record));
    EXPECT_EQ(json["complete"], false);
    std::size_t runs = 0;
    for (const auto& mode : json["modes"]) runs += mode["ms"].size();
    EXPECT_GE(runs, 2u) << "the two made before run 3 began";
}

// Failures after the first runs, which keep them as a stop does: the window
// covered by another, and the Wayland compositor of the wayland path gone.
TEST(FailedBatch, AWindowCoveredAfterTheFirstRunsKeepsThem)
{
    // What a killed xscreensaver left names no screen saver: the cover is another window.
    StaleXscreensaverStatus staleStatus;
    testing_support::ScratchFolder scratch;
    Program program(Batch({"--runs", "1000", "--count", "200", "--output", scratch / "r.json"}),
                    {.errors = Stream::OnTerminal});
    ASSERT_TRUE(program.AwaitOnTerminal("run 3 of 1000")) << program.Err();
    ScreenCover cover;
    ExpectTheRunsMadeKept(program, scratch / "r.json",
                          "run [0-9]+ by the copy path with double buffering off is no valid figure: the window was "
                          "covered by another window or partly off the screen while it ran\\.");
}

TEST(FailedBatch, AWaylandCompositorLostAfterTheFirstRunsKeepsThem)
{
    testing_support::ScratchFolder scratch;
    Weston weston;
    Program program(Batch({"--runs", "1000", "--count", "20", "--path", "copy,wayland", "--vsync", "off",
                           "--output", scratch / "r.json"}),
                    {.environment = weston.Environment(), .errors = Stream::OnTerminal});
    ASSERT_TRUE(program.AwaitOnTerminal("run 3 of 2000")) << program.Err();
    weston.Kill();
    // Lost during a wayland run, or found gone by the next (each connects anew).
    ExpectTheRunsMadeKept(program, scratch / "r.json",
                          "The (connection to the Wayland compositor was lost(: [A-Za-z ]+)?|wayland path needs a "
                          "Wayland compositor, and none answers to WAYLAND_DISPLAY=picswap-session)\\.");
}

// A record says whether its batch ran to the end; older ones, which do not,
// did. The text form of a stopped batch ends with what each mode got.
TEST(StoppedRecord, ReadsBackAndOlderRecordsAreComplete)
{
    app::BatchReport report;
    report.Count = 1;
    report.WindowWidth = 640;
    report.WindowHeight = 480;
    report.Modes.resize(2);
    report.Modes[0].Milliseconds = {7, 9};
    report.Modes[1].DoubleBuffered = true;
    for (bool complete : {true, false}) {
        report.Complete = complete;
        auto json = nlohmann::json::parse(app::RecordJson(report));
        EXPECT_EQ(json["complete"], complete);
        EXPECT_EQ(app::ReadRecord(json.dump()).Complete, complete);
        json.erase("complete");
        EXPECT_TRUE(app::ReadRecord(json.dump()).Complete);
    }
    EXPECT_EQ(app::InterruptedLine(report), "Interrupted: the batch was stopped before its end; counted runs made: 2 "
                                            "(copy, double-buffered off), 0 (copy, double-buffered on).");
    EXPECT_TRUE(app::FormatReport(report, app::OutputFormat::Text).ends_with(app::InterruptedLine(report) + "\n"));
}

// xscreensaver as Debian ships it, blanking after `timeout` of no input;
// its configuration in a home of the test's own.
class Xscreensaver {
public:
    explicit Xscreensaver(const std::string& timeout)
    {
        const fs::path& home = home_.Path();
        std::ofstream(home / ".xscreensaver") << "timeout: " << timeout << "\nmode: blank\nlock: False\nsplash: False\nfade: False\nunfade: False\n";
        daemon_.emplace(std::vector<std::string>{"xscreensaver", "-no-splash"},
                        testing_support::ProgramSetup{.environment = {"HOME=" + home.string()}});
        // Ready once it answers.
        while (std::system("xscreensaver-command -time >/dev/null 2>&1") != 0) {
            if (!daemon_->Running()) throw std::runtime_error("xscreensaver did not start: " + daemon_->Err());
            std::this_thread::sleep_for(20ms);
        }
    }
    // Unblanks and ends, its display process too, before the next test's window maps.
    ~Xscreensaver()
    {
        if (std::system("xscreensaver-command -exit >/dev/null 2>&1") != 0) daemon_->SignalGroup(SIGTERM);
        daemon_->Wait();
        for (int wait = 0; wait < 500 && daemon_->GroupAlive(); ++wait) std::this_thread::sleep_for(10ms);
        daemon_->SignalGroup(SIGKILL);
    }

private:
    testing_support::ScratchFolder home_;
    std::optional<Program> daemon_;
};

TEST(ScreenSaver, XscreensaverAtAFiveSecondTimeoutLetsATenSecondBatchComplete)
{
    Xscreensaver saver("0:00:05");
    // Presentations that wait for the display's refresh: 60 draws a second
    // however busy the machine is, so 8 runs of a second each, whatever the load.
    Ending ended = testing_support::RunProgram(Batch({"--runs", "8", "--count", "20", "--path", "present"}));
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_NE(ended.out.find("present       off                 8 "), std::string::npos) << ended.out;
}

// xscreensaver started while a batch runs is told of activity too.
TEST(ScreenSaver, XscreensaverStartedDuringABatchLetsItComplete)
{
    // As above: a second a run, whatever the load; five runs before xscreensaver, at most, and ten after.
    Program program(Batch({"--runs", "15", "--count", "20", "--path", "present"}), {.errors = Stream::OnTerminal});
    ASSERT_TRUE(program.AwaitOnTerminal("run 2 of 15")) << program.Err();
    Xscreensaver saver("0:00:05");
    ASSERT_TRUE(program.Running()) << program.Err();
    Ending ended = program.Wait();
    EXPECT_EQ(ended.exitCode, 0) << program.Err();
    EXPECT_NE(program.Out().find("present       off                15 "), std::string::npos) << program.Out();
}

// A saver that comes all the same, during a run longer than its timeout
// (here: asked to come), is named: it is no window the user can move.
TEST(ScreenSaver, OneThatCoversARunAllTheSameIsNamed)
{
    Xscreensaver saver("1:00:00");
    // A run of 300 presentations: 5 seconds at the display's 60 refreshes a second.
    Program program(Batch({"--runs", "1", "--count", "100", "--path", "present"}), {.errors = Stream::OnTerminal});
    ASSERT_TRUE(program.AwaitOnTerminal("run 1 of 1")) << program.Err();
    ASSERT_EQ(std::system("xscreensaver-command -activate >/dev/null"), 0);
    Ending ended = program.Wait();
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_NE(program.Err().find("Pic_Swap: run 1 by the present path with double buffering off is no valid figure: "
                                 "the window was covered by the screen saver xscreensaver while it ran."),
              std::string::npos)
        << program.Err();
    EXPECT_EQ(program.Out(), "");
}

}  // namespace
