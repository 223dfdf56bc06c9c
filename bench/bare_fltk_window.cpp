// The start-up reference: a bare FLTK window with one button, nothing else.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

int main()
{
    Fl_Window window(320, 200, "bare");
    Fl_Button button(110, 80, 100, 40, "Button");
    window.end();
    window.show();
    return Fl::run();
}
