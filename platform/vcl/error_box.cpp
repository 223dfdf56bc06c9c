// The modal box that reports an error: icon, message, OK button.
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>
#include <vector>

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

// Breaks the message into lines no wider than `width` in the current font:
// at spaces where it can, anywhere in a word too long for a line (a long
// path, say). Every character is kept, spaces included.
std::vector<std::string> WrapLines(const std::string& text, double width)
{
    std::vector<std::string> lines;
    auto fits = [width](const std::string& line) { return fl_width(line.c_str(), static_cast<int>(line.size())) <= width; };
    auto placeWord = [&](std::string word) {  // on a line of its own, broken as needed
        while (!fits(word)) {
            size_t cut = 0;
            for (size_t next = 0; next < word.size(); cut = next) {
                next += static_cast<size_t>(std::max(1, fl_utf8len1(word[next])));
                if (!fits(word.substr(0, next))) break;
            }
            if (cut == 0) cut = static_cast<size_t>(std::max(1, fl_utf8len1(word[0])));  // one character at least
            cut = std::min(cut, word.size());
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        return word;
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string line;
        bool first = true;
        for (size_t at = start; at <= end;) {
            size_t space = std::min(text.find(' ', at), end);
            std::string word = text.substr(at, space - at);
            std::string joined = first ? word : line + " " + word;
            if (fits(joined)) {
                line = joined;
            } else {
                if (!first) lines.push_back(line);
                line = placeWord(word);
            }
            first = false;
            at = space + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The message's lines as they are: a label would read '@' as the start of a symbol.
class MessageText : public Fl_Widget {
public:
    MessageText(int x, int y, int w, int h, std::vector<std::string> lines, int size)
        : Fl_Widget(x, y, w, h), lines_(std::move(lines)), size_(size)
    {
    }
    void draw() override
    {
        fl_font(UiFont(), size_);
        fl_color(FL_FOREGROUND_COLOR);
        fl_push_clip(x(), y(), w(), h());
        int baseline = y() + fl_height() - fl_descent();
        for (const auto& line : lines_) {
            fl_draw(line.c_str(), static_cast<int>(line.size()), x(), baseline);
            baseline += fl_height();
        }
        fl_pop_clip();
    }

private:
    std::vector<std::string> lines_;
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
    bool overMain = main && main->Visible();
    auto scale = [main](int length) { return main ? main->Scale(length) : length; };
    int pad = scale(16), icon = scale(32), buttonW = scale(88), buttonH = scale(28);
    int fontSize = main ? main->Internals().fontSize : FL_NORMAL_SIZE;

    // The box never outgrows the work area: its frame is taken to be the main window's.
    int areaX, areaY, areaW, areaH;
    Fl::screen_work_area(areaX, areaY, areaW, areaH);
    FrameExtents frame = overMain ? main->Internals().frame->Extents() : FrameExtents{};
    int chromeW = pad + icon + pad + pad + frame.left + frame.right;
    int chromeH = pad + pad + buttonH + pad + frame.top + frame.bottom;

    fl_font(UiFont(), fontSize);
    int wrapW = std::max(scale(40), std::min(scale(360), areaW - chromeW));
    auto lines = WrapLines(message, wrapW);
    int textW = scale(160);
    for (const auto& line : lines)
        textW = std::max(textW, static_cast<int>(fl_width(line.c_str(), static_cast<int>(line.size())) + 0.5));
    textW = std::min(textW, std::max(wrapW, scale(160)));
    int textH = std::max(icon, std::min(static_cast<int>(lines.size()) * fl_height(), areaH - chromeH));

    int w = pad + icon + pad + textW + pad;
    int h = pad + textH + pad + buttonH + pad;
    ErrorWindow window(w, h, message);
    window.copy_label(title.c_str());
    new ErrorIcon(pad, pad, icon);
    new MessageText(pad + icon + pad, pad, textW, textH, std::move(lines), fontSize);
    auto* ok = new Fl_Return_Button(w - pad - buttonW, h - pad - buttonH, buttonW, buttonH, "OK");
    ok->labelfont(UiFont());
    ok->labelsize(fontSize);
    ok->callback([](Fl_Widget* button, void*) { button->window()->hide(); });
    window.end();
    window.set_modal();
    window.size_range(w, h, w, h);  // no resizing, so no maximising either
    if (overMain) {
        int outerW = w + frame.left + frame.right, outerH = h + frame.top + frame.bottom;
        int left = main->Left() + (main->Width() - outerW) / 2;
        int top = main->Top() + (main->Height() - outerH) / 2;
        left = std::clamp(left, areaX, std::max(areaX, areaX + areaW - outerW));
        top = std::clamp(top, areaY, std::max(areaY, areaY + areaH - outerH));
        window.position(left + frame.left, top + frame.top);
    }
    ShowAsDialog(window, overMain ? main->Internals().window : nullptr);
    ok->take_focus();
    while (window.shown()) Fl::wait();
}

}  // namespace vcl
