/*
 * Lists the CPUs the process may use and hands them out in turn, each as a guard that restores the
 * earlier mask when destroyed.
 */
#include "cpu_rotation.h"

#include <unistd.h>

namespace app {

CpuRotation::CpuRotation()
{
    CPU_ZERO(&allowed_);
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;  // more CPUs than a set holds: left alone
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed_)) cpus_.push_back(cpu);
    // Process 1235 with 4 CPUs allowed starts at index 3.
    if (!cpus_.empty()) next_ = static_cast<std::size_t>(getpid()) % cpus_.size();
}

CpuRotation::Pinned::Pinned(const cpu_set_t* before, int cpu) : before_(before)
{
    if (!before_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // A null before_ tells the destructor to restore nothing.
    if (sched_setaffinity(0, sizeof one, &one) != 0) before_ = nullptr;
}

CpuRotation::Pinned::~Pinned()
{
    if (before_) sched_setaffinity(0, sizeof *before_, before_);
}

CpuRotation::Pinned CpuRotation::Next()
{
    if (cpus_.size() < 2) return {nullptr, 0};
    return {&allowed_, cpus_[next_++ % cpus_.size()]};
}

}  // namespace app
