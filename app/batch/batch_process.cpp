/*
 * Runs a program as a child process and reports how it ended. MakeBatch prepares the arguments,
 * the environment and a temporary file for errors, then forks; Become turns the child into the
 * program with that file as its standard error. The parent polls until the child ends, passing on
 * a stop request, and only then reads the file's last line as the error.
 */
#include "batch_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

extern char** environ;

namespace app {

namespace {

// Ours, with each of the set-up's assignments in place of the variable's own value.
std::vector<std::string> EnvironmentOf(const SetUp& setUp)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    for (const std::string& assignment : setUp.Environment) {
        // The name keeps its '=', so that setting A=1 replaces A=0 but leaves AB=0 alone.
        const std::string name = assignment.substr(0, assignment.find('=') + 1);
        std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
        environment.push_back(assignment);
    }
    return environment;
}

// The pointers lead into `texts`, which must stay alive and unchanged until exec; the null ends
// the list as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void Become(const char* program, char** argv, char** envp, int errors)
{
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    // Exec keeps ignored signals ignored and the mask as it was, so both are reset for SIGTERM to
    // reach the program.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(program, argv, envp);
    // Reached only when exec failed; the text lands in the errors file and so becomes the ending's
    // Error.
    static const char message[] = "cannot start the program: ";
    [[maybe_unused]] auto written = write(STDERR_FILENO, message, sizeof message - 1);
    const char* reason = strerror(errno);
    written = write(STDERR_FILENO, reason, strlen(reason));
    _exit(127);
}

// Trailing line breaks go first: "a\nb\n" gives "b", and an empty file gives an empty string.
std::string LastLine(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    std::array<char, 4096> buffer;
    for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
        text.append(buffer.data(), read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string OwnExecutable()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // The bare name has no slash, so execvpe looks it up in PATH.
    return error ? "Pic_Swap" : self.string();
}

BatchEnding MakeBatch(const SetUp& setUp, const std::string& program, const std::vector<std::string>& arguments,
                      const volatile std::sig_atomic_t* stopNow)
{
    std::unique_ptr<std::FILE, FileCloser> errors(std::tmpfile());
    if (!errors) return {false, false, std::string("no file for its errors: ") + std::strerror(errno), 0};
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = EnvironmentOf(setUp);
    // Built before the fork, as the child must not allocate memory.
    std::vector<char*> argv = Pointers(command), envp = Pointers(environment);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return {false, false, std::string("cannot start it: ") + std::strerror(errno), 0};
    if (child == 0) Become(program.c_str(), argv.data(), envp.data(), fileno(errors.get()));
    // Parent and child both set the group, so it holds whichever of them runs first.
    setpgid(child, child);

    // Polled: a signal that came just before a blocking wait would be missed.
    BatchEnding ending;
    int status = 0;
    for (pid_t ended; (ended = waitpid(child, &status, WNOHANG)) != child;) {
        if (ended < 0 && errno != EINTR) return {false, false, std::string("lost it: ") + std::strerror(errno), 0};
        // SIGTERM is sent once; the loop then keeps waiting for the child to end by itself.
        if (stopNow && *stopNow && !ending.Stopped) {
            kill(child, SIGTERM);
            ending.Stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ending.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A batch asked to stop does not count as made, even if it exits with 0.
    ending.Made = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !ending.Stopped;
    ending.Error = LastLine(errors.get());
    if (ending.Error.empty() && WIFSIGNALED(status))
        ending.Error = std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return ending;
}

}  // namespace app
