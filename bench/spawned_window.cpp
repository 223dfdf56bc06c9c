#include "spawned_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <cstring>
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

// Reads a window back through memory shared with the server, so that
// reading it every few milliseconds costs the server a copy and no socket
// transfer.
class PixelReader {
public:
    PixelReader(Display* display, Window window) : display_(display), window_(window)
    {
        XWindowAttributes attributes{};
        if (!XShmQueryExtension(display) || !XGetWindowAttributes(display, window, &attributes))
            throw std::runtime_error("cannot read the window back through shared memory");
        image_ = XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap, nullptr, &segment_,
                                 attributes.width, attributes.height);
        bytes_ = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
        segment_.shmid = shmget(IPC_PRIVATE, bytes_, IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        segment_.readOnly = False;
        XShmAttach(display, &segment_);
        XSync(display, False);
    }
    ~PixelReader()
    {
        XShmDetach(display_, &segment_);
        XSync(display_, False);
        shmdt(segment_.shmaddr);
        XDestroyImage(image_);  // data is the segment's: XDestroyImage frees it only when set
    }
    PixelReader(const PixelReader&) = delete;
    PixelReader& operator=(const PixelReader&) = delete;

    // The window's pixels now, valid until the next read.
    std::string_view Read()
    {
        XShmGetImage(display_, window_, image_, 0, 0, AllPlanes);
        return {image_->data, bytes_};
    }

private:
    Display* display_;
    Window window_;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    std::size_t bytes_ = 0;
};

std::string_view View(const WindowPixels& pixels) { return {pixels.data(), pixels.size()}; }

}  // namespace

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

double SpawnedWindow::MillisecondsToPaint(const WindowPixels& finished)
{
    PixelReader reader(display_, window_);
    auto deadline = Clock::now() + kPatience;
    while (reader.Read() != View(finished)) {
        if (Clock::now() > deadline) throw std::runtime_error("the window never showed its finished paint");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

WindowPixels SpawnedWindow::SettledPixels()
{
    constexpr auto kQuiet = std::chrono::milliseconds(500);
    PixelReader reader(display_, window_);
    std::string_view now = reader.Read();
    WindowPixels last(now.begin(), now.end());
    auto deadline = Clock::now() + kPatience;
    for (auto unchangedSince = Clock::now(); Clock::now() - unchangedSince < kQuiet;) {
        if (Clock::now() > deadline) throw std::runtime_error("the window never stopped changing");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = reader.Read();
        if (now != View(last)) {
            last.assign(now.begin(), now.end());
            unchangedSince = Clock::now();
        }
    }
    return last;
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
