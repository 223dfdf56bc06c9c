#include "x_support.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace xtest {

Display* Connection()
{
    static Display* display = [] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) throw std::runtime_error("tests need an X display (run them through tools/with-xvfb.sh)");
        return d;
    }();
    return display;
}

void Sync() { XSync(Connection(), False); }

Size ScreenSize()
{
    Display* d = Connection();
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::string Run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), n);
    return output;
}

namespace {

std::optional<Window> Search(Display* d, Window window, const std::string& name)
{
    char* windowName = nullptr;
    if (XFetchName(d, window, &windowName) && windowName) {
        bool match = name == windowName;
        XFree(windowName);
        if (match) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = Search(d, children[i], name);
    if (children) XFree(children);
    return found;
}

}  // namespace

std::optional<Window> FindWindow(const std::string& name, std::chrono::milliseconds timeout, Window under)
{
    Display* d = Connection();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        XSync(d, False);
        if (auto found = Search(d, under ? under : DefaultRootWindow(d), name)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

Rect Geometry(Window window)
{
    Display* d = Connection();
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

bool HasProperty(Window window, const std::string& property)
{
    Display* d = Connection();
    Atom atom = XInternAtom(d, property.c_str(), True);
    if (atom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &remaining, &data);
    if (data) XFree(data);
    return type != None;
}

std::string WindowClass(Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(Connection(), window, &hint)) return {};
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
}

unsigned long PixelAt(Window window, int x, int y)
{
    Display* d = Connection();
    XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

void ClickAt(Window window, int x, int y)
{
    Run("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
        std::to_string(y) + " click 1");
}

void Key(const std::string& keys) { Run("xdotool key --clearmodifiers " + keys); }

void Type(const std::string& text) { Run("xdotool type --delay 20 '" + text + "'"); }

void RequestClose(Window window)
{
    Display* d = Connection();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
}

bool WaitGone(const std::string& name, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!FindWindow(name, std::chrono::milliseconds(0))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Clipboard() { return Run("timeout 5 xclip -o -selection clipboard 2>/dev/null"); }

void SetClipboard(const std::string& text)
{
    Run("printf '%s' '" + text + "' | timeout 5 xclip -i -selection clipboard -loops 1 >/dev/null 2>&1 &");
}

Process::Process(const std::string& path, const std::vector<std::string>& environment,
                 const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process()
{
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5));
    }
}

bool Process::Running()
{
    if (status_) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return !status_;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status_;
}

}  // namespace xtest
