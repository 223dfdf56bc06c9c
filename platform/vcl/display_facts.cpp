// The X server, screen, window manager and compositor a record names.
#include "vcl/display_facts.h"

#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "vcl/internal.h"

namespace vcl {

namespace {

bool HasExtension(const char* name)
{
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(fl_display, name, &opcode, &event, &error);
}

// The current rate of the screen's configuration; none where RandR is
// missing or says 0 (virtual servers).
std::optional<double> RefreshRate()
{
    int event = 0, error = 0;
    if (!XRRQueryExtension(fl_display, &event, &error)) return std::nullopt;
    XRRScreenConfiguration* configuration = XRRGetScreenInfo(fl_display, RootWindow(fl_display, fl_screen));
    if (!configuration) return std::nullopt;
    short rate = XRRConfigCurrentRate(configuration);
    XRRFreeScreenConfigInfo(configuration);
    if (rate <= 0) return std::nullopt;
    return static_cast<double>(rate);
}

// A window's UTF-8 text property; none when it is missing or the window is gone.
std::optional<std::string> ReadUtf8Property(Window window, const char* name)
{
    Atom property = XInternAtom(fl_display, name, False);
    Atom utf8 = XInternAtom(fl_display, "UTF8_STRING", False);
    XErrorTrap trap;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(fl_display, window, property, 0, 1024, False, utf8, &actual, &format, &items, &remaining,
                           &data) == Success &&
        data && format == 8 && actual == utf8)
        text.emplace(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    return text;
}

std::optional<std::string> WindowManagerName()
{
    unsigned long check = WindowManagerCheckWindow();
    if (check == 0) return std::nullopt;
    // A manager without a name still runs: an empty name says so.
    return ReadUtf8Property(check, "_NET_WM_NAME").value_or("");
}

bool CompositingManagerRuns()
{
    std::string selection = "_NET_WM_CM_S" + std::to_string(fl_screen);
    return XGetSelectionOwner(fl_display, XInternAtom(fl_display, selection.c_str(), False)) != None;
}

}  // namespace

DisplayFacts ReadDisplayFacts()
{
    fl_open_display();
    DisplayFacts facts;
    facts.serverVendor = ServerVendor(fl_display);
    facts.serverRelease = VendorRelease(fl_display);
    facts.displayName = DisplayString(fl_display);
    facts.remote = DisplayIsRemote();
    facts.xwayland = HasExtension("XWAYLAND");
    facts.screenWidth = DisplayWidth(fl_display, fl_screen);
    facts.screenHeight = DisplayHeight(fl_display, fl_screen);
    facts.depth = DefaultDepth(fl_display, fl_screen);
    facts.refreshHz = RefreshRate();
    SharedMemoryUse shared = LatestSharedMemoryUse();
    facts.sharedMemoryUsed = shared.used;
    facts.sharedMemoryWhyNot = shared.whyNot;
    facts.windowManager = WindowManagerName();
    facts.compositing = CompositingManagerRuns();
    return facts;
}

}  // namespace vcl
