// The gl path: pictures drawn as textures through OpenGL ES 2 on an EGL
// surface of the window, the way toolkits and browsers put pictures on
// screen. The EGL and GLES libraries are opened at the first use, so a start
// pays nothing for them and the program runs where they are missing. No EGL
// or GL type leaves platform/vcl's GL files.
#pragma once

#include <memory>
#include <string>

#include "imaging/bitmap.h"

namespace vcl {

namespace gles {
class Texture;
}

// A picture's texture in the one context of the program, whose storage is
// made with it and whose pixels are uploaded by Upload. Throws
// rtl::Exception "Pictures cannot be drawn through OpenGL: <why>" where no
// context can be made, and EOutOfResources for a picture larger than the
// driver's textures.
class GlPicture {
public:
    // `window` (an X Window; 0 when none is shown yet) is the surface the context draws on first.
    GlPicture(const imaging::Bitmap& pixels, unsigned long window);
    ~GlPicture();
    GlPicture(const GlPicture&) = delete;
    GlPicture& operator=(const GlPicture&) = delete;

    void Upload(const imaging::Bitmap& pixels);
    // One textured quad at the picture's size with its top-left corner at
    // (x, y) of the window, whose height is `windowHeight`, then a buffer
    // swap; with vsync the swap waits for a refresh (swap interval 1).
    void Draw(unsigned long window, int windowHeight, int x, int y, bool vsync) const;

private:
    std::unique_ptr<gles::Texture> texture_;
};

// Returns once the GPU has done everything drawn so far (glFinish); at once
// when nothing was drawn through OpenGL.
void AwaitGlDrawing();

// Empty when a context can be made on this display; else the error's message.
std::string GlRefusal();

}  // namespace vcl
