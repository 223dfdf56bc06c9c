// Start-up: the time from starting Pic_Swap to the X server mapping its main
// window, against a bare FLTK window with one button (bare_fltk_window),
// measured the same way: from posix_spawn to the MapNotify on the root.
// The two alternate, after one unmeasured start of each.
//
// Needs a display: tools/with-xvfb.sh build/bench/startup_bench [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "spawned_window.h"

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: no X display; run it under tools/with-xvfb.sh\n");
        return 1;
    }
    bench::ListenForTopLevels(display);
    try {
        auto start = [&](const char* path) {
            bench::SpawnedWindow program(display, path);
            program.CloseAndWait();
            return program.MillisecondsToMap();
        };
        start(PICSWAP_BARE_FLTK);
        start(PICSWAP_EXE);
        std::vector<double> program, bare;
        for (int round = 0; round < rounds; ++round) {
            bare.push_back(start(PICSWAP_BARE_FLTK));
            program.push_back(start(PICSWAP_EXE));
        }
        double p = bench::Median(program), b = bench::Median(bare);
        std::printf("%d rounds, exec to MapNotify of the main window\n", rounds);
        std::printf("Pic_Swap:                  median %.1f ms\n", p);
        std::printf("bare FLTK window + button: median %.1f ms\n", b);
        std::printf("RATIO startup_vs_bare_fltk %.3f\n", p / b);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
