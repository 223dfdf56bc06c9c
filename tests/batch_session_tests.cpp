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
#include <sstream>
#include <thread>

#include "record.h"
#include "report.h"
#include "support/files.h"
#include "support/program.h"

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
    int exitStatus;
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
    ASSERT_EQ(ended.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(ended.exitCode, GetParam().exitStatus) << program.Err();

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
                         ::testing::Values(StopCase{SIGINT, 130, "text"}, StopCase{SIGTERM, 143, "csv"}),
                         [](const auto& info) { return info.param.signal == SIGINT ? "SIGINT" : "SIGTERM"; });

// The first Ctrl+C waits for the run under way; one who cannot wait presses
// it again. The run is far longer than the test: an exit status would mean
// it was waited for.
// After a first Ctrl+C, a second one or a SIGTERM ends the program at once.
class SecondSignal : public ::testing::TestWithParam<int> {};

TEST_P(SecondSignal, AfterACtrlCEndsTheProgramAtOnce)
{
    Program program(Batch({"--runs", "1", "--count", "100000"}), {.errors = Stream::OnTerminal});
    ASSERT_TRUE(program.AwaitOnTerminal("run 1 of 1")) << program.Err();
    program.Signal(SIGINT);
    // Until the first one has been handled (or, should the handler stay, a while).
    for (int wait = 0; wait < 1000 && program.Catches(SIGINT); ++wait) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(program.Running()) << "the first Ctrl+C waits for the run under way";
    program.Signal(GetParam());
    EXPECT_EQ(program.Wait().signal, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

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
