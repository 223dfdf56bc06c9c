/*
 * Keeps one X connection for the tests and builds helpers on it that find windows, read properties
 * and pixels and close windows; it can also run a private Xvfb. Connection() opens the display
 * that DISPLAY names at first use and keeps it until Disconnect(). PrivateDisplay changes DISPLAY
 * and XAUTHORITY, so it disconnects first, and the next helper connects to the new server. Input
 * and the clipboard go through xdotool and xclip, separate programs that find the same display
 * through the environment.
 */
#include "x_support.h"

#include "support/close_request.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace xtest {

namespace {

// Null until Connection() opens it and again after Disconnect(). Access is not locked, so another
// thread uses a connection from OpenConnection().
Display* connection = nullptr;

// A window that went away while a test looked at it is the test's failure
// to report, not a reason to end the whole test program.
int ReportError(Display* display, XErrorEvent* error)
{
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error in the test: %s (request %d)\n", text, error->request_code);
    // Returning at all is what keeps the process going; Xlib ignores the value. The failed call
    // then reports failure to its caller, as XQueryTree does in Search().
    return 0;
}

}  // namespace

Display* Connection()
{
    if (!connection) {
        // Only where Xlib's own handler, which ends the process, is in place:
        // a program under test in this process keeps its handler.
        auto current = XSetErrorHandler(nullptr);
        // XSetErrorHandler returns the handler it replaces. The null above put Xlib's default in
        // place, so this call restores the former handler and yields the default to compare with.
        auto xlibDefault = XSetErrorHandler(current);
        if (current == xlibDefault) XSetErrorHandler(ReportError);
        connection = XOpenDisplay(nullptr);
    }
    if (!connection) throw std::runtime_error("tests need an X display (run them through tools/with-xvfb.sh)");
    return connection;
}

void Disconnect()
{
    if (connection) XCloseDisplay(connection);
    connection = nullptr;
}

void Sync() { XSync(Connection(), False); }

