#include "turns.h"

namespace app {

std::vector<PlannedRun> RunsInTurns(std::size_t paths, int warmup, int runs)
{
    std::vector<PlannedRun> order;
    for (int turn = 0; turn < warmup + runs; ++turn)
        for (std::size_t path = 0; path < paths; ++path) order.push_back({path, turn < warmup});
    return order;
}

}  // namespace app
