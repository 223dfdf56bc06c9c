// The modal box that reports an error: icon, message, OK button.
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "vcl/internal.h"

namespace vcl {

namespace {

// A red disc with a white cross, the usual sign of an error.
class ErrorIcon : public Fl_Widget {
public:
    ErrorIcon(int x, int y, int size) : Fl_Widget(x, y, size, size) {}
    void draw() override
    {
        fl_color(fl_rgb_color(0xd0, 0x28, 0x28));
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        fl_line_style(FL_SOLID | FL_CAP_ROUND, std::max(2, w() / 10));
        int inset = w() * 3 / 10;
        fl_line(x() + inset, y() + inset, x() + w() - inset, y() + h() - inset);
        fl_line(x() + w() - inset, y() + inset, x() + inset, y() + h() - inset);
        fl_line_style(0);
    }
};

// The message as it is: a label would read '@' as the start of a symbol.
class MessageText : public Fl_Widget {
public:
    MessageText(int x, int y, int w, int h, std::string text, int size)
        : Fl_Widget(x, y, w, h), text_(std::move(text)), size_(size)
    {
    }
    void draw() override
    {
        fl_font(UiFont(), size_);
        fl_color(FL_FOREGROUND_COLOR);
        fl_draw(text_.c_str(), x(), y(), w(), h(), FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP,
                nullptr, 0);
    }

private:
    std::string text_;
    int size_;
};

// Ctrl+C copies the message, so that it can be pasted into a report.
class ErrorWindow : public Fl_Window {
public:
    ErrorWindow(int w, int h, std::string message) : Fl_Window(w, h), message_(std::move(message)) {}
    int handle(int event) override
    {
        if ((event == FL_SHORTCUT || event == FL_KEYBOARD) && Fl::event_state(FL_CTRL) &&
            (Fl::event_key() == 'c' || Fl::event_key() == FL_Insert)) {
            Fl::copy(message_.c_str(), static_cast<int>(message_.size()), 1);
            return 1;
        }
        return Fl_Window::handle(event);
    }

private:
    std::string message_;
};

}  // namespace

void ShowErrorBox(const std::string& title, const std::string& message)
{
    fl_open_display();
    NameUiFont();
    const TForm* main = Application->MainForm();
    auto scale = [main](int length) { return main ? main->Scale(length) : length; };
    int pad = scale(16), icon = scale(32), buttonW = scale(88), buttonH = scale(28);
    int fontSize = main ? main->Internals().fontSize : FL_NORMAL_SIZE;

    fl_font(UiFont(), fontSize);
    int textW = scale(360), textH = 0;
    fl_measure(message.c_str(), textW, textH, 0);  // 0: no symbols, as drawn
    textW = std::max(textW, scale(160));
    textH = std::max(textH, icon);

    int w = pad + icon + pad + textW + pad;
    int h = pad + textH + pad + buttonH + pad;
    ErrorWindow window(w, h, message);
    window.copy_label(title.c_str());
    new ErrorIcon(pad, pad, icon);
    new MessageText(pad + icon + pad, pad, textW, textH, message, fontSize);
    auto* ok = new Fl_Return_Button(w - pad - buttonW, h - pad - buttonH, buttonW, buttonH, "OK");
    ok->labelfont(UiFont());
    ok->labelsize(fontSize);
    ok->callback([](Fl_Widget* button, void*) { button->window()->hide(); });
    window.end();
    window.set_modal();
    if (main && main->Visible()) {
        window.position(main->Left() + (main->Width() - w) / 2, main->Top() + (main->Height() - h) / 2);
    }
    window.show();
    ok->take_focus();
    while (window.shown()) Fl::wait();
}

}  // namespace vcl
