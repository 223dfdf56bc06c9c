// Start-up: the time from starting Pic_Swap until its window shows its
// first complete paint (every control drawn, the log line shown), against
// a bare FLTK window with one button (bare_fltk_window), measured the same
// way: from posix_spawn until a read-back of the window from the server
// matches its finished paint, taken from one unmeasured start of each; the
// memory the read-backs go through is made before the clock. The
// time to the MapNotify of the window, the earlier rule, is shown beside it:
// what comes after the map (fonts, icon, names) escapes that one. The two
// programs alternate, and each ratio is the median of the rounds' own.
//
// Needs a display: tools/with-xvfb.sh build/bench/startup_bench [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "rtl/statistics.h"
#include "spawned_window.h"

namespace {

struct Startup {
    double toMap = 0;
    double toPaint = 0;
};

bench::WindowPixels FinishedPaint(Display* display, const char* path)
{
    bench::SpawnedWindow program(display, path);
    bench::WindowPixels finished = program.SettledPixels();
    program.CloseAndWait();
    return finished;
}

Startup Start(Display* display, const char* path, const bench::WindowPixels& finished)
{
    bench::PixelReader reader(display, finished.width, finished.height);
    bench::SpawnedWindow program(display, path);
    Startup startup{program.MillisecondsToMap(), program.MillisecondsToPaint(finished, reader)};
    program.CloseAndWait();
    return startup;
}

void PrintSpread(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-36s median %6.1f ms (min %.1f, max %.1f)\n", what, rtl::Median(values), values.front(),
                values.back());
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;  // each start is short: many rounds steady the median
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: no X display; run it under tools/with-xvfb.sh\n");
        return 1;
    }
    bench::ListenForTopLevels(display);
    try {
        bench::WindowPixels bareFinished = FinishedPaint(display, PICSWAP_BARE_FLTK);
        bench::WindowPixels programFinished = FinishedPaint(display, PICSWAP_EXE);
        std::vector<double> programMap, programPaint, bareMap, barePaint, paintRatios, mapRatios;
        for (int round = 0; round < rounds; ++round) {
            Startup bare = Start(display, PICSWAP_BARE_FLTK, bareFinished);
            Startup program = Start(display, PICSWAP_EXE, programFinished);
            bareMap.push_back(bare.toMap);
            barePaint.push_back(bare.toPaint);
            programMap.push_back(program.toMap);
            programPaint.push_back(program.toPaint);
            paintRatios.push_back(program.toPaint / bare.toPaint);
            mapRatios.push_back(program.toMap / bare.toMap);
        }
        std::printf("%d rounds\n", rounds);
        PrintSpread("Pic_Swap, exec to first complete paint:", programPaint);
        PrintSpread("bare FLTK, exec to first complete paint:", barePaint);
        PrintSpread("Pic_Swap, exec to MapNotify:", programMap);
        PrintSpread("bare FLTK, exec to MapNotify:", bareMap);
        // Each round's pair started moments apart, under the same load from
        // elsewhere: the median of their ratios is steadier than the ratio
        // of the medians, printed beside it.
        std::printf("ratio of the medians: first complete paint %.3f, MapNotify %.3f\n",
                    rtl::Median(programPaint) / rtl::Median(barePaint), rtl::Median(programMap) / rtl::Median(bareMap));
        std::printf("RATIO startup_vs_bare_fltk %.3f\n", rtl::Median(paintRatios));
        std::printf("RATIO startup_to_map_vs_bare_fltk %.3f\n", rtl::Median(mapRatios));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
