// Everything this program asks the X server or fontconfig directly.
#define FL_INTERNALS  // FLTK's Fl_X, for its cached answer on the window manager
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "rtl/sysutils.h"
#include "vcl/internal.h"

namespace vcl {

int ReadDisplayDpi()
{
    fl_open_display();
    const char* value = XGetDefault(fl_display, "Xft", "dpi");
    if (!value) return 96;
    double dpi = std::atof(value);
    return dpi >= 24 && dpi <= 960 ? static_cast<int>(dpi + 0.5) : 96;
}

bool DisplayIsRemote()
{
    fl_open_display();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(ConnectionNumber(fl_display), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    return address.ss_family != AF_UNIX;
}

namespace {

// FLTK keeps the pointer it is given, so the name must outlive the font table.
std::string& FontNameStorage()
{
    static std::string name;
    return name;
}

std::string& WantedFamily()
{
    static std::string name;
    return name;
}
bool uiFontNamed = false;

std::string MatchFamilyWithHangul(const char* requested)
{
    std::string family;
    FcInit();
    std::string query = std::string(requested) + ":lang=ko";
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>(query.c_str())), FcPatternDestroy);
    if (!pattern) return family;
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                                  FcPatternDestroy);
    FcChar8* found = nullptr;
    if (match && FcPatternGetString(match.get(), FC_FAMILY, 0, &found) == FcResultMatch)
        family = reinterpret_cast<const char*>(found);
    return family;
}

}  // namespace

void ChooseUiFont(const char* name)
{
    WantedFamily() = name;
    uiFontNamed = false;
    Fl::set_font(FL_FREE_FONT, Fl::get_font(FL_HELVETICA));  // until NameUiFont
}

void NameUiFont()
{
    if (uiFontNamed) return;
    uiFontNamed = true;
    std::string family = MatchFamilyWithHangul(WantedFamily().c_str());
    // A leading space asks FLTK's Xft backend for the regular style; without
    // a match the face is FLTK's own sans-serif one.
    FontNameStorage() = family.empty() ? Fl::get_font(FL_HELVETICA) : " " + family;
    Fl::set_font(FL_FREE_FONT, FontNameStorage().c_str());
}

Fl_Font UiFont() { return FL_FREE_FONT; }

namespace {

// The first error code seen while a trap is set, or Success.
unsigned char trappedError = Success;
bool trapping = false;

// An error outside any trap is reported and the program goes on: one failed
// request is no reason to end it (Xlib's own handler would).
void ReportError(Display* display, XErrorEvent* error)
{
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, error->request_code,
                 error->minor_code, error->resourceid);
}

int RouteError(Display* display, XErrorEvent* error)
{
    if (!trapping)
        ReportError(display, error);
    else if (trappedError == Success)
        trappedError = error->error_code;
    return 0;
}

void RouteErrorsThroughTraps() { XSetErrorHandler(RouteError); }

