// The wayland paths against a compositor of the test's own that misbehaves
// on demand: one that stops reading, answers no feedback, stops drawing the
// window, gives no presentation times or ends the connection over a
// protocol error. Each wait ends, and says why. The faults that meet the
// way a path commits run on both: wl_shm buffers of the program's own, and
// Mesa's buffer swaps (wayland-gl, in software into wl_shm buffers, the only
// ones the compositor takes).
#include <gtest/gtest.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "presentation-time-server-protocol.h"
#include "rtl/sysutils.h"
#include "vcl/display_facts.h"
#include "vcl/wayland.h"
#include "vcl/wayland_gl.h"
#include "xdg-shell-server-protocol.h"

namespace fs = std::filesystem;

namespace {

using Outcome = vcl::TPresentationTime::TOutcome;

// What the compositor does; changed by the test while it runs.
struct Behaviour {
    bool presentation = true;               // offers presentation-time
    int compositorVersion = 4;              // of wl_compositor: before 4, no buffer damage
    std::atomic<bool> reads{true};          // reads what clients send
    std::atomic<bool> draws{true};          // answers frame callbacks and feedback
    std::atomic<bool> answersFeedback{true};
    std::atomic<int> errorAtCommit{0};      // posts a protocol error at this buffer commit (1 = first)
};

// One surface's frame callbacks and feedback: asked for, then committed, then answered at a refresh.
struct Surface {
    std::vector<wl_resource*> pendingFrames, pendingFeedback, feedback;
    std::vector<std::pair<wl_resource*, int>> frames;  // with the commit that asked for each
    std::vector<wl_resource*> heldFeedback;  // committed while feedback was not answered
    wl_resource* resource = nullptr;
    wl_resource* attached = nullptr;  // the buffer attached since the last commit
};

class FakeCompositor {
public:
    explicit FakeCompositor(Behaviour& behaviour)
        : behaviour_(behaviour), runtime_(fs::temp_directory_path() / ("picswap-fake-" + std::to_string(getpid())))
    {
        fs::create_directories(runtime_);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "picswap-fake", 1);
        display_ = wl_display_create();
        wl_display_add_socket(display_, "picswap-fake");
        wl_display_init_shm(display_);
        wl_global_create(display_, &wl_compositor_interface, behaviour.compositorVersion, this, &BindCompositor);
        wl_global_create(display_, &xdg_wm_base_interface, 1, this, &BindShell);
        if (behaviour.presentation) wl_global_create(display_, &wp_presentation_interface, 1, this, &BindPresentation);
        refresh_ = wl_event_loop_add_timer(wl_display_get_event_loop(display_), &Refresh, this);
        wl_event_source_timer_update(refresh_, kRefreshMs);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeCompositor()
    {
        stop_ = true;
        thread_.join();
        wl_event_source_remove(refresh_);
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
        fs::remove_all(runtime_);
    }

    int Commits() const { return commits_; }
    // The latest buffer commit whose frame callback was answered.
    int FramedCommit() const { return framedCommit_; }

private:
    static constexpr int kRefreshMs = 50;

