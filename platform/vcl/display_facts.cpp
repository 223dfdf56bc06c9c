// The X server, screen, window manager and compositor a record names.
#include "vcl/display_facts.h"

#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <memory>
#include <string_view>

#include "vcl/internal.h"

namespace vcl {

namespace {

bool HasExtension(const char* name)
{
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(fl_display, name, &opcode, &event, &error);
}

// RandR 1.<atLeastMinor> or later.
bool HasRandr(int atLeastMinor)
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XRRQueryExtension(fl_display, &event, &error) && XRRQueryVersion(fl_display, &major, &minor) &&
           major * 100 + minor >= 100 + atLeastMinor;
}

template <class Info, void (*Free)(Info*)>
struct RandrFree {
    void operator()(Info* info) const { Free(info); }
};
using Resources = std::unique_ptr<XRRScreenResources, RandrFree<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, RandrFree<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, RandrFree<XRRCrtcInfo, XRRFreeCrtcInfo>>;

// The CRTC that shows the primary output, or else the first that shows anything.
CrtcInfo ShowingCrtc(XRRScreenResources& resources, Window root)
{
    if (RROutput primary = XRRGetOutputPrimary(fl_display, root)) {
        OutputInfo output(XRRGetOutputInfo(fl_display, &resources, primary));
        if (output && output->crtc) return CrtcInfo(XRRGetCrtcInfo(fl_display, &resources, output->crtc));
    }
    for (int i = 0; i < resources.ncrtc; ++i) {
        CrtcInfo crtc(XRRGetCrtcInfo(fl_display, &resources, resources.crtcs[i]));
        if (crtc && crtc->mode != None) return crtc;
    }
    return nullptr;
}

// The shown mode's rate from its timings (59.94 Hz, not 60); none without
// RandR 1.3 or where the mode has no pixel clock (virtual servers).
std::optional<double> RefreshRate()
{
    if (!HasRandr(3)) return std::nullopt;
    Window root = RootWindow(fl_display, fl_screen);
    Resources resources(XRRGetScreenResourcesCurrent(fl_display, root));
    if (!resources) return std::nullopt;
    CrtcInfo crtc = ShowingCrtc(*resources, root);
    if (!crtc) return std::nullopt;
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& mode = resources->modes[i];
        if (mode.id != crtc->mode || mode.dotClock == 0 || mode.hTotal == 0 || mode.vTotal == 0) continue;
        double rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
        if (mode.modeFlags & RR_DoubleScan) rate /= 2;
        if (mode.modeFlags & RR_Interlace) rate *= 2;
        return std::round(rate * 100) / 100;
    }
    return std::nullopt;
}

// Xwayland names its outputs XWAYLAND0, XWAYLAND1...; releases before 23.1
// (Debian 12's 22.1) have no XWAYLAND extension to tell it by.
bool IsXwayland()
{
    if (HasExtension("XWAYLAND")) return true;
    if (!HasRandr(2)) return false;
    Resources resources(XRRGetScreenResourcesCurrent(fl_display, RootWindow(fl_display, fl_screen)));
    if (!resources) return false;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfo output(XRRGetOutputInfo(fl_display, resources.get(), resources->outputs[i]));
        if (output && std::string_view(output->name, output->nameLen).starts_with("XWAYLAND")) return true;
    }
    return false;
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
    facts.xwayland = IsXwayland();
    facts.screenWidth = DisplayWidth(fl_display, fl_screen);
    facts.screenHeight = DisplayHeight(fl_display, fl_screen);
    facts.depth = DefaultDepth(fl_display, fl_screen);
    facts.refreshHz = RefreshRate();
    SharedMemoryUse shared = LatestSharedMemoryUse();
    facts.sharedMemoryUsed = shared.used;
    facts.sharedMemoryWhyNot = shared.whyNot;
    facts.sharedMemoryNotOffered = WhySharedMemoryIsNotOffered();
    facts.windowManager = WindowManagerName();
    facts.compositing = CompositingManagerRuns();
    return facts;
}

}  // namespace vcl
