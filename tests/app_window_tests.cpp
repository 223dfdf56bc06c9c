// The real executable, driven from outside as a user would: copied into a
// folder of its own, started on the test display, clicked and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "rtl/sysutils.h"
#include "log_lines.h"
#include "x_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A copy of Pic_Swap in a fresh folder, by default one whose name has Hangul and a space.
class InstalledCopy {
public:
    explicit InstalledCopy(bool withPictures, const std::string& folderName = "사진 벤치")
    {
        root_ = fs::temp_directory_path() / ("picswap-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        folder_ = root_ / folderName;
        fs::create_directories(folder_);
        fs::copy_file(PICSWAP_EXE, folder_ / "Pic_Swap");
        if (withPictures) {
            fs::create_directories(folder_ / "Images");
            for (const auto& entry : fs::directory_iterator(PICSWAP_SAMPLES))
                fs::copy_file(entry.path(), folder_ / "Images" / entry.path().filename());
        }
    }
    ~InstalledCopy() { fs::remove_all(root_); }
    std::string Folder() const { return folder_.string() + "/"; }
    std::string Exe() const { return (folder_ / "Pic_Swap").string(); }

private:
    static inline int counter_ = 0;
    fs::path root_, folder_;
};

using testing_support::SplitLines;

// The program's window and a few ways of using it.
std::vector<std::string> WithArguments(const std::string& exe, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), exe);
    return arguments;
}

class RunningProgram {
public:
    RunningProgram(const InstalledCopy& copy, std::vector<std::string> environment = {},
                   std::vector<std::string> arguments = {})
        : process_(WithArguments(copy.Exe(), std::move(arguments)), environment)
    {
        auto found = xtest::FindWindow("Form1", 20s);
        if (!found) throw std::runtime_error("the window \"Form1\" did not appear");
        form_ = *found;
        std::this_thread::sleep_for(300ms);
    }

    xtest::Window Form() const { return form_; }
    xtest::Window Control(const std::string& name) const
    {
        auto found = xtest::FindWindow(name, 5s, form_);
        if (!found) throw std::runtime_error("the control \"" + name + "\" is not there");
        return *found;
    }

    void Click(const std::string& control)
    {
        xtest::Rect r = xtest::Geometry(Control(control));
        xtest::ClickAt(Control(control), r.width / 2, r.height / 2);
        std::this_thread::sleep_for(200ms);
    }

    void SetCount(const std::string& text)
    {
        Click("Edit1");
        xtest::Key("ctrl+a BackSpace");
        if (!text.empty()) xtest::Type(text);
    }

    std::string Count()
    {
        xtest::SetClipboard("(nothing copied)");
        Click("Edit1");
        xtest::Key("ctrl+a ctrl+c");
        std::this_thread::sleep_for(200ms);
        return xtest::Clipboard();
    }

    std::vector<std::string> Log()
    {
        xtest::SetClipboard("(nothing copied)");
        std::this_thread::sleep_for(100ms);
        Click("Memo1");
        xtest::Key("ctrl+a ctrl+c");
        std::this_thread::sleep_for(200ms);
        return SplitLines(xtest::Clipboard());
    }

    // The log once it has at least `lines` lines: a run may still be going.
    std::vector<std::string> LogWith(size_t lines)
    {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        auto log = Log();
        while (log.size() < lines && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(500ms);
            log = Log();
        }
        return log;
    }

