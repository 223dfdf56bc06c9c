// The GL paths against a driver that fails on demand: stand-ins put before
// single entries of the driver's tables (gles_functions.h) make the faults a
// real driver shows rarely. Each must stop the run with a message naming
// the failed call and the driver's error, never pass as a cheap draw; what
// a refusal leaves made (a display, a texture) is let go.
#include <gtest/gtest.h>  // before Xlib's macros (None, Bool)

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bitmap.h"
#include "rtl/sysutils.h"
#include "vcl/gles.h"
#include "vcl/gles_functions.h"

namespace {

namespace gles = vcl::gles;
using gles::testing::EglFunctions;
using gles::testing::GlFunctions;

constexpr int kSize = 32;

// The entry holds `standIn` until the result goes, then its own function again.
template <class Function>
std::shared_ptr<void> Replace(Function*& entry, Function* standIn)
{
    Function* original = std::exchange(entry, standIn);
    return {nullptr, [&entry, original](void*) { entry = original; }};
}

// A window surface's configuration must be of the window's visual.
std::optional<EGLConfig> DefaultVisualsConfig(Display* x, EGLDisplay display, const std::vector<EGLConfig>& configs)
{
    const VisualID visual = XVisualIDFromVisual(DefaultVisual(x, DefaultScreen(x)));
    for (EGLConfig config : configs)
        if (VisualID(gles::ConfigAttribute(display, config, EGL_NATIVE_VISUAL_ID)) == visual) return config;
    return std::nullopt;
}

// What a run does with a picture, each step of which a fault can meet.
enum class Step { VsyncOff, Upload, Draw, Swap };

// A context on a display of the test's own, current on a small window's
// surface, and a picture's texture made and primed there, as a run has them.
class GlFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr) << "no X display in DISPLAY";
        try {
            context_ = MakeContext();
        } catch (const rtl::Exception& error) {
            GTEST_SKIP() << error.Message();
        }
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, kSize, kSize, 0, 0, 0);
        surface_ = context_->CreateWindowSurface(&window_);
        context_->MakeCurrent(surface_);
        picture_ = imaging::Bitmap::Create(kSize, kSize);
        texture_ = std::make_unique<gles::Texture>(context_, picture_);
        texture_->Prime(true);
    }

    void TearDown() override
    {
        texture_.reset();
        if (context_ && surface_ != EGL_NO_SURFACE) context_->DestroySurface(surface_);
        context_.reset();
        if (window_) XDestroyWindow(x_, window_);
        if (x_) XCloseDisplay(x_);
    }

    void Take(Step step)
    {
        switch (step) {
        case Step::VsyncOff: context_->SetSwapInterval(0); break;
        case Step::Upload: texture_->Upload(picture_); break;
        case Step::Draw: texture_->Draw(kSize, 0, 0); break;
        case Step::Swap: context_->Swap(); break;
        }
    }

    std::shared_ptr<gles::Context> MakeContext()
    {
        return std::make_shared<gles::Context>(
            EGL_PLATFORM_X11_KHR, x_,
            [this](EGLDisplay display, const std::vector<EGLConfig>& configs) {
                return DefaultVisualsConfig(x_, display, configs);
            },
            "no configuration of the default visual");
    }

    void ExpectRefused(Step step, const std::vector<std::string>& said)
    {
        try {
            Take(step);
            FAIL() << "the fault went unnoticed";
        } catch (const rtl::Exception& error) {
            EXPECT_EQ(error.Message().rfind(gles::kRefusal, 0), 0u) << error.Message();
            for (const std::string& part : said) EXPECT_NE(error.Message().find(part), std::string::npos) << error.Message();
        }
    }

    Display* x_ = nullptr;
    Window window_ = 0;
    std::shared_ptr<gles::Context> context_;
    EGLSurface surface_ = EGL_NO_SURFACE;
    imaging::Bitmap picture_;
    std::unique_ptr<gles::Texture> texture_;
};

