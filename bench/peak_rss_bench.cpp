// Peak resident memory of Pic_Swap over a whole session: start, load the
// sample pictures (Button1), one timed run at the default count 200
// (Button2), close. The real executable is clicked through XTest; the peak
// is the kernel's ru_maxrss of the ended process. Start and close alone are
// shown beside it for comparison.
//
// Needs a display: tools/with-xvfb.sh build/bench/peak_rss_bench
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "spawned_window.h"

#include <X11/extensions/XRes.h>  // after Xlib, which spawned_window.h brings
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;

// The window under `top` named `name`, depth first.
std::optional<Window> FindNamed(Display* display, Window top, const std::string& name)
{
    char* found = nullptr;
    bool match = XFetchName(display, top, &found) && found && name == found;
    if (found) XFree(found);
    if (match) return top;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> result;
    if (XQueryTree(display, top, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !result; ++i) result = FindNamed(display, children[i], name);
    }
    if (children) XFree(children);
    return result;
}

// A press and release of the first mouse button in the middle of the
// control, as a user's click (FLTK ignores events that clients send).
void Click(Display* display, Window form, const std::string& control)
{
    std::optional<Window> button;
    for (int attempt = 0; attempt < 200 && !button; ++attempt) {
        button = FindNamed(display, form, control);  // controls get their names just after the form is mapped
        if (!button) std::this_thread::sleep_for(20ms);
    }
    if (!button) throw std::runtime_error("no control named " + control);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, *button, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, *button, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2,
                          &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// Waits until the program holds at least `bytes` of pixmaps: its run has drawn.
void WaitForPixmaps(Display* display, Window window, unsigned long bytes)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        unsigned long held = 0;
        if (XResQueryClientPixmapBytes(display, window, &held) && held >= bytes) return;
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the run drew nothing: " + std::to_string(bytes) + " pixmap bytes expected");
}

double Mib(const rusage& usage) { return usage.ru_maxrss / 1024.0; }  // ru_maxrss is in KiB

}  // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0;
    int major = 0, minor = 0;
    if (!display || !XResQueryExtension(display, &event, &error) ||
        !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "peak_rss_bench: needs an X display with XRes and XTest; "
                             "run it under tools/with-xvfb.sh\n");
        return 1;
    }
    bench::ListenForTopLevels(display);
    try {
        double idle = 0;
        {
            bench::SpawnedWindow program(display, PICSWAP_EXE);
            idle = Mib(program.CloseAndWait());
        }
        bench::SpawnedWindow program(display, PICSWAP_EXE);
        Window form = program.MainWindow();
        Click(display, form, "Button1");
        Click(display, form, "Button2");
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, form, &attributes);
        // Three screen copies at least the client area's size.
        WaitForPixmaps(display, form, 3ul * attributes.width * attributes.height * 4);
        double session = Mib(program.CloseAndWait());
        std::printf("peak resident memory of start + close:                       %.1f MiB\n", idle);
        std::printf("peak resident memory of start + load + run (200) + close:    %.1f MiB\n", session);
        std::printf("PEAK_RSS_MIB %.1f\n", session);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "peak_rss_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
