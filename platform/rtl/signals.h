// Signals from outside held back over a step that must not be cut short.
#pragma once

#include <signal.h>

namespace rtl {

// Holds back, while it lives, the signals that end a program from outside
// (Ctrl+C, SIGTERM, a terminal that closes); they come when it goes. Faults,
// the program's own doing, cannot wait.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace rtl
