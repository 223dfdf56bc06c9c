/*
 * Starts a program with posix_spawnp in its own process group and follows it to its end. The
 * constructor sends its streams to scratch files, a pseudo-terminal or the caller's own. Reap and
 * Kill are where the end is noticed, and they keep it in ending_; the waits poll Reap. Wait and
 * AwaitOnTerminal go to Overdue when their deadline has passed, which kills the group and throws.
 * Terminal text reaches terminalText_ only through ReadTerminal, so Err() then shows just what a
 * wait has read so far.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string CommandLine(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
    return line;
}

// The caller's environment with `changes` made.
std::vector<std::string> Environment(const std::vector<std::string>& changes)
{
    // Without '=', find gives npos and the whole entry is the name, so "NAME" matches
    // "NAME=value".
    auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::ranges::none_of(changes, [&](const std::string& change) { return name(change) == name(*entry); }))
            environment.push_back(*entry);
    // A change without '=' has done its work above, by keeping the caller's entry out.
    for (const std::string& change : changes)
        if (change.find('=') != std::string::npos) environment.push_back(change);
    return environment;
}

// The pointers lead into the strings themselves: `strings` must stay alive and unchanged while the
// list is used. The null at the end is how exec finds the end of argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> list;
    for (auto& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

struct Program::Files {
    ScratchFolder folder;
    // Built from `folder`, which therefore has to be declared first.
    std::filesystem::path out = folder / "out", err = folder / "err";
};

Program::Program(std::vector<std::string> command, ProgramSetup setup) : command_(std::move(command))
{
    if (command_.empty()) throw std::invalid_argument("no program to start");
    if (setup.output == Stream::Captured || setup.errors == Stream::Captured) files_ = std::make_unique<Files>();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // An output file wins over setup.output. Out() is then empty, as nothing is written to
    // files_->out.
    if (!setup.outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    else if (setup.output == Stream::Captured)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, files_->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    int terminalEnd = -1;
    if (setup.errors == Stream::OnTerminal) {
        if (openpty(&terminal_, &terminalEnd, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // The program must not inherit this side: holding it open itself, it would keep the
        // terminal from closing.
        fcntl(terminal_, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, terminalEnd, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, terminalEnd);
    } else if (setup.errors == Stream::Captured) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, files_->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group numbered like the program's own pid, which is why -pid_ reaches
    // the group later.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> arguments = command_, environment = Environment(setup.environment);
    auto argv = Pointers(arguments), envp = Pointers(environment);
    int failed = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (terminalEnd >= 0) close(terminalEnd);  // the terminal closes once the program has closed it too
    // posix_spawnp returns the error number instead of setting errno. The destructor does not run
    // when a constructor throws, so the terminal is closed here.
    if (failed != 0) {
        if (terminal_ >= 0) close(terminal_);
        throw std::runtime_error("cannot start " + command_[0] + ": " + std::strerror(failed));
    }
}

Program::~Program()
{
    if (!Reap()) {
        // Asked first, so that a server can remove its lock files.
        SignalGroup(SIGTERM);
        // WaitFor, not Wait: passing the deadline must not throw out of a destructor.
        if (!WaitFor(5s)) Kill();
    }
    if (terminal_ >= 0) close(terminal_);
}

void Program::Signal(int signal) const { kill(pid_, signal); }

void Program::SignalGroup(int signal) const { kill(-pid_, signal); }

// Signal 0 sends nothing and only checks that there is a process to send to.
bool Program::GroupAlive() const { return kill(-pid_, 0) == 0; }

bool Program::Running() { return !Reap(); }

bool Program::Reap()
{
    // A process can be reaped only once, and its pid may then be given to another, so the kept
    // ending answers from here on.
    if (ending_) return true;
    int status = 0;
    rusage usage{};
    // With WNOHANG, wait4 returns 0 while the program still runs.
    if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
    Ending ending;
    if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
    else ending.signal = WTERMSIG(status);
    ending.usage = usage;
    ending_ = ending;
    return true;
}

std::string Program::StatusField(const std::string& name) const
{
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // `name` includes the colon. What is returned still starts with the tab that follows it, which
    // stoull skips.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name)) return line.substr(name.size());
    return "";
}

bool Program::Catches(int signal) const
{
    std::string caught = StatusField("SigCgt:");
    // The mask is hexadecimal, with signal n at bit n - 1: SIGTERM, 15, is bit 14, so a mask of
    // 4000 shifted right by 14 gives 1.
    return !caught.empty() && (std::stoull(caught, nullptr, 16) >> (signal - 1) & 1);
}

bool Program::ReadTerminal(int ms)
{
    pollfd ready{terminal_, POLLIN, 0};
    // Nothing to read within `ms` does not mean closed.
    if (poll(&ready, 1, ms) <= 0) return true;
    char buffer[4096];
    ssize_t got = read(terminal_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: every end of the terminal's other side has closed
    terminalText_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool Program::AwaitOnTerminal(const std::string& text, std::chrono::milliseconds deadline)
{
    if (terminal_ < 0) throw std::logic_error(command_[0] + " has no terminal");
    auto end = Clock::now() + deadline;
    // The search covers everything read since the start, so text that came before this call counts
    // too.
    while (terminalText_.find(text) == std::string::npos) {
        if (Clock::now() > end) Overdue(deadline);
        if (!ReadTerminal(20)) return false;
    }
    return true;
}

std::optional<Ending> Program::WaitFor(std::chrono::milliseconds timeout)
{
    auto end = Clock::now() + timeout;
    // Reap comes before the clock, so a program that has already ended is reported even with a
    // timeout of 0.
    while (!Reap()) {
        if (Clock::now() >= end) return std::nullopt;
        // Reading while waiting keeps the terminal's buffer from filling up, which would block the
        // program in its write.
        if (terminal_ >= 0) ReadTerminal(5);
        else std::this_thread::sleep_for(5ms);
    }
    // What it left on the terminal, to the end (children of its own may keep it open a while).
    for (auto drained = Clock::now() + 5s; terminal_ >= 0 && Clock::now() < drained && ReadTerminal(20);) {
    }
    // A copy gets the texts; ending_ itself keeps only the status and usage.
    Ending ending = *ending_;
    ending.out = Out();
    ending.err = Err();
    return ending;
}

Ending Program::Wait(std::chrono::milliseconds deadline)
{
    if (auto ending = WaitFor(deadline)) return *ending;
    Overdue(deadline);
}

void Program::Overdue(std::chrono::milliseconds deadline)
{
    Kill();
    std::string err = Err();
    // Only the last 2000 bytes are shown: of 2500, the first 500 give way to "...".
    if (err.size() > 2000) err = "..." + err.substr(err.size() - 2000);
    std::ostringstream message;
    message << CommandLine(command_) << " did not end within " << deadline.count() / 1000.0
            << " s; its process group was killed.";
    if (!err.empty()) message << " Its standard error:\n" << err;
    throw std::runtime_error(message.str());
}

void Program::Kill()
{
    // A program that has already ended keeps its own ending, and no signal is sent.
    if (Reap()) return;
    SignalGroup(SIGKILL);
    int status = 0;
    rusage usage{};
    // This wait blocks, but SIGKILL can be neither caught nor ignored.
    wait4(pid_, &status, 0, &usage);
    ending_ = Ending{.exitCode = -1, .signal = SIGKILL, .usage = usage};
}

std::string Program::Out() const { return files_ ? ReadFile(files_->out) : ""; }

// The terminal is asked first because files_ may exist for standard output alone.
std::string Program::Err() const { return terminal_ >= 0 ? terminalText_ : files_ ? ReadFile(files_->err) : ""; }

Ending RunProgram(std::vector<std::string> command, ProgramSetup setup, std::chrono::milliseconds deadline)
{
    // The temporary Program lasts until Wait has returned the ending, texts included, so its
    // scratch files may go.
    return Program(std::move(command), std::move(setup)).Wait(deadline);
}

std::string OutputOf(std::vector<std::string> command, std::chrono::milliseconds deadline)
{
    // Taken before `command` is moved from, for the message below.
    const std::string line = CommandLine(command);
    Ending ending = RunProgram(std::move(command), {.errors = Stream::Inherited}, deadline);
    // Covers signals too, since exitCode is then -1.
    if (ending.exitCode != 0)
        throw std::runtime_error(line + (ending.signal ? " was killed by signal " + std::to_string(ending.signal)
                                                       : " exited with status " + std::to_string(ending.exitCode)));
    return ending.out;
}

}  // namespace testing_support
