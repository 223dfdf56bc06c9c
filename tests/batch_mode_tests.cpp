// The real executable in batch mode: started with options on the test
// display, its standard output, standard error and exit code read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "log_lines.h"
#include "x_support.h"
// Last: its macros (Bool, None, Status) would rename what the headers above declare.
#include <X11/Xlib.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::SplitLines;

namespace {

struct Finished {
    int exitCode = -1;
    std::string out, err;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs Pic_Swap with `arguments`; `display` replaces DISPLAY, nullopt removes
// it; `standardOutput` names a file to write to instead of the one read back.
Finished RunPicSwap(const std::vector<std::string>& arguments,
                    std::optional<std::string> display = std::getenv("DISPLAY"),
                    const char* standardOutput = nullptr)
{
    fs::path scratch = fs::temp_directory_path() / ("picswap-batch-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    std::string outPath = (scratch / "out").string(), errPath = (scratch / "err").string();

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("DISPLAY=")) environment.push_back(*entry);
    if (display) environment.push_back("DISPLAY=" + *display);
    std::vector<std::string> argv{PICSWAP_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (auto& s : strings) list.push_back(s.data());
        list.push_back(nullptr);
        return list;
    };
    auto argvList = pointers(argv), envList = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, standardOutput ? standardOutput : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, PICSWAP_EXE, &actions, nullptr, argvList.data(), envList.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " PICSWAP_EXE);

    Finished finished;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.out = ReadFile(outPath);
    finished.err = ReadFile(errPath);
    fs::remove_all(scratch);
    return finished;
}

// A folder of its own, with a Korean name and a space, holding the sample
// pictures or nothing.
class PictureFolder {
public:
    explicit PictureFolder(bool withPictures)
    {
        root_ = fs::temp_directory_path() / ("picswap-images-" + std::to_string(getpid()) + "-" +
                                             std::to_string(counter_++));
        folder_ = root_ / "내 사진 폴더";
        fs::create_directories(folder_);
        if (withPictures)
            for (const auto& entry : fs::directory_iterator(PICSWAP_SAMPLES))
                fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }
    ~PictureFolder() { fs::remove_all(root_); }
    std::string Path() const { return folder_.string(); }

private:
    static inline int counter_ = 0;
    fs::path root_, folder_;
};

// The check box's mark: dark pixels inside its square, which is empty unticked.
bool CheckMarkShown(xtest::Window box) { return xtest::DarkPixelBounds(box, {4, 4, 11, 10}).width > 0; }

// A window of the test's own over `area`, above every other (no window
// manager places it), until this goes.
class CoverWindow {
public:
    explicit CoverWindow(xtest::Rect area)
    {
        Display* display = xtest::Connection();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        window_ = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                &attributes);
        XMapRaised(display, window_);
        xtest::Sync();
    }
    ~CoverWindow()
    {
        XDestroyWindow(xtest::Connection(), window_);
        xtest::Sync();
    }
    CoverWindow(const CoverWindow&) = delete;
    CoverWindow& operator=(const CoverWindow&) = delete;

private:
    Window window_ = 0;
};

TEST(BatchMode, ThreeRunsInBothModesGiveSixFiguresInJsonThatParses)
{
    PictureFolder pictures(/*withPictures=*/true);
    Finished run = RunPicSwap(
        {"--images", pictures.Path(), "--count", "5", "--runs", "3", "--double-buffered", "both", "--format", "json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["program"], "Pic_Swap");
    EXPECT_EQ(json["version"], "1.0.0.0");
    EXPECT_EQ(json["image_dir"], pictures.Path() + "/");
    EXPECT_EQ(json["window"]["width"], 1178) << "no window manager: the outer size is the client size";
    EXPECT_EQ(json["window"]["height"], 657);
    EXPECT_EQ(json["count"], 5);
    EXPECT_EQ(json["draws_per_run"], 15);
    ASSERT_EQ(json["double_buffered"].size(), 2u);
    for (const char* mode : {"off", "on"}) {
        SCOPED_TRACE(mode);
        const auto& figures = json["double_buffered"][mode];
        auto ms = figures["ms"].get<std::vector<std::int64_t>>();
        ASSERT_EQ(ms.size(), 3u);
        for (auto figure : ms) EXPECT_GE(figure, 0);
        std::sort(ms.begin(), ms.end());
        EXPECT_EQ(figures["median"].get<double>(), ms[1]);
        EXPECT_EQ(figures["min"].get<std::int64_t>(), ms[0]);
        EXPECT_EQ(figures["max"].get<std::int64_t>(), ms[2]);
        EXPECT_DOUBLE_EQ(figures["ms_per_draw"].get<double>(), std::round(ms[1] / 15.0 * 1e4) / 1e4);
    }
}

TEST(BatchMode, TextIsATableWithOneRowPerMode)
{
    Finished run = RunPicSwap({"--runs", "2", "--count", "3", "--double-buffered", "both"});  // Images/ beside it
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "path          double-buffered  runs   median     min     max  ms/draw");
    const std::string figures = R"( +2 +[0-9]+(\.5)? +[0-9]+ +[0-9]+ +[0-9]+\.[0-9]{4})";
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("copy +off" + figures))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("copy +on" + figures))) << lines[2];
}

