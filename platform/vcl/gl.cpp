// All EGL and OpenGL ES code: one context on the display the program is
// connected to, a window surface for the window it draws on, and a texture
// per picture.
#include "vcl/gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <FL/x.H>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "rtl/shared_library.h"
#include "rtl/sysutils.h"
#include "vcl/display_facts.h"

namespace vcl {

namespace {

const char kRefusal[] = "Pictures cannot be drawn through OpenGL";

[[noreturn]] void Refuse(const std::string& why) { throw rtl::Exception(std::string(kRefusal) + ": " + why); }

// The functions the path calls, found when it is first taken.
struct EglLibrary {
    const rtl::SharedLibrary library{"libEGL.so.1", kRefusal};
    decltype(&eglGetPlatformDisplay) GetPlatformDisplay = library.Find<decltype(GetPlatformDisplay)>("eglGetPlatformDisplay");
    decltype(&eglInitialize) Initialize = library.Find<decltype(Initialize)>("eglInitialize");
    decltype(&eglTerminate) Terminate = library.Find<decltype(Terminate)>("eglTerminate");
    decltype(&eglBindAPI) BindAPI = library.Find<decltype(BindAPI)>("eglBindAPI");
    decltype(&eglChooseConfig) ChooseConfig = library.Find<decltype(ChooseConfig)>("eglChooseConfig");
    decltype(&eglGetConfigAttrib) GetConfigAttrib = library.Find<decltype(GetConfigAttrib)>("eglGetConfigAttrib");
    decltype(&eglCreateContext) CreateContext = library.Find<decltype(CreateContext)>("eglCreateContext");
    decltype(&eglDestroyContext) DestroyContext = library.Find<decltype(DestroyContext)>("eglDestroyContext");
    decltype(&eglCreateWindowSurface) CreateWindowSurface =
        library.Find<decltype(CreateWindowSurface)>("eglCreateWindowSurface");
    decltype(&eglDestroySurface) DestroySurface = library.Find<decltype(DestroySurface)>("eglDestroySurface");
    decltype(&eglMakeCurrent) MakeCurrent = library.Find<decltype(MakeCurrent)>("eglMakeCurrent");
    decltype(&eglSwapBuffers) SwapBuffers = library.Find<decltype(SwapBuffers)>("eglSwapBuffers");
    decltype(&eglSwapInterval) SwapInterval = library.Find<decltype(SwapInterval)>("eglSwapInterval");
    decltype(&eglGetError) GetError = library.Find<decltype(GetError)>("eglGetError");
};

struct GlesLibrary {
    const rtl::SharedLibrary library{"libGLESv2.so.2", kRefusal};
    decltype(&glAttachShader) AttachShader = library.Find<decltype(AttachShader)>("glAttachShader");
    decltype(&glBindAttribLocation) BindAttribLocation =
        library.Find<decltype(BindAttribLocation)>("glBindAttribLocation");
    decltype(&glBindFramebuffer) BindFramebuffer = library.Find<decltype(BindFramebuffer)>("glBindFramebuffer");
    decltype(&glBindTexture) BindTexture = library.Find<decltype(BindTexture)>("glBindTexture");
    decltype(&glClear) Clear = library.Find<decltype(Clear)>("glClear");
    decltype(&glCompileShader) CompileShader = library.Find<decltype(CompileShader)>("glCompileShader");
    decltype(&glCreateProgram) CreateProgram = library.Find<decltype(CreateProgram)>("glCreateProgram");
    decltype(&glCreateShader) CreateShader = library.Find<decltype(CreateShader)>("glCreateShader");
    decltype(&glDeleteFramebuffers) DeleteFramebuffers =
        library.Find<decltype(DeleteFramebuffers)>("glDeleteFramebuffers");
    decltype(&glDeleteTextures) DeleteTextures = library.Find<decltype(DeleteTextures)>("glDeleteTextures");
    decltype(&glDisable) Disable = library.Find<decltype(Disable)>("glDisable");
    decltype(&glDrawArrays) DrawArrays = library.Find<decltype(DrawArrays)>("glDrawArrays");
    decltype(&glEnableVertexAttribArray) EnableVertexAttribArray =
        library.Find<decltype(EnableVertexAttribArray)>("glEnableVertexAttribArray");
    decltype(&glFinish) Finish = library.Find<decltype(Finish)>("glFinish");
    decltype(&glFramebufferTexture2D) FramebufferTexture2D =
        library.Find<decltype(FramebufferTexture2D)>("glFramebufferTexture2D");
    decltype(&glGenFramebuffers) GenFramebuffers = library.Find<decltype(GenFramebuffers)>("glGenFramebuffers");
    decltype(&glGenTextures) GenTextures = library.Find<decltype(GenTextures)>("glGenTextures");
    decltype(&glGetError) GetError = library.Find<decltype(GetError)>("glGetError");
    decltype(&glGetIntegerv) GetIntegerv = library.Find<decltype(GetIntegerv)>("glGetIntegerv");
    decltype(&glGetProgramiv) GetProgramiv = library.Find<decltype(GetProgramiv)>("glGetProgramiv");
    decltype(&glGetShaderInfoLog) GetShaderInfoLog = library.Find<decltype(GetShaderInfoLog)>("glGetShaderInfoLog");
    decltype(&glGetShaderiv) GetShaderiv = library.Find<decltype(GetShaderiv)>("glGetShaderiv");
    decltype(&glGetString) GetString = library.Find<decltype(GetString)>("glGetString");
    decltype(&glGetUniformLocation) GetUniformLocation =
        library.Find<decltype(GetUniformLocation)>("glGetUniformLocation");
    decltype(&glLinkProgram) LinkProgram = library.Find<decltype(LinkProgram)>("glLinkProgram");
    decltype(&glPixelStorei) PixelStorei = library.Find<decltype(PixelStorei)>("glPixelStorei");
    decltype(&glShaderSource) ShaderSource = library.Find<decltype(ShaderSource)>("glShaderSource");
    decltype(&glTexImage2D) TexImage2D = library.Find<decltype(TexImage2D)>("glTexImage2D");
    decltype(&glTexParameteri) TexParameteri = library.Find<decltype(TexParameteri)>("glTexParameteri");
    decltype(&glTexSubImage2D) TexSubImage2D = library.Find<decltype(TexSubImage2D)>("glTexSubImage2D");
    decltype(&glUniform1f) Uniform1f = library.Find<decltype(Uniform1f)>("glUniform1f");
    decltype(&glUseProgram) UseProgram = library.Find<decltype(UseProgram)>("glUseProgram");
    decltype(&glVertexAttribPointer) VertexAttribPointer =
        library.Find<decltype(VertexAttribPointer)>("glVertexAttribPointer");
    decltype(&glViewport) Viewport = library.Find<decltype(Viewport)>("glViewport");
};

const EglLibrary& Egl() { return rtl::FunctionsOf<EglLibrary>(); }
const GlesLibrary& Gl() { return rtl::FunctionsOf<GlesLibrary>(); }

std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

[[noreturn]] void RefuseEgl(const char* call) { Refuse(std::string(call) + " failed (EGL error " + Hex(Egl().GetError()) + ")"); }

// The picture's pixels are BGRX, which ES 2 has no format for: they travel
// as RGBA bytes and the shader swaps red and blue back. The fourth byte is
// padding or premultiplied alpha, which no other path shows either: every
// pixel is drawn opaque, without blending. Texture coordinates reach the
// texel centres exactly, and nearest sampling takes each texel as it is.
const char kVertexShader[] = R"(
attribute vec2 corner;
uniform float share;  // of the texture's width the picture takes; the rest is row padding
varying vec2 texel;
void main()
{
    texel = vec2((corner.x + 1.0) * 0.5 * share, (1.0 - corner.y) * 0.5);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
const char kFragmentShader[] = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D picture;
varying vec2 texel;
void main()
{
    gl_FragColor = vec4(texture2D(picture, texel).bgr, 1.0);
}
)";

// A triangle strip over the whole viewport; its top row holds the picture's first.
const GLfloat kCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};

GLuint CompiledShader(GLenum kind, const char* source)
{
    GLuint shader = Gl().CreateShader(kind);
    Gl().ShaderSource(shader, 1, &source, nullptr);
    Gl().CompileShader(shader);
    GLint compiled = GL_FALSE;
    Gl().GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        char log[512] = "";
        Gl().GetShaderInfoLog(shader, sizeof log, nullptr, log);
        Refuse(std::string("the driver did not compile the picture's shader: ") + log);
    }
    return shader;
}

