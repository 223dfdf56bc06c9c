// What the window-side classes share behind their public headers. Only
// files of this folder and the tests of these internals include it; it is
// the one place FLTK types meet ours.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "imaging/bitmap.h"
#include "vcl/forms.h"

namespace vcl {

// A window that paints through an off-screen buffer only while its form is
// double-buffered; the switch can change at any time between repaints.
// Controls' windows follow their form.
class SwitchableWindow : public Fl_Double_Window {
public:
    SwitchableWindow(const TForm& form, int x, int y, int w, int h) : Fl_Double_Window(x, y, w, h), form_(form) {}
    void flush() override;

private:
    const TForm& form_;
};

class Presentations;

class FormWindow : public SwitchableWindow {
public:
    FormWindow(const TForm& form, int w, int h);
    ~FormWindow() override;
    void flush() override;

    // The window's presentations through the Present extension, made at the first use.
    Presentations& Presenter();
    Presentations* PresenterIfAny() const { return presentations_.get(); }

    // Runs `work` once, as soon as the window and its controls have been
    // painted: what the user does not see waits until the window is whole.
    void AfterNextPaint(std::function<void()> work) { afterPaint_ = std::move(work); }

private:
    static void RunAfterPaint(void* window);

    std::function<void()> afterPaint_;
    std::unique_ptr<Presentations> presentations_;
};

// How a picture's pixels reached the server: through shared memory, sent
// as they are over the connection, or converted to the visual's layout first.
// For the gl path: into a texture, however the driver takes it there.
enum class UploadPath { SharedMemory, Plain, Converted, Texture };
const char* UploadPathName(UploadPath path);

// Whether the latest picture to reach the server went through shared memory
// (MIT-SHM) and, when it did not, why.
struct SharedMemoryUse {
    bool used = false;
    std::string whyNot;
};
SharedMemoryUse LatestSharedMemoryUse();
// Why the display cannot read memory this program shares with it; empty when it can.
std::string WhySharedMemoryIsNotOffered();

struct ClientPixels;
class WaylandPicture;
class GlPicture;
class WaylandGlPicture;

// A picture ready to be drawn onto windows the way of its draw path: a
// server-side copy (copy, present), whose storage is made and touched first
// and whose pixels are uploaded at its first draw; or the pixels on our side
// in the server's layout (put), or in a shared segment the server reads
// them from (shared memory), both prepared when it is made.
class ScreenPicture {
public:
    // Storage for pictures of this bitmap's size and row layout on the
    // display, for the application's draw path; nothing is sent to the
    // window. nullptr without a connection, where there is nothing to
    // check. Throws EOutOfResources when the display cannot hold such a
    // picture, and Exception when the path cannot be used on this display.
    static std::unique_ptr<ScreenPicture> Reserve(const imaging::Bitmap& pixels);
    explicit ScreenPicture(const imaging::Bitmap& pixels);  // the same, connecting when needed
    ~ScreenPicture();
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    // Makes the pixels, of the reserved size, ready for drawing: sends them
    // into the server-side copy, or notes how draws will send them.
    void Upload(const imaging::Bitmap& pixels);
    // How the pixels went, once they have.
    std::optional<UploadPath> UploadedThrough() const { return upload_; }
    // Draws the uploaded picture; `pixels` are the ones uploaded.
    void DrawTo(FormWindow& window, int x, int y, const imaging::Bitmap& pixels) const;

private:
    void ReserveServerCopy();
    void PrepareClientPixels(const imaging::Bitmap& pixels);

    TDrawPath path_;
    unsigned long pixmap_ = 0;  // X Pixmap: the server-side copy, for copy and present
    void* gc_ = nullptr;        // X GC, without exposure events
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<ClientPixels> client_;  // for put and shared memory
    std::unique_ptr<WaylandPicture> wayland_;  // for the wayland path: all it needs
    std::unique_ptr<GlPicture> gl_;            // for the gl path: its texture
    std::unique_ptr<WaylandGlPicture> waylandGl_;  // for the wayland-gl path: its texture
    std::optional<UploadPath> upload_;
};

struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The window manager's frame around a top-level window: read again only when
// the window manager changes it, so that asking for it costs no round trip.
// Zero without a window manager.
class FrameTracker {
public:
    explicit FrameTracker(const Fl_Window& window);
    ~FrameTracker();
    FrameTracker(const FrameTracker&) = delete;
    FrameTracker& operator=(const FrameTracker&) = delete;

    FrameExtents Extents() const { return extents_; }
    // For a window just shown: asks a running window manager for the frame
    // and handles events until it is known, for at most a short while.
    void AwaitExtents();

private:
    static int OnXEvent(void* event, void* tracker);
    void Read();

