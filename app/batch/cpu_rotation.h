// A batch's runs, each on the next of the CPUs the batch may run on.
#pragma once

#include <sched.h>

#include <cstddef>
#include <vector>

namespace app {

// Which CPU the program and the X server share or not sets a batch's level:
// left to the scheduler, a whole batch would stay on one placement and
// batches would differ by it. Run by run in turn, each batch averages the
// placements instead: on the 2-core test machine, in two sets of 60 and 80
// batches in turns with batches left to the scheduler, the put path's
// figure moved 8.2 and 8.0 % from batch to batch where it moved 12.2 and
// 9.0 %, the copy path's 6.3 and 6.4 % where 7.7 and 8.1 %.
class CpuRotation {
public:
    // The CPUs allowed now; the first run's differs from batch to batch.
    CpuRotation();

    // While it lives the program runs on one CPU; then where it could before.
    class Pinned {
    public:
        Pinned(const cpu_set_t* before, int cpu);
        ~Pinned();
        Pinned(const Pinned&) = delete;
        Pinned& operator=(const Pinned&) = delete;

    private:
        const cpu_set_t* before_;  // none: nothing was changed
    };

    // The next CPU in turn; nothing changes where only one is allowed.
    [[nodiscard]] Pinned Next();

private:
    cpu_set_t allowed_{};
    std::vector<int> cpus_;
    std::size_t next_ = 0;
};

}  // namespace app
