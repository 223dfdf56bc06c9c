// The wayland paths (wl_shm and wayland-gl) and the present path inside a
// headless weston with Xwayland (tools/with-weston.sh, weston started with
// --debug for its screenshooter): batches of the real executable, their
// records, and what the screen shows.
// One batch over every path runs under each compositor the suite starts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/decode.h"
#include "imaging/wic.h"
#include "support/files.h"
#include "support/program.h"
// Last: its macros (Bool, None, Status) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using testing_support::Program;
using testing_support::ReadFile;
using Json = nlohmann::json;

namespace {

// The window's client size at 100 DPI: 1178 x 657 designed pixels scaled, an odd width.
constexpr int kDpi = 100;
// Adding 48, half of 96, before the whole-number division rounds to the nearest pixel: 117848 / 96
// gives 1227, and 65748 / 96 gives 684 for the height.
constexpr int kClientWidth = (1178 * kDpi + 48) / 96;
constexpr int kClientHeight = (657 * kDpi + 48) / 96;
// Stops a changed DPI from quietly making the width even; at 96 DPI it would be 1178.
static_assert(kClientWidth % 2 == 1);

// Each batch here takes seconds; all of them together are within CTest's two minutes.
constexpr std::chrono::seconds kBatchDeadline(60);

// Pic_Swap started in the background on the session's displays.
Program StartPicSwap(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{PICSWAP_EXE, "--images", PICSWAP_SAMPLES};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Program(command);
}

// Sets the DPI once per suite. Googletest builds a new fixture object for each test, so the
// scratch folder and its record.json are the test's own.
class WaylandPath : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside tools/with-weston.sh (or another compositor's)";
        // Xft.dpi for the programs started from here: an odd client width.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const std::string resources = "Xft.dpi:\t" + std::to_string(kDpi) + "\n";
        // PropModeReplace drops whatever resources the root window held before. XCloseDisplay
        // syncs, so the server has the new ones before a test starts a program.
        XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
        XCloseDisplay(display);
    }

    testing_support::ScratchFolder scratch_;
};

// Whether the batch ended on the refusal of the GL paths, as sanitized builds refuse them.
bool GlRefused(const Program& run, int exitCode)
{
    // Both signs are needed: a non-zero exit without this message is a real failure and must not
    // turn into a skip.
    return exitCode != 0 && run.Err().find("Pictures cannot be drawn through OpenGL") != std::string::npos;
}

// Each run's presentations of a mode of the record.
const Json& Presentations(const Json& mode) { return mode.at("presentations").at(0); }

// Checks two paths' records in full, then the printed table. With --count 4 a mode must hold 12
// presentations, completed and none skipped.
TEST_F(WaylandPath, WithVsyncPresentAndWaylandShowEveryPictureOneARefreshSideBySide)
{
    constexpr int kCount = 4, kDraws = 3 * kCount;
    const fs::path record = scratch_.Path() / "record.json";
    Program run = StartPicSwap({"--runs", "1", "--count", std::to_string(kCount), "--path", "present,wayland",
                                "--vsync", "on", "--output", record.string()});
    // The record is read after the program has ended with code 0, so a half-written file is not
    // parsed.
    ASSERT_EQ(run.Wait(kBatchDeadline).exitCode, 0) << run.Err();
    std::cout << run.Out();
    const Json json = Json::parse(ReadFile(record));
    const Json& compositor = json.at("machine").at("wayland_compositor");
    EXPECT_TRUE(compositor.at("presentation_time").get<bool>());
    EXPECT_TRUE(compositor.at("clock").get<std::string>().starts_with("CLOCK_")) << compositor;
    EXPECT_GT(compositor.at("refresh_hz").get<double>(), 0);
    ASSERT_EQ(json.at("modes").size(), 2u);
    for (const Json& mode : json.at("modes")) {
        SCOPED_TRACE(mode.at("path").get<std::string>());
        const Json& presentations = Presentations(mode);
        EXPECT_EQ(presentations.at("completed"), kDraws);
        EXPECT_EQ(presentations.at("skipped"), 0);
        const Json& times = presentations.at("times");
        // Fatal on a wrong length, as the loop compares entries with the ones before them.
        ASSERT_EQ(times.size(), std::size_t{kDraws});
        for (std::size_t i = 0; i < times.size(); ++i) {
            // An entry is an array: hand-over time, time shown, a value that may repeat but must
            // not fall, and a word that reads "skipped" for a commit that was not shown. Reading
            // the times as 64-bit whole numbers loses no digits to a double.
            const auto handedOver = times[i].at(0).get<std::uint64_t>(), shown = times[i].at(1).get<std::uint64_t>();
            EXPECT_GE(shown, handedOver) << "shown before it was handed over: " << i;
            EXPECT_NE(times[i].at(3), "skipped");
            // Each shown after the one before: none replaced another on screen.
            if (i > 0) {
                // Strictly greater: shown times 100, 117, 117 fail at index 2. The third value
                // below may stay equal.
                EXPECT_GT(shown, times[i - 1].at(1).get<std::uint64_t>()) << i;
                EXPECT_GE(times[i].at(2).get<std::uint64_t>(), times[i - 1].at(2).get<std::uint64_t>()) << i;
            }
        }
        const Json& summary = mode.at("presentation_summary");
        EXPECT_GT(summary.at("interval_ms").at("median").get<double>(), 0);
        EXPECT_EQ(summary.at("shares").at("completed"), 1.0);
    }
    // The table's rows carry the presentation columns, and the compositor is named.
    const std::string text = run.Out();
    // The column heads are matched with their exact spacing, so a changed column width in the
    // table has to be changed here too.
    EXPECT_NE(text.find("latency     p95     p99 interval"), std::string::npos) << text;
    // The newline ties the match to the start of a row, and the trailing space keeps a wayland-gl
    // row from passing for wayland.
    EXPECT_NE(text.find("\nwayland "), std::string::npos);
    EXPECT_NE(text.find("\npresent "), std::string::npos);
    EXPECT_NE(text.find("Wayland compositor: presentation-time on CLOCK_"), std::string::npos);
}

