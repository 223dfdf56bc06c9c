// Errors in a form's create and destroy handlers: reported, and the form's
// life goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "rtl/sysutils.h"
#include "vcl/forms.h"
#include "x_support.h"

namespace {

using namespace vcl;

std::vector<std::string> reported;
bool createReachedTheEnd = false;
bool destroyed = false;

class TFailingForm : public TForm {
public:
    TFailingForm() { LoadDescription(kDescription); }
    TButton* Button1 = nullptr;

    void FormCreate(TObject*)
    {
        throw rtl::Exception("Cannot create instance of class CLSID_WICImagingFactory (80004005)");
        createReachedTheEnd = true;
    }
    void FormDestroy(TObject*)
    {
        destroyed = true;
        throw std::runtime_error("destroy failed");
    }

    static inline const TFormDescription<TFailingForm> kDescription{
        .Caption = "Failing",
        .ClientWidth = 200,
        .ClientHeight = 100,
        .Position = TPosition::poDesigned,
        .Font = {"Segoe UI", 15},
        .OnCreate = &TFailingForm::FormCreate,
        .OnDestroy = &TFailingForm::FormDestroy,
        .Controls = {{&TFailingForm::Button1, "Button1", {8, 8, 80, 30}, "OK", 0}},
    };
};

TFailingForm* Failing = nullptr;

TEST(FormLifecycle, CreateAndDestroyErrorsAreReportedAndLifeGoesOn)
{
    Application->Initialize();
    Application->OnException = [](TObject* sender, const std::exception& error) {
        EXPECT_EQ(sender, Failing);
        reported.push_back(error.what());
    };
    Application->CreateForm(Failing);
    ASSERT_NE(Failing, nullptr);
    EXPECT_EQ(Application->MainForm(), Failing);
    EXPECT_NE(Failing->Button1, nullptr) << "the controls exist before the create handler runs";
    EXPECT_FALSE(createReachedTheEnd);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "Cannot create instance of class CLSID_WICImagingFactory (80004005)");

    // A close request waiting when the loop starts: Run handles it and shuts down.
    Application->OnException = [](TObject*, const std::exception& error) { reported.push_back(error.what()); };
    Failing->Show();
    Application->ProcessMessages();
    xtest::RequestClose(*xtest::FindWindow("Failing"));
    Application->Run();
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1], "destroy failed");
    EXPECT_EQ(Application->MainForm(), nullptr) << "the forms are gone";
}

// The focus starts on the control with the lowest tab order, wherever the
// description lists it.
class TTabForm : public TForm {
public:
    TTabForm() { LoadDescription(kDescription); }
    TButton* Later = nullptr;
    TButton* First = nullptr;

    static inline const TFormDescription<TTabForm> kDescription{
        .Caption = "Tabs",
        .ClientWidth = 200,
        .ClientHeight = 100,
        .Position = TPosition::poDesigned,
        .Font = {"Segoe UI", 15},
        .OnCreate = nullptr,
        .OnDestroy = nullptr,
        .Controls = {{&TTabForm::Later, "Later", {8, 8, 80, 30}, "Later", 1},
                     {&TTabForm::First, "First", {100, 8, 80, 30}, "First", 0}},
    };
};

TEST(FormLifecycle, FocusStartsAtTheLowestTabOrderNotTheFirstListed)
{
    Application->Initialize();
    TTabForm* tabs = nullptr;
    Application->CreateForm(tabs);
    tabs->Show();
    Application->ProcessMessages();
    EXPECT_TRUE(tabs->First->Focused());
    EXPECT_FALSE(tabs->Later->Focused());
    tabs->Close();
}

// A run may start before the window's first paint, where its visibility is
// followed otherwise: the record still sees the window as the screen shows it.
TEST(FormLifecycle, AVisibilityRecordStartedBeforeTheFirstPaintSeesTheWindowShown)
{
    Application->Initialize();
    TTabForm* tabs = nullptr;
    Application->CreateForm(tabs);
    tabs->Show();  // no window manager: mapped at once, painted once the loop runs
    tabs->StartVisibilityRecord();
    EXPECT_EQ(tabs->LeastVisibilitySinceRecordStart(), TWindowVisibility::Full);
    tabs->Close();
}

}  // namespace