    // Waits for the error box, copies its message and closes it with Enter.
    std::optional<std::string> TakeErrorBox(const std::string& title)
    {
        auto box = xtest::FindWindow(title, 10s);
        if (!box) return std::nullopt;
        xtest::Rect r = xtest::Geometry(*box);
        xtest::Run("xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + 10));
        std::this_thread::sleep_for(200ms);
        xtest::Key("ctrl+c");
        std::this_thread::sleep_for(200ms);
        std::string message = xtest::Clipboard();
        xtest::Key("Return");
        if (!xtest::WaitGone(title, 5s)) return std::nullopt;
        return message;
    }

    std::optional<int> Close()
    {
        xtest::RequestClose(form_);
        return process_.Wait(10s);
    }

    // Exit code once it has ended; nullopt while it runs on.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }

    // Loads the pictures and runs three passes.
    void LoadAndRun()
    {
        Click("Button1");
        SetCount("3");
        Click("Button2");
        std::this_thread::sleep_for(1s);
    }

private:
    xtest::Process process_;
    xtest::Window form_ = 0;
};

class StartUp : public ::testing::TestWithParam<int> {};

TEST_P(StartUp, CentredWindowControlsInPlaceOneLogLineAndCleanExit)
{
    const int dpi = GetParam();
    auto scale = [dpi](int v) { return (v * dpi + 48) / 96; };
    InstalledCopy copy(/*withPictures=*/false);
    fs::path resources = fs::temp_directory_path() / ("picswap-dpi-" + std::to_string(getpid()));
    {
        std::ofstream(resources) << "Xft.dpi: " << dpi << "\n";
    }
    RunningProgram program(copy, {"XENVIRONMENT=" + resources.string()});

    auto [screenW, screenH] = xtest::ScreenSize();
    xtest::Rect form = xtest::Geometry(program.Form());
    EXPECT_EQ(form.width, scale(1178));
    EXPECT_EQ(form.height, scale(657));
    EXPECT_EQ(form.x, std::max(0, (screenW - form.width) / 2));
    EXPECT_EQ(form.y, std::max(0, (screenH - form.height) / 2));
    EXPECT_TRUE(xtest::HasProperty(program.Form(), "_NET_WM_ICON"));
    EXPECT_EQ(xtest::WindowClass(program.Form()), "Pic_Swap") << "the desktop entry's StartupWMClass";

    struct Expected {
        const char* name;
        int left, top, width, height;
    } controls[] = {
        {"Memo1", 8, 8, 305, 137},  {"Button2", 8, 304, 114, 33},   {"Button4", 8, 408, 114, 33},
        {"CheckBox1", 25, 160, 97, 17}, {"Button1", 8, 206, 114, 33}, {"Edit1", 8, 264, 114, 28},
    };
    for (const auto& c : controls) {
        xtest::Rect r = xtest::Geometry(program.Control(c.name));
        EXPECT_EQ(r.x - form.x, scale(c.left)) << c.name;
        EXPECT_EQ(r.y - form.y, scale(c.top)) << c.name;
        EXPECT_EQ(r.width, scale(c.width)) << c.name;
        EXPECT_EQ(r.height, scale(c.height)) << c.name;
    }

    EXPECT_EQ(program.Log(), std::vector<std::string>{"ImageDir: " + copy.Folder() + "Images/"});
    EXPECT_EQ(program.Close(), 0);
    fs::remove(resources);
}

INSTANTIATE_TEST_SUITE_P(Dpi, StartUp, ::testing::Values(96, 192));

TEST(ErrorBox, TitledPicSwapShowsTheMessageAndTheProgramGoesOn)
{
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);

    program.Click("Button1");  // no Images folder
    EXPECT_EQ(program.TakeErrorBox("Pic_swap"),
              "Cannot open file \"" + copy.Folder() + "Images/1920_1280_1.jpg\". No such file or directory.");

    program.SetCount(" abc ");
    program.Click("Button2");
    EXPECT_EQ(program.TakeErrorBox("Pic_swap"), "'abc' is not a valid integer value.");

    program.Click("Button4");  // does nothing
    EXPECT_FALSE(xtest::FindWindow("Pic_swap", 500ms));
    EXPECT_EQ(program.Log(), (std::vector<std::string>{"ImageDir: " + copy.Folder() + "Images/", "--------------"}));
    EXPECT_EQ(program.Close(), 0);
}

TEST(TimedRun, LoadThenRunLogsTheSeparatorEndAndMilliseconds)
{
    InstalledCopy copy(/*withPictures=*/true);
    RunningProgram program(copy);
    program.Click("Button1");
    program.SetCount("20");
    program.Click("Button2");
    std::this_thread::sleep_for(1s);
    auto log = program.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "--------------");
    EXPECT_EQ(log[2], "끝.");
    EXPECT_GE(rtl::StrToInt(log[3]), 0);
    EXPECT_FALSE(xtest::FindWindow("Pic_swap", 200ms));
    EXPECT_EQ(program.Close(), 0);
}