// With vsync off, commits may replace one another before a refresh. The test therefore asks for a
// full account, not for full display: of 3 * 40 = 120 entries, 30 completed would need 90 skipped.
TEST_F(WaylandPath, WithoutVsyncEveryCommitIsReportedShownOrDiscarded)
{
    constexpr int kCount = 40, kDraws = 3 * kCount;
    const fs::path record = scratch_.Path() / "record.json";
    Program run = StartPicSwap({"--runs", "1", "--count", std::to_string(kCount), "--path", "wayland", "--vsync",
                                "off", "--output", record.string()});
    ASSERT_EQ(run.Wait(kBatchDeadline).exitCode, 0) << run.Err();
    std::cout << run.Out();
    const Json json = Json::parse(ReadFile(record));
    const Json& presentations = Presentations(json.at("modes").at(0));
    const Json& times = presentations.at("times");
    ASSERT_EQ(times.size(), std::size_t{kDraws});
    int skipped = 0;
    // The comparison adds 0 or 1, and this count from the entries must agree with the record's own
    // total.
    for (const Json& time : times) skipped += time.at(3) == "skipped";
    EXPECT_EQ(presentations.at("skipped"), skipped);
    EXPECT_EQ(presentations.at("completed").get<int>() + skipped, kDraws);
    EXPECT_GE(presentations.at("completed").get<int>(), 1) << "the last commit stays on screen";
}

// The record must keep a presentation list per run: two lists of 3 * 3 = 9 entries, not one for
// both.
TEST_F(WaylandPath, TheGlOneRecordsEveryRunsPresentations)
{
    constexpr int kRuns = 2, kCount = 3, kDraws = 3 * kCount;
    const fs::path record = scratch_.Path() / "record.json";
    Program run = StartPicSwap({"--runs", std::to_string(kRuns), "--count", std::to_string(kCount), "--path",
                                "wayland-gl", "--output", record.string()});
    const int exitCode = run.Wait(kBatchDeadline).exitCode;
    // The refusal is looked for before the exit code is asserted, since a refusing build ends with
    // a non-zero code that would otherwise fail the test.
    if (GlRefused(run, exitCode)) GTEST_SKIP() << run.Err();
    ASSERT_EQ(exitCode, 0) << run.Err();
    std::cout << run.Out();
    const Json json = Json::parse(ReadFile(record));
    ASSERT_EQ(json.at("modes").size(), 1u);
    const Json& mode = json.at("modes").at(0);
    EXPECT_EQ(mode.at("path"), "wayland-gl");
    // No --vsync is passed above, so this pins the default to on.
    EXPECT_EQ(mode.at("vsync"), true);
    ASSERT_EQ(mode.at("presentations").size(), std::size_t{kRuns});
    for (const Json& presentations : mode.at("presentations")) {
        EXPECT_EQ(presentations.at("completed"), kDraws);
        const Json& times = presentations.at("times");
        ASSERT_EQ(times.size(), std::size_t{kDraws});
        for (const Json& time : times) {
            EXPECT_GE(time.at(1).get<std::uint64_t>(), time.at(0).get<std::uint64_t>()) << time;
            EXPECT_NE(time.at(3), "skipped") << time;
        }
    }
    EXPECT_NE(run.Out().find("\nwayland-gl "), std::string::npos) << run.Out();
}

