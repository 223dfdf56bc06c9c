// The wayland paths' session: the connection, the toplevel, and the runs'
// commits with their presentations.
#include "vcl/wayland_session.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtl/sysutils.h"

namespace vcl::wayland {

namespace {

// How long any wait for the compositor lasts at most.
constexpr auto kSilenceLimit = std::chrono::seconds(5);
const std::string kWithinLimit = " within " + std::to_string(kSilenceLimit.count()) + " seconds";

std::uint64_t Microseconds(std::uint64_t seconds, std::uint32_t nanoseconds)
{
    return seconds * 1'000'000 + nanoseconds / 1000;
}

std::string ClockName(clockid_t clock)
{
    switch (clock) {
    case CLOCK_MONOTONIC: return "CLOCK_MONOTONIC";
    case CLOCK_MONOTONIC_RAW: return "CLOCK_MONOTONIC_RAW";
    case CLOCK_REALTIME: return "CLOCK_REALTIME";
    case CLOCK_BOOTTIME: return "CLOCK_BOOTTIME";
    }
    return "clock " + std::to_string(clock);
}

// The connection, its globals, the one toplevel and the run in progress.

const wl_registry_listener kRegistryListener{&Session::Global, &Session::GlobalRemove};
const xdg_wm_base_listener kShellListener{&Session::Ping};
const xdg_surface_listener kSurfaceListener{&Session::Configure};
// The events of versions newer than the ones bound never come.
const xdg_toplevel_listener kToplevelListener{&Session::ToplevelConfigure, &Session::ToplevelClose, nullptr, nullptr};
const wp_presentation_listener kPresentationListener{&Session::ClockId};
const wl_output_listener kOutputListener{
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {},
    &Session::OutputMode, [](void*, wl_output*) {}, [](void*, wl_output*, std::int32_t) {}, nullptr, nullptr};
const wl_callback_listener kFrameListener{&Session::FrameDone};
const wl_callback_listener kSyncListener{&Session::SyncDone};
const wp_presentation_feedback_listener kFeedbackListener{
    [](void*, struct wp_presentation_feedback*, wl_output*) {}, &Session::Presented, &Session::Discarded};
// The probe's answer, whichever it is, says that feedback comes.
void ProbeAnswered(void* data, struct wp_presentation_feedback*) { *static_cast<bool*>(data) = true; }
const wp_presentation_feedback_listener kProbeListener{
    [](void*, struct wp_presentation_feedback*, wl_output*) {},
    [](void* data, struct wp_presentation_feedback* feedback, std::uint32_t, std::uint32_t, std::uint32_t,
       std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { ProbeAnswered(data, feedback); },
    &ProbeAnswered};

// What libwayland would print on standard error, kept for our own message instead.
std::string& LibraryComplaint()
{
    static std::string complaint;
    return complaint;
}

void KeepComplaint(const char* format, va_list arguments)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string& complaint = LibraryComplaint();
    complaint = text;
    if (complaint.starts_with("error: ")) complaint.erase(0, 7);
    while (!complaint.empty() && (complaint.back() == '\n' || complaint.back() == '.')) complaint.pop_back();
}

}  // namespace

Session::Session()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        throw rtl::Exception("The wayland path needs a Wayland compositor, and WAYLAND_DISPLAY names none");
    wl_log_set_handler_client(KeepComplaint);
    LibraryComplaint().clear();
    display_ = wl_display_connect(nullptr);
    if (!display_)
        throw rtl::Exception("The wayland path needs a Wayland compositor, and none answers to WAYLAND_DISPLAY=" +
                             std::string(name) +
                             (LibraryComplaint().empty() ? "" : "; libwayland says: " + LibraryComplaint()));
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    try {
        RoundTrip();  // the globals
        RoundTrip();  // their first events: the clock, the output's mode
    } catch (...) {
        Release();
        throw;
    }
    timed_ = presentation_ != nullptr;
    const char* missing = !compositor_ ? "wl_compositor" : !shm_ ? "wl_shm" : !shell_ ? "xdg_wm_base" : nullptr;
    if (missing) {
        Release();
        throw rtl::Exception(std::string("The Wayland compositor has no ") + missing + " for the wayland path");
    }
    lastFacts_ = Facts();
}

Session::~Session() { Release(); }

