// gl_vs_floor: the gl path's milliseconds a draw, from Pic_Swap's own runs
// (--path gl --vsync off), against the floor: a minimal EGL loop in this
// process that draws textures of the same size on the same full-window quad
// with the same buffer swap, uploads at each texture's first draw and a
// glFinish at the end, as the program's runs have them. The two alternate
// round by round at each window size; glmark2-es2's texture scene at the
// same size is printed beside them as an outside reference, where installed.
//
// The sizes come from Xft.dpi, which the program scales its window by: the
// screen must hold the largest (3841x2142):
//   PICSWAP_XVFB_SCREEN=4096x2304x24 tools/with-xvfb.sh build/bench/gl_bench [rounds] [count]
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/statistics.h"
#include "support/program.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    int width = 0, height = 0;
};

// The number after `key` in the program's JSON record.
double NumberAfter(const std::string& json, const std::string& key)
{
    auto at = json.find(key);
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in the record:\n" + json);
    return std::atof(json.c_str() + at + key.size());
}

// The program's window follows Xft.dpi: 1178 x 657 client pixels at 96.
void SetDpi(Display* display, int dpi)
{
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
    XSync(display, False);
}

struct ProgramRun {
    double msPerDraw = 0;
    Size window;
};

ProgramRun ProgramGlRun(int count)
{
    std::string json = testing_support::OutputOf(
        {PICSWAP_EXE, "--runs", "1", "--count", std::to_string(count), "--path", "gl", "--vsync", "off", "--format", "json"});
    return {NumberAfter(json, "\"us\": [") / 1000 / (3.0 * count),
            {static_cast<int>(NumberAfter(json, "\"width\": ")), static_cast<int>(NumberAfter(json, "\"height\": "))}};
}

// ---- the floor ----

const char kVertex[] = "attribute vec2 corner; varying vec2 texel;"
                       "void main() { texel = vec2(corner.x + 1.0, 1.0 - corner.y) * 0.5;"
                       " gl_Position = vec4(corner, 0.0, 1.0); }";
const char kFragment[] = "precision highp float; uniform sampler2D picture; varying vec2 texel;"
                         "void main() { gl_FragColor = vec4(texture2D(picture, texel).bgr, 1.0); }";
const GLfloat kCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};

GLuint Shader(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// A window of the size, an ES 2 context on it, the quad's program and three textures' pixels.
class Floor {
public:
    Floor(Display* display, Size size) : display_(display), size_(size)
    {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, size.width, size.height, 0, 0, 0);
        XSelectInput(display, window_, ExposureMask);
        XMapWindow(display, window_);
        for (XEvent event{}; XWindowEvent(display, window_, ExposureMask, &event), event.type != Expose;) {
        }
        egl_ = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
        if (!eglInitialize(egl_, nullptr, nullptr)) throw std::runtime_error("eglInitialize failed");
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                 EGL_NATIVE_VISUAL_ID, EGLint(XVisualIDFromVisual(DefaultVisual(display, 0))),
                                 EGL_NONE};
        EGLConfig configs[64];
        EGLint count = 0;
        eglChooseConfig(egl_, wanted, configs, 64, &count);
        EGLConfig config = nullptr;
        for (int i = 0; i < count && !config; ++i) {
            EGLint id = 0;
            eglGetConfigAttrib(egl_, configs[i], EGL_NATIVE_VISUAL_ID, &id);
            if (VisualID(id) == XVisualIDFromVisual(DefaultVisual(display, 0))) config = configs[i];
        }
        if (!config) throw std::runtime_error("no EGL configuration for the default visual");
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context_ = eglCreateContext(egl_, config, EGL_NO_CONTEXT, version);
        surface_ = eglCreateWindowSurface(egl_, config, window_, nullptr);
        if (!eglMakeCurrent(egl_, surface_, surface_, context_)) throw std::runtime_error("eglMakeCurrent failed");
        eglSwapInterval(egl_, 0);
        GLuint program = glCreateProgram();
        glAttachShader(program, Shader(GL_VERTEX_SHADER, kVertex));
        glAttachShader(program, Shader(GL_FRAGMENT_SHADER, kFragment));
        glBindAttribLocation(program, 0, "corner");
        glLinkProgram(program);
        glUseProgram(program);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
        glEnableVertexAttribArray(0);
        glViewport(0, 0, size.width, size.height);
        for (int i = 0; i < 3; ++i)
            pixels_[i].assign(std::size_t(size.width) * size.height, 0x00402010u * std::uint32_t(i + 1));
    }
    ~Floor()
    {
        eglMakeCurrent(egl_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(egl_, surface_);
        eglDestroyContext(egl_, context_);
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }

    // Milliseconds a draw over `count` passes of three. As in the program,
    // the textures' storage is made and touched before the clock and their
    // pixels uploaded at their first draw, inside it.
    double MsPerDraw(int count)
    {
        GLuint textures[3];
        glGenTextures(3, textures);
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size_.width, size_.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels_[(i + 1) % 3].data());
        }
        glFinish();
        const auto start = Clock::now();
        for (int pass = 0; pass < count; ++pass)
            for (int i = 0; i < 3; ++i) {
                glBindTexture(GL_TEXTURE_2D, textures[i]);
                if (pass == 0)
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.width, size_.height, GL_RGBA, GL_UNSIGNED_BYTE,
                                    pixels_[i].data());
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
                eglSwapBuffers(egl_, surface_);
            }
        glFinish();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        glDeleteTextures(3, textures);
        return ms / (3.0 * count);
    }

