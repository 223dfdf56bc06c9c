// The order of a batch's runs.
#pragma once

#include <cstddef>
#include <vector>

#include "draw_path.h"

namespace app {

// What a batch measures: each path with each double-buffering setting;
// `Runs` counted runs of each, after `Warmup` runs left out.
struct BatchPlan {
    std::vector<bool> DoubleBuffering{false};
    std::vector<DrawPath> Paths{DrawPath::Copy};
    bool Vsync = true;  // presentations wait for the display's refresh
    int Runs = 1;
    int Warmup = 0;
};

struct PlannedRun {
    std::size_t Path = 0;  // which of the batch's paths, by its place in the list
    bool DoubleBuffered = false;
    // The mode's place in the record, where each double-buffering setting's
    // paths come together: off/copy, off/shm, on/copy, on/shm.
    std::size_t Mode = 0;
    bool Warmup = false;
};

// Every configuration takes its turn run by run, so that a machine that
// speeds up or slows down over the batch touches each alike; within a turn
// the order changes from turn to turn (off/copy, on/copy, on/shm, off/shm;
// on/copy, off/shm, off/copy, on/shm...) so that no configuration always
// follows the same one. The warm-up runs come first, in turns too.
std::vector<PlannedRun> RunsInTurns(const BatchPlan& plan);

}  // namespace app
