// What a record of figures says about the X display they were made on.
#pragma once

#include <optional>
#include <string>

namespace vcl {

struct DisplayFacts {
    std::string serverVendor;
    int serverRelease = 0;
    std::string displayName;  // as the connection was made: ":0", "host:10.0"
    bool remote = false;      // reached over the network
    bool xwayland = false;    // the server is Xwayland (its extension or its outputs' names say so)
    int screenWidth = 0, screenHeight = 0, depth = 0;
    std::optional<double> refreshHz;  // RandR's rate of the current mode; none where the server gives none
    bool sharedMemoryUsed = false;    // the latest picture upload went through MIT-SHM
    std::string sharedMemoryWhyNot;   // empty when it did
    std::string sharedMemoryNotOffered;  // why the display offers no MIT-SHM; empty when it does
    std::optional<std::string> windowManager;  // its _NET_WM_NAME; none without an EWMH window manager
    bool compositing = false;                  // a compositing manager owns _NET_WM_CM_S<screen>
};

// The Wayland compositor the wayland path showed pictures through.
struct CompositorFacts {
    bool presentationTime = false;    // it gives presentation feedback (presentation-time)
    std::string clock;                // the feedback's clock: "CLOCK_MONOTONIC"; empty without feedback
    std::optional<double> refreshHz;  // its output's current mode
};
// Of the latest compositor the program connected to; none before any.
std::optional<CompositorFacts> ReadCompositorFacts();

// The Wayland compositor WAYLAND_DISPLAY names, as it describes itself.
struct WaylandOutput {
    std::string name;         // from wl_output version 4: "HEADLESS-1"; empty before
    std::string description;  // from version 4: "Headless output 1"; before, its make and model
    int width = 0, height = 0;        // its current mode
    std::optional<double> refreshHz;  // none where the compositor gives none
};
struct WaylandSession {
    std::string compositor;  // the program at the other end of the socket: "sway"; empty where unseen
    std::string family;      // told by globals that it alone offers: "KWin", "Mutter", "Weston", "wlroots"
    WaylandOutput output;    // the first output the compositor offers
};
// Asked over a short connection of its own, whichever paths ran; none where
// WAYLAND_DISPLAY names no compositor that answers within 5 seconds.
std::optional<WaylandSession> ReadWaylandSession();

// The OpenGL driver the GL paths draw through, as GL_VENDOR, GL_RENDERER and GL_VERSION name it.
struct GlFacts {
    std::string vendor, renderer, version;
};
// Of the program's context on the X display, else of the latest on the
// Wayland toplevel; none before one was made.
std::optional<GlFacts> ReadGlFacts();

// Asked of the display the program is connected to; needs a connection.
DisplayFacts ReadDisplayFacts();

}  // namespace vcl