private:
    Display* display_;
    Size size_;
    Window window_ = 0;
    EGLDisplay egl_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    std::vector<std::uint32_t> pixels_[3];
};

// glmark2-es2's frame time in its texture scene at the size; none where it is not installed.
std::string Glmark2FrameTime(Size size)
{
    if (std::system("command -v glmark2-es2 >/dev/null 2>&1") != 0) return "not installed";
    const std::string command = "glmark2-es2 -s " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                " -b texture:texture-filter=nearest:duration=5 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> output(popen(command.c_str(), "r"), pclose);
    char line[512];
    while (output && std::fgets(line, sizeof line, output.get()))
        if (const char* at = std::strstr(line, "FrameTime: ")) return std::to_string(std::atof(at + 11)) + " ms";
    return "no frame time in its output";
}

void MeasureAt(Display* display, int dpi, int rounds, int count)
{
    SetDpi(display, dpi);
    const Size size = ProgramGlRun(count).window;  // unmeasured: the files reach the page cache
    Floor floor(display, size);
    floor.MsPerDraw(count);
    std::vector<double> program, floorMs, ratios;
    for (int round = 0; round < rounds; ++round) {
        floorMs.push_back(floor.MsPerDraw(count));
        program.push_back(ProgramGlRun(count).msPerDraw);
        ratios.push_back(program.back() / floorMs.back());
    }
    std::printf("window %dx%d (Xft.dpi %d), %d draws a run, %d rounds\n", size.width, size.height, dpi, 3 * count,
                rounds);
    std::printf("  gl path  median %8.3f ms a draw\n", rtl::Median(program));
    std::printf("  floor    median %8.3f ms a draw\n", rtl::Median(floorMs));
    std::printf("  glmark2-es2 texture frame time: %s\n", Glmark2FrameTime(size).c_str());
    // Each round's pair ran moments apart, under the same load from elsewhere.
    std::printf("RATIO gl_vs_floor_%dx%d %.3f\n", size.width, size.height, rtl::Median(ratios));
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        std::fprintf(stderr, "gl_bench: no X display; run it under tools/with-xvfb.sh\n");
        return 1;
    }
    try {
        // 1178 x 657, about 1900 x 1000 and about 3840 x 2160.
        for (int dpi : {96, 155, 313}) MeasureAt(display.get(), dpi, rounds, count);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gl_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