void Session::Release()
{
    if (!display_) return;
    for (auto [feedback, index] : feedback_) wp_presentation_feedback_destroy(feedback);
    feedback_.clear();
    if (frame_) wl_callback_destroy(frame_);
    if (sync_) wl_callback_destroy(sync_);
    if (idleInhibitor_) zwp_idle_inhibitor_v1_destroy(idleInhibitor_);
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
    if (surface_) wl_surface_destroy(surface_);
    if (idleInhibitManager_) zwp_idle_inhibit_manager_v1_destroy(idleInhibitManager_);
    if (output_) wl_output_destroy(output_);
    if (presentation_) wp_presentation_destroy(presentation_);
    if (shell_) xdg_wm_base_destroy(shell_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    display_ = nullptr;
}

std::shared_ptr<Session> Session::Shared()
{
    // Kept while pictures hold it: the connection goes with the last of them.
    auto session = current_.lock();
    if (!session) {
        session = std::make_shared<Session>();
        current_ = session;
    }
    return session;
}

void Session::Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version)
{
    auto& session = *static_cast<Session*>(data);
    auto bind = [&](const wl_interface& kind, std::uint32_t highest) {
        return wl_registry_bind(registry, name, &kind, std::min(version, highest));
    };
    const std::string_view named = interface;
    if (named == wl_compositor_interface.name && !session.compositor_) {
        session.compositor_ = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
    } else if (named == wl_shm_interface.name && !session.shm_) {
        session.shm_ = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
    } else if (named == xdg_wm_base_interface.name && !session.shell_) {
        session.shell_ = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(session.shell_, &kShellListener, &session);
    } else if (named == wp_presentation_interface.name && !session.presentation_) {
        session.presentation_ = static_cast<wp_presentation*>(bind(wp_presentation_interface, 1));
        wp_presentation_add_listener(session.presentation_, &kPresentationListener, &session);
    } else if (named == wl_output_interface.name && !session.output_) {
        session.output_ = static_cast<wl_output*>(bind(wl_output_interface, 2));
        wl_output_add_listener(session.output_, &kOutputListener, &session);
    } else if (named == zwp_idle_inhibit_manager_v1_interface.name && !session.idleInhibitManager_) {
        session.idleInhibitManager_ =
            static_cast<zwp_idle_inhibit_manager_v1*>(bind(zwp_idle_inhibit_manager_v1_interface, 1));
    }
}

void Session::Configure(void* data, xdg_surface* surface, std::uint32_t serial)
{
    xdg_surface_ack_configure(surface, serial);
    static_cast<Session*>(data)->configured_ = true;
}

void Session::ClockId(void* data, wp_presentation*, std::uint32_t clock)
{
    static_cast<Session*>(data)->clock_ = static_cast<clockid_t>(clock);
}

void Session::OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t, std::int32_t, std::int32_t refresh)
{
    if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<Session*>(data)->refreshMilliHz_ = refresh;
}

void Session::FrameDone(void* data, wl_callback* callback, std::uint32_t)
{
    wl_callback_destroy(callback);
    // An earlier commit's, without vsync: only the latest one's ends a wait.
    auto& session = *static_cast<Session*>(data);
    if (callback == session.frame_) session.frame_ = nullptr;
}

void Session::SyncDone(void* data, wl_callback* callback, std::uint32_t)
{
    wl_callback_destroy(callback);
    static_cast<Session*>(data)->sync_ = nullptr;
}

void Session::RequestFrame()
{
    // Only the latest commit's callback counts: one still pending is dropped, not leaked.
    if (frame_) wl_callback_destroy(frame_);
    frame_ = wl_surface_frame(surface_);
    wl_callback_add_listener(frame_, &kFrameListener, this);
}

void Session::Presented(void* data, struct wp_presentation_feedback* feedback, std::uint32_t secondsHigh,
                        std::uint32_t secondsLow, std::uint32_t nanoseconds, std::uint32_t,
                        std::uint32_t sequenceHigh, std::uint32_t sequenceLow, std::uint32_t flags)
{
    // Zero copy: the compositor scanned the buffer out itself, as a flip does.
    const auto outcome = (flags & WP_PRESENTATION_FEEDBACK_KIND_ZERO_COPY) ? TPresentationTime::TOutcome::Flipped
                                                                           : TPresentationTime::TOutcome::Copied;
    static_cast<Session*>(data)->Note(feedback,
                                      Microseconds((std::uint64_t{secondsHigh} << 32) | secondsLow, nanoseconds),
                                      (std::uint64_t{sequenceHigh} << 32) | sequenceLow, outcome);
}

void Session::Discarded(void* data, struct wp_presentation_feedback* feedback)
{
    auto& session = *static_cast<Session*>(data);
    session.Note(feedback, session.Now(), 0, TPresentationTime::TOutcome::Skipped);
}

std::uint64_t Session::Now() const
{
    timespec now{};
    clock_gettime(clock_, &now);
    return Microseconds(now.tv_sec, now.tv_nsec);
}

