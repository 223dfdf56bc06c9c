// The gl path: one context on the X display the program is connected to, a
// window surface for the window it draws on, and a texture per picture.
#include "vcl/gl.h"

#include <FL/x.H>

#include <cstdio>
#include <utility>

#include "rtl/sysutils.h"
#include "vcl/display_facts.h"
#include "vcl/gles.h"
#include "vcl/wayland_gl.h"

namespace vcl {

namespace {

// The display, the one context, and the surface of the window drawn on last.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The one of the display the program is connected to now, made at the first call.
    static Session& Shared();
    static Session* IfMade() { return current_; }

    // Makes the context current on the window's surface (none: on no surface).
    void DrawOn(Window window);
    const std::shared_ptr<gles::Context>& Context() const { return context_; }

private:
    // Never destroyed with the process: the driver's threads are left to the
    // exit, as the pictures' textures are to the context.
    static inline Session* current_ = nullptr;
    static inline const Display* currentDisplay_ = nullptr;

    std::shared_ptr<gles::Context> context_;
    EGLSurface surface_ = EGL_NO_SURFACE;
    Window surfaceWindow_ = 0;
};

Session& Session::Shared()
{
    if (!current_ || currentDisplay_ != fl_display) {
        delete std::exchange(current_, nullptr);
        current_ = new Session;
        currentDisplay_ = fl_display;
    }
    return *current_;
}

// A window surface needs a configuration of the window's own visual.
std::optional<EGLConfig> ConfigForTheVisual(EGLDisplay display, const std::vector<EGLConfig>& configs)
{
    const VisualID visual = XVisualIDFromVisual(fl_visual->visual);
    for (EGLConfig config : configs)
        if (VisualID(gles::ConfigAttribute(display, config, EGL_NATIVE_VISUAL_ID)) == visual) return config;
    return std::nullopt;
}

Session::Session()
{
    char visual[16];
    std::snprintf(visual, sizeof visual, "0x%04lx", XVisualIDFromVisual(fl_visual->visual));
    context_ = std::make_shared<gles::Context>(
        EGL_PLATFORM_X11_KHR, fl_display, ConfigForTheVisual,
        std::string("the driver offers no configuration for the window's visual ") + visual);
    DrawOn(0);
}

Session::~Session()
{
    if (surface_ != EGL_NO_SURFACE) context_->DestroySurface(surface_);
}

void Session::DrawOn(Window window)
{
    if (window != surfaceWindow_ && surface_ != EGL_NO_SURFACE) {
        context_->DestroySurface(surface_);
        surface_ = EGL_NO_SURFACE;
    }
    if (window && surface_ == EGL_NO_SURFACE) surface_ = context_->CreateWindowSurface(&window);
    surfaceWindow_ = window;
    // Without a window yet, the context is made current on no surface (EGL_KHR_surfaceless_context).
    context_->MakeCurrent(surface_);
}

}  // namespace

GlPicture::GlPicture(const imaging::Bitmap& pixels, unsigned long window)
{
    Session& session = Session::Shared();
    session.DrawOn(window);
    texture_ = std::make_unique<gles::Texture>(session.Context(), pixels);
    texture_->Prime(window != 0);
}

GlPicture::~GlPicture() = default;

void GlPicture::Upload(const imaging::Bitmap& pixels) { texture_->Upload(pixels); }

void GlPicture::Draw(unsigned long window, int windowHeight, int x, int y, bool vsync) const
{
    Session& session = Session::Shared();
    session.DrawOn(window);
    gles::Context& context = *session.Context();
    context.SetSwapInterval(vsync ? 1 : 0);
    texture_->Draw(windowHeight, x, y);
    context.Swap();
    context.NoteDrawn();
}

void AwaitGlDrawing()
{
    if (Session* session = Session::IfMade()) session->Context()->Finish();
}

std::string GlRefusal()
{
    try {
        Session::Shared();
        return "";
    } catch (const rtl::Exception& error) {
        return error.Message();
    }
}

std::optional<GlFacts> ReadGlFacts()
{
    // The X display's context, else the compositor's (a batch of wayland-gl alone).
    if (Session* session = Session::IfMade()) return session->Context()->Facts();
    return LastWaylandGlFacts();
}

}  // namespace vcl
