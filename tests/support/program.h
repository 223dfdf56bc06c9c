// Other programs started from tests and benchmarks: the executable under
// test, X servers, window managers, screen savers. Each runs in a process
// group of its own, and every wait for its end has a deadline: once that has
// passed the group is killed and the wait fails, naming the command.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Longer than any program a test starts takes, short of CTest's own timeout.
constexpr std::chrono::milliseconds kProgramDeadline = std::chrono::minutes(2);

// Where a program's standard output or standard error goes.
enum class Stream {
    Captured,    // into a file of the Program's own, read back by Out() and Err()
    Inherited,   // where the caller's goes
    OnTerminal,  // standard error only: a pseudo-terminal, read as it comes
};

struct ProgramSetup {
    // Changes to the caller's environment: "NAME=value" sets NAME, "NAME" alone removes it.
    std::vector<std::string> environment{};
    Stream output = Stream::Captured;
    Stream errors = Stream::Captured;
    // When set, standard output is written to this file instead (/dev/full, say).
    std::string outputFile{};
};

// How a program ended.
struct Ending {
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;     // the signal that ended it, or 0
    std::string out{}, err{};
    rusage usage{};  // its resources, ru_maxrss included
};

class Program {
public:
    // Starts command[0] (looked for in PATH when it has no slash) with the rest as its arguments.
    explicit Program(std::vector<std::string> command, ProgramSetup setup = {});
    // Asks the group to end (SIGTERM), and kills it if it has not within 5 seconds.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    void SignalGroup(int signal) const;
    bool GroupAlive() const;  // any process of its group left
    bool Running();           // not ended
    // Whether it still catches `signal`: a handler installed with SA_RESETHAND is gone once it has run.
    bool Catches(int signal) const;

    // Reads the terminal until `text` has come (true) or it closed (false);
    // fails like Wait once `deadline` has passed.
    bool AwaitOnTerminal(const std::string& text, std::chrono::milliseconds deadline = kProgramDeadline);
    // Its end. Past `deadline` the group is killed and this throws.
    Ending Wait(std::chrono::milliseconds deadline = kProgramDeadline);
    // Its end, or nullopt while it runs on after `timeout`.
    std::optional<Ending> WaitFor(std::chrono::milliseconds timeout);
    // Ends the group at once, without asking, and reaps it.
    void Kill();

    // What it wrote so far.
    std::string Out() const;
    std::string Err() const;

private:
    bool Reap();               // true once it has ended, its status kept
    bool ReadTerminal(int ms);  // false once the terminal has closed
    [[noreturn]] void Overdue(std::chrono::milliseconds deadline);
    std::string StatusField(const std::string& name) const;

    std::vector<std::string> command_;
    struct Files;
    std::unique_ptr<Files> files_;  // where captured streams go
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string terminalText_;
    std::optional<Ending> ending_;
};

// Runs `command` to its end.
Ending RunProgram(std::vector<std::string> command, ProgramSetup setup = {},
                  std::chrono::milliseconds deadline = kProgramDeadline);
// What `command` printed on standard output; throws unless it exits with status 0.
std::string OutputOf(std::vector<std::string> command, std::chrono::milliseconds deadline = kProgramDeadline);

}  // namespace testing_support
