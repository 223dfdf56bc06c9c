// What the window-side classes share behind their public headers. Only
// files of this folder include it; it is the one place FLTK types meet ours.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <string>

#include "imaging/bitmap.h"
#include "vcl/forms.h"

namespace vcl {

// A window that paints through an off-screen buffer only while `buffered`
// says so; the switch can change at any time between repaints.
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

class FormWindow : public SwitchableWindow {
public:
    FormWindow(const TForm& form, int w, int h);
};

// The server-side copy of a picture, ready to be copied onto windows.
class ScreenPicture {
public:
    explicit ScreenPicture(const imaging::Bitmap& pixels);
    ~ScreenPicture();
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    void CopyTo(const Fl_Window& window, int x, int y) const;

private:
    unsigned long pixmap_ = 0;  // X Pixmap
    void* gc_ = nullptr;        // X GC, without exposure events
    int width_ = 0;
    int height_ = 0;
};

struct TForm::Impl {
    FormWindow* window = nullptr;  // owned by FLTK's widget tree once shown; deleted by ~TForm
    TPosition position = TPosition::poDesigned;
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

struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};
// The window manager's frame around a shown top-level window; zero without one.
FrameExtents ReadFrameExtents(const Fl_Window& window);
// Names an X window so that tools like xwininfo show which control it is.
void NameXWindow(const Fl_Window& window, const char* name);
// Sets the window's icon from the program's icon set, if it has one.
void ApplyIcon(Fl_Window& window);

// ---- error_box.cpp ----
void ShowErrorBox(const std::string& title, const std::string& message);

}  // namespace vcl
