// All Wayland code: a native toplevel (stable xdg-shell) beside the X11
// window, pictures in wl_shm buffers, and each commit's presentation
// feedback (presentation-time).
#include "vcl/wayland.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>

#include "presentation-time-client-protocol.h"
#include "rtl/sysutils.h"
#include "vcl/display_facts.h"
#include "xdg-shell-client-protocol.h"

namespace vcl {

namespace {

// How long the compositor may stay silent about commits it owes feedback for.
constexpr auto kSilenceLimit = std::chrono::seconds(5);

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

    wl_shm* Shm() const { return shm_; }
    // Makes the toplevel at the first call, of that size and title, and
    // waits until it may show buffers; false when it was there already.
    bool EnsureToplevel(int width, int height, const std::string& title);
    // Shows the buffer once and waits until the compositor has drawn it: the toplevel is on screen.
    void ShowOutsideRuns(wl_buffer* buffer);
    void Commit(wl_buffer* buffer, bool vsync);
    void AwaitPresentations();
    TPresentationRecord LastRun() const { return lastRun_; }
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
    static void Presented(void* data, struct wp_presentation_feedback* feedback, std::uint32_t secondsHigh,
                          std::uint32_t secondsLow, std::uint32_t nanoseconds, std::uint32_t refresh,
                          std::uint32_t sequenceHigh, std::uint32_t sequenceLow, std::uint32_t flags);
    static void Discarded(void* data, struct wp_presentation_feedback* feedback);

private:
    void Release();

    std::uint64_t Now() const;
    // Reads and dispatches what the compositor has sent; waits for it up to
    // `timeoutMs` (0: not at all). False when nothing came in that time.
    bool Pump(int timeoutMs);
    void Await(const std::function<bool()>& done, const char* what);
    // Takes the feedback's answer: when the commit was shown (or given up), at which refresh, how.
    void Note(struct wp_presentation_feedback* feedback, std::uint64_t shownUs, std::uint64_t msc,
              TPresentationTime::TOutcome outcome);
    void AwaitFrame() { Await([this] { return !frame_; }, "that the window was drawn"); }
    void RequestFrame();

    static inline std::weak_ptr<Session> current_;
    static inline std::optional<CompositorFacts> lastFacts_;  // of the latest compositor connected to

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* shell_ = nullptr;
    wp_presentation* presentation_ = nullptr;
    wl_output* output_ = nullptr;
    clockid_t clock_ = CLOCK_MONOTONIC;
    std::int32_t refreshMilliHz_ = 0;

    wl_surface* surface_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    bool configured_ = false;
    wl_callback* frame_ = nullptr;  // the latest commit's frame callback, until it is done
    // The feedback each commit of the run awaits, with the commit's place in the run.
    std::map<struct wp_presentation_feedback*, std::size_t> feedback_;

    bool running_ = false;
    TPresentationRecord run_, lastRun_;
};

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
const wp_presentation_feedback_listener kFeedbackListener{
    [](void*, struct wp_presentation_feedback*, wl_output*) {}, &Session::Presented, &Session::Discarded};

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
    wl_display_roundtrip(display_);  // the globals
    wl_display_roundtrip(display_);  // their first events: the clock, the output's mode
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
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
    if (surface_) wl_surface_destroy(surface_);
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
    static_cast<Session*>(data)->frame_ = nullptr;
}

void Session::RequestFrame()
{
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
    const std::size_t index = awaited->second;
    feedback_.erase(awaited);
    if (index >= run_.Times.size()) return;  // of a run given up
    TPresentationTime& time = run_.Times[index];
    time.ShownUs = shownUs;
    time.Msc = msc;
    time.Outcome = outcome;
    switch (outcome) {
    case TPresentationTime::TOutcome::Skipped: ++run_.Skipped; break;
    case TPresentationTime::TOutcome::Copied: ++run_.Copies, ++run_.Completed; break;
    case TPresentationTime::TOutcome::Flipped: ++run_.Flips, ++run_.Completed; break;
    }
}

bool Session::Pump(int timeoutMs)
{
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    // What cannot be sent yet waits for the compositor to read: reading its
    // events meanwhile keeps its side from filling up too.
    pollfd connection{wl_display_get_fd(display_), POLLIN, 0};
    if (wl_display_flush(display_) < 0 && errno == EAGAIN) connection.events |= POLLOUT;
    if (poll(&connection, 1, timeoutMs) > 0 && (connection.revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0)
            throw rtl::Exception("The connection to the Wayland compositor was lost");
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0)
        throw rtl::Exception("The connection to the Wayland compositor was lost");
    return connection.revents != 0;
}

void Session::Await(const std::function<bool()>& done, const char* what)
{
    auto deadline = std::chrono::steady_clock::now() + kSilenceLimit;
    while (!done()) {
        if (Pump(100)) deadline = std::chrono::steady_clock::now() + kSilenceLimit;
        if (std::chrono::steady_clock::now() > deadline) {
            running_ = false;
            throw rtl::Exception(std::string("The Wayland compositor did not report ") + what);
        }
    }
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
    wl_surface_commit(surface_);
    Await([this] { return configured_; }, "the new window's configuration");
    return true;
}

