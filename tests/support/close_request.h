// Asking a window to close as a window manager's close button does: a
// WM_DELETE_WINDOW message, which lets the program end by itself (destroying
// the window, as `xdotool windowclose` does, would not). Xlib only, so that
// tools/fresh-root.sh can build request_close from this alone.
#pragma once

struct _XDisplay;

namespace testing_support {

void RequestClose(_XDisplay* display, unsigned long window);

}  // namespace testing_support
