/*
 * Starts a program, times it until its window is mapped and until its pixels match a known
 * finished paint, then closes it and collects its resource usage. ListenForTopLevels has to run
 * first, because the constructor waits for a MapNotify on the root window. Pixels are polled from
 * the X server through a PixelReader, whose next read overwrites the view it returned before. A
 * wait that outlasts kPatience throws, and the child is then killed by the constructor itself or
 * later by the destructor.
 */
#include "spawned_window.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/close_request.h"

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// The next X event, or false once `deadline` has passed.
bool NextEvent(Display* display, XEvent& event, Clock::time_point deadline)
{
    // XPending also counts events Xlib has already read from the socket, which poll alone would
    // sleep on. The result of poll is not needed, as the loop asks XPending and the clock again.
    while (!XPending(display)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left));
    }
    XNextEvent(display, &event);
    return true;
}

std::string_view View(const WindowPixels& pixels) { return {pixels.bytes.data(), pixels.bytes.size()}; }

}  // namespace

PixelReader::PixelReader(Display* display, int width, int height) : display_(display)
{
    if (!XShmQueryExtension(display)) throw std::runtime_error("cannot read windows back through shared memory");
    int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
                             &segment_, width, height);
    // The row length comes from the image, so any padding is included: 400 bytes per line and 50
    // rows give 20000.
    bytes_ = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
    segment_.shmid = shmget(IPC_PRIVATE, bytes_, IPC_CREAT | 0600);
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    // Marked for removal at once, so the kernel frees the segment after the last detach even if
    // this process dies. Linux still lets the server attach by id afterwards.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    segment_.readOnly = False;
    XShmAttach(display, &segment_);
    std::memset(segment_.shmaddr, 0, bytes_);  // each side faults its pages in once, here
    Read(DefaultRootWindow(display));
}

PixelReader::~PixelReader()
{
    XShmDetach(display_, &segment_);
    // Waits until the server has handled the detach before the memory goes away here.
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    XDestroyImage(image_);  // data is the segment's: XDestroyImage frees it only when set
}

std::string_view PixelReader::Read(Window window)
{
    XShmGetImage(display_, window, image_, 0, 0, AllPlanes);
    return {image_->data, bytes_};
}

void ListenForTopLevels(Display* display)
{
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
}

SpawnedWindow::SpawnedWindow(Display* display, const std::string& path) : display_(display)
{
    XSync(display, True);  // events of earlier programs are no answer
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    auto start = start_ = Clock::now();
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + path);
    XEvent event{};
    auto deadline = start + kPatience;
    while (NextEvent(display, event, deadline)) {
        // The first direct child of the root to be mapped counts, whichever client made it.
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display)) {
            msToMap_ = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            window_ = event.xmap.window;
            return;
        }
    }
    // A constructor that throws gets no destructor call, so the child is ended and reaped here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(path + " mapped no window");
}

double SpawnedWindow::MillisecondsToPaint(const WindowPixels& finished, PixelReader& reader)
{
    auto deadline = Clock::now() + kPatience;
    // Views of different lengths never match, so a paint of another size runs into the deadline.
    while (reader.Read(window_) != View(finished)) {
        if (Clock::now() > deadline) throw std::runtime_error("the window never showed its finished paint");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

WindowPixels SpawnedWindow::SettledPixels()
{
    constexpr auto kQuiet = std::chrono::milliseconds(500);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes)) throw std::runtime_error("the window is gone");
    PixelReader reader(display_, attributes.width, attributes.height);
    std::string_view now = reader.Read(window_);
    WindowPixels last{attributes.width, attributes.height, {now.begin(), now.end()}};
    auto deadline = Clock::now() + kPatience;
    // Each change restarts the quiet period: one seen at 300 ms puts the return at 800 ms or
    // later.
    for (auto unchangedSince = Clock::now(); Clock::now() - unchangedSince < kQuiet;) {
        if (Clock::now() > deadline) throw std::runtime_error("the window never stopped changing");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = reader.Read(window_);
        if (now != View(last)) {
            last.bytes.assign(now.begin(), now.end());
            unchangedSince = Clock::now();
        }
    }
    return last;
}

SpawnedWindow::~SpawnedWindow()
{
    // After CloseAndWait pid_ is -1, and kill would take that as every process it may signal.
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

rusage SpawnedWindow::CloseAndWait()
{
    testing_support::RequestClose(display_, window_);
    rusage usage{};
    int status = 0;
    auto deadline = Clock::now() + kPatience;
    while (wait4(pid_, &status, WNOHANG, &usage) == 0) {
        if (Clock::now() > deadline) throw std::runtime_error("the program did not end when its window was closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Cleared before the status check, so that a throw there leaves the destructor no reaped pid
    // to signal.
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the program did not end cleanly");
    return usage;
}

}  // namespace bench