TEST(CommandLine, ImagesAndCountSetTheFolderAndTheCountBoxOfTheWindow)
{
    InstalledCopy copy(/*withPictures=*/true);
    fs::path pictures = fs::path(copy.Folder()) / "다른 사진";
    fs::rename(fs::path(copy.Folder()) / "Images", pictures);
    RunningProgram program(copy, {}, {"--images", pictures.string(), "--count", "7"});

    EXPECT_EQ(program.Count(), "7");
    program.Click("Button1");
    program.Click("Button2");
    std::this_thread::sleep_for(500ms);
    auto log = program.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "ImageDir: " + pictures.string() + "/");
    EXPECT_EQ(log[2], "끝.");
    EXPECT_FALSE(xtest::FindWindow("Pic_swap", 200ms)) << "the pictures load from the folder named";
    EXPECT_EQ(program.Close(), 0);
}

// ---- real desktops: each case on an X server of its own, with no window
// manager and under openbox ----

std::string ForWindow(std::string command, xtest::Window window)
{
    if (auto at = command.find("%w"); at != std::string::npos) command.replace(at, 2, std::to_string(window));
    return command;
}

class Desktop : public ::testing::TestWithParam<std::string> {  // the window manager; empty for none
protected:
    bool Managed() const { return !GetParam().empty(); }
    xtest::PrivateDisplay display_{GetParam()};
};

TEST_P(Desktop, OpensWithItsOuterFrameCentredOnTheWorkArea)
{
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    program.Log();  // the program has handled events: its placement is done
    xtest::Rect client = xtest::Geometry(program.Form());
    xtest::Frame frame = xtest::FrameExtents(program.Form());
    if (Managed()) {
        EXPECT_GT(frame.top, 0) << "a title bar";
    }
    int outerWidth = client.width + frame.left + frame.right;
    int outerHeight = client.height + frame.top + frame.bottom;
    xtest::Rect area = xtest::WorkArea();
    EXPECT_EQ(client.x - frame.left, std::max(area.x, area.x + (area.width - outerWidth) / 2));
    EXPECT_EQ(client.y - frame.top, std::max(area.y, area.y + (area.height - outerHeight) / 2));
    EXPECT_EQ(program.Close(), 0);
}

