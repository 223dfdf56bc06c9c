// Modes of a batch's record, made up for the tests of what reads them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "compare.h"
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

// A mode of a comparison of two sides: the later side's figures against the first's.
inline const app::ModeAgainstFirst& Later(const app::ModeComparison& mode) { return mode.Against.at(0).value(); }
