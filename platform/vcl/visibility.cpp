// Whether every draw of a run can reach the screen: the X server clips draws
// onto a window to the part of it that is shown.
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "vcl/internal.h"

namespace vcl {

namespace {

// Never freed, like the frame trackers' list: forms that live until exit
// take themselves off it then.
std::vector<VisibilityWatcher*>& Watchers()
{
    static auto* watchers = new std::vector<VisibilityWatcher*>;
    return *watchers;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Overlaps(const Box& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

// The window's child of the root: the window manager's frame, or the window itself.
Window TopLevelOf(Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(fl_display, window, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        window = parent;
    }
    return window;
}

// A viewable window stacked above `topLevel` that overlaps `area`.
bool CoveredFromAbove(Window topLevel, const Box& area)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fl_display, RootWindow(fl_display, fl_screen), &root, &parent, &children, &count)) return false;
    std::vector<Window> stack(children, children + count);  // bottom first
    if (children) XFree(children);
    auto above = std::find(stack.begin(), stack.end(), topLevel);
    if (above != stack.end()) ++above;
    for (; above != stack.end(); ++above) {
        XWindowAttributes sibling{};
        if (!XGetWindowAttributes(fl_display, *above, &sibling) || sibling.map_state != IsViewable ||
            sibling.c_class == InputOnly)
            continue;
        int outerWidth = sibling.width + 2 * sibling.border_width;
        int outerHeight = sibling.height + 2 * sibling.border_width;
        if (area.Overlaps({sibling.x, sibling.y, sibling.x + outerWidth, sibling.y + outerHeight})) return true;
    }
    return false;
}

// What the server would report for a window mapped before its reports were
// asked for: it sends one only when the state changes.
TWindowVisibility WorkOutVisibility(Window window, const XWindowAttributes& attributes)
{
    XErrorTrap trap;  // a window that goes meanwhile covers nothing
    Window root = RootWindow(fl_display, fl_screen), child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(fl_display, window, root, 0, 0, &x, &y, &child);
    Box area{x, y, x + attributes.width, y + attributes.height};
    bool onScreen = area.left >= 0 && area.top >= 0 && area.right <= DisplayWidth(fl_display, fl_screen) &&
                    area.bottom <= DisplayHeight(fl_display, fl_screen);
    if (!onScreen || CoveredFromAbove(TopLevelOf(window), area)) return TWindowVisibility::Covered;
    return TWindowVisibility::Full;
}

}  // namespace

VisibilityWatcher::VisibilityWatcher(const Fl_Window& window) : window_(window)
{
    if (Watchers().empty()) Fl::add_system_handler(OnXEvent, nullptr);
    Watchers().push_back(this);
}

VisibilityWatcher::~VisibilityWatcher()
{
    std::erase(Watchers(), this);
    if (Watchers().empty()) Fl::remove_system_handler(OnXEvent);
}

void VisibilityWatcher::Follow()
{
    Window xid = fl_xid(&window_);
    if (!xid) return;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(fl_display, xid, &attributes)) return;
    XSelectInput(fl_display, xid, attributes.your_event_mask | VisibilityChangeMask);
    // Read again once the reports are asked for: a window that becomes
    // viewable from here on is reported.
    if (!XGetWindowAttributes(fl_display, xid, &attributes)) return;
    mapped_ = attributes.map_state != IsUnmapped;
    reported_ = attributes.map_state == IsViewable ? WorkOutVisibility(xid, attributes) : TWindowVisibility::Hidden;
    followed_ = xid;
    Note();
}

void VisibilityWatcher::StartRecord()
{
    if (fl_xid(&window_) != followed_) Follow();
    least_ = Now();
}

void VisibilityWatcher::Note() { least_ = std::max(least_, Now()); }

int VisibilityWatcher::OnXEvent(void* event, void*)
{
    const auto& xevent = *static_cast<const XEvent*>(event);
    for (VisibilityWatcher* watcher : Watchers()) {
        Window xid = fl_xid(&watcher->window_);
        if (!xid) continue;
        // The controls' own windows are mapped and unmapped too: only the form's counts.
        if (xevent.type == MapNotify && xevent.xmap.window == xid) {
            watcher->mapped_ = true;
        } else if (xevent.type == UnmapNotify && xevent.xunmap.window == xid) {
            watcher->mapped_ = false;
        } else if (xevent.type == VisibilityNotify && xevent.xvisibility.window == xid) {
            watcher->reported_ = xevent.xvisibility.state == VisibilityUnobscured ? TWindowVisibility::Full
                                                                                   : TWindowVisibility::Covered;
        } else {
            continue;
        }
        watcher->Note();
    }
    return 0;  // FLTK still sees the event
}

}  // namespace vcl
