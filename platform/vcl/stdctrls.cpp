#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include <cstdlib>

#include "vcl/internal.h"

namespace vcl {

namespace {

// A push button that Enter clicks as well as Space, as users of other
// desktops expect.
class PushButton : public Fl_Button {
public:
    PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}

    int handle(int event) override
    {
        bool enter = event == FL_KEYBOARD && Fl::focus() == this &&
                     (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) &&
                     !Fl::event_state(FL_SHIFT | FL_CTRL | FL_ALT | FL_META);
        if (!enter) return Fl_Button::handle(event);
        simulate_key_action();
        do_callback();
        return 1;
    }
};

// A text editor whose Tab key moves the focus on instead of inserting a tab.
// Lays its lines out only when first drawn, wrapping at its edges: laying
// out measures text, which has to wait for the window to be on screen
// (NameUiFont).
// Its vertical scroll bar is always there, inactive while the text fits:
// FLTK's own appears only once the text overflows, and moves the wrapping
// when it does, so the editor keeps its own beside it instead. FLTK's stays
// off for good as the lines wrap at a margin in pixels, the text area's
// width: wrapping "at bounds" shows it on overflow whatever its alignment.
class MemoEditor : public Fl_Text_Editor {
public:
    MemoEditor(int x, int y, int w, int h)
        : Fl_Text_Editor(x, y, w - Fl::scrollbar_size(), h),
          text_(std::make_unique<Fl_Text_Buffer>()),
          bar_(new Fl_Scrollbar(x + w - Fl::scrollbar_size(), y, Fl::scrollbar_size(), h))
    {
        buffer(text_.get());
        scrollbar_align(FL_ALIGN_CENTER);  // neither side: FLTK's bars stay hidden
        bar_->clear_visible_focus();
        bar_->callback([](Fl_Widget* bar, void* editor) {
            static_cast<MemoEditor*>(editor)->scroll(static_cast<Fl_Scrollbar*>(bar)->value(), 0);
        }, this);
        bar_->deactivate();
    }
    ~MemoEditor() override
    {
        Fl::remove_timeout(FollowWithBar, this);
        buffer(nullptr);  // the display lets go of the buffer before it is freed
    }

    void resize(int x, int y, int w, int h) override
    {
        if (!laidOut_) return Fl_Widget::resize(x, y, w, h);  // only the place, kept for the first draw
        Fl_Text_Editor::resize(x, y, w, h);
        if (text_area.w != mWrapMarginPix) WrapAtTextAreaWidth();
    }

    void draw() override
    {
        if (!laidOut_) {
            laidOut_ = true;
            resize(x(), y(), w(), h());
            show_insert_position();
        }
        Fl_Text_Editor::draw();
        // When the memo's window is painted whole, the bar comes after the
        // editor in the same pass and can follow at once: the first paint
        // is then complete. Otherwise a change made while drawing is clipped
        // to the editor and lost, so it waits until the pass is over.
        if (window()->damage() & FL_DAMAGE_ALL)
            FollowWithBar(this);
        else if (!Fl::has_timeout(FollowWithBar, this))
            Fl::add_timeout(0.0, FollowWithBar, this);
    }

    int handle(int event) override
    {
        if (event == FL_MOUSEWHEEL && Fl::event_dy()) return bar_->handle(event);
        bool tabKey = (event == FL_KEYBOARD || event == FL_SHORTCUT) && Fl::event_key() == FL_Tab &&
                      !Fl::event_state(FL_CTRL | FL_ALT | FL_META);
        return tabKey ? 0 : Fl_Text_Editor::handle(event);
    }

private:
    // FLTK counts one line too many in the text it holds when the wrapping
    // changes, and would scroll a line too early ever after: the text is
    // taken away and handed back, to be counted as it comes.
    void WrapAtTextAreaWidth()
    {
        const int cursor = insert_position();
        wrap_mode(Fl_Text_Display::WRAP_AT_PIXEL, text_area.w);
        buffer(nullptr);
        buffer(text_.get());
        insert_position(cursor);
    }

    // Every scroll and edit redraws the editor: the bar follows from there.
    static void FollowWithBar(void* data)
    {
        auto& editor = *static_cast<MemoEditor*>(data);
        Fl_Scrollbar& bar = *editor.bar_;
        bar.value(editor.mTopLineNum, editor.mNVisibleLines, 1, editor.mNBufferLines + 2);  // as FLTK sets its own
        bar.linesize(3);
        // FLTK counts the line ends, and the lines shown partly at the bottom.
        bool overflows = editor.mNBufferLines + 1 > editor.text_area.h / editor.mMaxsize;
        if (overflows != (bar.active() != 0)) overflows ? bar.activate() : bar.deactivate();
    }

