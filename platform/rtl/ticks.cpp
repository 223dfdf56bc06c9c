/*
 * Reads CLOCK_MONOTONIC for both time functions; only GetTickCount goes through the replaceable
 * currentSource, so a substituted source leaves MonotonicMicroseconds on the real clock.
 */
#include "rtl/ticks.h"

#include <time.h>

namespace rtl {
namespace {

std::uint32_t MonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Dropping the high bits makes the wrap: 4294967296 ms, about 49.7 days, reads as 0.
    return static_cast<std::uint32_t>(ms);
}

TickSource currentSource = MonotonicMilliseconds;

}  // namespace

std::int64_t MonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::uint32_t GetTickCount() { return currentSource(); }

void SetTickSource(TickSource source) { currentSource = source ? source : MonotonicMilliseconds; }

}  // namespace rtl
