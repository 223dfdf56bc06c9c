// Screen savers held off while a measurement runs, as video players do: a
// saver that blanks the screen covers the window, and a covered window's
// draws are left out by the X server.
#pragma once

#include <memory>
#include <string>

namespace vcl {

class DesktopIdleInhibit;

// While one lives: the X server's own saver and its power saving (DPMS)
// are suspended (the screen-saver extension's suspend request, from its
// version 1.1), at every KeepAwake xscreensaver, which honours neither, is
// told of activity, as is the server's saver where it cannot be suspended,
// and the desktop's idle is inhibited over the session bus
// (org.freedesktop.ScreenSaver). Everything is released however its holder
// ends; the X parts need the application's display.
class TScreenSaverHold {
public:
    TScreenSaverHold();
    ~TScreenSaverHold();
    TScreenSaverHold(const TScreenSaverHold&) = delete;
    TScreenSaverHold& operator=(const TScreenSaverHold&) = delete;

    // Restarts the savers' idle time, as user input would (for xscreensaver,
    // what `xscreensaver-command -deactivate` does), whichever runs now.
    // Often enough: between runs.
    void KeepAwake();

private:
    std::unique_ptr<DesktopIdleInhibit> desktop_;
    bool suspended_ = false;
};

// The screen saver that covers the screen now: "the screen saver
// xscreensaver", "the X server's screen saver"; empty when none does.
std::string ActiveScreenSaver();

}  // namespace vcl
