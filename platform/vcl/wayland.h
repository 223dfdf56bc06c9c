// The wayland path: pictures shown on a native Wayland toplevel of their
// own, beside the X11 window, through the compositor WAYLAND_DISPLAY names.
// No Wayland type leaves platform/vcl.
#pragma once

#include <memory>
#include <string>

#include "imaging/bitmap.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"

namespace vcl {

// A picture in a buffer the compositor shares (wl_shm), cut to the toplevel's
// size. The first picture opens the connection and maps the toplevel, so
// that a run's clock meets neither. Throws rtl::Exception, saying why, when
// no compositor answers.
class WaylandPicture {
public:
    WaylandPicture(const imaging::Bitmap& pixels, int width, int height, const std::string& title);
    ~WaylandPicture();
    WaylandPicture(const WaylandPicture&) = delete;
    WaylandPicture& operator=(const WaylandPicture&) = delete;

    // Attaches the buffer, damages the whole surface and commits, asking for
    // presentation feedback. With vsync the commit waits for the previous
    // one's frame callback first; without, it goes at once.
    void Show(bool vsync) const;

    struct Buffer;

private:
    std::unique_ptr<Buffer> buffer_;
};

// Returns once every commit so far has its feedback, presented or
// discarded, or where the compositor gives none, once the frame callback
// that follows the last commit has come. Raises rtl::Exception, saying why,
// when the compositor stops answering or ends the connection.
void AwaitWaylandPresentations();
// The commits between the last two waits; zero before any.
TPresentationRecord LastWaylandRun();
// The least the compositor showed of the toplevel during them: Hidden when
// it stopped drawing it (minimised, on another desktop), Covered when it
// gave up the last picture, which nothing replaced.
TWindowVisibility LastWaylandRunVisibility();

}  // namespace vcl
