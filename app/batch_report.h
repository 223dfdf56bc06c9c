// The figures of a batch and the three ways of printing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

namespace app {

// What the display did with one run's presentations (--path present).
struct PresentationFigures {
    int Completed = 0;
    int Skipped = 0;
    int Copies = 0;
    int Flips = 0;
    std::uint64_t Refreshes = 0;  // the display's refreshes the run spanned
};

// One double-buffering mode's runs: each run's milliseconds, in order, and
// with the present path each run's presentations.
struct ModeFigures {
    bool DoubleBuffered = false;
    std::vector<std::int64_t> Milliseconds;
    std::vector<PresentationFigures> Presentations;
};

struct Statistics {
    double Median = 0;  // the mean of the middle two for an even number of runs
    std::int64_t Min = 0;
    std::int64_t Max = 0;
};
// Needs at least one figure.
Statistics Summarise(std::vector<std::int64_t> figures);

struct BatchReport {
    std::string Version;
    std::string ImageDir;
    int WindowWidth = 0;  // outer size: the size the pictures were scaled to
    int WindowHeight = 0;
    std::int32_t Count = 0;
    DrawPath Path = DrawPath::Copy;
    bool Vsync = true;  // with the present path
    std::vector<ModeFigures> Modes;

    // A run draws each of the three pictures Count times; none for a count <= 0.
    std::int64_t DrawsPerRun() const { return Count > 0 ? 3 * std::int64_t{Count} : 0; }
};

// text: one row per mode (path, runs, median, min, max, ms per draw);
// json: one object with every figure; csv: one row per run.
std::string FormatReport(const BatchReport& report, OutputFormat format);

}  // namespace app
