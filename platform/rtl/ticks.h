// A millisecond tick counter that wraps around, as benchmarks expect it.
#pragma once

#include <cstdint>

namespace rtl {

// Milliseconds of a monotonic clock, modulo 2^32.
std::uint32_t GetTickCount();

// Microseconds of the same monotonic clock, whole: for finer figures than the ticks.
std::int64_t MonotonicMicroseconds();

// Tests replace the clock to reach the wrap-around; nullptr restores it.
using TickSource = std::uint32_t (*)();
void SetTickSource(TickSource source);

}  // namespace rtl