void Session::ShowOutsideRuns(wl_buffer* buffer)
{
    wl_surface_attach(surface_, buffer, 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
    RequestFrame();
    wl_surface_commit(surface_);
    AwaitFrame();
}

void Session::Commit(wl_buffer* buffer, bool vsync)
{
    if (!running_) {
        running_ = true;
        run_ = {};
    }
    // A commit replaces the one before unless the compositor has taken it:
    // with vsync each waits until the one before has been drawn.
    if (vsync) AwaitFrame();
    if (presentation_) {
        auto* feedback = wp_presentation_feedback(presentation_, surface_);
        wp_presentation_feedback_add_listener(feedback, &kFeedbackListener, this);
        feedback_.emplace(feedback, run_.Times.size());
    }
    wl_surface_attach(surface_, buffer, 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
    if (vsync) RequestFrame();
    run_.Times.push_back({Now(), 0, 0, TPresentationTime::TOutcome::Skipped});
    wl_surface_commit(surface_);
    // Sent before the next, however long the compositor takes to read: what
    // waits in the library's buffer would overflow it. Its events are read meanwhile.
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) throw rtl::Exception("The connection to the Wayland compositor was lost");
        Pump(100);
    }
    Pump(0);
}

void Session::AwaitPresentations()
{
    if (!running_) {
        lastRun_ = {};  // a run that committed nothing
        return;
    }
    Await([this] { return feedback_.empty(); }, "the presentation of the window's pictures");
    running_ = false;
    std::uint64_t first = 0, last = 0;
    for (const TPresentationTime& time : run_.Times)
        if (time.Outcome != TPresentationTime::TOutcome::Skipped) {
            if (!first) first = time.Msc;
            last = time.Msc;
        }
    run_.RefreshesElapsed = last - first;
    lastRun_ = std::move(run_);
}

CompositorFacts Session::Facts() const
{
    CompositorFacts facts;
    facts.presentationTime = presentation_ != nullptr;
    if (presentation_) facts.clock = ClockName(clock_);
    if (refreshMilliHz_ > 0) facts.refreshHz = refreshMilliHz_ / 1000.0;
    return facts;
}

// A memory file the compositor maps too.
class SharedFile {
public:
    explicit SharedFile(std::size_t bytes) : bytes_(bytes)
    {
        fd_ = memfd_create("picswap-picture", MFD_CLOEXEC);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(bytes)) != 0) Fail();
        data_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (data_ == MAP_FAILED) Fail();
    }
    ~SharedFile() { Release(); }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    int Fd() const { return fd_; }
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(data_); }

private:
    void Release()
    {
        if (data_ != MAP_FAILED) munmap(data_, bytes_);
        if (fd_ >= 0) close(fd_);
        data_ = MAP_FAILED;
        fd_ = -1;
    }
    [[noreturn]] void Fail()
    {
        const int error = errno;
        Release();
        throw rtl::EOutOfResources("No shared memory for a picture of the wayland path: " +
                                   std::string(std::strerror(error)));
    }

    std::size_t bytes_;
    int fd_ = -1;
    void* data_ = MAP_FAILED;
};

}  // namespace

struct WaylandPicture::Buffer {
    std::shared_ptr<Session> session;
    std::unique_ptr<SharedFile> file;
    wl_buffer* buffer = nullptr;

    ~Buffer()
    {
        if (buffer) wl_buffer_destroy(buffer);
    }
};

WaylandPicture::WaylandPicture(const imaging::Bitmap& pixels, int width, int height, const std::string& title)
    : buffer_(std::make_unique<Buffer>())
{
    buffer_->session = Session::Shared();
    Session& session = *buffer_->session;
    // The part the X11 window shows of a picture drawn at its top-left corner.
    width = std::max(1, width);
    height = std::max(1, height);
    const int stride = width * imaging::Bitmap::kBytesPerPixel;
    buffer_->file = std::make_unique<SharedFile>(std::size_t(stride) * height);
    std::uint8_t* rows = buffer_->file->Data();
    std::memset(rows, 0, std::size_t(stride) * height);
    const auto shownBytes = std::size_t(std::min(width, pixels.Width())) * imaging::Bitmap::kBytesPerPixel;
    for (int y = 0; y < std::min(height, pixels.Height()); ++y)
        std::memcpy(rows + std::size_t(y) * stride, pixels.Row(y), shownBytes);
    // XRGB8888 is BGRX in memory, as the pictures are.
    wl_shm_pool* pool = wl_shm_create_pool(session.Shm(), buffer_->file->Fd(), stride * height);
    buffer_->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    if (session.EnsureToplevel(width, height, title)) session.ShowOutsideRuns(buffer_->buffer);
}

WaylandPicture::~WaylandPicture() = default;

void WaylandPicture::Show(bool vsync) const { buffer_->session->Commit(buffer_->buffer, vsync); }

void AwaitWaylandPresentations()
{
    if (auto session = Session::IfConnected()) session->AwaitPresentations();
}

TPresentationRecord LastWaylandRun()
{
    auto session = Session::IfConnected();
    return session ? session->LastRun() : TPresentationRecord{};
}

std::optional<CompositorFacts> ReadCompositorFacts() { return Session::LastFacts(); }

}  // namespace vcl
