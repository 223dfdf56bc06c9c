// The wayland paths' connection to the compositor WAYLAND_DISPLAY names:
// its globals, the one native toplevel (stable xdg-shell) beside the X11
// window, each commit's presentation feedback (presentation-time) or, where
// the compositor gives none, its frame callbacks, and idle held off while the
// toplevel is shown (idle-inhibit). For platform/vcl's Wayland files only.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "presentation-time-client-protocol.h"
#include "vcl/display_facts.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"
#include "xdg-shell-client-protocol.h"

namespace vcl::wayland {

// Every wait on a compositor ends within the same limit (5 seconds): one
// that stops answering must not hold the program for ever.
enum class Waited { Done, TimedOut, ConnectionEnded };
// Reads and dispatches what the compositor has sent, waiting for it up to
// `timeoutMs` (0: not at all); false once the connection is in error.
bool ReadEvents(wl_display* display, int timeoutMs);
// Reads and dispatches until `done`, at most the limit.
Waited WaitFor(wl_display* display, const std::function<bool()>& done);
// Until the compositor has handled everything sent before, at most the limit.
Waited RoundTripWithin(wl_display* display);

// The connection, its globals, the one toplevel and the run in progress.
class Session {
public:
    // Connects to the compositor WAYLAND_DISPLAY names; throws, saying why, without one.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static std::shared_ptr<Session> Shared();
    static std::shared_ptr<Session> IfConnected() { return current_.lock(); }
    static std::optional<CompositorFacts> LastFacts() { return lastFacts_; }

    wl_display* Display() const { return display_; }
    wl_shm* Shm() const { return shm_; }
    // The toplevel's surface; none before EnsureToplevel.
    wl_surface* Surface() const { return surface_; }
    // Makes the toplevel at the first call, of that size and title, and
    // waits until it may show buffers; false when it was there already.
    bool EnsureToplevel(int width, int height, const std::string& title);
    // A commit of a picture's: puts it on the surface and commits it (a
    // buffer attached, or a buffer swap).
    using PictureCommit = std::function<void()>;
    // Shows the picture until the compositor has drawn it: the toplevel is
    // on screen. Learns meanwhile whether its presentation feedback comes.
    void ShowOutsideRuns(const PictureCommit& commit);
    // One commit of a run, its presentation feedback asked for first. With
    // vsync it waits for the previous one's frame callback; without, it goes at once.
    void Commit(const PictureCommit& commit, bool vsync);
    void AwaitPresentations();
    // A round trip sent with what follows, not waited for; one still under
    // way is dropped, its answer coming before the new one's.
    void RequestRoundTrip();
    // Returns once the compositor has answered the round trip under way (at
    // once without one); raises "The Wayland compositor did not read the
    // program's requests within 5 seconds" when it does not.
    void AwaitRead() { Await([this] { return !sync_; }, "read the program's requests"); }
    TPresentationRecord LastRun() const { return lastRun_; }
    TWindowVisibility LastRunVisibility() const { return lastShown_; }
    CompositorFacts Facts() const;

    // The compositor's events, as its listeners take them.
    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
    static void Ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
    static void Configure(void* data, xdg_surface* surface, std::uint32_t serial);
    static void ToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
    static void ToplevelClose(void*, xdg_toplevel*) {}
    static void ClockId(void* data, wp_presentation*, std::uint32_t clock);
    static void OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t, std::int32_t,
                           std::int32_t refresh);
    static void FrameDone(void* data, wl_callback* callback, std::uint32_t);
    static void SyncDone(void* data, wl_callback* callback, std::uint32_t);
    static void Presented(void* data, struct wp_presentation_feedback* feedback, std::uint32_t secondsHigh,
                          std::uint32_t secondsLow, std::uint32_t nanoseconds, std::uint32_t refresh,
                          std::uint32_t sequenceHigh, std::uint32_t sequenceLow, std::uint32_t flags);
    static void Discarded(void* data, struct wp_presentation_feedback* feedback);

private:
    void Release();

    std::uint64_t Now() const;
    // Reads and dispatches what the compositor has sent; waits for it up to
    // `timeoutMs` (0: not at all).
    void Pump(int timeoutMs);
    // Waits until `done`, at most the silence limit; false when that passed.
    bool AwaitWithin(const std::function<bool()>& done);
    // The same, raising "The Wayland compositor did not <what> within 5 seconds" when it passed.
    void Await(const std::function<bool()>& done, const std::string& what);
    // Waits until `done` comes of the compositor's drawing the window. False
    // when the limit passed while the compositor still answers: it does not
    // draw the window (minimised, on another desktop); it raises when it
    // does not answer either.
    bool AwaitDrawing(const std::function<bool()>& done);
    // Sends what waits in the library's buffer, however long the compositor takes to read it.
    void Flush() { Await([this] { return Flushed(); }, "read the program's requests"); }
    bool Flushed();
    // The reason the connection ended, raised; the run under way is given up.
    [[noreturn]] void Lost();
    [[noreturn]] void GiveUp(const std::string& message);
    // Returns once the compositor has handled everything sent before.
    void RoundTrip();
    void StartRun();
    void NotDrawn();
    // Takes the feedback's answer: when the commit was shown (or given up), at which refresh, how.
    void Note(struct wp_presentation_feedback* feedback, std::uint64_t shownUs, std::uint64_t msc,
              TPresentationTime::TOutcome outcome);
    bool AwaitFrame() { return AwaitDrawing([this] { return !frame_; }); }
    void RequestFrame();
    void CommitOutsideRuns(const PictureCommit& commit);

    static inline std::weak_ptr<Session> current_;
    static inline std::optional<CompositorFacts> lastFacts_;  // of the latest compositor connected to

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* shell_ = nullptr;
    wp_presentation* presentation_ = nullptr;
    wl_output* output_ = nullptr;
    zwp_idle_inhibit_manager_v1* idleInhibitManager_ = nullptr;
    clockid_t clock_ = CLOCK_MONOTONIC;
    // Whether each commit's presentation is reported: wlroots' headless
    // backend (sway) offers presentation-time but never answers its feedback.
    bool timed_ = false;
    std::int32_t refreshMilliHz_ = 0;

    wl_surface* surface_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    zwp_idle_inhibitor_v1* idleInhibitor_ = nullptr;
    bool configured_ = false;
    wl_callback* frame_ = nullptr;  // the latest commit's frame callback, until it is done
    wl_callback* sync_ = nullptr;   // a round trip under way, until the compositor answers it
    // The feedback each commit of the run awaits, with the commit's place in
    // the run: none of an earlier run's, whose answers may still come.
    std::map<struct wp_presentation_feedback*, std::size_t> feedback_;

    bool running_ = false;
    TPresentationRecord run_, lastRun_;
    TWindowVisibility shown_ = TWindowVisibility::Full, lastShown_ = TWindowVisibility::Full;
};

}  // namespace vcl::wayland