struct Fault {
    const char* name;
    std::function<std::shared_ptr<void>()> inject;  // the stand-in, in place while the result lives
    Step step;
    std::vector<std::string> said;  // in the error's message
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// The real functions, called with what makes the driver itself fail.
const Fault kFaults[] = {
    {"SwapRefused",
     [] {
         return Replace(EglFunctions().SwapBuffers,
                        +[](EGLDisplay display, EGLSurface) { return eglSwapBuffers(display, EGL_NO_SURFACE); });
     },
     Step::Swap,
     {"eglSwapBuffers failed", "EGL_BAD_SURFACE"}},
    // A run recorded without vsync must not be paced at the driver's interval.
    {"SwapIntervalRefused",
     [] {
         return Replace(EglFunctions().SwapInterval,
                        +[](EGLDisplay, EGLint interval) { return eglSwapInterval(EGL_NO_DISPLAY, interval); });
     },
     Step::VsyncOff,
     {"swap interval 0", "without vsync", "eglSwapInterval failed", "EGL_BAD_DISPLAY"}},
    {"UploadRefused",
     [] {
         return Replace(GlFunctions().TexSubImage2D,
                        +[](GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                            GLenum type, const void* pixels) {
                            glTexSubImage2D(target, level, x, y, width + 1, height, format, type, pixels);
                        });
     },
     Step::Upload,
     {"picture's upload (glTexSubImage2D) failed", "GL_INVALID_VALUE"}},
    {"DrawRefused",
     [] {
         return Replace(GlFunctions().DrawArrays, +[](GLenum mode, GLint first, GLsizei) { glDrawArrays(mode, first, -1); });
     },
     Step::Draw,
     {"picture's draw (glDrawArrays) failed", "GL_INVALID_VALUE"}},
    // Out of memory cannot be had on demand: a driver that says so after any call.
    {"UploadOutOfMemory", [] { return Replace(GlFunctions().GetError, +[]() -> GLenum { return GL_OUT_OF_MEMORY; }); },
     Step::Upload,
     {"picture's upload (glTexSubImage2D) failed", "GL_OUT_OF_MEMORY"}},
    {"DrawOutOfMemory", [] { return Replace(GlFunctions().GetError, +[]() -> GLenum { return GL_OUT_OF_MEMORY; }); },
     Step::Draw,
     {"picture's draw (glDrawArrays) failed", "GL_OUT_OF_MEMORY"}},
};

class GlFault : public GlFaults, public ::testing::WithParamInterface<Fault> {};

TEST_P(GlFault, StopsTheRunNamingTheCallAndTheError)
{
    const Fault& fault = GetParam();
    auto standIn = fault.inject();
    ExpectRefused(fault.step, fault.said);
}

INSTANTIATE_TEST_SUITE_P(Driver, GlFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// gl.cpp makes its session anew, context and all, when the program connects
// to another display: the pictures made before are refused, not drawn
// through a context that is no more.
TEST_F(GlFaults, APictureWhoseContextIsGoneIsRefused)
{
    context_->DestroySurface(std::exchange(surface_, EGL_NO_SURFACE));
    context_.reset();
    for (Step step : {Step::Upload, Step::Draw}) ExpectRefused(step, {"the picture's context is gone"});
}

// What the stand-ins below saw of the driver's resources.
int initializedDisplays = 0;
std::vector<GLuint> madeTextures, deletedTextures;

// A context refused after its display was initialized terminates it: a
// display of its own, as the fixture's context would share the fixture's.
TEST(GlLeaks, ARefusedContextTerminatesItsDisplay)
{
    std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(x, nullptr) << "no X display in DISPLAY";
    const std::shared_ptr<void> standIns[] = {
        Replace(EglFunctions().Initialize,
                +[](EGLDisplay display, EGLint* major, EGLint* minor) {
                    const EGLBoolean initialized = eglInitialize(display, major, minor);
                    initializedDisplays += initialized;
                    return initialized;
                }),
        Replace(EglFunctions().Terminate,
                +[](EGLDisplay display) {
                    --initializedDisplays;
                    return eglTerminate(display);
                }),
        Replace(EglFunctions().CreateContext,
                +[](EGLDisplay, EGLConfig config, EGLContext shared, const EGLint* attributes) {
                    return eglCreateContext(EGL_NO_DISPLAY, config, shared, attributes);
                }),
    };
    auto choose = [&](EGLDisplay display, const std::vector<EGLConfig>& configs) {
        return DefaultVisualsConfig(x.get(), display, configs);
    };
    EXPECT_THROW(gles::Context(EGL_PLATFORM_X11_KHR, x.get(), choose, "no configuration"), rtl::Exception);
    EXPECT_EQ(initializedDisplays, 0);
}

// A texture refused after its name was made deletes the name.
TEST_F(GlFaults, ARefusedTextureDeletesItsName)
{
    const std::shared_ptr<void> standIns[] = {
        Replace(GlFunctions().GenTextures,
                +[](GLsizei count, GLuint* names) {
                    glGenTextures(count, names);
                    madeTextures.insert(madeTextures.end(), names, names + count);
                }),
        Replace(GlFunctions().DeleteTextures,
                +[](GLsizei count, const GLuint* names) {
                    deletedTextures.insert(deletedTextures.end(), names, names + count);
                    glDeleteTextures(count, names);
                }),
        Replace(GlFunctions().TexImage2D,
                +[](GLenum target, GLint level, GLint format, GLsizei, GLsizei height, GLint border,
                    GLenum pixelFormat, GLenum type, const void* pixels) {
                    glTexImage2D(target, level, format, -1, height, border, pixelFormat, type, pixels);
                }),
    };
    EXPECT_THROW(gles::Texture(context_, picture_), rtl::EOutOfResources);
    EXPECT_EQ(madeTextures.size(), 1u);
    EXPECT_EQ(deletedTextures, madeTextures);
}

// Without a fault the checks stay quiet: every step, a run's worth of times.
TEST_F(GlFaults, RunsWithoutAFaultPass)
{
    for (int draw = 0; draw < 3; ++draw) {
        texture_->Upload(picture_);
        texture_->Draw(kSize, 0, 0);
        context_->Swap();
    }
    context_->Finish();
}

}  // namespace
