// EGL and OpenGL ES 2 shared by the GL paths: the libraries, a context
// with the picture's shaders, and the pictures' textures.
#include "vcl/gles.h"

#include <cstdio>
#include <span>
#include <utility>

#include "rtl/sysutils.h"
#include "vcl/gles_functions.h"

namespace vcl::gles {

namespace {

// Each table made at its first call (again at the next where its library
// could not be opened); writable for the tests' stand-ins.
template <class Functions>
Functions& Table()
{
    static Functions functions;
    return functions;
}

std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

struct ErrorName {
    unsigned code;
    const char* name;
};

const ErrorName kEglErrors[] = {
    {EGL_NOT_INITIALIZED, "EGL_NOT_INITIALIZED"}, {EGL_BAD_ACCESS, "EGL_BAD_ACCESS"},
    {EGL_BAD_ALLOC, "EGL_BAD_ALLOC"}, {EGL_BAD_ATTRIBUTE, "EGL_BAD_ATTRIBUTE"},
    {EGL_BAD_CONFIG, "EGL_BAD_CONFIG"}, {EGL_BAD_CONTEXT, "EGL_BAD_CONTEXT"},
    {EGL_BAD_CURRENT_SURFACE, "EGL_BAD_CURRENT_SURFACE"}, {EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY"},
    {EGL_BAD_MATCH, "EGL_BAD_MATCH"}, {EGL_BAD_NATIVE_PIXMAP, "EGL_BAD_NATIVE_PIXMAP"},
    {EGL_BAD_NATIVE_WINDOW, "EGL_BAD_NATIVE_WINDOW"}, {EGL_BAD_PARAMETER, "EGL_BAD_PARAMETER"},
    {EGL_BAD_SURFACE, "EGL_BAD_SURFACE"}, {EGL_CONTEXT_LOST, "EGL_CONTEXT_LOST"},
};

// "<kind> error 0x3003: EGL_BAD_ALLOC"; the number alone for one the table lacks.
std::string Described(const char* kind, unsigned code, std::span<const ErrorName> names)
{
    std::string text = std::string(kind) + " error " + Hex(code);
    for (const ErrorName& known : names)
        if (known.code == code) return text + ": " + known.name;
    return text;
}

[[noreturn]] void RefuseEgl(const char* call)
{
    Refuse(std::string(call) + " failed (" + Described("EGL", Egl().GetError(), kEglErrors) + ")");
}

const ErrorName kGlErrors[] = {
    {GL_INVALID_ENUM, "GL_INVALID_ENUM"}, {GL_INVALID_VALUE, "GL_INVALID_VALUE"},
    {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"}, {GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY"},
    {GL_INVALID_FRAMEBUFFER_OPERATION, "GL_INVALID_FRAMEBUFFER_OPERATION"},
};

// GL tells of a failed call only when asked, and then of any since the last
// question: asked once a step (a whole upload, a whole draw), never a row.
void RefuseOnGlError(const char* step)
{
    if (GLenum error = Gl().GetError(); error != GL_NO_ERROR)
        Refuse(std::string(step) + " failed (" + Described("GL", error, kGlErrors) + ")");
}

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

}  // namespace

const EglLibrary& Egl() { return Table<EglLibrary>(); }
const GlesLibrary& Gl() { return Table<GlesLibrary>(); }
EglLibrary& testing::EglFunctions() { return Table<EglLibrary>(); }
GlesLibrary& testing::GlFunctions() { return Table<GlesLibrary>(); }

void Refuse(const std::string& why) { throw rtl::Exception(std::string(kRefusal) + ": " + why); }

void RefuseInSanitizedBuilds()
{
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's software rasteriser compiles its shaders at run time, which
    // deadlocks beside AddressSanitizer, and its libraries trip LeakSanitizer's
    // end-of-run check: a sanitized build draws through every path but the GL ones.
    Refuse("this build runs under AddressSanitizer, beside which the drivers are not loaded");
#endif
}

EGLint ConfigAttribute(EGLDisplay display, EGLConfig config, EGLint attribute)
{
    EGLint value = 0;
    return Egl().GetConfigAttrib(display, config, attribute, &value) ? value : 0;
}

Context::InitializedDisplay::InitializedDisplay(EGLenum platform, void* nativeDisplay)
{
    RefuseInSanitizedBuilds();  // before the drivers are loaded
    EGLDisplay display = Egl().GetPlatformDisplay(platform, nativeDisplay, nullptr);
    if (display == EGL_NO_DISPLAY) RefuseEgl("eglGetPlatformDisplay");
    if (!Egl().Initialize(display, nullptr, nullptr)) RefuseEgl("eglInitialize");
    display_ = display;
}

Context::InitializedDisplay::~InitializedDisplay() { Egl().Terminate(display_); }

Context::Context(EGLenum platform, void* nativeDisplay, const ConfigChoice& choose, const std::string& noConfig)
    : display_(platform, nativeDisplay)
{
    if (!Egl().BindAPI(EGL_OPENGL_ES_API)) RefuseEgl("eglBindAPI");
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                             EGL_RED_SIZE, 1, EGL_GREEN_SIZE, 1, EGL_BLUE_SIZE, 1, EGL_NONE};
    EGLint count = 0;
    if (!Egl().ChooseConfig(display_, wanted, nullptr, 0, &count) || count == 0)
        Refuse("the driver offers no configuration for OpenGL ES 2 on windows");
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    Egl().ChooseConfig(display_, wanted, configs.data(), count, &count);
    configs.resize(static_cast<std::size_t>(count));
    const std::optional<EGLConfig> config = choose(display_, configs);
    if (!config) Refuse(noConfig);
    config_ = *config;
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = Egl().CreateContext(display_, config_, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT) RefuseEgl("eglCreateContext");
}

Context::~Context()
{
    if (current_ == this) {
        Egl().MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        current_ = nullptr;
    }
    if (context_ != EGL_NO_CONTEXT) Egl().DestroyContext(display_, context_);
}

EGLSurface Context::CreateWindowSurface(void* window) const
{
    EGLSurface surface = Egl().CreatePlatformWindowSurface(display_, config_, window, nullptr);
    if (surface == EGL_NO_SURFACE) RefuseEgl("eglCreatePlatformWindowSurface");
    return surface;
}

void Context::DestroySurface(EGLSurface surface)
{
    if (surface == surface_) {
        if (current_ == this) Egl().MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
        surface_ = EGL_NO_SURFACE;
        swapInterval_.reset();
    }
    Egl().DestroySurface(display_, surface);
}

void Context::MakeCurrent(EGLSurface surface)
{
    if (current_ == this && surface == surface_) return;
    if (!Egl().MakeCurrent(display_, surface, surface, context_)) RefuseEgl("eglMakeCurrent");
    if (surface != surface_) swapInterval_.reset();
    surface_ = surface;
    current_ = this;
    if (!prepared_) Prepare();
}

void Context::Use() { MakeCurrent(surface_); }

void Context::Prepare()
{
    prepared_ = true;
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

void Context::SetSwapInterval(int interval)
{
    if (swapInterval_ == interval) return;
    // Refused, the driver's own interval stays in force: a run recorded
    // without vsync would be paced, or one with vsync not. (The range a
    // configuration states is no guide: Mesa's software driver on X states
    // 1 to 1 and paces nothing.)
    if (!Egl().SwapInterval(display_, interval))
        Refuse("the driver refused swap interval " + std::to_string(interval) + ", which runs " +
               (interval ? "with" : "without") + " vsync need: eglSwapInterval failed (" +
               Described("EGL", Egl().GetError(), kEglErrors) + ")");
    swapInterval_ = interval;
}

void Context::Swap() const
{
    // A refused swap returns at once: left unchecked, it would be timed as a cheap one.
    if (!Egl().SwapBuffers(display_, surface_)) RefuseEgl("eglSwapBuffers");
}

void Context::Finish()
{
    if (!drawn_) return;
    Use();
    Gl().Finish();
    drawn_ = false;
}

Texture::Name::Name(const std::shared_ptr<Context>& context) : context_(context)
{
    context->Use();
    Gl().GenTextures(1, &id_);
}

Texture::Name::~Name()
{
    auto context = context_.lock();
    if (!context) return;
    try {
        context->Use();
    } catch (const rtl::Exception&) {
        return;  // the context's names go with it
    }
    Gl().DeleteTextures(1, &id_);
}

std::shared_ptr<Context> Texture::Name::LiveContext() const
{
    auto context = context_.lock();
    if (!context)
        Refuse("the picture's context is gone, made anew for another display connection: the picture must be "
               "loaded again");
    return context;
}

Texture::Texture(const std::shared_ptr<Context>& context, const imaging::Bitmap& pixels)
    : texture_(context), width_(pixels.Width()), height_(pixels.Height()),
      textureWidth_(static_cast<int>(pixels.Pitch() / imaging::Bitmap::kBytesPerPixel))
{
    auto refuse = [this](const std::string& why) {
        throw rtl::EOutOfResources("OpenGL cannot hold a picture of " + std::to_string(width_) + " x " +
                                   std::to_string(height_) + " pixels for drawing: " + why);
    };
    if (textureWidth_ > context->MaxTextureSize() || height_ > context->MaxTextureSize())
        refuse("its textures reach " + std::to_string(context->MaxTextureSize()) + " pixels a side");
    // The storage now, at the rescaling; the pixels at the first draw.
    Gl().BindTexture(GL_TEXTURE_2D, texture_);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    Gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    Gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureWidth_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (GLenum error = Gl().GetError(); error != GL_NO_ERROR) refuse(Described("GL", error, kGlErrors));
}

void Texture::Prime(bool onSurface) const
{
    GLuint framebuffer = 0;
    Gl().GenFramebuffers(1, &framebuffer);
    Gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    Gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    Gl().Viewport(0, 0, textureWidth_, height_);
    Gl().Clear(GL_COLOR_BUFFER_BIT);
    Gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
    Gl().DeleteFramebuffers(1, &framebuffer);
    if (onSurface) Draw(height_, 0, 0);
    Gl().Finish();
    // Before any run: an error left here would be blamed on its first upload.
    RefuseOnGlError("the texture's first clear");
}

void Texture::Upload(const imaging::Bitmap& pixels) const
{
    texture_.LiveContext()->Use();
    Gl().BindTexture(GL_TEXTURE_2D, texture_);
    Gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.Row(0));
    RefuseOnGlError("the picture's upload (glTexSubImage2D)");
}

void Texture::Draw(int surfaceHeight, int x, int y) const
{
    const auto context = texture_.LiveContext();
    context->Use();
    Gl().BindTexture(GL_TEXTURE_2D, texture_);
    Gl().Uniform1f(context->ShareLocation(), float(width_) / float(textureWidth_));
    // GL counts rows from the bottom: the picture's top row lands at y.
    Gl().Viewport(x, surfaceHeight - y - height_, width_, height_);
    Gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    RefuseOnGlError("the picture's draw (glDrawArrays)");
}

}  // namespace vcl::gles
