// The real executable in batch mode: started with options on the test
// display, its standard output, standard error and exit code read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "decode_test_pictures.h"
#include "log_lines.h"
#include "support/files.h"
#include "support/program.h"
#include "x_support.h"
// Last: its macros (Bool, None, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Ending;
using testing_support::ReadFile;
using testing_support::ScratchFolder;
using testing_support::SplitLines;

namespace {

// Runs Pic_Swap with `arguments`; `display` replaces DISPLAY, nullopt removes
// it; `standardOutput` names a file to write to instead of the one read back;
// `moreEnvironment` ("NAME=value") is added to the test's own, replacing its value of NAME.
Ending RunPicSwap(const std::vector<std::string>& arguments, std::optional<std::string> display = std::getenv("DISPLAY"),
                  const char* standardOutput = nullptr, std::vector<std::string> moreEnvironment = {})
{
    std::vector<std::string> command{PICSWAP_EXE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    moreEnvironment.push_back(display ? "DISPLAY=" + *display : "DISPLAY");
    return testing_support::RunProgram(
        command, {.environment = moreEnvironment, .outputFile = standardOutput ? standardOutput : ""});
}

// A folder of its own, with a Korean name and a space, holding the sample
// pictures or nothing.
class PictureFolder {
public:
    explicit PictureFolder(bool withPictures) : folder_(scratch_ / "내 사진 폴더")
    {
        fs::create_directories(folder_);
        if (withPictures)
            for (const auto& entry : fs::directory_iterator(PICSWAP_SAMPLES))
                fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }
    std::string Path() const { return folder_.string(); }

private:
    ScratchFolder scratch_;
    fs::path folder_;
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
    Ending run = RunPicSwap(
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
    EXPECT_EQ(json["warmup_runs"], 0);
    ASSERT_EQ(json["modes"].size(), 2u);
    for (bool doubleBuffered : {false, true}) {
        SCOPED_TRACE(doubleBuffered);
        const auto& figures = json["modes"][doubleBuffered ? 1 : 0];
        EXPECT_EQ(figures["double_buffered"], doubleBuffered);
        EXPECT_EQ(figures["warmup_ms"], nlohmann::json::array());
        auto ms = figures["ms"].get<std::vector<std::int64_t>>();
        ASSERT_EQ(ms.size(), 3u);
        for (auto figure : ms) EXPECT_GE(figure, 0);
        // Each run's microseconds of the monotonic clock too: the statistics' figures.
        auto us = figures["us"].get<std::vector<std::int64_t>>();
        ASSERT_EQ(us.size(), 3u);
        EXPECT_EQ(figures["warmup_us"], nlohmann::json::array());
        std::sort(ms.begin(), ms.end());
        std::sort(us.begin(), us.end());
        EXPECT_GE(us[0], 0);
        EXPECT_DOUBLE_EQ(figures["median"].get<double>(), us[1] / 1000.0);
        EXPECT_DOUBLE_EQ(figures["min"].get<double>(), us[0] / 1000.0);
        EXPECT_DOUBLE_EQ(figures["max"].get<double>(), us[2] / 1000.0);
        EXPECT_DOUBLE_EQ(figures["ms_per_draw"].get<double>(), std::round(us[1] / 1000.0 / 15.0 * 1e4) / 1e4);
    }
}

// This process and the programs it starts run on the first CPU they may
// use, as under taskset, while it lives.
class PinnedToOneCpu {
public:
    PinnedToOneCpu()
    {
        sched_getaffinity(0, sizeof allowed_, &allowed_);
        while (!CPU_ISSET(cpu_, &allowed_)) ++cpu_;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedToOneCpu() { sched_setaffinity(0, sizeof allowed_, &allowed_); }
    int Cpu() const { return cpu_; }

private:
    cpu_set_t allowed_;
    int cpu_ = 0;
};

// The record names the X server, the screen, the upload and the pictures
// as they were at the run, and the CPU a pinned batch ran on; without a
// window manager there is none to name.
TEST(BatchMode, TheRecordNamesTheMachineAndThePictures)
{
    std::optional<PinnedToOneCpu> pinned(std::in_place);
    Ending run = RunPicSwap({"--runs", "1", "--count", "2", "--format", "json"});
    const int cpu = pinned->Cpu();
    pinned.reset();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto json = nlohmann::json::parse(run.out);
    const auto& machine = json["machine"];
    Display* display = xtest::Connection();
    EXPECT_EQ(machine["server"]["vendor"], ServerVendor(display));
    EXPECT_EQ(machine["server"]["release"], VendorRelease(display));
    EXPECT_EQ(machine["display"], nlohmann::json({{"name", std::getenv("DISPLAY")}, {"remote", false}}));
    EXPECT_EQ(machine["session"], "X11");
    EXPECT_EQ(machine["screen"]["width"], xtest::ScreenSize().width);
    EXPECT_EQ(machine["screen"]["height"], xtest::ScreenSize().height);
    EXPECT_EQ(machine["screen"]["depth"], 24);
    EXPECT_TRUE(machine["screen"].contains("refresh_hz"));
    EXPECT_FALSE(machine.contains("shared_memory")) << "a fact of a mode's path";
    EXPECT_EQ(json["modes"][0]["shared_memory"], nlohmann::json({{"used", true}, {"why_not", nullptr}}))
        << "a local Xvfb maps our memory";
    EXPECT_TRUE(machine["window_manager"].is_null());
    EXPECT_EQ(machine["compositing_manager"], false);
    EXPECT_GE(machine["cpu"]["logical_cores"].get<int>(), 1);
    EXPECT_EQ(machine["cpu"]["allowed"], nlohmann::json::array({cpu}));
    EXPECT_FALSE(machine["cpu"]["model"].get<std::string>().empty());
    EXPECT_FALSE(machine["kernel"].get<std::string>().empty());
    EXPECT_EQ(machine["program"]["version"], "1.0.0.0");
    EXPECT_TRUE(std::regex_match(machine["time_utc"].get<std::string>(),
                                 std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")));

    ASSERT_EQ(json["pictures"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& picture = json["pictures"][i];
        std::string name = "1920_1280_" + std::to_string(i + 1) + ".jpg";
        SCOPED_TRACE(name);
        EXPECT_EQ(picture["name"], name);
        EXPECT_EQ(picture["bytes"], fs::file_size(fs::path(PICSWAP_SAMPLES) / name));
        EXPECT_EQ(picture["format"], "JPEG");
        EXPECT_EQ(picture["width"], 1920);
        EXPECT_EQ(picture["height"], 1280);
        std::string sum = xtest::Run("sha256sum '" + (fs::path(PICSWAP_SAMPLES) / name).string() + "'");
        EXPECT_EQ(picture["sha256"], sum.substr(0, 64));
    }
}

// Whether the pictures went through shared memory, and why not, as the
// upload found it on each kind of server; and whether the display offers
// it at all, which the first line says.
TEST(BatchMode, TheRecordSaysWhetherSharedMemoryWasUsedAndWhyNot)
{
    const std::string network =
        "the display is reached over the network, where the server cannot see this program's memory";
    const struct {
        const char* name;
        xtest::ServerSetup setup;
        bool remote;
        nlohmann::json sharedMemory, offered;
    } cases[] = {
        {"local", {}, false, {{"used", true}, {"why_not", nullptr}}, {{"offered", true}, {"why_not", nullptr}}},
        {"without MIT-SHM", {24, false, false}, false,
         {{"used", false}, {"why_not", "the X server has no MIT-SHM extension"}},
         {{"offered", false}, {"why_not", "the X server has no MIT-SHM extension"}}},
        {"over TCP", {24, true, true}, true, {{"used", false}, {"why_not", network}},
         {{"offered", false}, {"why_not", network}}},
        {"16-bit: offered, not used", {16, true, false}, false,
         {{"used", false},
          {"why_not", "the display's pixel layout is not 32-bit BGRX: pictures are converted first"}},
         {{"offered", true}, {"why_not", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xtest::PrivateDisplay display("", {1920, 1080}, xtest::ServerReset::Never, c.setup);
        Ending run = RunPicSwap({"--runs", "1", "--count", "1", "--format", "json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto json = nlohmann::json::parse(run.out);
        const auto& machine = json["machine"];
        EXPECT_EQ(json["modes"][0]["shared_memory"], c.sharedMemory);
        EXPECT_EQ(machine["shared_memory_offered"], c.offered);
        EXPECT_EQ(machine["display"]["remote"], c.remote);
        EXPECT_EQ(machine["screen"]["depth"], c.setup.depth);
    }
}

TEST(BatchMode, TextIsTheMachineThenATableWithOneRowPerMode)
{
    Ending run = RunPicSwap({"--runs", "2", "--count", "3", "--double-buffered", "both"});  // Images/ beside it
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto lines = SplitLines(run.out);
    ASSERT_GE(lines.size(), 4u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(".+ on " + std::string(std::getenv("DISPLAY")) +
                                                      R"( \(local, X11\), [0-9]+x[0-9]+x24.*, MIT-SHM offered; )"
                                                      R"(window manager none, no compositor; .+)")))
        << lines[0];
    EXPECT_EQ(lines[1], "path          double-buffered  runs   median     min     max  ms/draw");
    const std::string figures = R"( +2 +[0-9]+\.[0-9] +[0-9]+\.[0-9] +[0-9]+\.[0-9] +[0-9]+\.[0-9]{4})";
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("copy +off" + figures))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("copy +on" + figures))) << lines[3];
    // Then, after any note, the question the batch was made for, from its runs in turns.
    auto section = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Comparisons within the batch (runs paired by turn): each side's figure is ");
    });
    ASSERT_NE(section, lines.end()) << run.out;
    ASSERT_EQ(lines.end() - section, 3) << run.out;
    EXPECT_TRUE(std::regex_match(section[2], std::regex(R"(copy: double buffering on against off +[0-9.]+ +[0-9.]+ +)"
                                                        R"([-+][0-9.]+ % +- +too few runs for a verdict \(at least 6\))")))
        << section[2];
}

TEST(BatchMode, WarmupRunsComeFirstAndStayOutOfTheFigures)
{
    Ending run = RunPicSwap({"--runs", "2", "--warmup", "3", "--count", "2", "--double-buffered", "both",
                             "--format", "json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["warmup_runs"], 3);
    for (const auto& mode : json["modes"]) {
        EXPECT_EQ(mode["warmup_ms"].size(), 3u);
        EXPECT_EQ(mode["ms"].size(), 2u);
    }
}

TEST(BatchMode, OutputWritesTheRecordWhileStandardOutputKeepsItsFormat)
{
    ScratchFolder folder;
    Ending run = RunPicSwap({"--runs", "2", "--count", "2", "--format", "csv", "--output", folder / "a.json",
                             "--plot", folder / "a.svg"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("path,double_buffered,run,ms,warmup\n")) << run.out;
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"a.json", "a.svg"})) << "no temporary file is left";
    auto json = nlohmann::json::parse(ReadFile(folder / "a.json"));
    EXPECT_EQ(json["modes"][0]["ms"].size(), 2u);
    EXPECT_TRUE(ReadFile(folder / "a.svg").starts_with("<?xml")) << "the plot of the figures";
}

// A file that could not be written at the end is refused before the first
// run: batches long enough to notice end at once, and nothing the user had
// changes. `{}` stands for the scratch folder.
TEST(BatchMode, AFileThatCannotBeWrittenIsRefusedBeforeAnyRun)
{
    const struct {
        std::vector<std::string> arguments;
        std::string unwritable, reason;
    } cases[] = {
        {{"--runs", "1000", "--output", "{}/missing/x.json"}, "{}/missing/x.json", "No such file or directory"},
        {{"--runs", "1000", "--output", "{}/kept.json", "--plot", "{}/missing/x.svg"}, "{}/missing/x.svg",
         "No such file or directory"},
        {{"--runs", "1000", "--output", "{}"}, "{}", "Is a directory"},
        {{"--compare", "{}/kept.json", "{}/kept.json", "--plot", "{}/missing/x.svg"}, "{}/missing/x.svg",
         "No such file or directory"},
        {{"--side", "a=", "--side", "b=", "--records", "{}/runs", "--plot", "{}/missing/x.svg"}, "{}/missing/x.svg",
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        auto inFolder = [&](std::string text) {
            if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, folder.Path().string());
            return text;
        };
        std::vector<std::string> arguments;
        std::ranges::transform(c.arguments, std::back_inserter(arguments), inFolder);
        SCOPED_TRACE(testing::PrintToString(arguments));
        std::ofstream(folder / "kept.json") << "the user's own";

        const auto start = std::chrono::steady_clock::now();
        Ending run = RunPicSwap(arguments);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "it ran first";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Pic_Swap: cannot write " + inFolder(c.unwritable) + ": " + c.reason + ".\n");
        EXPECT_EQ(run.out, "") << "no run was made";
        EXPECT_EQ(folder.Files(), std::vector<std::string>{"kept.json"}) << "no probe nor records folder is left";
        EXPECT_EQ(ReadFile(folder / "kept.json"), "the user's own");
    }
}

// --compare needs no display: a record against itself, against a copy with
// every figure doubled, and against files that are no record.
TEST(BatchMode, CompareSaysNoClearChangeForTheSameRecordAndSlowerForDoubledFigures)
{
    ScratchFolder folder;
    Ending batch = RunPicSwap({"--runs", "9", "--count", "20", "--double-buffered", "both", "--output",
                               folder / "a.json"});
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    // Short runs on a busy machine can spread wider than a factor of two, and
    // then no interval could tell a doubling: the doubled pair gets steady
    // figures, in the real record's shape.
    auto record = nlohmann::json::parse(ReadFile(folder / "a.json"));
    for (auto& mode : record["modes"]) {
        mode["ms"] = {48, 50, 51, 49, 62, 50, 53, 47, 55};
        mode.erase("us");  // as an older record: the milliseconds are the figures
        mode.erase("warmup_us");
    }
    std::ofstream(folder / "steady.json") << record.dump();
    for (auto& mode : record["modes"])
        for (auto& figure : mode["ms"]) figure = 2 * figure.get<std::int64_t>();
    std::ofstream(folder / "doubled.json") << record.dump();

    Ending same = RunPicSwap({"--compare", folder / "a.json", folder / "a.json"}, std::nullopt);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    auto lines = SplitLines(same.out);
    ASSERT_GE(lines.size(), 8u) << same.out;
    EXPECT_EQ(lines[2], "Note: after holds the very records of before: a set-up compared with itself.");
    EXPECT_TRUE(
        std::regex_match(lines[5], std::regex(R"(copy, double-buffered off +[0-9.]+ +[0-9.]+ +\+0\.0 % .*no clear change)")))
        << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(copy, double-buffered on .*no clear change)"))) << lines[6];
    EXPECT_TRUE(std::regex_match(
        lines[7], std::regex(R"(copy, double-buffered off: changes between -[0-9.]+ % and \+[0-9.]+ % cannot be told apart )"
                             R"(on these records)")))
        << lines[7];
    EXPECT_EQ(lines[lines.size() - 2], "Verdicts and intervals are corrected for 2 modes at once (Holm).");
    EXPECT_EQ(lines.back(), "Note: one batch a side cannot see the machine's drift between batches: compare folders "
                            "of several batches a side, made in turns.");

    Ending doubled = RunPicSwap({"--compare", folder / "steady.json", folder / "doubled.json", "--format", "json",
                                 "--plot", folder / "compared.svg"},
                                std::nullopt);
    EXPECT_EQ(doubled.exitCode, 0) << doubled.err;
    auto comparison = nlohmann::json::parse(doubled.out)["comparisons"][0];
    ASSERT_EQ(comparison["modes"].size(), 2u);
    for (const auto& mode : comparison["modes"]) {
        EXPECT_EQ(mode["verdict"], "slower");
        EXPECT_NEAR(mode["change_percent"].get<double>(), 100.0, 1e-9);
        EXPECT_GT(mode["ratio_ci95"][0].get<double>(), 1) << "the interval excludes 1";
    }
    EXPECT_TRUE(ReadFile(folder / "compared.svg").starts_with("<?xml"));

    // Folders of batches: each batch one figure a mode.
    std::filesystem::create_directories(folder / "before");
    std::filesystem::create_directories(folder / "after");
    for (const char* batch : {"1.json", "2.json"}) {
        std::filesystem::copy_file(folder / "steady.json", folder / (std::string("before/") + batch));
        std::filesystem::copy_file(folder / "doubled.json", folder / (std::string("after/") + batch));
    }
    Ending folders = RunPicSwap({"--compare", folder / "before", folder / "after"}, std::nullopt);
    EXPECT_EQ(folders.exitCode, 0) << folders.err;
    EXPECT_TRUE(std::regex_search(folders.out, std::regex(R"(\ncopy, double-buffered off .* \+100\.0 % .* slower\n)")))
        << folders.out;
    EXPECT_NE(folders.out.find("\nBatches: 2 before, 2 after;"), std::string::npos) << folders.out;
    // Three sides, each later one against the first in one table: the doubled one slower, the same one not.
    Ending three = RunPicSwap({"--compare", folder / "steady.json", folder / "doubled.json", folder / "steady.json",
                               "--format", "csv"},
                              std::nullopt);
    EXPECT_EQ(three.exitCode, 0) << three.err;
    const auto rows = SplitLines(three.out);
    ASSERT_EQ(rows.size(), 5u) << three.out;
    const std::string steady = (folder / "steady.json").string(), twice = (folder / "doubled.json").string();
    for (std::size_t row = 1; row < rows.size(); ++row)
        EXPECT_TRUE(rows[row].ends_with(row % 2 ? ",slower,1,1," + steady + "," + twice
                                                : ",no clear change,1,1," + steady + "," + steady))
            << rows[row];
    auto otherCount = nlohmann::json::parse(ReadFile(folder / "steady.json"));
    otherCount["count"] = 40;
    std::ofstream(folder / "before/3.json") << otherCount.dump();

    std::ofstream(folder / "other.json") << R"({"program": "Pic_Swap", "version": "1.0.0.0"})";
    for (int mode : {0, 1}) {  // a record of each double-buffering setting alone: nothing in common
        auto alone = nlohmann::json::parse(ReadFile(folder / "a.json"));
        alone["modes"] = nlohmann::json::array({alone["modes"][mode]});
        std::ofstream(folder / (mode ? "on.json" : "off.json")) << alone.dump();
    }
    std::ofstream(folder / "text.txt") << "figures";
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    } failures[] = {
        {{"--compare", folder / "a.json", folder / "none.json"},
         1,
         "Pic_Swap: cannot read " + (folder / "none.json").string() + ": No such file or directory.\n"},
        {{"--compare", folder / "text.txt", folder / "a.json"},
         1,
         "Pic_Swap: " + (folder / "text.txt").string() + " is no record: no JSON.\n"},
        {{"--compare", folder / "a.json", folder / "other.json"},
         1,
         "Pic_Swap: " + (folder / "other.json").string() + " is no record: image_dir is missing.\n"},
        {{"--compare", folder / "before", folder / "after"},
         1,
         "Pic_Swap: " + (folder / "before").string() + " mixes set-ups: " + (folder / "before/3.json").string() +
             " differs from " + (folder / "before/1.json").string() +
             " in count (20 against 40); a folder holds batches of one set-up.\n"},
        {{"--compare", folder / "off.json", folder / "on.json"},
         1,
         "Pic_Swap: " + (folder / "off.json").string() + " and " + (folder / "on.json").string() + " have no mode in common.\n"},
        {{"--compare", folder / "off.json", folder / "off.json", folder / "on.json"},
         1,
         "Pic_Swap: " + (folder / "off.json").string() + " and " + (folder / "on.json").string() + " have no mode in common.\n"},
        {{"--compare", folder / "a.json"},
         2,
         "Pic_Swap: --compare needs two records or folders or more: --compare A B [C ...]. Try 'Pic_Swap --help'.\n"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Ending run = RunPicSwap(c.arguments, std::nullopt);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// Whether this display has an OpenGL driver, as a batch on the gl path
// finds out: it draws, or fails saying why not.
bool OpenGlDraws()
{
    Ending run = RunPicSwap({"--runs", "1", "--count", "1", "--path", "gl"});
    if (run.exitCode == 0) return true;
    EXPECT_TRUE(run.err.starts_with("Pic_Swap: Pictures cannot be drawn through OpenGL: ")) << run.err;
    return false;
}

// Every path of --path all (gl where the display has a driver), in both
// double-buffering modes, in one table and one record; compared with
// itself, no path changed; the plot has a box per path and mode.
// Presentations wait for the refresh: small counts.
TEST(BatchMode, AllPathsGiveARowAndAModeEachThatCompareAndPlotByPath)
{
    std::vector<std::string> paths = {"copy", "put", "shm", "present"};
    if (OpenGlDraws()) paths.push_back("gl");
    const std::size_t n = paths.size(), modes = 2 * n;
    ScratchFolder folder;
    Ending run = RunPicSwap({"--runs", "3", "--warmup", "1", "--count", "2", "--path", "all", "--double-buffered",
                             "both", "--output", folder / "all.json", "--plot", folder / "all.svg"},
                            std::getenv("DISPLAY"), nullptr, {"WAYLAND_DISPLAY="});  // the X11 paths
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto lines = SplitLines(run.out);
    ASSERT_GE(lines.size(), modes + 3) << run.out;
    EXPECT_EQ(lines[0].find("; OpenGL: ") != std::string::npos, n == 5) << "the first line names the driver";
    EXPECT_EQ(lines[1], "path          double-buffered  runs   median     min     max  ms/draw  latency     p95     p99 "
                        "interval  spread shown% skipped% copy% flip%");
    for (std::size_t i = 0; i < modes; ++i) {
        // The present rows add their presentations' latency, pace and shares.
        const std::string& path = paths[i % n];
        std::string row = path + " +" + (i < n ? "off" : "on") + R"( +3 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+)" +
                          (path == "present" ? "( +[0-9.]+){9}" : "");
        EXPECT_TRUE(std::regex_match(lines[2 + i], std::regex(row))) << lines[2 + i];
    }

    auto record = nlohmann::json::parse(ReadFile(folder / "all.json"));
    ASSERT_EQ(record["modes"].size(), modes);
    const auto& opengl = record["machine"]["opengl"];
    if (n == 5) {
        EXPECT_FALSE(opengl["renderer"].get<std::string>().empty()) << opengl;
        EXPECT_FALSE(opengl["version"].get<std::string>().empty()) << opengl;
    } else {
        EXPECT_TRUE(opengl.is_null()) << opengl;
    }
    for (std::size_t i = 0; i < modes; ++i) {
        const auto& mode = record["modes"][i];
        const std::string& path = paths[i % n];
        SCOPED_TRACE(mode.dump());
        EXPECT_EQ(mode["path"], path);
        EXPECT_EQ(mode["double_buffered"], i >= n);
        EXPECT_EQ(mode["ms"].size(), 3u);
        EXPECT_EQ(mode["warmup_ms"].size(), 1u);
        EXPECT_EQ(mode.contains("vsync"), path == "present" || path == "gl");
        EXPECT_EQ(mode.contains("presentations"), path == "present");
        if (path != "present") continue;
        EXPECT_EQ(mode["vsync"], true);
        ASSERT_EQ(mode["presentations"].size(), 3u);
        for (const auto& presentations : mode["presentations"])
            EXPECT_EQ(presentations["completed"].get<int>() + presentations["skipped"].get<int>(), 6);
    }

    Ending same = RunPicSwap({"--compare", folder / "all.json", folder / "all.json", "--plot", folder / "same.svg"},
                             std::nullopt);
    ASSERT_EQ(same.exitCode, 0) << same.err;
    auto compared = SplitLines(same.out);
    // The runs' rows, then the present modes' latencies.
    ASSERT_GE(compared.size(), modes + 8) << same.out;
    for (std::size_t i = 0; i < modes; ++i) {
        std::string row = paths[i % n] + ", double-buffered " + (i < n ? "off" : "on") +
                          R"( +[0-9.]+ +[0-9.]+ +\+0\.0 % +- +too few runs for a verdict \(at least 6\))";
        EXPECT_TRUE(std::regex_match(compared[5 + i], std::regex(row))) << compared[5 + i];
    }
    // The present modes' latencies follow the verdicts' notes.
    auto latency = std::find_if(compared.begin(), compared.end(), [](const std::string& line) {
        return line.starts_with("Presentation latency of each run, its median, in ms;");
    });
    ASSERT_LE(latency + 4, compared.end()) << same.out;
    for (int i = 0; i < 2; ++i) {
        std::string row = std::string("present, double-buffered ") + (i == 0 ? "off" : "on") +
                          R"( +[0-9.]+ +[0-9.]+ +\+0\.0 % +- +too few runs for a verdict \(at least 6\))";
        EXPECT_TRUE(std::regex_match(latency[2 + i], std::regex(row))) << latency[2 + i];
    }

    auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    const std::string plot = ReadFile(folder / "all.svg"), comparedPlot = ReadFile(folder / "same.svg");
    EXPECT_EQ(count(plot, R"(class="box")"), modes);
    EXPECT_EQ(count(comparedPlot, R"(class="box")"), 2 * modes) << "before and after, per path and mode";
    for (const std::string& path : paths) {
        EXPECT_EQ(count(plot, R"(dy="0">)" + path + "</tspan>"), 2u) << path << ": a label per mode";
        EXPECT_EQ(count(comparedPlot, R"(dy="0">)" + path + "</tspan>"), 4u) << path;
    }
}

// Without a driver (none where the vendor file points), the gl path fails
// with the reason before its clock, and all paths leave it out.
TEST(BatchMode, WithoutAnOpenGlDriverTheGlPathIsRefusedAndAllPathsLeaveItOut)
{
    const std::vector<std::string> noDriver = {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json"};
    Ending refused = RunPicSwap({"--runs", "1", "--count", "1", "--path", "gl"}, std::getenv("DISPLAY"), nullptr,
                                  noDriver);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.starts_with("Pic_Swap: Pictures cannot be drawn through OpenGL: ")) << refused.err;
    EXPECT_EQ(refused.out, "");

    Ending all = RunPicSwap({"--runs", "1", "--count", "1", "--path", "all", "--format", "json"},
                              std::getenv("DISPLAY"), nullptr, {noDriver[0], "WAYLAND_DISPLAY="});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    auto record = nlohmann::json::parse(all.out);
    ASSERT_EQ(record["modes"].size(), 4u);
    for (const auto& mode : record["modes"]) EXPECT_NE(mode["path"], "gl");
    EXPECT_TRUE(record["machine"]["opengl"].is_null());
}

TEST(BatchMode, CsvIsOneRowPerRunInTheModeAsked)
{
    Ending run = RunPicSwap({"--runs", "2", "--count", "3", "--double-buffered", "on", "--format", "csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "path,double_buffered,run,ms,warmup");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("copy,on,1,[0-9]+\\.[0-9]{3},no"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("copy,on,2,[0-9]+\\.[0-9]{3},no"))) << lines[2];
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
        Ending run = RunPicSwap(c.arguments, c.display);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(run.out, "") << "no figures after an error";
    }
}

// Alone, the path fails the batch's first run: nothing was measured. In its
// turn after a copy run (each run takes its own path), the copy run is kept,
// as a stopped batch keeps its runs.
TEST(BatchMode, TheSharedMemoryPathEndsWithItsReasonWhereTheServerHasNoMitShm)
{
    xtest::PrivateDisplay display("", {1920, 1080}, xtest::ServerReset::Never, {.sharedMemory = false});
    ScratchFolder folder;
    for (const char* paths : {"shm", "copy,shm"}) {
        SCOPED_TRACE(paths);
        const std::string record = folder / (std::string(paths) + ".json");
        Ending run = RunPicSwap({"--runs", "1", "--count", "1", "--path", paths, "--output", record});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  "Pic_Swap: Pictures cannot be drawn through shared memory: the X server has no MIT-SHM extension.\n");
        if (std::string_view(paths) == "shm") {
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(fs::exists(record));
            continue;
        }
        EXPECT_NE(run.out.find("\ncopy          off                 1 "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nshm           off                 0 "), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with("\nInterrupted: the batch was stopped before its end; counted runs made: 1 "
                                      "(copy, double-buffered off), 0 (shm, double-buffered off).\n"))
            << run.out;
        auto json = nlohmann::json::parse(ReadFile(record));
        EXPECT_EQ(json["complete"], false);
        EXPECT_EQ(json["modes"][0]["ms"].size(), 1u);
        EXPECT_EQ(json["modes"][1]["ms"].size(), 0u);
    }
}

TEST(BatchMode, TheWaylandPathEndsWithAClearMessageWhereNoCompositorIsNamedOrAnswers)
{
    const struct {
        const char* waylandDisplay;
        std::string err;
    } cases[] = {
        {"WAYLAND_DISPLAY=", "Pic_Swap: The wayland path needs a Wayland compositor, and WAYLAND_DISPLAY names none\\.\n"},
        {"WAYLAND_DISPLAY=picswap-no-compositor",
         "Pic_Swap: The wayland path needs a Wayland compositor, and none answers to "
         "WAYLAND_DISPLAY=picswap-no-compositor(; libwayland says: .*)?\\.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waylandDisplay);
        Ending run = RunPicSwap({"--runs", "1", "--count", "1", "--path", "copy,wayland"}, std::getenv("DISPLAY"),
                                nullptr, {c.waylandDisplay});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_TRUE(run.out.ends_with("\nInterrupted: the batch was stopped before its end; counted runs made: 1 "
                                      "(copy, double-buffered off), 0 (wayland, double-buffered off).\n"))
            << "the copy run before is kept: " << run.out;
    }
}

// A Wayland compositor that has stopped answering: its socket takes
// connections and never reads them.
class SilentCompositor {
public:
    explicit SilentCompositor(const fs::path& path) : socket_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, 8) != 0)
            throw std::runtime_error("no socket at " + path.string());
    }
    ~SilentCompositor() { close(socket_); }
    SilentCompositor(const SilentCompositor&) = delete;
    SilentCompositor& operator=(const SilentCompositor&) = delete;

private:
    int socket_;
};

// The compositor is asked to describe itself after the runs, whichever
// path they took: one that does not answer leaves that out of the record.
TEST(BatchMode, ACompositorThatStoppedAnsweringLeavesItsFactsOutAndTheRunsArePrinted)
{
    ScratchFolder folder;
    const SilentCompositor compositor(folder / "wayland-silent");
    std::vector<std::string> command{PICSWAP_EXE, "--runs", "1", "--count", "1", "--path", "copy", "--output",
                                     (folder / "record.json").string()};
    const Ending run = testing_support::RunProgram(
        command, {.environment = {"WAYLAND_DISPLAY=" + (folder / "wayland-silent").string()}}, 30s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\ncopy +off +1 "))) << run.out;
    const auto record = nlohmann::json::parse(ReadFile(folder / "record.json"));
    EXPECT_EQ(record.at("machine").at("wayland_session"), nullptr);
}

// What a batch that failed in run `failedRun` (from 1, of its only mode)
// printed: nothing when it was the first, else the table of the runs before
// and the line that says it stopped.
void ExpectTheRunsBeforeKept(const Ending& run, int failedRun)
{
    if (failedRun == 1) {
        EXPECT_EQ(run.out, "");
        return;
    }
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\ncopy +off +" + std::to_string(failedRun - 1) + " ")))
        << run.out;
    EXPECT_TRUE(run.out.ends_with("\nInterrupted: the batch was stopped before its end; counted runs made: " +
                                  std::to_string(failedRun - 1) + " (copy, double-buffered off).\n"))
        << run.out;
}

TEST(BatchMode, ClosingTheWindowEndsTheBatchKeepingTheRunsMade)
{
    auto batch = std::async(std::launch::async, [] { return RunPicSwap({"--runs", "1000", "--count", "200"}); });
    auto window = xtest::FindWindow("Form1");
    ASSERT_TRUE(window) << "no window";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the runs
    xtest::RequestClose(*window);
    Ending run = batch.get();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Pic_Swap: the window was closed before the batch ended.\n");
    // The run under way when it closed gives no figure; the line at the end says how many came before.
    if (run.out.empty()) return;
    std::smatch made;
    ASSERT_TRUE(std::regex_search(run.out, made, std::regex("counted runs made: ([0-9]+) "))) << run.out;
    ExpectTheRunsBeforeKept(run, std::stoi(made[1]) + 1);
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
        Ending run = RunPicSwap(arguments, std::getenv("DISPLAY"), "/dev/full");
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

    Ending run = program.get();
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
        Ending run = RunPicSwap({"--runs", "1", "--count", "1", "--format", "csv"});
        ASSERT_EQ(run.exitCode, 0) << "launch " << launch << ": " << run.err;
    }
}

// Each decoding library is opened by the first picture that needs it, none at
// start-up: libtiff alone pulls in five compression libraries. The dynamic
// loader names each library it opens when LD_DEBUG=files asks it to.
TEST(BatchMode, EachDecodingLibraryIsOpenedByTheFirstPictureThatNeedsItAndNoneAtStartUp)
{
    using decode_test::Bytes;
    struct Format {
        const char* name;
        Bytes (*encode)(const decode_test::TestPicture&);
        const char* library;  // as the loader names it
    };
    const Format formats[] = {
        {"JPEG", decode_test::EncodeJpeg, "libjpeg.so"},
        {"PNG", decode_test::EncodePng, "libspng.so"},
        {"GIF", [](const decode_test::TestPicture& picture) { return decode_test::EncodeGif(picture); }, "libgif.so"},
        {"WebP", decode_test::EncodeLosslessWebp, "libwebp.so"},
        {"TIFF", [](const decode_test::TestPicture& picture) { return decode_test::EncodeTiff({picture}); },
         "libtiff.so"},
    };
    auto opened = [](const Ending& run, const char* library) {
        return run.err.find(std::string("file=") + library) != std::string::npos;
    };
    auto batchOn = [](const PictureFolder& folder) {
        return RunPicSwap({"--images", folder.Path(), "--runs", "1", "--count", "1", "--format", "csv"},
                          std::getenv("DISPLAY"), nullptr, {"LD_DEBUG=files"});
    };

    // Without pictures the batch starts, fails at the first file and opens nothing.
    PictureFolder empty(/*withPictures=*/false);
    Ending start = batchOn(empty);
    EXPECT_EQ(start.exitCode, 1) << start.err;
    for (const Format& format : formats) EXPECT_FALSE(opened(start, format.library)) << format.library;

    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        // The sample pictures' names, each holding this format: it goes by the content.
        PictureFolder folder(/*withPictures=*/false);
        Bytes picture = format.encode(decode_test::GradientPicture());
        for (const auto& sample : fs::directory_iterator(PICSWAP_SAMPLES))
            std::ofstream(fs::path(folder.Path()) / sample.path().filename(), std::ios::binary)
                .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
        Ending run = batchOn(folder);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("copy,off,1,"), std::string::npos) << run.out;
        EXPECT_TRUE(opened(run, format.library));
        // libtiff itself brings libjpeg and libwebp, for the compressions they give TIFF.
        if (std::string_view(format.name) == "TIFF") continue;
        for (const Format& other : formats) {
            if (&other == &format) continue;
            EXPECT_FALSE(opened(run, other.library)) << other.library;
        }
    }
}

TEST(BatchMode, HelpAndVersionNeedNoDisplay)
{
    Ending help = RunPicSwap({"--help"}, std::nullopt);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: Pic_Swap [OPTION]...\n")) << help.out;
    for (const char* option : {"--images=DIR", "--count=TEXT", "--runs=R", "--double-buffered=MODE",
                               "--format=FORMAT", "--warmup=N", "--output=FILE", "--plot=FILE", "--compare A B",
                               "--path=PATHS", "--vsync=WHEN", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    Ending version = RunPicSwap({"--version"}, std::nullopt);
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

TEST_P(DisturbedBatch, EndsWithTheRunAndWhyOnStandardErrorKeepingTheRunsBefore)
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

    Ending run = batch.get();
    EXPECT_EQ(run.exitCode, 1);
    std::smatch failed;
    ASSERT_TRUE(std::regex_match(run.err, failed,
                                 std::regex("Pic_Swap: run ([1-9]|[1-3][0-9]|40) by the copy path with double "
                                            "buffering off is no valid figure: the window was " +
                                            std::string(way.why) + " while it ran\\.\n")))
        << run.err;
    ExpectTheRunsBeforeKept(run, std::stoi(failed[1]));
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

// Where the server's saver cannot be suspended (here: no screen-saver
// extension), its countdown starts afresh before every run: a batch almost
// twice as long as its timeout, each run an eighth of it, completes. Its
// saver draws on a window over the screen (noblank), which covers ours.
TEST(UndisturbedBatch, TheServersSaverThatCannotBeSuspendedIsPutOffBeforeEveryRun)
{
    xtest::PrivateDisplay display("", {1920, 1080}, xtest::ServerReset::Never,
                                  {.refreshRate = 60, .screenSaverExtension = false});
    xtest::Run("xset s 4 0; xset s noblank");
    // Presentations that wait for the refresh: half a second a run, whatever the load.
    Ending run = RunPicSwap({"--runs", "14", "--count", "10", "--path", "present", "--format", "csv"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(SplitLines(run.out).size(), 15u) << run.out;
}

TEST(UndisturbedBatch, UnderAWindowManagerPrintsItsFigures)
{
    xtest::PrivateDisplay display("openbox");
    Ending run = RunPicSwap({"--runs", "3", "--count", "20", "--double-buffered", "both", "--format", "csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SplitLines(run.out).size(), 7u) << run.out;
}

// Owns the compositing manager's selection of screen 0 while it lives, as a
// compositor would; nothing is composited.
class CompositorSelection {
public:
    CompositorSelection()
    {
        Display* display = xtest::Connection();
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False), window_, CurrentTime);
        xtest::Sync();
    }
    ~CompositorSelection()
    {
        XDestroyWindow(xtest::Connection(), window_);
        xtest::Sync();
    }
    CompositorSelection(const CompositorSelection&) = delete;
    CompositorSelection& operator=(const CompositorSelection&) = delete;

private:
    Window window_ = 0;
};

TEST(UndisturbedBatch, TheRecordNamesTheWindowManagerAndWhetherACompositorRuns)
{
    xtest::PrivateDisplay display("openbox");
    for (bool compositing : {false, true}) {
        SCOPED_TRACE(compositing);
        std::optional<CompositorSelection> compositor;
        if (compositing) compositor.emplace();
        Ending run = RunPicSwap({"--runs", "1", "--count", "2", "--format", "json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto json = nlohmann::json::parse(run.out);
        EXPECT_EQ(json["machine"]["window_manager"], "Openbox");
        EXPECT_EQ(json["machine"]["compositing_manager"], compositing);

        Ending text = RunPicSwap({"--runs", "1", "--count", "2"});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        auto lines = SplitLines(text.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines[0].find(std::string("; window manager Openbox, ") +
                                (compositing ? "compositing; " : "no compositor; ")),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[1] == "A compositing manager runs: the figures are of drawing into the compositor's copy of "
                              "the window, not onto the screen.",
                  compositing)
            << lines[1];
    }
}

// A window manager killed outright leaves its check window's id on the root:
// an ordinary state of a desktop, which the program passes over in silence.
TEST(UndisturbedBatch, AfterTheWindowManagerDiedNothingGoesToStandardErrorAndTheRecordNamesNone)
{
    xtest::PrivateDisplay display;
    {
        testing_support::Program openbox({"openbox"}, {.output = testing_support::Stream::Inherited,
                                                          .errors = testing_support::Stream::Inherited});
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (xtest::Cardinals(xtest::Root(), "_NET_SUPPORTING_WM_CHECK").empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        openbox.Kill();  // no time to tidy up
    }
    ASSERT_FALSE(xtest::Cardinals(xtest::Root(), "_NET_SUPPORTING_WM_CHECK").empty()) << "openbox left no check";
    Ending run = RunPicSwap({"--runs", "1", "--count", "2", "--format", "json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(nlohmann::json::parse(run.out)["machine"]["window_manager"].is_null());
}

// The suite runs these on Xvfb and again under weston (tools/with-weston.sh),
// whose Xwayland may have no XWAYLAND extension to tell it by.
TEST(Session, TheFirstLineAndTheRecordNameTheSessionAndTheCompositorLineFollows)
{
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    Ending text = RunPicSwap({"--runs", "1", "--count", "2"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    auto lines = SplitLines(text.out);
    ASSERT_GE(lines.size(), 2u) << text.out;
    EXPECT_NE(lines[0].find(wayland ? " (local, Xwayland), " : " (local, X11), "), std::string::npos) << lines[0];
    if (wayland)
        EXPECT_EQ(lines[1], "The session is Xwayland: the figures are of drawing into the compositor's copy of the "
                            "window, not onto the screen.");
    else
        EXPECT_TRUE(lines[1].starts_with("path ")) << lines[1];

    Ending record = RunPicSwap({"--runs", "1", "--count", "2", "--format", "json"});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    EXPECT_EQ(nlohmann::json::parse(record.out)["machine"]["session"], wayland ? "Xwayland" : "X11");
}

}  // namespace
