// One batch made by a process of its own, in a set-up's environment: what
// one batch sets up (the X connection, the pictures, the machine's state
// then) is set up again for every batch, as it is between batches by hand.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "set_ups.h"

namespace app {

struct BatchEnding {
    bool Made = false;      // it exited with status 0
    bool Stopped = false;   // it was asked to stop before its end
    std::string Error;      // the last line it wrote on standard error
    double Seconds = 0;     // from its start to its end
};

// This program's own executable, to make batches with where a set-up names none.
std::string OwnExecutable();

// Runs `program` (looked up in PATH without a slash) with `arguments` and
// the set-up's environment over ours, in a process group of its own, so
// that Ctrl+C on the terminal reaches only us. Once `stopNow` is set (by a
// signal handler) it is asked to stop (SIGTERM) after its run under way.
BatchEnding MakeBatch(const SetUp& setUp, const std::string& program, const std::vector<std::string>& arguments,
                      const volatile std::sig_atomic_t* stopNow);

}  // namespace app
