#include "turns.h"

namespace app {

std::vector<PlannedRun> RunsInTurns(const BatchPlan& plan)
{
    const std::size_t paths = plan.Paths.size();
    std::vector<PlannedRun> order;
    for (int turn = 0; turn < plan.Warmup + plan.Runs; ++turn)
        for (std::size_t path = 0; path < paths; ++path)
            for (std::size_t setting = 0; setting < plan.DoubleBuffering.size(); ++setting)
                order.push_back({path, plan.DoubleBuffering[setting], setting * paths + path, turn < plan.Warmup});
    return order;
}

}  // namespace app
