// The wayland-gl path: the wayland session's toplevel as an EGL window
// surface (libwayland-egl, opened with the GL libraries), a context on the
// compositor's connection, and a texture per picture.
#include "vcl/wayland_gl.h"

#include <wayland-egl.h>

#include <algorithm>
#include <utility>

#include "rtl/shared_library.h"
#include "rtl/sysutils.h"
#include "vcl/gles.h"
#include "vcl/wayland_session.h"

namespace vcl {

namespace {

struct WaylandEglLibrary {
    const rtl::SharedLibrary library{"libwayland-egl.so.1", gles::kRefusal};
    decltype(&wl_egl_window_create) WindowCreate = library.Find("wl_egl_window_create");
    decltype(&wl_egl_window_destroy) WindowDestroy = library.Find("wl_egl_window_destroy");
};

const WaylandEglLibrary& WaylandEgl() { return rtl::FunctionsOf<WaylandEglLibrary>(); }

// 8-bit channels, as the pictures', and no alpha where the driver offers
// that: the compositor then knows the surface opaque.
std::optional<EGLConfig> EightBitConfig(EGLDisplay display, const std::vector<EGLConfig>& configs)
{
    std::optional<EGLConfig> chosen;
    for (EGLConfig config : configs) {
        auto size = [&](EGLint channel) { return gles::ConfigAttribute(display, config, channel); };
        if (size(EGL_RED_SIZE) != 8 || size(EGL_GREEN_SIZE) != 8 || size(EGL_BLUE_SIZE) != 8) continue;
        if (size(EGL_ALPHA_SIZE) == 0) return config;
        if (!chosen) chosen = config;
    }
    return chosen;
}

std::shared_ptr<gles::Context> ContextOn(wl_display* display)
{
    return std::make_shared<gles::Context>(EGL_PLATFORM_WAYLAND_KHR, display, EightBitConfig,
                                           "the driver offers no 8-bit configuration for Wayland windows");
}

}  // namespace

// The toplevel's EGL surface and the context drawing on it, kept while
// pictures hold it: with the last of them they go, and the session with
// them unless the wayland path's pictures hold it too.
class WaylandGlDrawing {
public:
    WaylandGlDrawing(int width, int height, const std::string& title);
    ~WaylandGlDrawing() { Release(); }
    WaylandGlDrawing(const WaylandGlDrawing&) = delete;
    WaylandGlDrawing& operator=(const WaylandGlDrawing&) = delete;

    static std::shared_ptr<WaylandGlDrawing> Shared(int width, int height, const std::string& title);
    static std::shared_ptr<WaylandGlDrawing> IfMade() { return current_.lock(); }
    static std::optional<GlFacts> LastFacts() { return lastFacts_; }

    wayland::Session& Session() const { return *session_; }
    gles::Context& Context() const { return *context_; }
    const std::shared_ptr<gles::Context>& SharedContext() const { return context_; }
    void MakeCurrent() const { context_->MakeCurrent(surface_); }
    // Mesa's swap first waits, without a limit, until the compositor has
    // answered a round trip the swap before made (its throttle at interval
    // 0): the session's own, made after each swap and answered after Mesa's,
    // is awaited within the session's limit before the next.
    void AwaitPreviousSwap() const { session_->AwaitRead(); }
    void Swap() const
    {
        context_->Swap();
        session_->RequestRoundTrip();
    }
    int Height() const { return height_; }
    // True for the first picture only, which shows the toplevel outside the runs.
    bool FirstPicture() { return !std::exchange(pictured_, true); }

private:
    void Release();

    static inline std::weak_ptr<WaylandGlDrawing> current_;
    static inline std::optional<GlFacts> lastFacts_;

    std::shared_ptr<wayland::Session> session_;  // first made, last gone
    std::shared_ptr<gles::Context> context_;
    wl_egl_window* window_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
    int height_;
    bool pictured_ = false;
};

WaylandGlDrawing::WaylandGlDrawing(int width, int height, const std::string& title) : height_(height)
{
    gles::RefuseInSanitizedBuilds();  // before a window is mapped
    session_ = wayland::Session::Shared();
    context_ = ContextOn(session_->Display());
    session_->EnsureToplevel(width, height, title);
    try {
        window_ = WaylandEgl().WindowCreate(session_->Surface(), width, height);
        if (!window_) gles::Refuse("wl_egl_window_create failed");
        surface_ = context_->CreateWindowSurface(window_);
        MakeCurrent();
        lastFacts_ = context_->Facts();
        // The session paces the swaps with vsync, as the wayland path's
        // commits, waiting at most its limit for each frame callback:
        // Mesa's own wait (swap interval 1) has none, and a toplevel the
        // compositor stops drawing would hold the run for ever.
        context_->SetSwapInterval(0);
    } catch (...) {
        Release();
        throw;
    }
}

void WaylandGlDrawing::Release()
{
    if (surface_ != EGL_NO_SURFACE) context_->DestroySurface(surface_);
    if (window_) WaylandEgl().WindowDestroy(window_);
    surface_ = EGL_NO_SURFACE;
    window_ = nullptr;
}

std::shared_ptr<WaylandGlDrawing> WaylandGlDrawing::Shared(int width, int height, const std::string& title)
{
    auto drawing = current_.lock();
    if (!drawing) {
        drawing = std::make_shared<WaylandGlDrawing>(width, height, title);
        current_ = drawing;
    }
    return drawing;
}

WaylandGlPicture::WaylandGlPicture(const imaging::Bitmap& pixels, int width, int height, const std::string& title)
    : drawing_(WaylandGlDrawing::Shared(std::max(1, width), std::max(1, height), title))
{
    drawing_->MakeCurrent();
    texture_ = std::make_unique<gles::Texture>(drawing_->SharedContext(), pixels);
    texture_->Prime(true);
    // The toplevel on screen and the first buffers made before any run.
    if (drawing_->FirstPicture())
        drawing_->Session().ShowOutsideRuns([this] {
            texture_->Draw(drawing_->Height(), 0, 0);
            drawing_->Swap();
        });
}

WaylandGlPicture::~WaylandGlPicture() = default;

void WaylandGlPicture::Upload(const imaging::Bitmap& pixels) { texture_->Upload(pixels); }

void WaylandGlPicture::Show(int x, int y, bool vsync) const
{
    drawing_->MakeCurrent();
    texture_->Draw(drawing_->Height(), x, y);
    drawing_->AwaitPreviousSwap();
    // The swap commits: the session asks for its feedback first.
    drawing_->Session().Commit([this] { drawing_->Swap(); }, vsync);
    drawing_->Context().NoteDrawn();
}

void AwaitWaylandGlDrawing()
{
    if (auto drawing = WaylandGlDrawing::IfMade()) drawing->Context().Finish();
}

std::optional<GlFacts> LastWaylandGlFacts() { return WaylandGlDrawing::LastFacts(); }

std::string WaylandGlRefusal()
{
    try {
        if (!WaylandGlDrawing::IfMade()) {
            gles::RefuseInSanitizedBuilds();
            ContextOn(wayland::Session::Shared()->Display());
        }
        return "";
    } catch (const rtl::Exception& error) {
        return error.Message();
    }
}

}  // namespace vcl
