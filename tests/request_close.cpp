// request_close <window id>: asks a window to close as a window manager's
// close button does (WM_DELETE_WINDOW), for scripts; `xdotool windowclose`
// would destroy the window instead of letting the program end by itself.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "support/close_request.h"

int main(int argc, char** argv)
{
    char* end = nullptr;
    unsigned long window = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
    if (window == 0 || *end != '\0') {
        std::fprintf(stderr, "usage: request_close <window id>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "request_close: cannot open the display\n");
        return 1;
    }
    testing_support::RequestClose(display, window);
    XCloseDisplay(display);
    return 0;
}
