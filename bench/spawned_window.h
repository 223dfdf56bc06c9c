// Starting a program and waiting for its main window to be mapped, for the
// benchmarks that run the real executable on the display in DISPLAY.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A window's pixels as the screen shows them, its children's included.
struct WindowPixels {
    int width = 0, height = 0;
    std::vector<char> bytes;
};

// Reads windows of one size back through memory shared with the server.
// Made before a measurement: the first use of fresh shared memory costs a
// page fault every 4 KiB, in the server as it writes (on the thread that
// serves the measured program too) and here as the first full comparison
// reads, so a reader made once the window is there would charge a large
// window more than a small one. Later reads cost the server a copy.
class PixelReader {
public:
    PixelReader(Display* display, int width, int height);
    ~PixelReader();
    PixelReader(const PixelReader&) = delete;
    PixelReader& operator=(const PixelReader&) = delete;

    // The window's pixels now, valid until the next read. The window must
    // be of the reader's size and lie on the screen.
    std::string_view Read(Window window);

private:
    Display* display_;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    std::size_t bytes_ = 0;
};

// A program started with exec, seen from the X display: the time from the
// start to the MapNotify of its first top-level window, and on request to
// its first complete paint.
class SpawnedWindow {
public:
    // Starts `path`; `display` must listen to the root's substructure (ListenForTopLevels).
    SpawnedWindow(Display* display, const std::string& path);
    ~SpawnedWindow();  // kills the program if it still runs
    SpawnedWindow(const SpawnedWindow&) = delete;
    SpawnedWindow& operator=(const SpawnedWindow&) = delete;

    Window MainWindow() const { return window_; }
    double MillisecondsToMap() const { return msToMap_; }

    // Waits until the window shows `finished` and returns the time from the
    // start until a read-back through `reader`, of the finished paint's
    // size, first matched it.
    double MillisecondsToPaint(const WindowPixels& finished, PixelReader& reader);
    // The window's pixels once they have not changed for a while: the
    // finished paint, for an unmeasured start.
    WindowPixels SettledPixels();

    // Asks the main window to close as a window manager would and waits for
    // the program to end; its resource usage, ru_maxrss included.
    rusage CloseAndWait();

private:
    Display* display_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point start_;
    Window window_ = 0;
    double msToMap_ = 0;
};

void ListenForTopLevels(Display* display);

}  // namespace bench