std::string GlText(GLenum name)
{
    const auto* text = reinterpret_cast<const char*>(Gl().GetString(name));
    return text ? text : "";
}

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
    void SetSwapInterval(int interval);
    void Swap() const;
    void Finish();
    void NoteDrawn() { drawn_ = true; }
    GLint ShareLocation() const { return share_; }
    GLint MaxTextureSize() const { return maxTextureSize_; }
    const GlFacts& Facts() const { return facts_; }

private:
    EGLConfig ConfigForTheVisual() const;
    void Prepare();

    // Never destroyed with the process: the driver's threads are left to the
    // exit, as the pictures' textures are to the context.
    static inline Session* current_ = nullptr;
    static inline const Display* currentDisplay_ = nullptr;

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    Window surfaceWindow_ = 0;
    bool madeCurrent_ = false;
    std::optional<int> swapInterval_;
    GLint share_ = -1;
    GLint maxTextureSize_ = 0;
    bool drawn_ = false;
    GlFacts facts_;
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

Session::Session()
{
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's software rasteriser compiles its shaders at run time, which
    // deadlocks beside AddressSanitizer, and its libraries trip LeakSanitizer's
    // end-of-run check: a sanitized build draws through every path but this.
    Refuse("this build runs under AddressSanitizer, beside which the drivers are not loaded");
#endif
    display_ = Egl().GetPlatformDisplay(EGL_PLATFORM_X11_KHR, fl_display, nullptr);
    if (display_ == EGL_NO_DISPLAY) RefuseEgl("eglGetPlatformDisplay");
    if (!Egl().Initialize(display_, nullptr, nullptr)) RefuseEgl("eglInitialize");
    if (!Egl().BindAPI(EGL_OPENGL_ES_API)) RefuseEgl("eglBindAPI");
    config_ = ConfigForTheVisual();
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = Egl().CreateContext(display_, config_, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT) RefuseEgl("eglCreateContext");
    DrawOn(0);
    Prepare();
}