void Session::Note(struct wp_presentation_feedback* feedback, std::uint64_t shownUs, std::uint64_t msc,
                   TPresentationTime::TOutcome outcome)
{
    wp_presentation_feedback_destroy(feedback);
    auto awaited = feedback_.find(feedback);
    if (awaited == feedback_.end()) return;
    TPresentationTime& time = run_.Times[awaited->second];
    feedback_.erase(awaited);
    time.ShownUs = shownUs;
    time.Msc = msc;
    time.Outcome = outcome;
    switch (outcome) {
    case TPresentationTime::TOutcome::Skipped: ++run_.Skipped; break;
    case TPresentationTime::TOutcome::Copied: ++run_.Copies, ++run_.Completed; break;
    case TPresentationTime::TOutcome::Flipped: ++run_.Flips, ++run_.Completed; break;
    case TPresentationTime::TOutcome::Unreported: break;
    }
}

[[noreturn]] void Session::GiveUp(const std::string& message)
{
    running_ = false;
    throw rtl::Exception(message);
}

[[noreturn]] void Session::Lost()
{
    const int error = wl_display_get_error(display_);
    if (error != EPROTO)
        GiveUp("The connection to the Wayland compositor was lost" +
               (error ? ": " + std::string(std::strerror(error)) : std::string()));
    const wl_interface* interface = nullptr;
    std::uint32_t object = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &object);
    std::string message = "The Wayland compositor ended the connection over a protocol error: " +
                          std::string(interface ? interface->name : "an unknown object's") + " error " +
                          std::to_string(code);
    // Its own words come only through libwayland's log: "xdg_surface@11: error 3: <why>".
    const std::string& complaint = LibraryComplaint();
    const std::string marker = ": error " + std::to_string(code) + ": ";
    if (auto at = complaint.find(marker); at != std::string::npos)
        message += " (\"" + complaint.substr(at + marker.size()) + "\")";
    GiveUp(message);
}

bool ReadEvents(wl_display* display, int timeoutMs)
{
    // Events already queued are dispatched first; a connection in error dispatches none.
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) return false;
    // What cannot be sent yet waits for the compositor to read: reading its
    // events meanwhile keeps its side from filling up too.
    pollfd connection{wl_display_get_fd(display), POLLIN, 0};
    if (wl_display_flush(display) < 0 && errno == EAGAIN) connection.events |= POLLOUT;
    if (poll(&connection, 1, timeoutMs) > 0 && (connection.revents & POLLIN)) {
        if (wl_display_read_events(display) < 0) return false;
    } else {
        wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

Waited WaitFor(wl_display* display, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kSilenceLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return Waited::TimedOut;
        if (!ReadEvents(display, 100)) return Waited::ConnectionEnded;
    }
    return Waited::Done;
}

Waited RoundTripWithin(wl_display* display)
{
    static const wl_callback_listener listener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    bool answered = false;
    // Destroyed unanswered too: an answer coming later is dropped.
    std::unique_ptr<wl_callback, decltype(&wl_callback_destroy)> sync(wl_display_sync(display), wl_callback_destroy);
    wl_callback_add_listener(sync.get(), &listener, &answered);
    return WaitFor(display, [&] { return answered; });
}

void Session::Pump(int timeoutMs)
{
    if (!ReadEvents(display_, timeoutMs)) Lost();
}

bool Session::AwaitWithin(const std::function<bool()>& done)
{
    const Waited waited = WaitFor(display_, done);
    if (waited == Waited::ConnectionEnded) Lost();
    return waited == Waited::Done;
}

void Session::Await(const std::function<bool()>& done, const std::string& what)
{
    if (!AwaitWithin(done)) GiveUp("The Wayland compositor did not " + what + kWithinLimit);
}

void Session::RequestRoundTrip()
{
    if (sync_) wl_callback_destroy(sync_);
    sync_ = wl_display_sync(display_);
    wl_callback_add_listener(sync_, &kSyncListener, this);
}

void Session::RoundTrip()
{
    RequestRoundTrip();
    Await([this] { return !sync_; }, "answer");
}

bool Session::AwaitDrawing(const std::function<bool()>& done)
{
    if (AwaitWithin(done)) return true;
    RoundTrip();
    return done();
}

bool Session::Flushed()
{
    if (wl_display_flush(display_) >= 0) return true;
    if (errno == EAGAIN) return false;
    // A compositor that closed the connection may have said why before: its
    // protocol error is among the events still to read, up to the end.
    if (errno == EPIPE) WaitFor(display_, [] { return false; });
    Lost();
}

