// Long batches as people run them: the progress line on a terminal, Ctrl+C
// and SIGTERM keeping what was measured, screen savers held off. The real
// executable is started on the test display, its standard error on a
// pseudo-terminal or in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
// Last: its macros (Bool, None, Status) would rename what the headers above declare.
#include <X11/Xlib.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A scratch folder of the test's own, gone with it.
class Scratch {
public:
    Scratch() : path_(fs::temp_directory_path() / ("picswap-session-" + std::to_string(getpid()) + "-" +
                                                   std::to_string(counter_++)))
    {
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

struct Ended {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
};

// A program started in a process group of its own, standard output in a
// file; standard error on a pseudo-terminal (read as it comes) or in a file.
// Killed with its group if the test leaves it running.
class Spawned {
public:
    enum class Errors { OnTerminal, InFile };

    Spawned(const std::vector<std::string>& command, Errors errors, const Scratch& scratch,
            const std::vector<std::string>& moreEnvironment = {})
        : outPath_(scratch / "out"), errPath_(scratch / "err")
    {
        // `moreEnvironment` ("NAME=value") replaces what the test has of the same names.
        std::vector<std::string> environment = moreEnvironment;
        auto replaced = [&](std::string_view entry) {
            for (const std::string& mine : moreEnvironment)
                if (entry.starts_with(mine.substr(0, mine.find('=') + 1))) return true;
            return false;
        };
        for (char** entry = environ; *entry; ++entry)
            if (!replaced(*entry)) environment.push_back(*entry);
        std::vector<std::string> arguments = command;
        auto pointers = [](std::vector<std::string>& strings) {
            std::vector<char*> list;
            for (auto& s : strings) list.push_back(s.data());
            list.push_back(nullptr);
            return list;
        };
        auto argv = pointers(arguments), envp = pointers(environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int terminal = -1;
        if (errors == Errors::OnTerminal) {
            if (openpty(&master_, &terminal, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("no pty");
            fcntl(master_, F_SETFD, FD_CLOEXEC);
            posix_spawn_file_actions_adddup2(&actions, terminal, 2);
            posix_spawn_file_actions_addclose(&actions, terminal);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        int spawned = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (terminal >= 0) close(terminal);  // the terminal ends when the program has closed it too
        if (spawned != 0) throw std::runtime_error("cannot start " + command[0]);
    }

    ~Spawned()
    {
        if (!ended_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const { kill(pid_, signal); }
    void SignalGroup(int signal) const { kill(-pid_, signal); }
    bool GroupAlive() const { return kill(-pid_, 0) == 0; }

    // Reads the terminal until `text` has come (true), or it closed or a
    // minute passed (false).
    bool AwaitOnTerminal(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + 1min;
        while (terminalText_.find(text) == std::string::npos)
            if (!ReadTerminal() || std::chrono::steady_clock::now() > deadline) return false;
        return true;
    }

    // Whether the program still catches `signal`: a handler installed with
    // SA_RESETHAND is gone once it has run.
    bool Catches(int signal) const
    {
        std::string caught = StatusField("SigCgt:");
        return !caught.empty() && (std::stoull(caught, nullptr, 16) >> (signal - 1) & 1);
    }
    // Not ended, not even waiting to be reaped.
    bool Running() const
    {
        std::string state = StatusField("State:");
        return !state.empty() && state.find('Z') == std::string::npos;
    }

    // Waits for the end (killing it after two minutes, which no test takes).
    Ended Wait()
    {
        auto deadline = std::chrono::steady_clock::now() + 2min;
        int status = 0;
        while (!ended_) {
            if (master_ >= 0) ReadTerminal();
            else std::this_thread::sleep_for(20ms);
            if (waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
            else if (std::chrono::steady_clock::now() > deadline) SignalGroup(SIGKILL);
        }
        while (master_ >= 0 && ReadTerminal()) {
        }
        return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
    }

    std::string Out() const { return ReadFile(outPath_); }
    std::string Err() const { return master_ >= 0 ? terminalText_ : ReadFile(errPath_); }

private:
    std::string StatusField(const std::string& name) const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(name)) return line.substr(name.size());
        return "";
    }

    // What the terminal has now, waiting a little for it; false once it has closed.
    bool ReadTerminal()
    {
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) return true;
        char buffer[4096];
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;  // EIO: every end of the terminal's other side has closed
        terminalText_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    fs::path outPath_, errPath_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string terminalText_;
};

std::vector<std::string> Batch(std::vector<std::string> options)
{
    std::vector<std::string> command{PICSWAP_EXE, "--images", PICSWAP_SAMPLES};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

// The progress line is for people at a terminal: redrawn in place, cleared
// before the table; a file or pipe, which a script reads, never gets it.
struct ProgressCase {
    Spawned::Errors errors;
    bool shown;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << (c.shown ? "terminal" : "file"); }

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, IsOnATerminalOnlyAndNeverOnStandardOutput)
{
    Scratch scratch;
    Spawned program(Batch({"--runs", "2", "--warmup", "1", "--count", "3"}), GetParam().errors, scratch);
    Ended ended = program.Wait();
    ASSERT_TRUE(ended.exited);
    ASSERT_EQ(ended.status, 0) << program.Err();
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
                         ::testing::Values(ProgressCase{Spawned::Errors::OnTerminal, true},
                                           ProgressCase{Spawned::Errors::InFile, false}),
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
    Scratch scratch;
    std::string record = (scratch / "r.json").string();
    // Runs long enough that the signal lands in the run it was sent in.
    Spawned program(Batch({"--runs", "3", "--count", "2000", "--double-buffered", "both", "--path", "copy,put",
                           "--output", record, "--format", GetParam().format}),
                    Spawned::Errors::OnTerminal, scratch);
    ASSERT_TRUE(program.AwaitOnTerminal("run 2 of 12")) << program.Err();
    program.Signal(GetParam().signal);
    Ended ended = program.Wait();
    // Once the record is written, by the signal itself: the shell then stops a loop it runs in.
    EXPECT_FALSE(ended.exited) << "exit status " << ended.status << ": " << program.Err();
    EXPECT_EQ(ended.status, GetParam().signal);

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
    Spawned refused({PICSWAP_EXE, "--compare", record, record}, Spawned::Errors::InFile, scratch);
    EXPECT_EQ(refused.Wait().status, 1);
    EXPECT_EQ(refused.Err(), "Pic_Swap: " + record +
                                 " is the record of an interrupted batch: put, double-buffered off has no figures.\n");
    json["modes"].erase(3);
    json["modes"].erase(1);
    std::ofstream(record) << json.dump();
    Spawned compared({PICSWAP_EXE, "--compare", record, record}, Spawned::Errors::InFile, scratch);
    EXPECT_EQ(compared.Wait().status, 0) << compared.Err();
}

INSTANTIATE_TEST_SUITE_P(Signal, StoppedBatch,
                         ::testing::Values(StopCase{SIGINT, "text"}, StopCase{SIGTERM, "csv"}),
                         [](const auto& info) { return info.param.signal == SIGINT ? "SIGINT" : "SIGTERM"; });

// A shell loop of batches, as people write them: Ctrl+C at the terminal,
// which signals the whole foreground group, stops the batch under way, which
// keeps its runs, and the loop with it.
TEST(StoppedBatch, ACtrlCStopsTheShellLoopTheBatchRunsIn)
{
    Scratch scratch;
    const std::string loop = "for i in 1 2 3; do '" PICSWAP_EXE "' --images '" PICSWAP_SAMPLES
                             "' --runs 20 --count 100 --output '" +
                             (scratch / "r").string() + "'$i.json; done";
    Spawned shell({"bash", "-c", loop}, Spawned::Errors::OnTerminal, scratch);
    ASSERT_TRUE(shell.AwaitOnTerminal("run 2 of 20")) << shell.Err();
    shell.SignalGroup(SIGINT);
    Ended ended = shell.Wait();
    EXPECT_FALSE(ended.exited) << "bash went on to exit with " << ended.status;
    EXPECT_EQ(ended.status, SIGINT);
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
    Scratch scratch;
    Spawned program(Batch({"--runs", "1", "--count", "100000"}), Spawned::Errors::OnTerminal, scratch);
    ASSERT_TRUE(program.AwaitOnTerminal("run 1 of 1")) << program.Err();
    program.Signal(SIGINT);
    // On a line of its own, over the progress line (the terminal adds a carriage return to the newline).
    ASSERT_TRUE(program.AwaitOnTerminal("\r\033[Kstopping after this run; Ctrl+C again to quit now\r\n"))
        << program.Err();
    // Until the first one has been handled (or, should the handler stay, a while).
    for (int wait = 0; wait < 1000 && program.Catches(SIGINT); ++wait) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(program.Running()) << "the first Ctrl+C waits for the run under way";
    program.Signal(GetParam());
    Ended ended = program.Wait();
    EXPECT_FALSE(ended.exited);
    EXPECT_EQ(ended.status, GetParam());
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

// A headless weston of the test's own, for the wayland path, until killed.
class Weston {
public:
    Weston() : runtime_(logs_ / "runtime")
    {
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        process_.emplace(std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                                                  "--socket=" + kSocket, "--idle-time=0"},
                         Spawned::Errors::InFile, logs_, Environment());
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
        return {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=" + kSocket};
    }
    void Kill()
    {
        process_->SignalGroup(SIGKILL);
        process_->Wait();
    }

private:
    static inline const std::string kSocket = "picswap-session";
    Scratch logs_;
    fs::path runtime_;
    std::optional<Spawned> process_;
};

// What a batch that failed after its first runs leaves: exit status 1, the
// reason on standard error, the table of the runs made ending with the line
// that says it stopped, and their record, marked incomplete.
void ExpectTheRunsMadeKept(Spawned& program, const fs::path& record, const std::string& reason)
{
    Ended ended = program.Wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 1);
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
    Scratch scratch;
    Spawned program(Batch({"--runs", "1000", "--count", "200", "--output", (scratch / "r.json").string()}),
                    Spawned::Errors::OnTerminal, scratch);
    ASSERT_TRUE(program.AwaitOnTerminal("run 3 of 1000")) << program.Err();
    ScreenCover cover;
    ExpectTheRunsMadeKept(program, scratch / "r.json",
                          "run [0-9]+ by the copy path with double buffering off is no valid figure: the window was "
                          "covered by another window or partly off the screen while it ran\\.");
}

TEST(FailedBatch, AWaylandCompositorLostAfterTheFirstRunsKeepsThem)
{
    Scratch scratch;
    Weston weston;
    Spawned program(Batch({"--runs", "1000", "--count", "20", "--path", "copy,wayland", "--vsync", "off",
                           "--output", (scratch / "r.json").string()}),
                    Spawned::Errors::OnTerminal, scratch, weston.Environment());
    ASSERT_TRUE(program.AwaitOnTerminal("run 3 of 2000")) << program.Err();
    weston.Kill();
    // Lost during a wayland run, or found gone by the next (each connects anew).
    ExpectTheRunsMadeKept(program, scratch / "r.json",
                          "The (connection to the Wayland compositor was lost|wayland path needs a Wayland "
                          "compositor, and none answers to WAYLAND_DISPLAY=picswap-session)\\.");
}

// A record says whether its batch ran to the end; older ones, which do not,
// did. The text form of a stopped batch ends with what each mode got.
TEST(StoppedRecord, ReadsBackAndOlderRecordsAreComplete)
{
    app::BatchReport report;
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
    Xscreensaver(const Scratch& scratch, const std::string& timeout)
    {
        fs::path home = scratch / "home";
        fs::create_directories(home);
        std::ofstream(home / ".xscreensaver") << "timeout: " << timeout << "\nmode: blank\nlock: False\nsplash: False\nfade: False\nunfade: False\n";
        daemon_.emplace(std::vector<std::string>{"xscreensaver", "-no-splash"}, Spawned::Errors::InFile, scratch,
                        std::vector<std::string>{"HOME=" + home.string()});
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
    std::optional<Spawned> daemon_;
};

TEST(ScreenSaver, XscreensaverAtAFiveSecondTimeoutLetsATenSecondBatchComplete)
{
    Scratch scratch;
    Xscreensaver saver(scratch, "0:00:05");
    // Presentations that wait for the display's refresh: 60 draws a second
    // however busy the machine is, so 8 runs of a second each, whatever the load.
    Spawned program(Batch({"--runs", "8", "--count", "20", "--path", "present"}), Spawned::Errors::InFile, scratch);
    Ended ended = program.Wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0) << program.Err();
    EXPECT_NE(program.Out().find("present       off                 8 "), std::string::npos) << program.Out();
}

// xscreensaver started while a batch runs is told of activity too.
TEST(ScreenSaver, XscreensaverStartedDuringABatchLetsItComplete)
{
    Scratch scratch, saverScratch;
    // As above: a second a run, whatever the load; five runs before xscreensaver, at most, and ten after.
    Spawned program(Batch({"--runs", "15", "--count", "20", "--path", "present"}), Spawned::Errors::OnTerminal,
                    scratch);
    ASSERT_TRUE(program.AwaitOnTerminal("run 2 of 15")) << program.Err();
    Xscreensaver saver(saverScratch, "0:00:05");
    ASSERT_TRUE(program.Running()) << program.Err();
    Ended ended = program.Wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0) << program.Err();
    EXPECT_NE(program.Out().find("present       off                15 "), std::string::npos) << program.Out();
}

// A saver that comes all the same, during a run longer than its timeout
// (here: asked to come), is named: it is no window the user can move.
TEST(ScreenSaver, OneThatCoversARunAllTheSameIsNamed)
{
    Scratch scratch;
    Xscreensaver saver(scratch, "1:00:00");
    // A run of 300 presentations: 5 seconds at the display's 60 refreshes a second.
    Spawned program(Batch({"--runs", "1", "--count", "100", "--path", "present"}), Spawned::Errors::OnTerminal,
                    scratch);
    ASSERT_TRUE(program.AwaitOnTerminal("run 1 of 1")) << program.Err();
    ASSERT_EQ(std::system("xscreensaver-command -activate >/dev/null"), 0);
    Ended ended = program.Wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(program.Err().find("Pic_Swap: run 1 by the present path with double buffering off is no valid figure: "
                                 "the window was covered by the screen saver xscreensaver while it ran."),
              std::string::npos)
        << program.Err();
    EXPECT_EQ(program.Out(), "");
}

}  // namespace