    const Fl_Window& window_;
    FrameExtents extents_;
    bool known_ = false;
};

struct TForm::Impl {
    FormWindow* window = nullptr;  // owned by FLTK's widget tree once shown; deleted by ~TForm
    std::unique_ptr<FrameTracker> frame;
    TPosition position = TPosition::poDesigned;
    int fontSize = 14;  // pixels, scaled to the display
    bool shownBefore = false;
};

struct TControl::Impl {
    std::string name;
    Fl_Widget* widget = nullptr;
    SwitchableWindow* host = nullptr;  // the control's own X window; null for TImage
    int tabOrder = -1;
    TNotifyEvent onClick;
};

// ---- display.cpp: facts about the X display ----

// Connects to the display, with FLTK's locale set-up, and hands the one
// connection to FLTK; X errors outside traps are reported and the program
// goes on. Throws when there is no display.
void OpenDisplay();
// Sends the requests made so far without waiting for the server's answer.
void SendRequests();

// Xft.dpi from the X resources, 96 when it is not set.
int ReadDisplayDpi();
// True when the display is reached over the network rather than a local socket.
bool DisplayIsRemote();
// The face of every caption and text: FL_FREE_FONT, which NameUiFont makes
// a family that looks like the one chosen and has Hangul. Finding it loads
// fontconfig's whole configuration (10-15 ms), so that waits until a window
// is on screen: until then the face is FLTK's sans-serif one, and nothing
// should measure text.
void ChooseUiFont(const char* name);
void NameUiFont();
Fl_Font UiFont();

// Collects the X errors of the requests made while it lives, which would
// otherwise be reported on the terminal, so that a failure can be told apart.
class XErrorTrap {
public:
    XErrorTrap();  // hands earlier requests' errors to the usual handler first
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has handled every request so far; the text of
    // the first error among those made under the trap, empty for none.
    std::string Check();

private:
    unsigned char outerError_ = 0;  // what an enclosing trap had caught
    bool outerTrapping_ = false;
};
// The check window of the running EWMH window manager (which names it on the
// root and on itself); 0 when none runs. A manager that died leaves its
// check window's id on the root: that one is gone.
unsigned long WindowManagerCheckWindow();
// The frame a window manager would give a normal window, asked before the
// window is mapped; zero without a window manager that tells it.
FrameExtents EstimateFrameExtents();
// What the window manager made of a window it manages, at start-up or later.
struct WindowManagerState {
    bool minimised = false;
    bool maximised = false;  // in either direction
};
WindowManagerState ReadWindowManagerState(const Fl_Window& window);
// Shows a modal window as a dialog of `owner` (none: of nothing): on top of
// it, with no taskbar entry and no minimise or maximise buttons of its own
// where the window manager honours those hints.
void ShowAsDialog(Fl_Window& dialog, const Fl_Window* owner);
// Names an X window so that tools like xwininfo show which control it is.
void NameXWindow(const Fl_Window& window, const char* name);
// Sets the window's icon from the program's icon set, if it has one.
void ApplyIcon(Fl_Window& window);

// ---- visibility.cpp ----

// Follows how much of a top-level window the screen shows: its map state and
// the server's visibility reports, which FLTK does not ask for.
class VisibilityWatcher {
public:
    explicit VisibilityWatcher(const Fl_Window& window);
    ~VisibilityWatcher();
    VisibilityWatcher(const VisibilityWatcher&) = delete;
    VisibilityWatcher& operator=(const VisibilityWatcher&) = delete;

    // For a window shown: asks for its reports and reads its state now,
    // whether the window is viewable yet or not.
    void Follow();
    // Follows the window first if that has not been done since it was shown.
    void StartRecord();
    TWindowVisibility LeastSinceRecordStart() const { return least_; }

private:
    static int OnXEvent(void* event, void* data);
    TWindowVisibility Now() const { return mapped_ ? reported_ : TWindowVisibility::Hidden; }
    void Note();  // after a change: keeps the least seen

    const Fl_Window& window_;
    unsigned long followed_ = 0;  // the X window whose reports were asked for
    bool mapped_ = false;
    TWindowVisibility reported_ = TWindowVisibility::Hidden;  // until the server's first report
    TWindowVisibility least_ = TWindowVisibility::Hidden;
};

// ---- present.cpp ----

// A window's side of the Present extension: presents pixmaps onto it,
// follows their completion, and keeps a record per run. A run starts at the
// first presentation after a wait and ends with the next wait.
class Presentations {
public:
    explicit Presentations(const Fl_Window& window);
    Presentations(const Presentations&) = delete;
    Presentations& operator=(const Presentations&) = delete;

    // Throws, saying so, when the display has no Present extension.
    static void CheckAvailable();
    // With vsync on, each presentation of a run waits for a refresh of its
    // own, as a game or video player does; off, it is shown at once.
    void Present(unsigned long pixmap, int x, int y);
    // Returns once every presentation so far has completed.
    void AwaitCompletion();
    TPresentationRecord LastRun() const { return lastRun_; }

private:
    void StartRun();
    void Note(const void* completeEvent);
    void AwaitEvents(const std::function<bool()>& done);

    const Fl_Window& window_;
    unsigned long selectedFor_ = 0;  // the X window whose completions are asked for
    bool vsync_ = true;
    bool running_ = false;
    std::uint32_t nextSerial_ = 1;
    std::uint32_t mscSerial_ = 0;// the serial of the run's refresh-count query
    std::uint32_t firstSerial_ = 0;  // the serial of the run's first presentation
    std::optional<std::uint64_t> startMsc_;
    std::uint64_t lastMsc_ = 0;
    std::uint64_t presented_ = 0;         // this run's presentations so far
    std::uint64_t outstanding_ = 0;       // presentations not yet completed
    TPresentationRecord run_, lastRun_;
};

// ---- error_box.cpp ----
void ShowErrorBox(const std::string& title, const std::string& message);

}  // namespace vcl
