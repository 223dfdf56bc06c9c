// The three ways of printing a batch's record.
#pragma once

#include <string>

#include "batch_summary.h"
#include "record.h"

namespace app {

// text: the machine's one-line summary, then one row per mode (path,
// double buffering, runs, median, min, max, ms per draw); json: the whole
// record; csv: one row per run, warm-up runs marked. The figures are the
// summary's, made once for every format a batch is written in.
std::string FormatReport(const BatchReport& report, const BatchSummary& summary, OutputFormat format);
// One format: summarises the record first.
std::string FormatReport(const BatchReport& report, OutputFormat format);

// The record as JSON text, with the batch's own comparisons: what --output
// writes. Text that is no UTF-8 (a folder name in another encoding, say)
// has U+FFFD for each byte that is not, as JSON must be Unicode.
std::string RecordJson(const BatchReport& report, const BatchSummary& summary);
std::string RecordJson(const BatchReport& report);

// What a text report adds when the batch was stopped early: how many counted
// runs each mode got: "Interrupted: ...; counted runs made: 2 (copy,
// double-buffered off), 0 (copy, double-buffered on)."
std::string InterruptedLine(const BatchReport& report);

// Server, screen, window manager, compositor, CPU and kernel in one line.
std::string MachineSummary(const Machine& machine);
// Why the figures are not of drawing onto the screen, when they are not:
// a compositing manager or Xwayland draws the window's copy itself; under a
// Wayland compositor, a second line names it and its output. Empty otherwise.
std::string CompositorNote(const Machine& machine);

}  // namespace app
