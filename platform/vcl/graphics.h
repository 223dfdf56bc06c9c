// Drawing straight onto a form's window, outside its own painting.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vcl {

class TForm;
class TWICImage;

// How a draw puts a picture on the window. A picture is drawn the way that
// was chosen when it was given its storage on the display (at its rescaling).
enum class TDrawPath {
    Copy,          // uploaded into a kept server pixmap at its first draw, then copied
    Put,           // its pixels sent at every draw (XPutImage); no server copy
    SharedMemory,  // sent at every draw from a shared segment holding it (XShmPutImage)
    Present,       // its server pixmap presented with the Present extension
    Wayland,       // its shared buffer committed to a native Wayland toplevel of its own
    Gl,            // a texture drawn on a quad through OpenGL ES on the window, then a buffer swap
    WaylandGl,     // a texture drawn the same way on the native Wayland toplevel, each swap a commit
};

// One presentation of a run: when it was handed over and when the display
// showed it, in microseconds of the display's clock (the Present extension's
// UST; the compositor's presentation clock), and the refresh count then.
struct TPresentationTime {
    // Unreported: the compositor gives no presentation times, so neither
    // when nor whether it was shown is known.
    enum class TOutcome { Skipped, Copied, Flipped, Unreported };
    std::uint64_t HandedOverUs = 0;
    std::uint64_t ShownUs = 0;  // for a skipped one: when it was given up
    std::uint64_t Msc = 0;
    TOutcome Outcome = TOutcome::Skipped;

    bool Shown() const { return Outcome == TOutcome::Copied || Outcome == TOutcome::Flipped; }
};

// What the display did with one run's presentations (the present path).
struct TPresentationRecord {
    int Completed = 0;  // shown, by copy or flip
    int Skipped = 0;    // replaced by a later one before they were shown
    int Copies = 0;
    int Flips = 0;
    std::uint64_t RefreshesElapsed = 0;  // the display's refresh count (MSC) from the run's start to its last
    std::vector<TPresentationTime> Times;  // in hand-over order
};

class TCanvas {
public:
    explicit TCanvas(TForm& form) : form_(form) {}

    // Paints the picture at its own size with its top-left corner at (X, Y)
    // of the client area, cut at the client edges; child windows stay in
    // front. An empty picture draws nothing. How the pixels travel is the
    // picture's draw path.
    void Draw(int X, int Y, TWICImage& picture);

    // The display server queues drawing; this returns once it has done all
    // of it (for presentations: once the last one has completed), so that a
    // clock read afterwards includes the work.
    void WaitForDrawing();

    // The presentations between the last two waits; zero for other paths.
    TPresentationRecord LastRunPresentations() const;

private:
    TForm& form_;
};

}  // namespace vcl
