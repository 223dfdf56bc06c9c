// Modes of a batch's record, made up for the tests of what reads them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "record.h"

// A mode of the copy path.
inline app::ModeFigures Mode(bool doubleBuffered, std::vector<std::int64_t> ms, std::vector<std::int64_t> warmup = {})
{
    app::ModeFigures mode;
    mode.DoubleBuffered = doubleBuffered;
    mode.Milliseconds = std::move(ms);
    mode.WarmupMilliseconds = std::move(warmup);
    return mode;
}