TEST_P(Desktop, ClosingFromTheFrameEndsWithExitCodeZero)
{
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    program.Log();
    if (!Managed()) {
        EXPECT_EQ(program.Close(), 0) << "no frame: the request its close button would send";
        return;
    }
    // The close button sits at the right end of the title bar.
    xtest::Rect client = xtest::Geometry(program.Form());
    xtest::Frame frame = xtest::FrameExtents(program.Form());
    int x = client.x + client.width + frame.right - frame.top / 2 - 1;
    int y = client.y - frame.top / 2;
    xtest::Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    EXPECT_EQ(program.WaitForExit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, Desktop, ::testing::Values("", "openbox"),
                         [](const auto& info) { return info.param.empty() ? std::string("none") : info.param; });

struct HideAndShow {
    const char* name;
    const char* windowManager;  // empty for none
    const char* hide;           // xdotool commands; %w is the program's window
    const char* show;
};

void PrintTo(const HideAndShow& way, std::ostream* out) { *out << way.name; }

class HiddenWindow : public ::testing::TestWithParam<HideAndShow> {};

TEST_P(HiddenWindow, TheProgramGoesOnAndItsNextRunLogsThreeLines)
{
    const HideAndShow& way = GetParam();
    xtest::PrivateDisplay display(way.windowManager);
    InstalledCopy copy(/*withPictures=*/true);
    RunningProgram program(copy);
    program.Log();
    xtest::Run(ForWindow(std::string("xdotool ") + way.hide, program.Form()));
    EXPECT_EQ(program.WaitForExit(1s), std::nullopt) << "the program ended while its window was hidden";
    xtest::Run(ForWindow(std::string("xdotool ") + way.show, program.Form()));
    std::this_thread::sleep_for(300ms);

    program.LoadAndRun();
    auto log = program.LogWith(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "--------------");
    EXPECT_EQ(log[2], "끝.");
    EXPECT_GE(rtl::StrToInt(log[3]), 0);
    EXPECT_EQ(program.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HiddenWindow,
    ::testing::Values(HideAndShow{"unmapped", "", "windowunmap --sync %w", "windowmap --sync %w"},
                      HideAndShow{"minimised", "openbox", "windowminimize --sync %w", "windowactivate --sync %w"},
                      HideAndShow{"other_desktop", "openbox", "set_desktop 1", "set_desktop 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XError, AWindowTooLargeForItsPicturesGivesAnErrorBoxAndTheNextClickWorks)
{
    xtest::PrivateDisplay display;  // no window manager to limit the size
    InstalledCopy copy(/*withPictures=*/true);
    RunningProgram program(copy);
    program.Click("Button1");
    program.SetCount("1");
    // Wider than any pixmap the server makes (32767 at most).
    xtest::Run("xdotool windowsize --sync " + std::to_string(program.Form()) + " 40000 400");
    program.Click("Button2");
    ASSERT_EQ(program.TakeErrorBox("Pic_swap"), "The display cannot hold a picture of 40000 x 400 pixels for drawing: "
                                                "BadAlloc (insufficient resources for operation)");

    xtest::Run("xdotool windowsize --sync " + std::to_string(program.Form()) + " 1178 657");
    program.Click("Button2");
    auto log = program.LogWith(5);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1], "--------------") << "the failed run";
    EXPECT_EQ(log[2], "--------------");
    EXPECT_EQ(log[3], "끝.");
    EXPECT_EQ(program.Close(), 0);
}

TEST(XError, ADeadWindowManagersCheckWindowIsNoHindranceAtStartUp)
{
    xtest::PrivateDisplay display;
    xtest::LeaveDeadWindowManagerBehind();
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    EXPECT_EQ(program.Log(), std::vector<std::string>{"ImageDir: " + copy.Folder() + "Images/"});
    EXPECT_EQ(program.Close(), 0);
}

// Messages with '@', whose text the box must show whole: the ink of each
// is compared with that of the same message with 'O' in its place.
struct AtSignMessage {
    const char* name;
    const char* folder;  // the program's folder; '@' stands for either character
    const char* count;   // typed before the click; nullptr: left alone
    const char* button;
};

void PrintTo(const AtSignMessage& message, std::ostream* out) { *out << message.name; }

class AtSign : public ::testing::TestWithParam<AtSignMessage> {
protected:
    static xtest::Rect MessageInk(char at)
    {
        auto with = [at](std::string text) {
            std::replace(text.begin(), text.end(), '@', at);
            return text;
        };
        const AtSignMessage& message = GetParam();
        InstalledCopy copy(/*withPictures=*/false, with(message.folder));
        RunningProgram program(copy);
        if (message.count) program.SetCount(with(message.count));
        program.Click(message.button);
        auto box = xtest::FindWindow("Pic_swap", 10s);
        if (!box) throw std::runtime_error("no error box");
        std::this_thread::sleep_for(300ms);
        xtest::Rect r = xtest::Geometry(*box);
        // Right of the icon, above the button.
        xtest::Rect ink = xtest::DarkPixelBounds(*box, {56, 0, r.width - 56, r.height - 48});
        xtest::Key("Return");
        program.Close();
        return ink;
    }
};

TEST_P(AtSign, IsShownAsItIsWithTheRestOfTheMessage)
{
    xtest::PrivateDisplay display;
    xtest::Rect withAt = MessageInk('@');
    xtest::Rect withO = MessageInk('O');
    ASSERT_GT(withO.width, 0);
    EXPECT_EQ(withAt.height, withO.height) << "as many lines";
    EXPECT_GT(withAt.width, withO.width * 9 / 10);
    EXPECT_LT(withAt.width, withO.width * 11 / 10);
}

INSTANTIATE_TEST_SUITE_P(Messages, AtSign,
                         ::testing::Values(AtSignMessage{"in_the_count", "사진 벤치", "12@34 x", "Button2"},
                                           AtSignMessage{"in_the_folder", "at@dir", nullptr, "Button1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorBox, KeepsItsTitleWhenTheExecutableIsReplacedWhileRunning)
{
    xtest::PrivateDisplay display;
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    // As a package upgrade does: a new file renamed over the running one.
    fs::copy_file(copy.Exe(), copy.Exe() + ".new");
    fs::rename(copy.Exe() + ".new", copy.Exe());
    program.Click("Button1");
    EXPECT_TRUE(program.TakeErrorBox("Pic_swap")) << "no box titled Pic_swap";
    EXPECT_EQ(program.Close(), 0);
}

}  // namespace
