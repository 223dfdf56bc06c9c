// EGL and OpenGL ES 2 as the GL paths use them (gl on the X11 window,
// wayland-gl on the native Wayland toplevel): the libraries, opened at the
// first use; a context with the picture's shaders on an EGL display; and a
// picture's texture, drawn as one quad. For platform/vcl's GL files only.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "vcl/display_facts.h"

namespace vcl::gles {

inline constexpr char kRefusal[] = "Pictures cannot be drawn through OpenGL";
// Raises "<kRefusal>: <why>".
[[noreturn]] void Refuse(const std::string& why);
// Refuses where the drivers cannot be loaded into this build.
void RefuseInSanitizedBuilds();
// The configuration's attribute; 0 where the driver does not say.
EGLint ConfigAttribute(EGLDisplay display, EGLConfig config, EGLint attribute);

// One context for OpenGL ES 2 on an EGL display, made current on one of its
// window surfaces (or none) at a time, with the picture's shaders in use.
class Context {
public:
    // Picks the configuration the surfaces need among those for ES 2 on windows.
    using ConfigChoice = std::function<std::optional<EGLConfig>(EGLDisplay, const std::vector<EGLConfig>&)>;

    Context(EGLenum platform, void* nativeDisplay, const ConfigChoice& choose, const std::string& noConfig);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // `window` as the platform names it (EGL 1.5): the address of an X
    // Window, a wl_egl_window.
    EGLSurface CreateWindowSurface(void* window) const;
    // Made current on no surface first when it is the current one.
    void DestroySurface(EGLSurface surface);
    // Current on `surface` (EGL_NO_SURFACE: none, EGL_KHR_surfaceless_context);
    // the first time, the shaders are compiled.
    void MakeCurrent(EGLSurface surface);
    // Current again on the surface it was last made current on.
    void Use();
    void SetSwapInterval(int interval);
    void Swap() const;
    // Returns once the GPU has done everything drawn since the last call.
    void Finish();
    void NoteDrawn() { drawn_ = true; }
    GLint ShareLocation() const { return share_; }
    GLint MaxTextureSize() const { return maxTextureSize_; }
    const GlFacts& Facts() const { return facts_; }

private:
    // The EGL display, initialized for the context and terminated after it
    // or after its refusal.
    class InitializedDisplay {
    public:
        InitializedDisplay(EGLenum platform, void* nativeDisplay);
        ~InitializedDisplay();
        InitializedDisplay(const InitializedDisplay&) = delete;
        InitializedDisplay& operator=(const InitializedDisplay&) = delete;
        operator EGLDisplay() const { return display_; }

    private:
        EGLDisplay display_ = EGL_NO_DISPLAY;
    };

    void Prepare();

    static inline const Context* current_ = nullptr;  // the thread's, as EGL's own

    InitializedDisplay display_;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    bool prepared_ = false;
    std::optional<int> swapInterval_;  // of surface_
    GLint share_ = -1;
    GLint maxTextureSize_ = 0;
    bool drawn_ = false;
    GlFacts facts_;
};

// A picture's texture in a context, whose storage is made with it and whose
// pixels are uploaded by Upload. Throws EOutOfResources for a picture larger
// than the driver's textures.
class Texture {
public:
    Texture(const std::shared_ptr<Context>& context, const imaging::Bitmap& pixels);
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    void Upload(const imaging::Bitmap& pixels) const;
    // Fresh texture memory costs a page fault every 4 KiB at its first
    // touch, and a driver like llvmpipe compiles the quad's shaders at their
    // first draw: both belong before a run's clock. Clears the texture and,
    // with `onSurface`, draws it once into the current surface's back buffer.
    void Prime(bool onSurface) const;
    // One quad at the picture's size with its top-left corner at (x, y) of
    // the current surface, whose height is `surfaceHeight`; no swap.
    void Draw(int surfaceHeight, int x, int y) const;

private:
    // The texture's name, made with the context current; deleted in that
    // context while it lives, also when the texture is refused after it.
    class Name {
    public:
        explicit Name(const std::shared_ptr<Context>& context);
        ~Name();
        Name(const Name&) = delete;
        Name& operator=(const Name&) = delete;
        operator GLuint() const { return id_; }
        // Refuses once the context is gone.
        std::shared_ptr<Context> LiveContext() const;

    private:
        std::weak_ptr<Context> context_;  // a context made anew has none of the old one's textures
        GLuint id_ = 0;
    };

    Name texture_;
    int width_ = 0, height_ = 0;
    int textureWidth_ = 0;  // the rows' whole length, padding included
};

}  // namespace vcl::gles
