#include "vcl/screen_saver.h"

#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <vector>

#include "vcl/desktop_inhibit.h"
#include "vcl/internal.h"

namespace vcl {

namespace {

bool HasScreenSaverExtension()
{
    int event = 0, error = 0;
    return fl_display && XScreenSaverQueryExtension(fl_display, &event, &error);
}

// Suspending came with the extension's version 1.1.
bool CanSuspendScreenSaver()
{
    int major = 0, minor = 0;
    return HasScreenSaverExtension() && XScreenSaverQueryVersion(fl_display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 1));
}

// A property of 32-bit items, empty when the window has none of that name.
std::vector<long> LongProperty(Window window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom atom = XInternAtom(fl_display, name, False);
    if (XGetWindowProperty(fl_display, window, atom, 0, 64, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success)
        return {};
    std::vector<long> items;
    if (data && format == 32) items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data) XFree(data);
    return items;
}

// xscreensaver's window: the root's child that carries its version.
Window FindXscreensaver()
{
    XErrorTrap trap;  // a child may go while we look
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fl_display, RootWindow(fl_display, fl_screen), &root, &parent, &children, &count)) return 0;
    Atom version = XInternAtom(fl_display, "_SCREENSAVER_VERSION", False);
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(fl_display, children[i], version, 0, 0, False, XA_STRING, &type, &format, &items,
                               &after, &data) == Success &&
            type == XA_STRING)
            found = children[i];
        if (data) XFree(data);
    }
    if (children) XFree(children);
    trap.Check();
    return found;
}

}  // namespace

TScreenSaverHold::TScreenSaverHold() : desktop_(std::make_unique<DesktopIdleInhibit>())
{
    if (!fl_display) return;
    if (CanSuspendScreenSaver()) {
        XScreenSaverSuspend(fl_display, True);
        suspended_ = true;
    }
    XResetScreenSaver(fl_display);  // a saver already counting down starts afresh
    XFlush(fl_display);
    KeepAwake();
}

TScreenSaverHold::~TScreenSaverHold()
{
    if (!fl_display) return;
    if (suspended_) XScreenSaverSuspend(fl_display, False);
    XFlush(fl_display);
}

void TScreenSaverHold::KeepAwake()
{
    if (!fl_display) return;
    // Without the suspend request the server's saver counts down from the
    // last input: it starts afresh before every run.
    if (!suspended_) XResetScreenSaver(fl_display);
    // Looked for each time: xscreensaver may start (or restart) during a batch.
    Window xscreensaver = FindXscreensaver();
    if (!xscreensaver) {
        XFlush(fl_display);
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = fl_display;
    event.xclient.window = xscreensaver;
    event.xclient.message_type = XInternAtom(fl_display, "SCREENSAVER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(fl_display, "DEACTIVATE", False));
    XErrorTrap trap;  // xscreensaver may have ended since
    XSendEvent(fl_display, xscreensaver, False, 0, &event);
    trap.Check();
}

std::string ActiveScreenSaver()
{
    if (!fl_display) return "";
    // xscreensaver's state on the root: blanked or locked (an atom) or 0;
    // one that was killed leaves its last state behind.
    std::vector<long> status = LongProperty(RootWindow(fl_display, fl_screen), "_SCREENSAVER_STATUS");
    if (!status.empty() && status[0] != 0 && FindXscreensaver()) return "the screen saver xscreensaver";
    if (!HasScreenSaverExtension()) return "";
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    bool on = info && XScreenSaverQueryInfo(fl_display, RootWindow(fl_display, fl_screen), info) &&
              info->state == ScreenSaverOn;
    if (info) XFree(info);
    return on ? "the X server's screen saver" : "";
}

}  // namespace vcl
