// Driving and inspecting X windows from tests: the program under test runs
// on the display in DISPLAY (Xvfb in CI); input goes through xdotool, the
// clipboard through xclip.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace xtest {

// Xlib's names, without its header: it defines macros such as Button1.
using Window = unsigned long;
_XDisplay* Connection();  // one shared connection for the test process
void Sync();              // waits until the server has handled every request so far

struct Size {
    int width = 0, height = 0;
};
Size ScreenSize();

// Runs a shell command and returns what it printed.
std::string Run(const std::string& command);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;  // x, y relative to the root window
};

// The first window (depth first) whose WM_NAME is exactly `name`.
std::optional<Window> FindWindow(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                 Window under = 0);
Rect Geometry(Window window);
bool HasProperty(Window window, const std::string& property);
std::string WindowClass(Window window);  // the class part of WM_CLASS
// 0xRRGGBB at (x, y) of the window, as the screen shows it now.
unsigned long PixelAt(Window window, int x, int y);

void ClickAt(Window window, int x, int y);
void Key(const std::string& keys);  // xdotool key names, e.g. "ctrl+a"
void Type(const std::string& text);
// Asks the window to close, as a window manager's close button does.
void RequestClose(Window window);
// Waits until the window is gone or the timeout passes.
bool WaitGone(const std::string& name, std::chrono::milliseconds timeout);
std::string Clipboard();
void SetClipboard(const std::string& text);

// A child process, killed if still running when this goes.
class Process {
public:
    Process(const std::string& path, const std::vector<std::string>& environment = {},
            const std::vector<std::string>& arguments = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Exit code, or nullopt when it did not end in time (or died of a signal: -signal).
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace xtest