// Xlib ends the process if this returns; it must not run Xlib again either.
int EndOnLostConnection(Display* display)
{
    std::string message = std::string("The connection to the X display \"") + DisplayString(display) +
                          "\" was lost: its X server has ended or closed it";
    if (Application->OnConnectionLost)
        Application->OnConnectionLost(message);
    else
        std::fprintf(stderr, "%s.\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

namespace {

// The atoms FLTK interns one by one as it takes the connection, a round trip
// each, and those the window's start asks the window manager about, all in
// one round trip: Xlib keeps them, and answers FLTK's requests from there.
void InternStartUpAtoms(Display* display)
{
    const char* names[] = {
        // FLTK's (fl_open_display)
        "WM_DELETE_WINDOW", "WM_PROTOCOLS", "_MOTIF_WM_HINTS", "TARGETS", "CLIPBOARD", "TIMESTAMP",
        "PRIMARY_TIMESTAMP", "CLIPBOARD_TIMESTAMP", "XdndAware", "XdndSelection", "XdndEnter", "XdndTypeList",
        "XdndPosition", "XdndLeave", "XdndDrop", "XdndStatus", "XdndActionCopy", "XdndFinished", "text/uri-list",
        "text/plain;charset=UTF-8", "text/plain;charset=utf-8", "text/plain", "TEXT", "COMPOUND_TEXT",
        "UTF8_STRING", "image/bmp", "image/png", "INCR", "_NET_WM_PID", "_NET_WM_NAME", "_NET_WM_ICON_NAME",
        "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_FULLSCREEN_MONITORS",
        "_NET_WORKAREA", "_NET_WM_ICON", "_NET_ACTIVE_WINDOW",
        // the window's own
        "WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
        "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS"};
    Atom atoms[std::size(names)];
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
}

}  // namespace

namespace {

// FLTK asks once, when the focus first moves, whether an EWMH window manager
// runs, reading its check window untrapped: one that died leaves the id of a
// window that is gone. Asked here first, the answer FLTK keeps is made in a trap.
void AskFltkForTheWindowManagerQuietly()
{
    XErrorTrap trap;
    Fl_X::ewmh_supported();
}

}  // namespace

void OpenDisplay()
{
    if (fl_display) return;
    // FLTK ends the process when it cannot connect, so the connection is
    // made here, where the caller can be told what is missing, and handed
    // to FLTK. What FLTK does before connecting comes first: the user's
    // locale for text input, and the input method the user set.
    std::setlocale(LC_CTYPE, "");
    XSetLocaleModifiers("@im=");
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = XDisplayName(nullptr);
        throw rtl::Exception(std::string("Cannot open the X display \"") + (name ? name : "") + "\"");
    }
    InternStartUpAtoms(display);
    fl_open_display(display);
    RouteErrorsThroughTraps();
    XSetIOErrorHandler(EndOnLostConnection);  // in place of Xlib's, which prints and exits
    AskFltkForTheWindowManagerQuietly();
}

void SendRequests()
{
    if (fl_display) XFlush(fl_display);
}

namespace {

// Waits until the server has handled every request made so far. When it has
// answered the last one already, their errors have all come in before that
// answer: there is nothing to wait for, and no round trip is made.
void AwaitEveryAnswer()
{
    if (LastKnownRequestProcessed(fl_display) != NextRequest(fl_display) - 1) XSync(fl_display, False);
}

}  // namespace

XErrorTrap::XErrorTrap()
{
    fl_open_display();
    AwaitEveryAnswer();  // earlier requests' errors go to whoever was listening then
    RouteErrorsThroughTraps();
    outerError_ = trappedError;
    outerTrapping_ = trapping;
    trappedError = Success;
    trapping = true;
}

XErrorTrap::~XErrorTrap()
{
    AwaitEveryAnswer();
    // A trap set inside another hands the outer one back its state.
    trappedError = outerError_;
    trapping = outerTrapping_;
}

std::string XErrorTrap::Check()
{
    AwaitEveryAnswer();
    if (trappedError == Success) return {};
    char text[160] = "";
    XGetErrorText(fl_display, trappedError, text, sizeof text);
    return text;
}

namespace {

// A window property of 32-bit items, empty when it is missing or the window is gone.
std::vector<long> ReadCardinals(Window window, const char* name, Atom type, long count)
{
    std::vector<long> values;
    Atom property = XInternAtom(fl_display, name, True);
    if (property == None) return values;
    XErrorTrap trap;  // a window that no longer exists is no error here
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fl_display, window, property, 0, count, False, type, &actual, &format, &items,
                           &remaining, &data) == Success &&
        data && format == 32) {
        auto* longs = reinterpret_cast<long*>(data);
        values.assign(longs, longs + items);
    }
    if (data) XFree(data);
    return values;
}

}  // namespace

unsigned long WindowManagerCheckWindow()
{
    Window root = RootWindow(fl_display, fl_screen);
    auto check = ReadCardinals(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
    if (check.empty()) return 0;
    auto confirm = ReadCardinals(static_cast<Window>(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
    if (confirm.empty() || confirm[0] != check[0]) return 0;
    return static_cast<unsigned long>(check[0]);
}

namespace {

// True when a window manager runs that keeps _NET_FRAME_EXTENTS.
bool ManagerKeepsFrameExtents()
{
    if (WindowManagerCheckWindow() == 0) return false;
    Window root = RootWindow(fl_display, fl_screen);
    Atom extents = XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False);
    auto supported = ReadCardinals(root, "_NET_SUPPORTED", XA_ATOM, 4096);
    return std::find(supported.begin(), supported.end(), static_cast<long>(extents)) != supported.end();
}

// Never freed: forms that live until the application object goes at exit
// still take themselves off this list then.
std::vector<FrameTracker*>& Trackers()
{
    static auto* trackers = new std::vector<FrameTracker*>;
    return *trackers;
}

// Asks the window manager to set _NET_FRAME_EXTENTS on a window, mapped or not.
void RequestFrameExtents(Window window)
{
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(fl_display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &request);
}

}  // namespace

FrameTracker::FrameTracker(const Fl_Window& window) : window_(window)
{
    if (Trackers().empty()) Fl::add_system_handler(OnXEvent, nullptr);
    Trackers().push_back(this);
}

FrameTracker::~FrameTracker()
{
    std::erase(Trackers(), this);
    if (Trackers().empty()) Fl::remove_system_handler(OnXEvent);
}

int FrameTracker::OnXEvent(void* event, void*)
{
    const auto& xevent = *static_cast<const XEvent*>(event);
    if (xevent.type != PropertyNotify ||
        xevent.xproperty.atom != XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False))
        return 0;
    for (FrameTracker* tracker : Trackers())
        if (fl_xid(&tracker->window_) == xevent.xproperty.window) tracker->Read();
    return 0;  // FLTK still sees the event
}

void FrameTracker::Read()
{
    Window xid = fl_xid(&window_);
    auto values = xid ? ReadCardinals(xid, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4) : std::vector<long>{};
    known_ = values.size() == 4;
    extents_ = known_ ? FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]),
                                     static_cast<int>(values[2]), static_cast<int>(values[3])}
                      : FrameExtents{};
}