Size ScreenSize()
{
    Display* d = Connection();
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::string Run(const std::string& command)
{
    // pclose runs when the function is left and waits for the shell. The exit status is dropped,
    // so a caller has just the output to judge by.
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
    // The window itself is tried before its children, and the whole name has to match.
    if (XFetchName(d, window, &windowName) && windowName) {
        bool match = name == windowName;
        XFree(windowName);
        if (match) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // A window may vanish between being listed and being visited. The query then fails, and the
    // branch counts as not found.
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
    // Looks before it checks the time, so a timeout of 0 still gives one look, which WaitGone()
    // relies on.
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
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame. Translating the window's own corner gives root coordinates.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

namespace {

struct Property {
    bool present = false;
    std::vector<long> items;  // its first items, when they are 32-bit ones
};

Property ReadProperty(Window window, const std::string& name, long maxItems)
{
    Display* d = Connection();
    Property property;
    // True asks for an atom that exists already. If the server has none of this name, no window
    // can have the property.
    Atom atom = XInternAtom(d, name.c_str(), True);
    if (atom == None) return property;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, atom, 0, maxItems, False, AnyPropertyType, &type, &format, &count, &remaining,
                           &data) == Success) {
        // The call succeeds for an absent property too, with type None.
        property.present = type != None;
        // Xlib hands over 32-bit items as an array of long, even where long has 64 bits.
        // Properties of 8 or 16 bits count as present but leave items empty.
        if (data && format == 32) {
            auto* longs = reinterpret_cast<long*>(data);
            property.items.assign(longs, longs + count);
        }
    }
    if (data) XFree(data);
    return property;
}

}  // namespace

bool HasProperty(Window window, const std::string& property) { return ReadProperty(window, property, 1).present; }

std::vector<long> Cardinals(Window window, const std::string& property)
{
    return ReadProperty(window, property, 1024).items;
}

Window Root() { return DefaultRootWindow(Connection()); }

long AtomNamed(const std::string& name) { return static_cast<long>(XInternAtom(Connection(), name.c_str(), False)); }

Frame FrameExtents(Window window)
{
    auto values = Cardinals(window, "_NET_FRAME_EXTENTS");
    // EWMH orders the values left, right, top, bottom. Without the property a default Frame is
    // returned.
    if (values.size() != 4) return {};
    return {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
            static_cast<int>(values[3])};
}

Rect WorkArea()
{
    auto values = Cardinals(Root(), "_NET_WORKAREA");
    // The property holds four values per desktop, so two desktops give eight; the first four are
    // used. Without them the whole screen stands in.
    if (values.size() < 4) return {0, 0, ScreenSize().width, ScreenSize().height};
    return {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
            static_cast<int>(values[3])};
}

void LeaveDeadWindowManagerBehind()
{
    Display* d = Connection();
    Window check = XCreateSimpleWindow(d, Root(), 0, 0, 1, 1, 0, 0, 0);
    long id = static_cast<long>(check);
    Atom checkAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(d, Root(), checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    long supported[] = {static_cast<long>(checkAtom), static_cast<long>(XInternAtom(d, "_NET_FRAME_EXTENTS", False)),
                        static_cast<long>(XInternAtom(d, "_NET_WORKAREA", False))};
    XChangeProperty(d, Root(), XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 3);
    // Destroyed after its id is on the root window: the properties stay behind and name a window
    // that no longer exists.
    XDestroyWindow(d, check);
    XSync(d, False);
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
    // Keeps the low 24 bits, where the usual visual with 8-bit channels has its colour, and drops
    // what lies above them.
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

Rect DarkPixelBounds(Window window, Rect region)
{
    Display* d = Connection();
    XImage* image = XGetImage(d, window, region.x, region.y, region.width, region.height, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    // Starts inside out, so the first dark pixel sets all four edges, and right staying at -1
    // tells that there was none.
    int left = region.width, top = region.height, right = -1, bottom = -1;
    for (int y = 0; y < region.height; ++y) {
        for (int x = 0; x < region.width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            int sum = static_cast<int>((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff));
            // Dark means an average level below 128: 127 + 127 + 127 = 381 counts, 384 does not.
            // Pure red, with a sum of 255, counts as dark.
            if (sum >= 3 * 128) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    XDestroyImage(image);
    if (right < 0) return {};
    // The edges are inclusive, hence the + 1: left 3 and right 5 make a width of 3. Adding the
    // region's corner gives window coordinates.
    return {region.x + left, region.y + top, right - left + 1, bottom - top + 1};
}

namespace {

// Where a channel's bits lie in a pixel.
struct Channel {
    int shift = 0, bits = 0;
    explicit Channel(unsigned long mask)
    {
        // Counts the zeros below the mask, then its ones. 0x07e0 gives shift 5 and 6 bits; a mask
        // of 0 gives 0 and 0, and Level() then returns 0.
        for (; mask && !(mask & 1); mask >>= 1) ++shift;
        for (; mask & 1; mask >>= 1) ++bits;
    }
    std::uint32_t Level(unsigned long pixel) const { return (pixel >> shift) & ((1u << bits) - 1); }
};

Visual* VisualOf(Display* d, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes)) throw std::runtime_error("no such window");
    return attributes.visual;
}

}  // namespace

ChannelBits VisualChannelBits(Window window)
{
    Visual* visual = VisualOf(Connection(), window);
    return {Channel(visual->red_mask).bits, Channel(visual->green_mask).bits, Channel(visual->blue_mask).bits};
}

Screenshot ReadWindow(Window window, Rect region, _XDisplay* display)
{
    // The visual and the image are both read over this one connection, so a thread that passes its
    // own stays off the shared one.
    Display* d = display ? display : Connection();
    Visual* visual = VisualOf(d, window);
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    auto destroy = [](XImage* image) { XDestroyImage(image); };  // a macro: no function to point at
    std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(d, window, region.x, region.y, region.width, region.height, AllPlanes, ZPixmap), destroy);
    if (!image) throw std::runtime_error("XGetImage failed");
    Screenshot shot{region, {}};
    // Levels are stored row by row: pixel (x, y) of the region is at y * width + x. The cast comes
    // before the product to keep it from overflowing an int.
    shot.levels.reserve(static_cast<std::size_t>(region.width) * region.height);
    for (int y = 0; y < region.height; ++y) {
        for (int x = 0; x < region.width; ++x) {
            unsigned long pixel = XGetPixel(image.get(), x, y);
            shot.levels.push_back(PackLevels(red.Level(pixel), green.Level(pixel), blue.Level(pixel)));
        }
    }
    return shot;
}

std::vector<Rect> ChildWindows(Window window)
{
    Display* d = Connection();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Rect> rects;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return rects;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Takes direct children that are on screen, placed relative to the parent. X counts the
        // width without the border: 100 with a border of 1 gives 102.
        if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
            rects.push_back({attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                             attributes.height + 2 * attributes.border_width});
    }
    if (children) XFree(children);
    return rects;
}

// Has to come before other Xlib calls in the process, so call it ahead of Connection() and
// OpenConnection().
void UseFromThreads() { XInitThreads(); }

void ConnectionCloser::operator()(_XDisplay* display) const { XCloseDisplay(display); }

OwnConnection OpenConnection()
{
    OwnConnection display(XOpenDisplay(nullptr));
    if (!display) throw std::runtime_error("cannot connect to the display");
    return display;
}

void ClickAt(Window window, int x, int y)
{
    Run("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
        std::to_string(y) + " click 1");
}

// The keys reach the shell unquoted, so "ctrl+a Delete" sends two presses in turn.
void Key(const std::string& keys) { Run("xdotool key --clearmodifiers " + keys); }

// The text stands in single quotes, so it must not contain one itself.
void Type(const std::string& text) { Run("xdotool type --delay 20 '" + text + "'"); }

void RequestClose(Window window) { testing_support::RequestClose(Connection(), window); }

bool WaitGone(const std::string& name, std::chrono::milliseconds timeout)
{
    // A timeout of 0 returns false without a look, unlike FindWindow().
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
    // xclip has to stay alive to hand the text over, so it runs in the background until one
    // request is served or 5 seconds pass. Its output is redirected because an inherited copy of
    // the pipe would keep Run() reading. The text must hold no single quote.
    Run("printf '%s' '" + text + "' | timeout 5 xclip -i -selection clipboard -loops 1 >/dev/null 2>&1 &");
}

namespace {

// What servers and window managers print goes where the test's own output goes.
testing_support::ProgramSetup Shown()
{
    return {.output = testing_support::Stream::Inherited, .errors = testing_support::Stream::Inherited};
}

// Adds `cookie` for `display` to the xauth file `file`, made first if need
// be: xauth would say that it made it.
void AddCookie(const std::filesystem::path& file, const std::string& display, const std::string& cookie)
{
    if (!std::filesystem::exists(file)) std::ofstream{file};
    testing_support::OutputOf({"xauth", "-q", "-f", file, "add", display, ".", cookie});
}

// The cookies clients found before, to keep reaching their displays; none
// when there is no such file.
std::optional<std::string> AuthorityInUse()
{
    // An empty XAUTHORITY counts as unset. One with a value is returned as it is, while the home
    // file has to exist.
    if (const char* file = getenv("XAUTHORITY"); file && *file) return file;
    const char* home = getenv("HOME");
    if (!home || !std::filesystem::exists(std::string(home) + "/.Xauthority")) return std::nullopt;
    return std::string(home) + "/.Xauthority";
}

}  // namespace

PrivateDisplay::PrivateDisplay(const WindowManager& windowManager, Size screen, ServerReset reset, ServerSetup setup)
{
    // The server picks a free display number and writes it to the pipe.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    // The server takes every cookie of its file, whatever display an entry
    // names: its number is not known before it starts.
    const std::string cookie = testing_support::OutputOf({"mcookie"}).substr(0, 32);
    AddCookie(authority_ / "server", ":0", cookie);
    std::vector<std::string> command{
        "Xvfb", "-displayfd", std::to_string(pipeEnds[1]), "-screen", "0",
        std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x" + std::to_string(setup.depth),
        "-auth", authority_ / "server"};
    if (setup.overTcp)
        command.insert(command.end(), {"-listen", "tcp"});
    else
        command.insert(command.end(), {"-nolisten", "tcp"});
    if (!setup.sharedMemory) command.insert(command.end(), {"-extension", "MIT-SHM"});
    if (!setup.screenSaverExtension) command.insert(command.end(), {"-extension", "MIT-SCREEN-SAVER"});
    if (setup.refreshRate > 0) command.insert(command.end(), {"-fakescreenfps", std::to_string(setup.refreshRate)});
    // Without -noreset the server resets when its last client leaves, which clears the properties
    // on the root window.
    if (reset == ServerReset::Never) command.push_back("-noreset");
    server_ = std::make_unique<testing_support::Program>(std::move(command), Shown());
    // With the write end closed here, a server that dies early brings end-of-file at once; an open
    // copy would leave poll to run out its 20 seconds.
    close(pipeEnds[1]);
    std::string number;
    pollfd ready{pipeEnds[0], POLLIN, 0};
    char c = 0;
    while (poll(&ready, 1, 20000) == 1 && read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeEnds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");

    if (const char* previous = getenv("DISPLAY")) previousDisplay_ = previous;
    // The old connection has to go before DISPLAY changes, or the helpers would go on talking to
    // the old server.
    Disconnect();
    // A client reaching 127.0.0.1:N looks its cookie up under the local name :N too.
    const std::filesystem::path clients = authority_ / "clients";
    if (const char* previous = getenv("XAUTHORITY")) previousAuthority_ = previous;
    // Read before XAUTHORITY is replaced below, since AuthorityInUse() looks at it.
    if (auto inUse = AuthorityInUse()) {
        std::ofstream{clients};
        testing_support::OutputOf({"xauth", "-q", "-f", clients, "merge", *inUse});
    }
    AddCookie(clients, ":" + number, cookie);
    setenv("XAUTHORITY", clients.c_str(), 1);
    setenv("DISPLAY", ((setup.overTcp ? "127.0.0.1:" : ":") + number).c_str(), 1);
    if (windowManager.command.empty()) return;
    testing_support::ProgramSetup shown = Shown();
    shown.environment = windowManager.environment;
    windowManager_ = std::make_unique<testing_support::Program>(windowManager.command, shown);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A window manager that follows EWMH sets this property once it runs. The first look opens the
    // shared connection to the new server.
    while (Cardinals(Root(), "_NET_SUPPORTING_WM_CHECK").empty()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(windowManager.command[0] + " did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PrivateDisplay::KillServer()
{
    // Clients go first: by default Xlib ends the process when the server behind an open connection
    // disappears.
    windowManager_.reset();
    Disconnect();
    server_->Kill();
}

PrivateDisplay::~PrivateDisplay()
{
    // As in KillServer(), the clients go before the server; the environment is put back after
    // them.
    windowManager_.reset();
    Disconnect();
    server_.reset();
    // An empty string stands for a DISPLAY that was not set, while previousAuthority_ can tell
    // unset from empty.
    if (previousDisplay_.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", previousDisplay_.c_str(), 1);
    if (previousAuthority_)
        setenv("XAUTHORITY", previousAuthority_->c_str(), 1);
    else
        unsetenv("XAUTHORITY");
}

}  // namespace xtest