    std::unique_ptr<Fl_Text_Buffer> text_;
    Fl_Scrollbar* bar_;  // a sibling in the memo's window, which owns it
    bool laidOut_ = false;
};

void Notify(Fl_Widget*, void* data)
{
    auto* control = static_cast<TControl*>(data);
    const TNotifyEvent& onClick = control->Internals().onClick;
    if (onClick) Application->Dispatch(onClick, control);
}

void ApplyFont(const TForm& form, Fl_Widget& widget)
{
    widget.labelfont(UiFont());
    widget.labelsize(form.Internals().fontSize);
}

// Places a new widget of the description's size into a child window of its own.
template <class Widget>
std::unique_ptr<TControl::Impl> MakeWindowed(TForm& form, const TControlSetup& setup)
{
    auto impl = std::make_unique<TControl::Impl>();
    impl->name = setup.Name;
    impl->tabOrder = setup.TabOrder;
    impl->onClick = setup.OnClick;
    const TBounds& b = setup.Bounds;
    int w = form.Scale(b.Width), h = form.Scale(b.Height);
    auto* host = new SwitchableWindow(form, form.Scale(b.Left), form.Scale(b.Top), w, h);
    host->box(FL_FLAT_BOX);
    host->color(FL_BACKGROUND_COLOR);
    auto* widget = new Widget(0, 0, w, h);
    host->end();
    ApplyFont(form, *widget);
    widget->copy_label(setup.Text);
    form.Internals().window->add(host);
    impl->host = host;
    impl->widget = widget;
    return impl;
}

template <class Widget>
Widget& WidgetOf(const TControl& control)
{
    return static_cast<Widget&>(*control.Internals().widget);
}

}  // namespace

// ---- TControl ----

TControl::TControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
    if (impl_->onClick) impl_->widget->callback(Notify, this);
    if (impl_->tabOrder < 0) impl_->widget->clear_visible_focus();
}

TControl::~TControl() = default;

std::string TControl::Name() const { return impl_->name; }
int TControl::TabOrder() const { return impl_->tabOrder; }
bool TControl::Focused() const { return Fl::focus() == impl_->widget; }
void TControl::SetFocus() { impl_->widget->take_focus(); }
void TControl::Click() { Notify(impl_->widget, this); }

// ---- the kinds of controls ----

TButton::TButton(TForm& owner, const TControlSetup& setup) : TControl(MakeWindowed<PushButton>(owner, setup))
{
}

TCheckBox::TCheckBox(TForm& owner, const TControlSetup& setup)
    : TControl(MakeWindowed<Fl_Check_Button>(owner, setup))
{
    WidgetOf<Fl_Check_Button>(*this).value(0);
}

bool TCheckBox::Checked() const { return WidgetOf<Fl_Check_Button>(*this).value() != 0; }

void TCheckBox::Click()
{
    auto& box = WidgetOf<Fl_Check_Button>(*this);
    box.value(!box.value());  // repaints the mark at the next loop
    TControl::Click();
}

TEdit::TEdit(TForm& owner, const TControlSetup& setup) : TControl(MakeWindowed<Fl_Input>(owner, setup))
{
    auto& input = WidgetOf<Fl_Input>(*this);
    input.copy_label("");
    input.textfont(UiFont());
    input.textsize(owner.Internals().fontSize);
    input.value(setup.Text);
}

std::string TEdit::Text() const { return WidgetOf<Fl_Input>(*this).value(); }
void TEdit::SetText(const std::string& text) { WidgetOf<Fl_Input>(*this).value(text.c_str()); }

TMemo::TMemo(TForm& owner, const TControlSetup& setup)
    : TControl(MakeWindowed<MemoEditor>(owner, setup)), Lines(Internals())
{
    auto& editor = WidgetOf<MemoEditor>(*this);
    editor.copy_label("");
    editor.textfont(UiFont());
    editor.textsize(owner.Internals().fontSize);
    editor.buffer()->text(setup.Text);
}

void TStrings::Add(const std::string& line)
{
    auto& editor = static_cast<MemoEditor&>(*memo_.widget);
    Fl_Text_Buffer& text = *editor.buffer();
    text.append(text.length() > 0 ? ("\n" + line).c_str() : line.c_str());
    editor.insert_position(text.length());
    editor.show_insert_position();
}

void TStrings::Clear() { static_cast<MemoEditor&>(*memo_.widget).buffer()->text(""); }

std::string TStrings::Text() const
{
    Fl_Text_Buffer& text = *static_cast<MemoEditor&>(*memo_.widget).buffer();
    char* all = text.text();
    std::string result(all);
    free(all);
    if (!result.empty() && result.back() != '\n') result += '\n';
    return result;
}

namespace {

std::unique_ptr<TControl::Impl> MakeImage(TForm& form, const TControlSetup& setup)
{
    auto impl = std::make_unique<TControl::Impl>();
    impl->name = setup.Name;
    impl->tabOrder = -1;  // a picture control never takes the focus
    const TBounds& b = setup.Bounds;
    auto* box = new Fl_Box(FL_NO_BOX, form.Scale(b.Left), form.Scale(b.Top), form.Scale(b.Width),
                           form.Scale(b.Height), nullptr);
    form.Internals().window->add(box);
    impl->widget = box;
    return impl;
}

}  // namespace

TImage::TImage(TForm& owner, const TControlSetup& setup) : TControl(MakeImage(owner, setup)) {}

}  // namespace vcl
