// Driving and inspecting X windows from tests: the program under test runs
// on the display in DISPLAY (Xvfb in CI); input goes through xdotool, the
// clipboard through xclip.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"

struct _XDisplay;

namespace xtest {

// Xlib's names, without its header: it defines macros such as Button1.
using Window = unsigned long;
_XDisplay* Connection();  // one connection to the display in DISPLAY, shared by the test process
void Disconnect();        // closes it; the next Connection() opens one to DISPLAY anew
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
// A property of 32-bit items (CARDINAL, WINDOW, ...); empty when it is missing.
std::vector<long> Cardinals(Window window, const std::string& property);
Window Root();
long AtomNamed(const std::string& name);  // as property items hold it
struct Frame {
    int left = 0, right = 0, top = 0, bottom = 0;
};
Frame FrameExtents(Window window);  // what the window manager says; zero without one
Rect WorkArea();                    // the root's _NET_WORKAREA, or the whole screen
// Leaves on the root what a window manager that died leaves behind: the id
// of its check window, which no longer exists, and its list of features.
void LeaveDeadWindowManagerBehind();
std::string WindowClass(Window window);  // the class part of WM_CLASS
// 0xRRGGBB at (x, y) of the window, as the screen shows it now.
unsigned long PixelAt(Window window, int x, int y);
// The smallest rectangle holding every pixel of `region` darker than
// mid-grey (text, say); empty when there is none.
Rect DarkPixelBounds(Window window, Rect region);

// Pixels as the screen holds them, each as its red, green and blue levels
// in the bits the visual has for them (5, 6 and 5 at depth 16, say).
struct ChannelBits {
    int red = 8, green = 8, blue = 8;
};
constexpr std::uint32_t PackLevels(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return red << 20 | green << 10 | blue;
}
struct Screenshot {
    Rect region;                        // in the window's coordinates
    std::vector<std::uint32_t> levels;  // PackLevels, row by row
};
ChannelBits VisualChannelBits(Window window);
// `region` must lie on the screen. Through `display`, or the shared connection.
Screenshot ReadWindow(Window window, Rect region, _XDisplay* display = nullptr);
// The mapped child windows, in the window's coordinates.
std::vector<Rect> ChildWindows(Window window);

// Xlib from several threads, each with a connection of its own: call first.
void UseFromThreads();
struct ConnectionCloser {
    void operator()(_XDisplay* display) const;
};
using OwnConnection = std::unique_ptr<_XDisplay, ConnectionCloser>;
OwnConnection OpenConnection();  // a new one to the display in DISPLAY

void ClickAt(Window window, int x, int y);
void Key(const std::string& keys);  // xdotool key names, e.g. "ctrl+a"
void Type(const std::string& text);
// Asks the window to close, as a window manager's close button does.
void RequestClose(Window window);
// Waits until the window is gone or the timeout passes.
bool WaitGone(const std::string& name, std::chrono::milliseconds timeout);
std::string Clipboard();
void SetClipboard(const std::string& text);

// An X server of the test's own, with a window manager when one is named,
// so that nothing another test does can disturb it. DISPLAY names it while
// it lives; the shared connection follows.
// Like xinit's server, one that resets ends every client's resources when
// its last client leaves, and refuses connections while it resets.
enum class ServerReset { Never, WhenLastClientLeaves };

// What kind of server it is, for the ways pixels can reach it.
struct ServerSetup {
    int depth = 24;
    bool sharedMemory = true;  // the MIT-SHM extension
    bool overTcp = false;      // DISPLAY names it by host and port, as a network display
    int refreshRate = 0;       // the screen's refreshes a second, as the Present extension counts them; 0: Xvfb's own
    bool screenSaverExtension = true;  // MIT-SCREEN-SAVER, whose version 1.1 suspends the server's saver
};

// A window manager by name (empty: none), or a command line with its environment.
struct WindowManager {
    WindowManager(const char* name = "") : WindowManager(std::string(name)) {}
    WindowManager(const std::string& name)
    {
        if (!name.empty()) command = {name};
    }
    WindowManager(std::vector<std::string> commandLine, std::vector<std::string> environmentEntries)
        : command(std::move(commandLine)), environment(std::move(environmentEntries))
    {
    }
    std::vector<std::string> command;
    std::vector<std::string> environment;
};

class PrivateDisplay {
public:
    explicit PrivateDisplay(const WindowManager& windowManager = {}, Size screen = {1920, 1080},
                            ServerReset reset = ServerReset::Never, ServerSetup setup = {});
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Ends the server as a crash would: every client loses its connection.
    void KillServer();

private:
    // The server's cookie, in files of a private folder: clients must hold
    // it, over TCP too. XAUTHORITY names the clients' file while it lives.
    testing_support::ScratchFolder authority_;
    std::optional<std::string> previousAuthority_;
    std::string previousDisplay_;
    std::unique_ptr<testing_support::Program> server_;
    std::unique_ptr<testing_support::Program> windowManager_;
};

}  // namespace xtest
