// The wayland-gl path: pictures drawn as textures through OpenGL ES 2 on an
// EGL surface of the native Wayland toplevel (wl_egl_window), each buffer
// swap a commit whose presentation is followed as the wayland path's. No
// Wayland, EGL or GL type leaves platform/vcl.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "imaging/bitmap.h"
#include "vcl/display_facts.h"

namespace vcl {

namespace gles {
class Texture;
}
class WaylandGlDrawing;

// A picture's texture in the context of the toplevel's surface. The first
// picture connects, maps the toplevel (of that size and title) and makes the
// context, so that a run's clock meets none of them. Throws rtl::Exception
// when no compositor answers (as the wayland path) or no context can be made
// ("Pictures cannot be drawn through OpenGL: <why>"), and EOutOfResources
// for a picture larger than the driver's textures.
class WaylandGlPicture {
public:
    WaylandGlPicture(const imaging::Bitmap& pixels, int width, int height, const std::string& title);
    ~WaylandGlPicture();
    WaylandGlPicture(const WaylandGlPicture&) = delete;
    WaylandGlPicture& operator=(const WaylandGlPicture&) = delete;

    void Upload(const imaging::Bitmap& pixels);
    // One textured quad with the picture's top-left corner at (x, y), then a
    // buffer swap: a commit with its presentation feedback asked for. With
    // vsync the swap waits for the previous one's frame callback first.
    void Show(int x, int y, bool vsync) const;

private:
    std::shared_ptr<WaylandGlDrawing> drawing_;
    std::unique_ptr<gles::Texture> texture_;
};

// Returns once the GPU has done everything drawn on the toplevel so far
// (glFinish); at once when nothing was.
void AwaitWaylandGlDrawing();

// The driver of the latest context made on the toplevel; none before one was.
std::optional<GlFacts> LastWaylandGlFacts();

// Empty when a context can be made for the compositor WAYLAND_DISPLAY names;
// else the error's message.
std::string WaylandGlRefusal();

}  // namespace vcl
