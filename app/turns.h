// The order of a batch's runs within one double-buffering mode.
#pragma once

#include <cstddef>
#include <vector>

namespace app {

struct PlannedRun {
    std::size_t Path = 0;  // which of the batch's paths, by its place in the list
    bool Warmup = false;
};

// The paths take turns run by run, so that a machine that speeds up or
// slows down over the batch touches each path alike; each path's warm-up
// runs come first, in turns too.
std::vector<PlannedRun> RunsInTurns(std::size_t paths, int warmup, int runs);

}  // namespace app