Session::~Session()
{
    if (display_ == EGL_NO_DISPLAY) return;
    Egl().MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) Egl().DestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) Egl().DestroyContext(display_, context_);
    Egl().Terminate(display_);
}

// A window surface needs a configuration of the window's own visual.
EGLConfig Session::ConfigForTheVisual() const
{
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                             EGL_RED_SIZE, 1, EGL_GREEN_SIZE, 1, EGL_BLUE_SIZE, 1, EGL_NONE};
    EGLint count = 0;
    if (!Egl().ChooseConfig(display_, wanted, nullptr, 0, &count) || count == 0)
        Refuse("the driver offers no configuration for OpenGL ES 2 on windows");
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    Egl().ChooseConfig(display_, wanted, configs.data(), count, &count);
    const VisualID visual = XVisualIDFromVisual(fl_visual->visual);
    for (EGLConfig config : configs) {
        EGLint id = 0;
        if (Egl().GetConfigAttrib(display_, config, EGL_NATIVE_VISUAL_ID, &id) && VisualID(id) == visual) return config;
    }
    Refuse("the driver offers no configuration for the window's visual " + Hex(unsigned(visual)));
}

void Session::Prepare()
{
    GLuint program = Gl().CreateProgram();
    Gl().AttachShader(program, CompiledShader(GL_VERTEX_SHADER, kVertexShader));
    Gl().AttachShader(program, CompiledShader(GL_FRAGMENT_SHADER, kFragmentShader));
    Gl().BindAttribLocation(program, 0, "corner");
    Gl().LinkProgram(program);
    GLint linked = GL_FALSE;
    Gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) Refuse("the driver did not link the picture's shaders");
    Gl().UseProgram(program);
    // The one sampler reads texture unit 0, its default; the corners never change.
    Gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
    Gl().EnableVertexAttribArray(0);
    share_ = Gl().GetUniformLocation(program, "share");
    Gl().GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    // On a visual of fewer levels each pixel is converted on its own, as
    // the X paths convert it, rather than dithered (GL's default).
    Gl().Disable(GL_DITHER);
    // Rows of 4-byte pixels start 4-aligned whatever the width; said so all the same.
    Gl().PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    facts_ = {GlText(GL_VENDOR), GlText(GL_RENDERER), GlText(GL_VERSION)};
}

