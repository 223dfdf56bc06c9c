#include <FL/fl_utf8.h>

#include <algorithm>
#include <filesystem>

#include "rtl/sysutils.h"
#include "vcl/internal.h"
#include "vcl/wayland.h"

namespace vcl {

namespace {
TApplication applicationInstance;
}
TApplication* const Application = &applicationInstance;

// ---- windows ----

void SwitchableWindow::flush()
{
    if (form_.DoubleBuffered())
        Fl_Double_Window::flush();
    else
        Fl_Window::flush();  // erase and paint straight onto the window
}

FormWindow::FormWindow(const TForm& form, int w, int h) : SwitchableWindow(form, 0, 0, w, h)
{
    box(FL_FLAT_BOX);
    color(FL_BACKGROUND_COLOR);
    // FLTK closes windows on Escape; a form closes only when the user closes it.
    callback([](Fl_Widget* window, void*) {
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
        window->hide();
    });
}

FormWindow::~FormWindow() { Fl::remove_timeout(RunAfterPaint, this); }

void FormWindow::flush()
{
    SwitchableWindow::flush();
    // The controls' windows are painted after this one in the same pass; a
    // timeout runs only once the pass is over.
    if (afterPaint_ && !Fl::has_timeout(RunAfterPaint, this)) Fl::add_timeout(0.0, RunAfterPaint, this);
}

void FormWindow::RunAfterPaint(void* window)
{
    auto work = std::move(static_cast<FormWindow*>(window)->afterPaint_);
    static_cast<FormWindow*>(window)->afterPaint_ = nullptr;
    if (work) work();
}

// ---- TForm ----

TForm::TForm() : impl_(std::make_unique<Impl>()) {}

TForm::~TForm()
{
    components_.clear();  // the widgets themselves belong to the window
    impl_->frame.reset();
    visibility_.reset();
    delete impl_->window;
}

int TForm::Scale(int length) const
{
    int dpi = Application->PixelsPerInch();
    return static_cast<int>((static_cast<long long>(length) * dpi + 48) / 96);
}

void TForm::SetUp(const char* caption, int clientWidth, int clientHeight, TPosition position, TFontSpec font)
{
    ChooseUiFont(font.Name);
    Fl_Font face = UiFont();
    int size = Scale(font.PixelHeight);
    impl_->fontSize = size;
    impl_->position = position;
    impl_->window = new FormWindow(*this, Scale(clientWidth), Scale(clientHeight));
    impl_->frame = std::make_unique<FrameTracker>(*impl_->window);
    visibility_ = std::make_unique<VisibilityWatcher>(*impl_->window);
    impl_->window->end();
    impl_->window->size_range(1, 1);  // a resizable frame; the controls keep their places
    impl_->window->copy_label(caption);
    impl_->window->labelfont(face);
    impl_->window->labelsize(size);
    std::string exeFile = std::filesystem::path(Application->ExeName()).filename().string();
    impl_->window->xclass(exeFile.c_str());
}

void TForm::Adopt(std::unique_ptr<TControl> control) { components_.push_back(std::move(control)); }

void TForm::FinishControls()
{
    // Keyboard navigation follows the order of the window's children.
    std::vector<TControl*> order;
    for (auto& control : components_) order.push_back(control.get());
    std::stable_sort(order.begin(), order.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    int index = 0;
    for (TControl* control : order) {
        auto& internals = control->Internals();
        Fl_Widget* top = internals.host ? static_cast<Fl_Widget*>(internals.host) : internals.widget;
        impl_->window->insert(*top, index++);
    }
}

void TForm::DoCreate()
{
    if (onCreate_) Application->Dispatch(onCreate_, this);
}

void TForm::DoDestroy()
{
    if (onDestroy_) Application->Dispatch(onDestroy_, this);
}

int TForm::ClientWidth() const { return impl_->window->w(); }
int TForm::ClientHeight() const { return impl_->window->h(); }

int TForm::Width() const
{
    FrameExtents frame = impl_->frame->Extents();
    return ClientWidth() + frame.left + frame.right;
}

int TForm::Height() const
{
    FrameExtents frame = impl_->frame->Extents();
    return ClientHeight() + frame.top + frame.bottom;
}

int TForm::Left() const { return impl_->window->x() - impl_->frame->Extents().left; }
int TForm::Top() const { return impl_->window->y() - impl_->frame->Extents().top; }

void TForm::Invalidate() { impl_->window->redraw(); }

void TForm::SetDoubleBuffered(bool value)
{
    if (Application->SingleBufferingInRemoteSessions && Application->IsRemoteSession()) return;
    if (value == doubleBuffered_) return;
    doubleBuffered_ = value;
    Invalidate();
    for (auto& control : components_)
        if (auto* host = control->Internals().host) host->redraw();
}

void TForm::CentreOnWorkArea(FrameExtents frame)
{
    FormWindow& window = *impl_->window;
    int areaX, areaY, areaW, areaH;
    Fl::screen_work_area(areaX, areaY, areaW, areaH, Fl::screen_num(window.x(), window.y()));
    int outerW = window.w() + frame.left + frame.right;
    int outerH = window.h() + frame.top + frame.bottom;
    int left = std::max(areaX, areaX + (areaW - outerW) / 2);
    int top = std::max(areaY, areaY + (areaH - outerH) / 2);
    window.position(left + frame.left, top + frame.top);
}

void TForm::Show()
{
    FormWindow& window = *impl_->window;
    bool first = !impl_->shownBefore;
    impl_->shownBefore = true;
    bool centre = first && impl_->position == TPosition::poScreenCenter;
    // By the outer size from the start: a window the window manager maps
    // maximised is restored to where it was placed before mapping.
    if (centre) CentreOnWorkArea(EstimateFrameExtents());
    window.show();
    SendRequests();  // mapped now; what follows is not needed for that
    NameUiFont();    // before anything is drawn
    // Window managers take a new icon at any time, and the icon set is a
    // large X property: the icon and the controls' names wait until the
    // window is painted. So does following its visibility, which only a
    // run needs and which asks the server a dozen questions; a run that
    // starts before follows it then.
    window.AfterNextPaint([this] {
        visibility_->Follow();
        ApplyIcon(*impl_->window);
        for (auto& control : components_) {
            if (auto* host = control->Internals().host) NameXWindow(*host, control->Name().c_str());
        }
        SendRequests();
    });
    if (!first) return;
    // A window manager tells its frame once it manages the window; centring
    // again by the outer size puts the frame where the formula says.
    impl_->frame->AwaitExtents();
    // The start-up state the window manager or the user asked for stands:
    // a maximised window keeps its place, and focusing a control would
    // activate a minimised one. The window manager focuses it once it is
    // restored, and FLTK then focuses its first control.
    WindowManagerState state = ReadWindowManagerState(window);
    if (centre && !state.maximised && !state.minimised) CentreOnWorkArea(impl_->frame->Extents());
    if (state.minimised) return;
    if (TControl* start = FirstInTabOrder()) start->SetFocus();
}

TControl* TForm::FirstInTabOrder() const
{
    TControl* first = nullptr;
    for (auto& control : components_) {
        int order = control->TabOrder();
        if (order >= 0 && (!first || order < first->TabOrder())) first = control.get();
    }
    return first;
}

void TForm::StartVisibilityRecord() { visibility_->StartRecord(); }

TWindowVisibility TForm::LeastVisibilitySinceRecordStart() const
{
    // On the wayland paths the pictures are shown by a toplevel of their own.
    const TWindowVisibility least = visibility_->LeastSinceRecordStart();
    if (Application->DrawPath != TDrawPath::Wayland && Application->DrawPath != TDrawPath::WaylandGl) return least;
    return std::max(least, LastWaylandRunVisibility());
}

// Minimised, or on another virtual desktop, the form is still shown: its
// window exists until it is closed.
bool TForm::Visible() const { return impl_->window->shown(); }

void TForm::Close() { impl_->window->hide(); }

// ---- TApplication ----

void TApplication::Initialize()
{
    OpenDisplay();
    exeName_ = ResolveExeName();
    Fl::scheme("gtk+");  // themed controls
    pixelsPerInch_ = ReadDisplayDpi();
}

void TApplication::Run()
{
    TForm* main = MainForm();
    if (main && !terminated_) {
        main->Show();
        while (main->Visible() && !terminated_) Fl::wait();
    }
    DestroyForms();
}

void TApplication::ProcessMessages() { Fl::check(); }

void TApplication::DestroyForms()
{
    for (auto& form : forms_) form->DoDestroy();
    while (!forms_.empty()) forms_.pop_back();
}

std::string TApplication::ResolveExeName()
{
    std::error_code error;
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string TApplication::ExeName() const { return exeName_.empty() ? ResolveExeName() : exeName_; }

std::string TApplication::Title() const { return title_.empty() ? DefaultTitle(ExeName()) : title_; }

void TApplication::Dispatch(const TNotifyEvent& handler, TObject* sender)
{
    try {
        handler(sender);
    } catch (const std::exception& error) {
        if (OnException)
            OnException(sender, error);
        else
            ShowException(error);
    }
}

void TApplication::ShowException(const std::exception& error) { ShowErrorBox(Title(), WithFullStop(error.what())); }

bool TApplication::IsRemoteSession() const { return DisplayIsRemote(); }

// ---- title rules ----

std::string DefaultTitle(std::string_view exeName)
{
    auto slash = exeName.rfind('/');
    std::string_view name = slash == std::string_view::npos ? exeName : exeName.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty()) return {};
    int firstLength = std::max(1, fl_utf8len1(name[0]));
    firstLength = std::min<int>(firstLength, static_cast<int>(name.size()));
    std::string rest(name.substr(firstLength));
    std::string lowered(rest.size() * 3 + 1, '\0');  // a lower-case form may take more bytes
    int length = fl_utf_tolower(reinterpret_cast<const unsigned char*>(rest.data()), static_cast<int>(rest.size()),
                                lowered.data());
    lowered.resize(static_cast<size_t>(std::max(length, 0)));
    return std::string(name.substr(0, firstLength)) + lowered;
}

std::string WithFullStop(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

}  // namespace vcl
