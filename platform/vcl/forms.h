// Forms, their description as data, and the application object that runs
// the event loop.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vcl/classes.h"
#include "vcl/graphics.h"
#include "vcl/stdctrls.h"

namespace vcl {

enum class TPosition {
    poDesigned,      // where the description puts it
    poScreenCenter,  // centred on its monitor's work area at the first showing
};

// How much of a form's window the screen shows, from most to least.
enum class TWindowVisibility {
    Full,
    Covered,  // in part or whole, by another window or by the screen's edge
    Hidden,   // not on screen: minimised, on another desktop, not yet shown
};

class VisibilityWatcher;
struct FrameExtents;

struct TFontSpec {
    const char* Name = "";
    int PixelHeight = 0;  // character height at 96 DPI
};

// A control in a form description; the kind of control follows from the
// type of the form field it is stored in.
template <class Form>
struct TControlDescription {
    using Field = std::variant<TImage* Form::*, TMemo* Form::*, TButton* Form::*, TCheckBox* Form::*,
                               TEdit* Form::*>;
    Field Component;
    const char* Name;
    TBounds Bounds;
    const char* Text;
    int TabOrder;  // -1: no tab stop
    void (Form::*OnClick)(TObject* Sender) = nullptr;
};

template <class Form>
struct TFormDescription {
    const char* Caption;
    int ClientWidth;
    int ClientHeight;
    TPosition Position;
    TFontSpec Font;
    void (Form::*OnCreate)(TObject* Sender);
    void (Form::*OnDestroy)(TObject* Sender);
    std::vector<TControlDescription<Form>> Controls;  // in creation order
};

class TForm : public TObject {
public:
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // Outer size: the client area plus the window manager's frame.
    int Width() const;
    int Height() const;
    int ClientWidth() const;
    int ClientHeight() const;
    int Left() const;
    int Top() const;

    TCanvas* Canvas() { return &canvas_; }
    // Marks the whole client area for repainting once the loop runs again.
    void Invalidate();

    bool DoubleBuffered() const { return doubleBuffered_; }
    void SetDoubleBuffered(bool value);

    void Show();
    // From Show until Close, minimised or not.
    bool Visible() const;
    void Close();

    // From a record's start, the least the screen showed of the window: the
    // X server leaves out the draws that fall where the window is not shown.
    // Events are counted once the loop has handled them. On the wayland path,
    // the least the compositor showed of the pictures' own toplevel too.
    void StartVisibilityRecord();
    TWindowVisibility LeastVisibilitySinceRecordStart() const;

    // Scales a length from 96 DPI to the display's DPI.
    int Scale(int length) const;

    struct Impl;
    Impl& Internals() const { return *impl_; }

protected:
    TForm();

    // Creates the controls of the description into the form's fields and
    // runs its create handler; an error there is shown and creation goes on.
    template <class Form>
    void LoadDescription(const TFormDescription<Form>& description);

private:
    friend class TApplication;
    void SetUp(const char* caption, int clientWidth, int clientHeight, TPosition position, TFontSpec font);
    void Adopt(std::unique_ptr<TControl> control);
    void FinishControls();  // orders children by tab order
    void CentreOnWorkArea(FrameExtents frame);
    TControl* FirstInTabOrder() const;
    void DoCreate();
    void DoDestroy();

    std::unique_ptr<Impl> impl_;
    std::unique_ptr<VisibilityWatcher> visibility_;
    TCanvas canvas_{*this};
    bool doubleBuffered_ = false;
    std::vector<std::unique_ptr<TControl>> components_;
    TNotifyEvent onCreate_;
    TNotifyEvent onDestroy_;
};

class TApplication : public TObject {
public:
    // Connects to the display and prepares fonts and scaling.
    void Initialize();

    // The main window is the one the desktop's taskbar lists. On X11 every
    // top-level window is listed on its own, so no hidden owner window exists.
    bool MainFormOnTaskBar = false;
    // Over a network display, forms ignore requests to double-buffer.
    bool SingleBufferingInRemoteSessions = true;
    // How pictures given their storage from now on are drawn (TCanvas::Draw),
    // and whether presentations wait for the display's refresh.
    TDrawPath DrawPath = TDrawPath::Copy;
    bool PresentVsync = true;