    void Serve()
    {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stop_) {
            if (behaviour_.reads) {
                wl_event_loop_dispatch(loop, 5);
                wl_display_flush_clients(display_);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    static int Refresh(void* data)
    {
        auto& self = *static_cast<FakeCompositor*>(data);
        ++self.msc_;
        if (self.surface_ && self.behaviour_.draws) self.Answer(*self.surface_);
        wl_event_source_timer_update(self.refresh_, kRefreshMs);
        return 0;
    }

    void Answer(Surface& surface)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        for (auto [frame, commit] : std::exchange(surface.frames, {})) {
            wl_callback_send_done(frame, 0);
            wl_resource_destroy(frame);
            framedCommit_ = std::max(framedCommit_.load(), commit);
        }
        if (!behaviour_.answersFeedback) {
            for (wl_resource* feedback : std::exchange(surface.feedback, {})) surface.heldFeedback.push_back(feedback);
            return;
        }
        for (wl_resource* feedback : std::exchange(surface.feedback, {})) {
            wp_presentation_feedback_send_presented(feedback, 0, std::uint32_t(now.tv_sec), std::uint32_t(now.tv_nsec),
                                                    kRefreshMs * 1'000'000, 0, std::uint32_t(msc_), 0);
            wl_resource_destroy(feedback);
        }
    }

    // Feedback held back while it was not answered, answered now with a time before any commit.
    static void AnswerHeldFeedback(Surface& surface)
    {
        for (wl_resource* feedback : std::exchange(surface.heldFeedback, {})) {
            wp_presentation_feedback_send_presented(feedback, 0, 0, 1000, 0, 0, 1, 0);
            wl_resource_destroy(feedback);
        }
    }

    void Commit(Surface& surface)
    {
        ++commits_;
        // Its pixels are taken at once, as a compositor drawing in software
        // takes them: the buffer is the client's again (Mesa's swaps wait for that).
        if (surface.attached) wl_buffer_send_release(std::exchange(surface.attached, nullptr));
        if (behaviour_.answersFeedback) AnswerHeldFeedback(surface);
        // The pictures replaced before a refresh are discarded.
        for (wl_resource* feedback : std::exchange(surface.feedback, {})) {
            wp_presentation_feedback_send_discarded(feedback);
            wl_resource_destroy(feedback);
        }
        surface.feedback = std::exchange(surface.pendingFeedback, {});
        for (wl_resource* frame : std::exchange(surface.pendingFrames, {})) surface.frames.push_back({frame, commits_});
        if (commits_ == behaviour_.errorAtCommit) {
            // This commit's frame callback and feedback answered just ahead
            // of the error: the client reads them all at once.
            Answer(surface);
            wl_resource_post_error(surface.resource, 3, "the picture was refused for the test");
        }
    }

    // The requests a client makes of each object, the unused ones left out.
    static FakeCompositor& Of(wl_resource* resource)
    {
        return *static_cast<FakeCompositor*>(wl_resource_get_user_data(resource));
    }
    static void Destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

    static void BindCompositor(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct wl_compositor_interface requests{&CreateSurface, nullptr};
        wl_resource* resource = wl_resource_create(client, &wl_compositor_interface, int(version), id);
        wl_resource_set_implementation(resource, &requests, data, nullptr);
    }
    static void CreateSurface(wl_client* client, wl_resource* compositor, std::uint32_t id)
    {
        static const struct wl_surface_interface requests{
            &Destroy, &Attach, &Damage, &Frame, nullptr, nullptr,
            [](wl_client*, wl_resource* resource) { Of(resource).Commit(*Of(resource).surface_); }, nullptr,
            nullptr, &Damage, nullptr};
        FakeCompositor& self = Of(compositor);
        wl_resource* resource =
            wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
        wl_resource_set_implementation(resource, &requests, &self, [](wl_resource* gone) {
            FakeCompositor& owner = Of(gone);
            owner.surface_.reset();
        });
        self.surface_ = std::make_unique<Surface>();
        self.surface_->resource = resource;
    }
    static void Attach(wl_client*, wl_resource* surface, wl_resource* buffer, std::int32_t, std::int32_t)
    {
        Of(surface).surface_->attached = buffer;
    }
    static void Damage(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void Frame(wl_client* client, wl_resource* surface, std::uint32_t id)
    {
        wl_resource* callback = wl_resource_create(client, &wl_callback_interface, 1, id);
        wl_resource_set_implementation(callback, nullptr, nullptr, nullptr);
        Of(surface).surface_->pendingFrames.push_back(callback);
    }

    static void BindShell(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct xdg_wm_base_interface requests{&Destroy, nullptr, &GetXdgSurface,
                                                           [](wl_client*, wl_resource*, std::uint32_t) {}};
        wl_resource* resource = wl_resource_create(client, &xdg_wm_base_interface, int(version), id);
        wl_resource_set_implementation(resource, &requests, data, nullptr);
    }
    static void GetXdgSurface(wl_client* client, wl_resource* shell, std::uint32_t id, wl_resource*)
    {
        static const struct xdg_surface_interface requests{&Destroy, &GetToplevel, nullptr, nullptr,
                                                           [](wl_client*, wl_resource*, std::uint32_t) {}};
        wl_resource* resource = wl_resource_create(client, &xdg_surface_interface, 1, id);
        wl_resource_set_implementation(resource, &requests, wl_resource_get_user_data(shell), nullptr);
    }
    static void GetToplevel(wl_client* client, wl_resource* xdgSurface, std::uint32_t id)
    {
        static const struct xdg_toplevel_interface requests{
            &Destroy, nullptr, [](wl_client*, wl_resource*, const char*) {},
            [](wl_client*, wl_resource*, const char*) {}, nullptr, nullptr, nullptr,
            [](wl_client*, wl_resource*, std::int32_t, std::int32_t) {},
            [](wl_client*, wl_resource*, std::int32_t, std::int32_t) {}, nullptr, nullptr, nullptr, nullptr, nullptr};
        wl_resource* resource = wl_resource_create(client, &xdg_toplevel_interface, 1, id);
        wl_resource_set_implementation(resource, &requests, nullptr, nullptr);
        wl_array states;
        wl_array_init(&states);
        xdg_toplevel_send_configure(resource, 0, 0, &states);
        wl_array_release(&states);
        xdg_surface_send_configure(xdgSurface, 1);
    }

    static void BindPresentation(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct wp_presentation_interface requests{&Destroy, &Feedback};
        wl_resource* resource = wl_resource_create(client, &wp_presentation_interface, int(version), id);
        wl_resource_set_implementation(resource, &requests, data, nullptr);
        wp_presentation_send_clock_id(resource, CLOCK_MONOTONIC);
    }
    static void Feedback(wl_client* client, wl_resource* presentation, wl_resource*, std::uint32_t id)
    {
        wl_resource* feedback = wl_resource_create(client, &wp_presentation_feedback_interface, 1, id);
        wl_resource_set_implementation(feedback, nullptr, nullptr, nullptr);
        Of(presentation).surface_->pendingFeedback.push_back(feedback);
    }

    Behaviour& behaviour_;
    fs::path runtime_;
    wl_display* display_ = nullptr;
    wl_event_source* refresh_ = nullptr;
    std::unique_ptr<Surface> surface_;  // the one toplevel's
    std::uint64_t msc_ = 0;
    std::atomic<int> commits_{0}, framedCommit_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A picture of an odd width, every pixel different from its neighbour.
imaging::Bitmap Picture()
{
    imaging::Bitmap pixels = imaging::Bitmap::Create(33, 17);
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width() * imaging::Bitmap::kBytesPerPixel; ++x)
            pixels.Row(y)[x] = std::uint8_t(x * 7 + y * 13);
    return pixels;
}

// A picture on one of the wayland paths, shown as a run shows it.
using ShowPicture = std::function<void(bool vsync)>;

ShowPicture OnShm(const std::string& title)
{
    auto picture = std::make_shared<vcl::WaylandPicture>(Picture(), 33, 17, title);
    return [picture](bool vsync) { picture->Show(vsync); };
}

ShowPicture OnGl(const std::string& title)
{
    // Mesa's software rasteriser draws into wl_shm buffers, whatever the machine's GPU.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto picture = std::make_shared<vcl::WaylandGlPicture>(Picture(), 33, 17, title);
    return [picture](bool vsync) { picture->Show(0, 0, vsync); };
}

struct WaylandPath {
    std::string name;
    ShowPicture (*make)(const std::string& title);
};

void PrintTo(const WaylandPath& path, std::ostream* out) { *out << path.name; }

// `count` commits and the wait for them, as a run makes them.
vcl::TPresentationRecord Commits(const ShowPicture& show, int count, bool vsync)
{
    for (int i = 0; i < count; ++i) show(vsync);
    vcl::AwaitWaylandPresentations();
    return vcl::LastWaylandRun();
}

std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const rtl::Exception& error) {
        return error.what();
    }
    return "";
}

// The faults each path meets in its own way of committing.
class WaylandFaults : public ::testing::TestWithParam<WaylandPath> {
protected:
    // The picture on the path under test; none, the test skipped, where
    // the build refuses OpenGL (sanitized builds).
    ShowPicture Make(const std::string& title) const
    {
        try {
            return GetParam().make(title);
        } catch (const rtl::Exception& error) {
            if (!std::string(error.what()).starts_with("Pictures cannot be drawn through OpenGL")) throw;
            Skip(error.what());
            return {};
        }
    }
    static void Skip(const std::string& why) { GTEST_SKIP() << why; }
};

// The wl_shm path commits until the socket is full; Mesa's swaps wait for
// the compositor to have handled the one before.
TEST_P(WaylandFaults, AStalledCompositorEndsTheRunWithAMessage)
{
    Behaviour behaviour;
    FakeCompositor compositor(behaviour);
    const ShowPicture show = Make("stall");
    if (IsSkipped()) return;
    behaviour.reads = false;
    const std::string error = ErrorOf([&] {
        for (int i = 0; i < 1'000'000; ++i) show(false);
    });
    EXPECT_EQ(error, "The Wayland compositor did not read the program's requests within 5 seconds");
}

TEST_P(WaylandFaults, AWindowTheCompositorStopsDrawingIsReportedHiddenNotTimedOut)
{
    Behaviour behaviour;
    FakeCompositor compositor(behaviour);
    const ShowPicture show = Make("hidden");
    if (IsSkipped()) return;
    behaviour.draws = false;  // minimised: neither frame callbacks nor feedback, round trips answered
    EXPECT_EQ(ErrorOf([&] { Commits(show, 3, true); }), "");
    EXPECT_EQ(vcl::LastWaylandRunVisibility(), vcl::TWindowVisibility::Hidden);
}

// What the program says of the compositor's refusal of a commit.
const std::string kRefusal = "The Wayland compositor ended the connection over a protocol error: wl_surface error 3 "
                             "(\"the picture was refused for the test\")";

TEST_P(WaylandFaults, AProtocolErrorNamesTheCompositorsReasonAndLaterRunsEndToo)
{
    Behaviour behaviour;
    FakeCompositor compositor(behaviour);
    const ShowPicture show = Make("refused");
    if (IsSkipped()) return;
    behaviour.errorAtCommit = compositor.Commits() + 2;
    EXPECT_EQ(ErrorOf([&] { Commits(show, 4, true); }), kRefusal);
    // Events stay queued behind the error: the next run must not spin on them.
    EXPECT_EQ(ErrorOf([&] { Commits(show, 2, true); }), kRefusal);
}

// The compositor has closed the connection by the time the next commit is
// sent: the program still reads the reason it gave before closing.
TEST_P(WaylandFaults, AProtocolErrorBeforeTheNextCommitIsNamedToo)
{
    Behaviour behaviour;
    FakeCompositor compositor(behaviour);
    const ShowPicture show = Make("refused later");
    if (IsSkipped()) return;
    behaviour.errorAtCommit = compositor.Commits() + 1;
    const std::string error = ErrorOf([&] {
        for (int i = 0; i < 3; ++i) {
            show(false);  // without vsync nothing is read before the next commit is sent
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    EXPECT_EQ(error, kRefusal);
}

// The first picture shows the window before any run, asking whether
// presentation feedback comes: a refusal then ends the picture's making, and
// what it asked for goes with it (the sanitized build finds what does not).
TEST_P(WaylandFaults, AProtocolErrorWhileTheFirstPictureIsShownEndsItsMaking)
{
    Behaviour behaviour;
    behaviour.errorAtCommit = 3;  // after the toplevel's first commit and the picture's: the probed one
    FakeCompositor compositor(behaviour);
    const std::string error = ErrorOf([&] { Make("refused at once"); });
    if (IsSkipped()) return;
    EXPECT_EQ(error, kRefusal);
}

// wl_surface.damage_buffer came with version 4: before, a surface is damaged in its own coordinates.
TEST_P(WaylandFaults, AVersion3CompositorTakesTheCommitsWithoutAProtocolError)
{
    Behaviour behaviour;
    behaviour.compositorVersion = 3;
    FakeCompositor compositor(behaviour);
    vcl::TPresentationRecord run;
    const std::string error = ErrorOf([&] {  // the first picture commits already
        const ShowPicture show = Make("version 3");
        if (!IsSkipped()) run = Commits(show, 3, true);
    });
    if (IsSkipped()) return;
    EXPECT_EQ(error, "");
    EXPECT_EQ(run.Completed, 3);
}

INSTANTIATE_TEST_SUITE_P(Paths, WaylandFaults,
                         ::testing::Values(WaylandPath{"wayland", &OnShm}, WaylandPath{"wayland_gl", &OnGl}),
                         [](const auto& info) { return info.param.name; });

// The session's bookkeeping of feedback and frame callbacks, the same whichever path commits.

TEST(WaylandSession, FeedbackOfARunGivenUpNeverLandsOnTheNextRun)
{
    Behaviour behaviour;
    FakeCompositor compositor(behaviour);
    const ShowPicture show = OnShm("feedback");
    behaviour.answersFeedback = false;  // the window is drawn, its feedback held back
    Commits(show, 3, true);
    EXPECT_EQ(vcl::LastWaylandRunVisibility(), vcl::TWindowVisibility::Hidden);
    behaviour.answersFeedback = true;   // the held feedback comes at the next run's first commit
    const vcl::TPresentationRecord run = Commits(show, 3, true);
    EXPECT_EQ(run.Completed, 3);
    EXPECT_EQ(run.Skipped, 0);
    ASSERT_EQ(run.Times.size(), 3u);
    for (const vcl::TPresentationTime& time : run.Times) EXPECT_GE(time.ShownUs, time.HandedOverUs);
    EXPECT_EQ(vcl::LastWaylandRunVisibility(), vcl::TWindowVisibility::Full);
}

// Without presentation-time, with and without vsync: nothing is counted as
// skipped, and the run ends once the last commit's frame callback is answered.
TEST(WaylandSession, WithoutPresentationTimeFrameCallbacksEndTheRunAndNoCommitIsSkipped)
{
    Behaviour behaviour;
    behaviour.presentation = false;
    FakeCompositor compositor(behaviour);
    const ShowPicture show = OnShm("untimed");
    for (bool vsync : {true, false}) {
        SCOPED_TRACE(vsync ? "vsync" : "no vsync");
        const vcl::TPresentationRecord run = Commits(show, 4, vsync);
        EXPECT_EQ(compositor.FramedCommit(), compositor.Commits());
        EXPECT_EQ(run.Skipped, 0);
        EXPECT_EQ(run.Completed, 0);
        ASSERT_EQ(run.Times.size(), 4u);
        for (const vcl::TPresentationTime& time : run.Times) EXPECT_EQ(time.Outcome, Outcome::Unreported);
    }
    EXPECT_FALSE(vcl::ReadCompositorFacts()->presentationTime);
}

// The session's facts are read after the runs, over a connection of their
// own: a compositor that stopped reading leaves them out within the limit.
TEST(WaylandSession, FactsOfACompositorThatStoppedReadingAreLeftOutWithinTheLimit)
{
    Behaviour behaviour;
    FakeCompositor compositor(behaviour);
    ASSERT_TRUE(vcl::ReadWaylandSession()) << "read while the compositor answers";
    behaviour.reads = false;
    auto facts = std::async(std::launch::async, [] { return vcl::ReadWaylandSession(); });
    const bool ended = facts.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    behaviour.reads = true;  // a read without a limit ends too, and the test with it
    EXPECT_TRUE(ended) << "still reading the facts 8 seconds after the compositor stopped";
    EXPECT_FALSE(facts.get());
}

}  // namespace
