#include "turns.h"

#include <algorithm>

namespace app {

namespace {

// The modes' order in one turn: the rows of a Williams square, one a turn,
// so that within a turn each mode comes right after each other one equally
// often over `modes` turns (twice as many for an odd number of modes). A run
// leaves the next one the caches and the server's state: in a fixed order a
// mode always after the same one would carry that one's wake.
std::vector<std::size_t> TurnOrder(std::size_t modes, std::size_t turn)
{
    std::vector<std::size_t> order;
    for (std::size_t place = 0; place < modes; ++place) {
        // 0, 1, m-1, 2, m-2...: the first row, shifted by the turn.
        const std::size_t first = place % 2 ? (place + 1) / 2 : (modes - place / 2) % modes;
        order.push_back((first + turn) % modes);
    }
    if (modes % 2 && (turn / modes) % 2) std::ranges::reverse(order);
    return order;
}

}  // namespace

std::vector<PlannedRun> RunsInTurns(const BatchPlan& plan)
{
    const std::size_t paths = plan.Paths.size(), settings = plan.DoubleBuffering.size();
    std::vector<PlannedRun> order;
    for (int turn = 0; turn < plan.Warmup + plan.Runs; ++turn)
        for (std::size_t place : TurnOrder(paths * settings, static_cast<std::size_t>(turn))) {
            // Within each path, its double-buffering settings side by side.
            const std::size_t path = place / settings, setting = place % settings;
            order.push_back({path, plan.DoubleBuffering[setting], setting * paths + path, turn < plan.Warmup});
        }
    return order;
}

}  // namespace app