bool Session::EnsureToplevel(int width, int height, const std::string& title)
{
    if (surface_) return false;
    surface_ = wl_compositor_create_surface(compositor_);
    xdgSurface_ = xdg_wm_base_get_xdg_surface(shell_, surface_);
    xdg_surface_add_listener(xdgSurface_, &kSurfaceListener, this);
    toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
    xdg_toplevel_add_listener(toplevel_, &kToplevelListener, this);
    xdg_toplevel_set_title(toplevel_, title.c_str());
    xdg_toplevel_set_app_id(toplevel_, "io.github.picswap.Pic_Swap");
    // Of the X11 window's client size, not to be resized.
    xdg_toplevel_set_min_size(toplevel_, width, height);
    xdg_toplevel_set_max_size(toplevel_, width, height);
    // A screen that blanks or locks while the pictures are shown would hide them.
    if (idleInhibitManager_)
        idleInhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(idleInhibitManager_, surface_);
    wl_surface_commit(surface_);
    Await([this] { return configured_; }, "configure the new window");
    return true;
}

void Session::CommitOutsideRuns(const PictureCommit& commit)
{
    RequestFrame();
    commit();
}

void Session::ShowOutsideRuns(const PictureCommit& commit)
{
    CommitOutsideRuns(commit);
    if (!AwaitFrame() || !presentation_) return;
    // A commit whose feedback is asked for, and one more: by the second's
    // frame callback the compositor has reported the first, if it ever does.
    // Answered or not, the probe goes with this wait, which may end in an error.
    bool answered = false;
    const std::unique_ptr<struct wp_presentation_feedback, decltype(&wp_presentation_feedback_destroy)> probe(
        wp_presentation_feedback(presentation_, surface_), wp_presentation_feedback_destroy);
    wp_presentation_feedback_add_listener(probe.get(), &kProbeListener, &answered);
    CommitOutsideRuns(commit);
    if (!AwaitFrame()) return;
    CommitOutsideRuns(commit);
    if (!AwaitFrame()) return;
    timed_ = answered;
    lastFacts_ = Facts();
}

void Session::StartRun()
{
    running_ = true;
    run_ = {};
    shown_ = TWindowVisibility::Full;
    // The feedback a run given up still awaits is none of this run's.
    for (auto [feedback, index] : feedback_) wp_presentation_feedback_destroy(feedback);
    feedback_.clear();
}

void Session::NotDrawn()
{
    // The run goes on without waiting, and is no valid figure.
    shown_ = TWindowVisibility::Hidden;
    if (frame_) wl_callback_destroy(frame_);
    frame_ = nullptr;
}

void Session::Commit(const PictureCommit& commit, bool vsync)
{
    if (!running_) StartRun();
    // A commit replaces the one before unless the compositor has taken it:
    // with vsync each waits until the one before has been drawn.
    if (vsync && frame_ && shown_ != TWindowVisibility::Hidden && !AwaitFrame()) NotDrawn();
    if (timed_) {
        auto* feedback = wp_presentation_feedback(presentation_, surface_);
        wp_presentation_feedback_add_listener(feedback, &kFeedbackListener, this);
        feedback_.emplace(feedback, run_.Times.size());
    }
    // Without feedback, the frame callbacks are the run's pace and its end.
    if (vsync || !timed_) RequestFrame();
    run_.Times.push_back({Now(), 0, 0,
                          timed_ ? TPresentationTime::TOutcome::Skipped : TPresentationTime::TOutcome::Unreported});
    commit();
    // Sent before the next: what waits in the library's buffer would
    // overflow it. Its events are read meanwhile.
    Flush();
    Pump(0);
}

void Session::AwaitPresentations()
{
    if (!running_) {
        lastRun_ = {};  // a run that committed nothing
        lastShown_ = TWindowVisibility::Full;
        return;
    }
    // Without feedback the run ends at the frame callback that follows its last commit.
    if (shown_ != TWindowVisibility::Hidden &&
        !(timed_ ? AwaitDrawing([this] { return feedback_.empty(); }) : AwaitFrame()))
        NotDrawn();
    running_ = false;
    // The last commit, which nothing replaced, given up: the compositor did not show the window.
    if (timed_ && shown_ == TWindowVisibility::Full && !run_.Times.empty() &&
        run_.Times.back().Outcome == TPresentationTime::TOutcome::Skipped)
        shown_ = TWindowVisibility::Covered;
    std::uint64_t first = 0, last = 0;
    for (const TPresentationTime& time : run_.Times)
        if (time.Shown()) {
            if (!first) first = time.Msc;
            last = time.Msc;
        }
    run_.RefreshesElapsed = last - first;
    lastRun_ = std::move(run_);
    lastShown_ = shown_;
}

CompositorFacts Session::Facts() const
{
    CompositorFacts facts;
    facts.presentationTime = timed_;
    if (timed_) facts.clock = ClockName(clock_);
    if (refreshMilliHz_ > 0) facts.refreshHz = refreshMilliHz_ / 1000.0;
    return facts;
}

}  // namespace vcl::wayland
