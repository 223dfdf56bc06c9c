#include "spawned_window.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// The next X event, or false once `deadline` has passed.
bool NextEvent(Display* display, XEvent& event, Clock::time_point deadline)
{
    while (!XPending(display)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left));
    }
    XNextEvent(display, &event);
    return true;
}

}  // namespace

void ListenForTopLevels(Display* display)
{
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

SpawnedWindow::SpawnedWindow(Display* display, const std::string& path) : display_(display)
{
    XSync(display, True);  // events of earlier programs are no answer
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    auto start = Clock::now();
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + path);
    XEvent event{};
    auto deadline = start + kPatience;
    while (NextEvent(display, event, deadline)) {
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display)) {
            msToMap_ = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            window_ = event.xmap.window;
            return;
        }
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(path + " mapped no window");
}

SpawnedWindow::~SpawnedWindow()
{
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

rusage SpawnedWindow::CloseAndWait()
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XSync(display_, False);
    rusage usage{};
    int status = 0;
    auto deadline = Clock::now() + kPatience;
    while (wait4(pid_, &status, WNOHANG, &usage) == 0) {
        if (Clock::now() > deadline) throw std::runtime_error("the program did not end when its window was closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the program did not end cleanly");
    return usage;
}

}  // namespace bench
