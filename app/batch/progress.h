// A batch's progress on a terminal: one line on standard error, redrawn in
// place, never on standard output nor in a file or pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "turns.h"

namespace app {

// Where the batch is, for its line.
struct RunUnderWay {
    std::string Mode;  // "copy, double-buffered off"
    bool Warmup = false;
    int Number = 0;  // of the batch's runs, from 1
    int Total = 0;
    std::optional<std::int64_t> LastMilliseconds;  // the mode's latest figure
};

// Where the batch is before run `number` (from 0) of `runs`: the mode it
// makes and that mode's latest figure, warm-up or counted, whichever mode
// the run just before was of.
RunUnderWay RunAbout(const BatchReport& report, const std::vector<PlannedRun>& runs, std::size_t number);

// "run 3 of 12: copy, double-buffered off, warm-up; last 156 ms; about 14 s left".
// The time left is the time the runs so far took, each, times the runs to go.
std::string ProgressLine(const RunUnderWay& run, std::optional<std::chrono::seconds> left);

class BatchProgress {
public:
    BatchProgress();  // shows nothing unless standard error is a terminal
    ~BatchProgress();  // clears the line
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // Before each run: replaces the line.
    void Show(const RunUnderWay& run);
    // Replaces the line with `text`, cut at the terminal's width.
    void ShowLine(const std::string& text);
    // Whether lines are shown at all: what they would say need not be worked out otherwise.
    bool OnTerminal() const { return terminal_; }
    // Before anything else is written to the terminal: the table, an error.
    void Clear();

private:
    bool terminal_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point firstRun_;
};

}  // namespace app
