// Batch mode: the clicks a user makes for a measurement, made by the program
// itself on its window through the same handlers.
#pragma once

#include <optional>

#include "Unit1.h"
#include "record.h"
#include "turns.h"

namespace app {

// The platform's name for a path.
vcl::TDrawPath DrawPathOnTheDisplay(DrawPath path);

class Batch {
public:
    // From here on an error a handler raises goes to standard error, not to
    // the error box: errors at start-up included.
    explicit Batch(const BatchPlan& plan);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // On Form1, once created: shows it, loads the pictures once, then makes
    // the runs, every configuration taking turns, the double-buffering
    // switch clicked before each run that needs the other setting; each
    // figure read from the log's last line. Nothing when a step failed; its
    // error has been written.
    std::optional<BatchReport> Run();

private:
    bool Click(vcl::TControl* control);
    // Clicks the check box when the window's double buffering is not `on`.
    bool SwitchDoubleBuffering(bool on);
    // One run of `mode`, a counted one or a warm-up run, its figures added to the mode.
    bool TimedRun(ModeFigures& mode, bool warmup);
    void Fail(const std::string& message);

    BatchPlan plan_;
    bool failed_ = false;
};

}  // namespace app
