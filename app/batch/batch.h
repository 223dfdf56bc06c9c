// Batch mode: the clicks a user makes for a measurement, made by the program
// itself on its window through the same handlers.
#pragma once

#include <csignal>
#include <optional>

#include "Unit1.h"
#include "progress.h"
#include "record.h"
#include "turns.h"

namespace app {

// The platform's name for a path.
vcl::TDrawPath DrawPathOnTheDisplay(DrawPath path);

class Batch {
public:
    // From here on an error a handler raises goes to standard error, not to
    // the error box: errors at start-up included. Once `stop` is set (by a
    // signal handler) no run starts: the report holds the runs made so far.
    explicit Batch(const BatchPlan& plan, const volatile std::sig_atomic_t* stop = nullptr);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // On Form1, once created: shows it, loads the pictures once, then makes
    // the runs, every configuration taking turns, the double-buffering
    // switch clicked before each run that needs the other setting; each
    // figure read from the log's last line. A step that fails ends the
    // batch, its error written: the runs made before are reported as a
    // stopped batch's are, and without any, nothing is. Screen savers are
    // held off meanwhile; a terminal on standard error shows the progress.
    std::optional<BatchReport> Run();
    // Whether a step failed: the batch's report, if any, is incomplete.
    bool Failed() const { return failed_; }

private:
    bool Click(vcl::TControl* control);
    // Clicks the check box when the window's double buffering is not `on`.
    bool SwitchDoubleBuffering(bool on);
    // One run of `mode`, a counted one or a warm-up run, its figures added to the mode.
    bool TimedRun(ModeFigures& mode, bool warmup);
    void Fail(const std::string& message);
    bool StopRequested() const { return stop_ && *stop_; }

    BatchPlan plan_;
    const volatile std::sig_atomic_t* stop_;
    BatchProgress progress_;
    bool failed_ = false;
};

}  // namespace app