void Session::DrawOn(Window window)
{
    if (madeCurrent_ && window == surfaceWindow_) return;
    if (window != surfaceWindow_ && surface_ != EGL_NO_SURFACE) {
        Egl().MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
        Egl().DestroySurface(display_, surface_);
        surface_ = EGL_NO_SURFACE;
        swapInterval_.reset();
    }
    if (window) {
        surface_ = Egl().CreateWindowSurface(display_, config_, window, nullptr);
        if (surface_ == EGL_NO_SURFACE) RefuseEgl("eglCreateWindowSurface");
    }
    surfaceWindow_ = window;
    // Without a window yet, the context is made current on no surface (EGL_KHR_surfaceless_context).
    if (!Egl().MakeCurrent(display_, surface_, surface_, context_)) RefuseEgl("eglMakeCurrent");
    madeCurrent_ = true;
}

void Session::SetSwapInterval(int interval)
{
    if (swapInterval_ == interval) return;
    Egl().SwapInterval(display_, interval);
    swapInterval_ = interval;
}

void Session::Swap() const { Egl().SwapBuffers(display_, surface_); }

void Session::Finish()
{
    if (!drawn_) return;
    Gl().Finish();
    drawn_ = false;
}

}  // namespace

GlPicture::GlPicture(const imaging::Bitmap& pixels, unsigned long window)
    : width_(pixels.Width()), height_(pixels.Height()),
      textureWidth_(static_cast<int>(pixels.Pitch() / imaging::Bitmap::kBytesPerPixel))
{
    Session& session = Session::Shared();
    owner_ = &session;
    session.DrawOn(window);
    if (textureWidth_ > session.MaxTextureSize() || height_ > session.MaxTextureSize())
        throw rtl::EOutOfResources("OpenGL cannot hold a picture of " + std::to_string(width_) + " x " +
                                   std::to_string(height_) + " pixels for drawing: its textures reach " +
                                   std::to_string(session.MaxTextureSize()) + " pixels a side");
    // The storage now, at the rescaling; the pixels at the first draw.
    Gl().GenTextures(1, &texture_);
    Gl().BindTexture(GL_TEXTURE_2D, texture_);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    Gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureWidth_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (GLenum error = Gl().GetError(); error != GL_NO_ERROR)
        throw rtl::EOutOfResources("OpenGL cannot hold a picture of " + std::to_string(width_) + " x " +
                                   std::to_string(height_) + " pixels for drawing: GL error " + Hex(error));
    Prime(window);
}

// Fresh texture memory costs a page fault every 4 KiB at its first touch,
// and a driver like llvmpipe compiles the quad's shaders at their first
// draw: both belong before a run's clock, not in the picture's first draw.
// The texture is cleared, and drawn once into the window's back buffer,
// which no one sees before the next draw covers it.
void GlPicture::Prime(unsigned long window) const
{
    GLuint framebuffer = 0;
    Gl().GenFramebuffers(1, &framebuffer);
    Gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    Gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    Gl().Viewport(0, 0, textureWidth_, height_);
    Gl().Clear(GL_COLOR_BUFFER_BIT);
    Gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
    Gl().DeleteFramebuffers(1, &framebuffer);
    if (window) {
        Gl().Uniform1f(Session::Shared().ShareLocation(), float(width_) / float(textureWidth_));
        Gl().Viewport(0, 0, width_, height_);
        Gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    Gl().Finish();
}

GlPicture::~GlPicture()
{
    // A context made anew (on another display) has none of the old one's textures.
    if (Session::IfMade() == owner_) Gl().DeleteTextures(1, &texture_);
}

void GlPicture::Upload(const imaging::Bitmap& pixels)
{
    Gl().BindTexture(GL_TEXTURE_2D, texture_);
    Gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.Row(0));
}

void GlPicture::Draw(unsigned long window, int windowHeight, int x, int y, bool vsync) const
{
    Session& session = Session::Shared();
    session.DrawOn(window);
    session.SetSwapInterval(vsync ? 1 : 0);
    Gl().BindTexture(GL_TEXTURE_2D, texture_);
    Gl().Uniform1f(session.ShareLocation(), float(width_) / float(textureWidth_));
    // GL counts rows from the bottom: the picture's top row lands at y.
    Gl().Viewport(x, windowHeight - y - height_, width_, height_);
    Gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    session.Swap();
    session.NoteDrawn();
}

void AwaitGlDrawing()
{
    if (Session* session = Session::IfMade()) session->Finish();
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
    if (Session* session = Session::IfMade()) return session->Facts();
    return std::nullopt;
}

}  // namespace vcl