// Run under each compositor the suite starts (tools/with-weston.sh, with-sway.sh,
// with-mutter.sh, with-kwin.sh), PICSWAP_COMPOSITOR_FAMILY naming the family
// its globals should tell.
TEST_F(WaylandPath, EveryPathWithVsyncCompletesAndTheNativeOneShowsEveryPicture)
{
    // The X paths are checked for having finished and for their use of shared memory, the two
    // Wayland ones for their 9 presentations as well.
    constexpr int kCount = 3, kDraws = 3 * kCount;
    const fs::path record = scratch_.Path() / "record.json";
    Program run = StartPicSwap({"--runs", "1", "--count", std::to_string(kCount), "--path", "all", "--vsync", "on",
                                "--output", record.string()});
    ASSERT_EQ(run.Wait(kBatchDeadline).exitCode, 0) << run.Err();
    std::cout << run.Out();
    const Json json = Json::parse(ReadFile(record));
    const Json& machine = json.at("machine");
    std::vector<std::string> paths;
    for (const Json& mode : json.at("modes")) {
        const std::string path = mode.at("path");
        SCOPED_TRACE(path);
        paths.push_back(path);
        EXPECT_EQ(mode.at("ms").size(), 1u) << "the run did not end";
        // The X server is local: shared memory must reach it, whichever user it runs as
        // (the put path sends the pixels over the connection by design).
        if (mode.contains("shared_memory")) {
            EXPECT_EQ(mode.at("shared_memory").at("used"), path != "put") << mode;
        }
        if (path != "wayland" && path != "wayland-gl") continue;
        const Json& presentations = Presentations(mode);
        EXPECT_EQ(presentations.at("skipped"), 0);
        const Json& times = presentations.at("times");
        EXPECT_EQ(times.size(), std::size_t{kDraws});
        for (const Json& time : times) EXPECT_NE(time.at(3), "skipped") << time;
        // Without presentation-time the compositor does not tell when a commit was shown, so the
        // completed count is asked for only where the protocol was found.
        if (machine.at("wayland_compositor").at("presentation_time")) {
            EXPECT_EQ(presentations.at("completed"), kDraws);
        }
    }
    // The gl path where Mesa makes a context (not under every compositor's Xwayland).
    std::erase(paths, "gl");
    // The comparison covers order as well as names. std::erase above removes entries equal to "gl"
    // as a whole, which leaves "wayland-gl" in place.
    EXPECT_EQ(paths, (std::vector<std::string>{"copy", "put", "shm", "present", "wayland", "wayland-gl"}));
    const Json& session = machine.at("wayland_session");
    ASSERT_TRUE(session.is_object()) << machine;
    EXPECT_TRUE(session.at("compositor").is_string()) << session;
    // Without the variable the family goes unchecked.
    if (const char* family = std::getenv("PICSWAP_COMPOSITOR_FAMILY")) {
        EXPECT_EQ(session.at("family"), family);
    }
    EXPECT_GT(session.at("output").at("width").get<int>(), 0) << session;
    EXPECT_NE(run.Out().find("\nWayland compositor " + session.at("compositor").get<std::string>() + " ("),
              std::string::npos);
}

// The picture as the program shows it: rescaled to the window's outer size, cut to the client area.
std::shared_ptr<imaging::IWICBitmap> ExpectedPicture(const std::string& name, int windowWidth, int windowHeight)
{
    // Frame 0 is decoded at full size, then scaled with the Fant filter to the window's outer
    // size. The result is not cut here: Shows() compares its client-sized top-left part.
    auto decoder = imaging::OpenPicture(imaging::OpenPictureFile(std::string(PICSWAP_SAMPLES "/") + name));
    auto full = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
    decoder->DecodeFrame(0, full);
    imaging::IWICImagingFactory factory;
    auto scaler = factory.CreateBitmapScaler();
    // The pixels are moved into the bitmap, so full must not be used after this line.
    scaler->Initialize(std::make_shared<imaging::IWICBitmap>(std::move(full)), windowWidth, windowHeight,
                       imaging::WICBitmapInterpolationModeFant);
    return factory.CreateBitmapFromSource(*scaler);
}

imaging::Bitmap Decode(const fs::path& file)
{
    auto decoder = imaging::OpenPicture(imaging::OpenPictureFile(file.string()));
    auto pixels = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
    decoder->DecodeFrame(0, pixels);
    return pixels;
}

