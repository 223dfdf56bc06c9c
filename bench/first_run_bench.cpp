// The first run after a load, as a person meets it: Pic_Swap started afresh
// (--runs 1 --count 200), the one figure it logs, against the floor on a
// fresh connection: a window of the program's outer size, three pixmaps of
// that size filled before the clock, 600 XCopyArea, XSync. The two
// alternate, after one unmeasured start of the program.
//
// Needs a display: tools/with-xvfb.sh build/bench/first_run_bench [Images folder] [rounds] [program]
// (an empty folder argument means the program's own Images/).
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/program.h"

#include "rtl/statistics.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCount = 200;

struct FirstRun {
    double ms = 0;
    int width = 0, height = 0;  // the window's outer size
};

// The number after `key` in the program's JSON report.
double NumberAfter(const std::string& json, const std::string& key)
{
    auto at = json.find(key);
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in the report:\n" + json);
    return std::atof(json.c_str() + at + key.size());
}

FirstRun ProgramFirstRun(const std::string& program, const std::string& images)
{
    std::vector<std::string> args = {program, "--runs", "1", "--count", std::to_string(kCount), "--format", "json"};
    if (!images.empty()) args.insert(args.end(), {"--images", images});
    std::string json = testing_support::OutputOf(args);
    return {NumberAfter(json, "\"ms\": ["), static_cast<int>(NumberAfter(json, "\"width\": ")),
            static_cast<int>(NumberAfter(json, "\"height\": "))};
}

// The floor as a client that has just connected meets it.
double FloorOnFreshConnection(int width, int height)
{
    std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(XOpenDisplay(nullptr), XCloseDisplay);
    if (!connection) throw std::runtime_error("no X display");
    Display* display = connection.get();
    Window root = DefaultRootWindow(display);
    Window window = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, 0);
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    for (XEvent event{}; XWindowEvent(display, window, ExposureMask, &event), event.type != Expose;) {
    }
    XGCValues values{};
    values.graphics_exposures = False;
    GC gc = XCreateGC(display, window, GCGraphicsExposures, &values);
    Pixmap pixmaps[3];
    int depth = DefaultDepth(display, DefaultScreen(display));
    for (int i = 0; i < 3; ++i) {
        pixmaps[i] = XCreatePixmap(display, window, width, height, depth);
        XSetForeground(display, gc, 0x402010ul * (i + 1));
        XFillRectangle(display, pixmaps[i], gc, 0, 0, width, height);
    }
    XSync(display, False);

    auto start = Clock::now();
    for (int pass = 0; pass < kCount; ++pass)
        for (Pixmap pixmap : pixmaps) XCopyArea(display, pixmap, window, gc, 0, 0, width, height, 0, 0);
    XSync(display, False);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    for (Pixmap pixmap : pixmaps) XFreePixmap(display, pixmap);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    return ms;
}

void PrintSpread(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-28s median %6.1f ms, min %6.1f, max %6.1f:", what, rtl::Median(values), values.front(),
                values.back());
    for (double value : values) std::printf(" %.0f", value);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    std::string images = argc > 1 ? argv[1] : "";
    int rounds = argc > 2 ? std::max(7, std::atoi(argv[2])) : 11;
    std::string program = argc > 3 ? argv[3] : PICSWAP_EXE;
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "first_run_bench: no X display; run it under tools/with-xvfb.sh\n");
        return 1;
    }
    try {
        FirstRun size = ProgramFirstRun(program, images);  // unmeasured: the files reach the page cache
        std::vector<double> firstRuns, floor, ratios;
        for (int round = 0; round < rounds; ++round) {
            floor.push_back(FloorOnFreshConnection(size.width, size.height));
            firstRuns.push_back(ProgramFirstRun(program, images).ms);
            ratios.push_back(firstRuns.back() / floor.back());
        }
        std::printf("window %dx%d, %d draws, %d rounds\n", size.width, size.height, 3 * kCount, rounds);
        PrintSpread("first run after a load:", firstRuns);
        PrintSpread("floor, fresh connection:", floor);
        // Each round's pair ran moments apart, under the same load from
        // elsewhere: the median of their ratios is steadier than the ratio
        // of the medians, printed beside it.
        std::printf("ratio of the medians %.3f\n", rtl::Median(firstRuns) / rtl::Median(floor));
        std::printf("RATIO first_run_vs_floor %.3f\n", rtl::Median(ratios));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "first_run_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
