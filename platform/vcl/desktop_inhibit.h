// The desktop's idle held off over the session bus, for TScreenSaverHold.
#pragma once

#include <cstdint>

struct sd_bus;

namespace vcl {

// While one lives, the session's org.freedesktop.ScreenSaver (GNOME, KDE,
// Xfce...) is asked not to blank, lock or suspend: desktops answer it for
// X11 and Wayland windows alike. Without a session bus, that service or
// libsystemd, it does nothing.
class DesktopIdleInhibit {
public:
    DesktopIdleInhibit();
    ~DesktopIdleInhibit();
    DesktopIdleInhibit(const DesktopIdleInhibit&) = delete;
    DesktopIdleInhibit& operator=(const DesktopIdleInhibit&) = delete;

private:
    sd_bus* bus_ = nullptr;  // kept open: a desktop also lets go when its caller leaves
    std::uint32_t cookie_ = 0;
    bool inhibited_ = false;
};

}  // namespace vcl