bool Near(const std::uint8_t* a, const std::uint8_t* b)
{
    // Compares a pixel's first three bytes. A level of 100 matches 102 but not 103, which leaves
    // room for small rounding differences.
    for (int channel = 0; channel < 3; ++channel)
        if (std::abs(int(a[channel]) - int(b[channel])) > 2) return false;
    return true;
}

// Whether the screen shows the picture's client-sized top-left part whole
// somewhere, each channel within 2 levels.
bool Shows(const imaging::Bitmap& screen, const imaging::Bitmap& picture)
{
    constexpr int kPixel = imaging::Bitmap::kBytesPerPixel;
    auto at = [](const imaging::Bitmap& bitmap, int x, int y) { return bitmap.Row(y) + x * kPixel; };
    // The bounds keep the client-sized part inside the screen. A screen smaller than 1227 x 684
    // gives no position to try, and the result is false.
    for (int top = 0; top + kClientHeight <= screen.Height(); ++top)
        for (int left = 0; left + kClientWidth <= screen.Width(); ++left) {
            // Two opposite corners are tried first, as a full comparison covers up to 1227 * 684 =
            // 839268 pixels and would be far too slow at each position.
            if (!Near(at(screen, left, top), at(picture, 0, 0)) ||
                !Near(at(screen, left + kClientWidth - 1, top + kClientHeight - 1),
                      at(picture, kClientWidth - 1, kClientHeight - 1)))
                continue;
            bool whole = true;
            // Both loops test whole, so the first pixel that differs ends the comparison.
            for (int y = 0; y < kClientHeight && whole; ++y)
                for (int x = 0; x < kClientWidth && whole; ++x)
                    whole = Near(at(screen, left + x, top + y), at(picture, x, y));
            if (whole) return true;
        }
    return false;
}

// The native window's paths by name.
class WaylandPathShown : public WaylandPath, public ::testing::WithParamInterface<std::string> {};

// Looks at the screen itself and not just at the record: screenshots are taken while the batch
// runs and searched for the sample pictures afterwards.
TEST_P(WaylandPathShown, AScreenshotMidRunShowsARescaledPictureOnTheNativeWindow)
{
    const fs::path record = scratch_.Path() / "record.json";
    Program run = StartPicSwap({"--runs", "1", "--count", "40", "--path", GetParam(), "--vsync", "on", "--output",
                                record.string()});
    // Screenshots while the batch runs, each kept for after.
    std::vector<fs::path> shots;
    const fs::path shotFolder = scratch_.Path() / "shots";
    fs::create_directories(shotFolder);
    while (run.Running()) {
        // The folder is numbered by the shots kept so far. After a failed try the number stays the
        // same, and create_directories accepts the folder that is there.
        const fs::path folder = shotFolder / std::to_string(shots.size());
        fs::create_directories(folder);
        // Run from a folder of its own, since no file name is passed and the loop below takes what
        // it finds there. The && makes a failed cd count as a failed shot.
        const std::string command = "cd '" + folder.string() + "' && weston-screenshooter >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            for (const auto& entry : fs::directory_iterator(folder)) shots.push_back(entry.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const int exitCode = run.Wait(kBatchDeadline).exitCode;
    if (GlRefused(run, exitCode)) GTEST_SKIP() << run.Err();
    ASSERT_EQ(exitCode, 0) << run.Err();
    ASSERT_FALSE(shots.empty()) << "weston-screenshooter took none (is weston started with --debug?)";
    const Json json = Json::parse(ReadFile(record));
    // ExpectedPicture() needs the outer size from the record; scaling to the client size would
    // give other pixels.
    const int width = json.at("window").at("width"), height = json.at("window").at("height");
    std::vector<std::shared_ptr<imaging::IWICBitmap>> pictures;
    for (const Json& picture : json.at("pictures")) pictures.push_back(ExpectedPicture(picture.at("name"), width, height));
    int matched = 0;
    for (const fs::path& shot : shots) {
        imaging::Bitmap screen = Decode(shot);
        // Counts pairs of shot and picture. One is enough, as a shot may fall at a moment when no
        // picture is up whole.
        for (const auto& picture : pictures) matched += Shows(screen, picture->Pixels());
    }
    std::cout << "[ shots    ] " << shots.size() << " taken, " << matched << " showing a picture whole\n";
    EXPECT_GE(matched, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, WaylandPathShown, ::testing::Values("wayland", "wayland-gl"),
                         [](const auto& info) {
                             // Googletest allows letters, digits and underscores in a parameter's
                             // name, so "wayland-gl" becomes "wayland_gl".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
