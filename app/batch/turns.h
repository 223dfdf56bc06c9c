// The order of a batch's runs within one double-buffering mode.
#pragma once

#include <cstddef>
#include <vector>

#include "draw_path.h"

namespace app {

// What a batch measures: each double-buffering setting in turn, and within
// one, each path; `Runs` counted runs of each, after `Warmup` runs left out.
struct BatchPlan {
    std::vector<bool> DoubleBuffering{false};
    std::vector<DrawPath> Paths{DrawPath::Copy};
    bool Vsync = true;  // presentations wait for the display's refresh
    int Runs = 1;
    int Warmup = 0;
};

struct PlannedRun {
    std::size_t Path = 0;  // which of the batch's paths, by its place in the list
    bool Warmup = false;
};

// The paths take turns run by run, so that a machine that speeds up or
// slows down over the batch touches each path alike; each path's warm-up
// runs come first, in turns too.
std::vector<PlannedRun> RunsInTurns(std::size_t paths, int warmup, int runs);

}  // namespace app