void FrameTracker::AwaitExtents()
{
    Read();
    if (known_ || !ManagerKeepsFrameExtents()) return;
    RequestFrameExtents(fl_xid(&window_));
    // The manager answers at once; the bound only keeps a stuck one from holding us.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!known_ && std::chrono::steady_clock::now() < deadline) Fl::wait(0.05);
}

FrameExtents EstimateFrameExtents()
{
    if (!ManagerKeepsFrameExtents()) return {};
    // A plain window of no class: the frame a normal window gets, not one
    // a rule for this program changes (a maximised window's has no handle).
    Window root = RootWindow(fl_display, fl_screen);
    Window probe = XCreateSimpleWindow(fl_display, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(fl_display, probe, PropertyChangeMask);
    RequestFrameExtents(probe);
    XFlush(fl_display);
    Atom extents = XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False);
    std::vector<long> values;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (values.size() != 4 && std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(fl_display, probe, PropertyNotify, &event)) {
            if (event.xproperty.atom == extents) values = ReadCardinals(probe, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    XDestroyWindow(fl_display, probe);
    if (values.size() != 4) return {};
    return {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
            static_cast<int>(values[3])};
}

WindowManagerState ReadWindowManagerState(const Fl_Window& window)
{
    WindowManagerState state;
    Window xid = fl_xid(&window);
    if (!xid) return state;
    Atom wmState = XInternAtom(fl_display, "WM_STATE", False);
    auto icccm = ReadCardinals(xid, "WM_STATE", wmState, 2);
    auto net = ReadCardinals(xid, "_NET_WM_STATE", XA_ATOM, 32);
    auto has = [&net](const char* name) {
        return std::find(net.begin(), net.end(), static_cast<long>(XInternAtom(fl_display, name, False))) != net.end();
    };
    state.minimised = (!icccm.empty() && icccm[0] == IconicState) || has("_NET_WM_STATE_HIDDEN");
    state.maximised = has("_NET_WM_STATE_MAXIMIZED_VERT") || has("_NET_WM_STATE_MAXIMIZED_HORZ");
    return state;
}

void ShowAsDialog(Fl_Window& dialog, const Fl_Window* owner)
{
    // FLTK creates and maps the window in one go; with the server held, the
    // window manager reads these hints when it takes the window on.
    XGrabServer(fl_display);
    dialog.show();
    Window xid = fl_xid(&dialog);
    if (owner && fl_xid(owner)) XSetTransientForHint(fl_display, xid, fl_xid(owner));
    Atom dialogType = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(fl_display, xid, XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&dialogType), 1);
    Atom skipTaskbar = XInternAtom(fl_display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    XChangeProperty(fl_display, xid, XInternAtom(fl_display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<unsigned char*>(&skipTaskbar), 1);  // after FLTK's _NET_WM_STATE_MODAL
    // Motif's hints: functions and decorations given, move and close only; title, border and menu.
    enum : long { kFunctions = 1, kDecorations = 2, kMove = 4, kClose = 32, kBorder = 2, kTitle = 8, kMenu = 16 };
    long motif[5] = {kFunctions | kDecorations, kMove | kClose, kBorder | kTitle | kMenu, 0, 0};
    Atom motifHints = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(fl_display, xid, motifHints, motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    XUngrabServer(fl_display);
    XFlush(fl_display);
}

void NameXWindow(const Fl_Window& window, const char* name)
{
    if (Window xid = fl_xid(&window)) XStoreName(fl_display, xid, name);
}

void ApplyIcon(Fl_Window& window)
{
    Window xid = fl_xid(&window);
    if (!xid) return;
    auto images = Application->Icon();
    if (images.empty()) return;
    // Each image as its width, height and 0xAARRGGBB pixels: the layout of
    // the program's icon set already, as 32-bit items, which Xlib takes as longs.
    std::size_t items = 0;
    for (const auto& image : images) items += 2 + image.Argb.size();
    std::vector<long> icons;
    icons.reserve(items);  // grown once: a quarter million items would move several times
    for (const auto& image : images) {
        icons.insert(icons.end(), {image.Size, image.Size});
        icons.insert(icons.end(), image.Argb.begin(), image.Argb.end());
    }
    XChangeProperty(fl_display, xid, XInternAtom(fl_display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(icons.data()), static_cast<int>(icons.size()));
}

}  // namespace vcl