    // Sets `reference` to the new form before its constructor runs, so that
    // its create handler can already use it. The first form is the main form.
    template <class Form>
    void CreateForm(Form*& reference);

    // Shows the main form and dispatches events until it is closed or
    // Terminate is called, then destroys the forms. Once Terminate has been
    // called, it only destroys them.
    void Run();
    void Terminate() { terminated_ = true; }
    // Handles the events that are waiting, then returns.
    void ProcessMessages();

    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
    // The executable's full path as it was at start-up: a package upgrade
    // that replaces the file while the program runs does not change it.
    std::string ExeName() const;
    std::string Title() const;
    void SetTitle(std::string title) { title_ = std::move(title); }

    // Runs an event handler; an error leaving it goes to OnException, or to
    // the error box when that is not set, and the program goes on.
    void Dispatch(const TNotifyEvent& handler, TObject* sender);
    std::function<void(TObject* Sender, const std::exception& error)> OnException;
    // Told, in one sentence, when the connection to the display is lost; the
    // process then ends with exit status 1, as nothing more can be drawn.
    // Unset, the sentence goes to standard error.
    std::function<void(const std::string& Message)> OnConnectionLost;
    void ShowException(const std::exception& error);

    bool IsRemoteSession() const;
    int PixelsPerInch() const { return pixelsPerInch_; }

    // The window icon at several sizes, 0xAARRGGBB rows, from a source that
    // makes them when a window takes its icon, after its first paint: a
    // quarter of a megabyte need not be copied before the window is up.
    struct TIconImage {
        int Size = 0;
        std::vector<std::uint32_t> Argb;
    };
    using TIconSource = std::function<std::vector<TIconImage>()>;
    void SetIcon(TIconSource source) { iconSource_ = std::move(source); }
    std::vector<TIconImage> Icon() const { return iconSource_ ? iconSource_() : std::vector<TIconImage>{}; }

private:
    void AdoptForm(std::unique_ptr<TForm> form) { forms_.push_back(std::move(form)); }
    void DestroyForms();
    static std::string ResolveExeName();

    std::vector<std::unique_ptr<TForm>> forms_;
    std::string exeName_;
    std::string title_;
    int pixelsPerInch_ = 96;
    TIconSource iconSource_;
    bool terminated_ = false;
};

extern TApplication* const Application;

// The executable's file name without its folder, cut before its first '.',
// every character after the first in lower case: "/opt/Pic_Swap" -> "Pic_swap".
std::string DefaultTitle(std::string_view exeName);
// Appends '.' when the message's last character comes after '.' in code order.
std::string WithFullStop(std::string message);

// ---- templates ----

template <class Form>
void TForm::LoadDescription(const TFormDescription<Form>& description)
{
    auto& form = static_cast<Form&>(*this);
    SetUp(description.Caption, description.ClientWidth, description.ClientHeight, description.Position,
          description.Font);
    auto bind = [&form](void (Form::*handler)(TObject*)) -> TNotifyEvent {
        if (!handler) return {};
        return [&form, handler](TObject* sender) { (form.*handler)(sender); };
    };
    for (const auto& row : description.Controls) {
        TControlSetup setup{row.Name, row.Bounds, row.Text, row.TabOrder, bind(row.OnClick)};
        std::visit(
            [&](auto field) {
                using Control = std::remove_pointer_t<std::remove_reference_t<decltype(form.*field)>>;
                auto control = std::make_unique<Control>(*this, setup);
                form.*field = control.get();
                Adopt(std::move(control));
            },
            row.Component);
    }
    FinishControls();
    onCreate_ = bind(description.OnCreate);
    onDestroy_ = bind(description.OnDestroy);
    DoCreate();
}

template <class Form>
void TApplication::CreateForm(Form*& reference)
{
    static_assert(alignof(Form) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    void* storage = ::operator new(sizeof(Form));
    reference = static_cast<Form*>(storage);
    try {
        new (storage) Form();
    } catch (...) {
        ::operator delete(storage);
        reference = nullptr;
        throw;
    }
    AdoptForm(std::unique_ptr<TForm>(reference));
}

}  // namespace vcl