TEST(BatchMode, CsvIsOneRowPerRunInTheModeAsked)
{
    Finished run = RunPicSwap({"--runs", "2", "--count", "3", "--double-buffered", "on", "--format", "csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "path,double_buffered,run,ms");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("copy,on,1,[0-9]+"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("copy,on,2,[0-9]+"))) << lines[2];
}

TEST(BatchMode, ErrorsGoToStandardErrorWithTheirExitCode)
{
    PictureFolder empty(/*withPictures=*/false);
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> display;
        int exitCode;
        std::string err;  // a regular expression
    } cases[] = {
        {{"--runs", "1", "--count", " abc "}, display, 1, "Pic_Swap: 'abc' is not a valid integer value\\.\n"},
        {{"--runs", "1", "--count", ""}, display, 1, "Pic_Swap: '' is not a valid integer value\\.\n"},
        {{"--runs", "1", "--images", empty.Path()},
         display,
         1,
         "Pic_Swap: Cannot open file \"" + empty.Path() + "/1920_1280_1\\.jpg\"\\. No such file or directory\\.\n"},
        {{"--runs", "1"}, std::nullopt, 1, "Pic_Swap: Cannot open the X display \"\"\\. It needs an X11 display.*\n"},
        {{"--runs", "1", "--double-buffered", "on"},
         "127.0.0.1" + display,
         1,
         "Pic_Swap: double buffering cannot be switched on this display \\(a remote session\\)\\.\n"},
        {{"--runs", "1", "--path", "shm"},
         "127.0.0.1" + display,
         1,
         "Pic_Swap: Pictures cannot be drawn through shared memory: the display is reached over the network, "
         "where the server cannot see this program's memory\\.\n"},
        {{"--runs", "1", "--path", "presnt"}, display, 2, "Pic_Swap: invalid value 'presnt' for --path .*\n"},
        {{"--bogus"}, display, 2, "Pic_Swap: unrecognized option '--bogus'\\. Try 'Pic_Swap --help'\\.\n"},
        {{"--runs", "0"}, display, 2, "Pic_Swap: invalid value '0' for --runs .*\\. Try 'Pic_Swap --help'\\.\n"},
        {{"--runs", "1", "--format", "xml"}, display, 2, "Pic_Swap: invalid value 'xml' for --format .*\n"},
        {{"--images"}, std::nullopt, 2, "Pic_Swap: option '--images' requires an argument\\. Try .*\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Finished run = RunPicSwap(c.arguments, c.display);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(run.out, "") << "no figures after an error";
    }
}

TEST(BatchMode, TheSharedMemoryPathEndsWithItsReasonWhereTheServerHasNoMitShm)
{
    xtest::PrivateDisplay display("", {1920, 1080}, xtest::ServerReset::Never, {.sharedMemory = false});
    Finished run = RunPicSwap({"--runs", "1", "--count", "1", "--path", "shm"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Pic_Swap: Pictures cannot be drawn through shared memory: the X server has no MIT-SHM extension.\n");
    EXPECT_EQ(run.out, "");
}

TEST(BatchMode, ClosingTheWindowEndsTheBatchWithoutFigures)
{
    auto batch = std::async(std::launch::async, [] { return RunPicSwap({"--runs", "1000", "--count", "200"}); });
    auto window = xtest::FindWindow("Form1");
    ASSERT_TRUE(window) << "no window";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the runs
    xtest::RequestClose(*window);
    Finished run = batch.get();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Pic_Swap: the window was closed before the batch ended.\n");
    EXPECT_EQ(run.out, "");
}

// Clicked as the mouse does, the check box is ticked before its handler
// switches double buffering on.
TEST(BatchMode, TheCheckBoxIsTickedWhileTheRunsAreDoubleBuffered)
{
    auto batch = std::async(std::launch::async, [] {
        return RunPicSwap({"--runs", "1000", "--count", "200", "--double-buffered", "on"});
    });
    auto form = xtest::FindWindow("Form1");
    ASSERT_TRUE(form) << "no window";
    auto box = xtest::FindWindow("CheckBox1", 10s, *form);
    ASSERT_TRUE(box);
    bool ticked = false;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ticked && std::chrono::steady_clock::now() < deadline && batch.wait_for(0s) != std::future_status::ready) {
        std::this_thread::sleep_for(100ms);
        ticked = CheckMarkShown(*box);
    }
    EXPECT_TRUE(ticked);
    ASSERT_EQ(batch.wait_for(0s), std::future_status::timeout) << "the batch ended early: " << batch.get().err;
    xtest::RequestClose(*form);
    EXPECT_EQ(batch.get().exitCode, 1) << "closed before it ended";
}

TEST(BatchMode, OutputThatCannotBeWrittenEndsWithAMessageAndExitStatusOne)
{
    for (const auto& arguments : {std::vector<std::string>{"--runs", "1", "--count", "2"},
                                  std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(arguments[0]);
        Finished run = RunPicSwap(arguments, std::getenv("DISPLAY"), "/dev/full");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Pic_Swap: cannot write to standard output: No space left on device.\n");
    }
}

// The X server goes away while the program uses it: one sentence naming the
// display, exit status 1, no figures.
class LostDisplay : public ::testing::TestWithParam<bool> {};

TEST_P(LostDisplay, EndsTheProgramWithOneSentenceAndExitStatusOne)
{
    const bool midBatch = GetParam();
    xtest::PrivateDisplay display;
    const std::string name = std::getenv("DISPLAY");
    auto program = std::async(std::launch::async, [midBatch] {
        return RunPicSwap(midBatch ? std::vector<std::string>{"--runs", "1000", "--count", "200"}
                                   : std::vector<std::string>{});
    });
    ASSERT_TRUE(xtest::FindWindow("Form1")) << "no window";
    std::this_thread::sleep_for(500ms);  // into the runs, or idle
    ASSERT_EQ(program.wait_for(0s), std::future_status::timeout) << program.get().err;
    display.KillServer();

    Finished run = program.get();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Pic_Swap: The connection to the X display \"" + name +
                           "\" was lost: its X server has ended or closed it.\n");
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(When, LostDisplay, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "MidBatch" : "WhileTheWindowWaits"; });

// The program is this server's only client: every launch connects just
// after the previous one's exit reset the server, and whatever connections it
// makes at start-up must never leave the server without a client in between.
TEST(BatchMode, StartsEveryTimeOnAServerThatResetsWhenItsLastClientLeaves)
{
    xtest::PrivateDisplay display("", {1920, 1080}, xtest::ServerReset::WhenLastClientLeaves);
    for (int launch = 1; launch <= 30; ++launch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the previous exit's reset is over
        Finished run = RunPicSwap({"--runs", "1", "--count", "1", "--format", "csv"});
        ASSERT_EQ(run.exitCode, 0) << "launch " << launch << ": " << run.err;
    }
}

TEST(BatchMode, HelpAndVersionNeedNoDisplay)
{
    Finished help = RunPicSwap({"--help"}, std::nullopt);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: Pic_Swap [OPTION]...\n")) << help.out;
    for (const char* option : {"--images=DIR", "--count=TEXT", "--runs=R", "--double-buffered=MODE",
                               "--format=FORMAT", "--path=PATH", "--vsync=WHEN", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    Finished version = RunPicSwap({"--version"}, std::nullopt);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Pic_Swap 1.0.0.0\n");
}

// ---- under a window manager, on a display of the test's own: a run whose
// window the screen does not show in full gives no figure ----

// A batch long enough to be disturbed: several seconds of runs.
const std::vector<std::string> kLongBatch{"--runs", "40", "--count", "200"};

struct Disturbance {
    const char* name;
    // Done to the program's window once its runs have begun; may put a window over it.
    void (*disturb)(xtest::Window form, std::optional<CoverWindow>& cover);
    const char* why;  // as the message says it
};

void PrintTo(const Disturbance& way, std::ostream* out) { *out << way.name; }

class DisturbedBatch : public ::testing::TestWithParam<Disturbance> {};

TEST_P(DisturbedBatch, EndsWithTheRunAndWhyOnStandardErrorAndNoFigures)
{
    const Disturbance& way = GetParam();
    xtest::PrivateDisplay display("openbox");
    std::optional<CoverWindow> cover;
    auto batch = std::async(std::launch::async, [] { return RunPicSwap(kLongBatch); });
    auto form = xtest::FindWindow("Form1");
    ASSERT_TRUE(form) << "no window";
    std::this_thread::sleep_for(500ms);  // into the runs
    way.disturb(*form, cover);
    ASSERT_EQ(batch.wait_for(0s), std::future_status::timeout) << "the batch ended before: " << batch.get().err;

    Finished run = batch.get();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(std::regex_match(run.err, std::regex("Pic_Swap: run ([1-9]|[1-3][0-9]|40) with double buffering off "
                                                     "is no valid figure: the window was " +
                                                     std::string(way.why) + " while it ran\\.\n")))
        << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DisturbedBatch,
    ::testing::Values(
        Disturbance{"covered",
                    [](xtest::Window form, std::optional<CoverWindow>& cover) { cover.emplace(xtest::Geometry(form)); },
                    "covered by another window or partly off the screen"},
        Disturbance{"minimised",
                    [](xtest::Window form, std::optional<CoverWindow>&) {
                        xtest::Run("xdotool windowminimize " + std::to_string(form));
                    },
                    "minimised or hidden"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UndisturbedBatch, UnderAWindowManagerPrintsItsFigures)
{
    xtest::PrivateDisplay display("openbox");
    Finished run = RunPicSwap({"--runs", "3", "--count", "20", "--double-buffered", "both", "--format", "csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SplitLines(run.out).size(), 7u) << run.out;
}

}  // namespace
