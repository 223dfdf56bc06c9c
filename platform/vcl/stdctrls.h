// The standard controls a form is built from. Every control but TImage is
// windowed: it lives in an X child window of its own, so pictures drawn
// directly onto the form never cover it.
#pragma once

#include <memory>
#include <string>

#include "vcl/classes.h"

namespace vcl {

class TForm;

class TControl : public TObject {
public:
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    std::string Name() const;
    int TabOrder() const;  // -1 when the control is no tab stop
    bool Focused() const;
    void SetFocus();
    // Clicks the control as the mouse does: what the click changes first,
    // then its click handler, whose error goes where a real click's would.
    virtual void Click();

    struct Impl;
    Impl& Internals() const { return *impl_; }

protected:
    explicit TControl(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Placement shared by every kind of control, taken from the form description.
struct TControlSetup {
    const char* Name = "";
    TBounds Bounds;
    const char* Text = "";
    int TabOrder = -1;
    TNotifyEvent OnClick;
};

class TButton : public TControl {
public:
    TButton(TForm& owner, const TControlSetup& setup);
};

class TCheckBox : public TControl {
public:
    TCheckBox(TForm& owner, const TControlSetup& setup);
    bool Checked() const;
    void Click() override;  // flips the mark before the handler runs
};

class TEdit : public TControl {
public:
    TEdit(TForm& owner, const TControlSetup& setup);
    std::string Text() const;
    void SetText(const std::string& text);
};

// The lines of a multi-line text box.
class TStrings {
public:
    explicit TStrings(TControl::Impl& memo) : memo_(memo) {}
    void Add(const std::string& line);  // appends a line at the end and scrolls to it
    void Clear();
    std::string Text() const;           // all lines, each ended by '\n'

private:
    TControl::Impl& memo_;
};

// Multi-line, editable, word-wrapped, vertical scroll bar only.
class TMemo : public TControl {
public:
    TMemo(TForm& owner, const TControlSetup& setup);
    TStrings Lines;
};

// A picture control that is never given a picture: it occupies its place
// on the form and draws nothing. Not windowed, not a tab stop.
class TImage : public TControl {
public:
    TImage(TForm& owner, const TControlSetup& setup);
};

}  // namespace vcl
