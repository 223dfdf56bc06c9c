// The real executable, driven from outside as a user would: copied into a
// folder of its own, started on the test display, clicked and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

#include "rtl/sysutils.h"
#include "log_lines.h"
#include "support/files.h"
#include "support/program.h"
#include "x_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A copy of Pic_Swap in a fresh folder, by default one whose name has Hangul and a space.
class InstalledCopy {
public:
    // Without pictures there is no Images folder at all, which is how tests make loading fail. The
    // folder name may hold '/' and so name several nested folders, since create_directories makes
    // each of them.
    explicit InstalledCopy(bool withPictures, const std::string& folderName = "사진 벤치")
        : folder_(scratch_ / folderName)
    {
        fs::create_directories(folder_);
        fs::copy_file(PICSWAP_EXE, folder_ / "Pic_Swap");
        if (withPictures) {
            fs::create_directories(folder_ / "Images");
            for (const auto& entry : fs::directory_iterator(PICSWAP_SAMPLES))
                fs::copy_file(entry.path(), folder_ / "Images" / entry.path().filename());
        }
    }
    // Ends in '/' so that tests can append "Images/" and compare the result with the program's own
    // log line.
    std::string Folder() const { return folder_.string() + "/"; }
    std::string Exe() const { return (folder_ / "Pic_Swap").string(); }

private:
    // Declared before folder_, which is built from it: members are initialised in the order of
    // declaration.
    testing_support::ScratchFolder scratch_;
    fs::path folder_;
};

using testing_support::SplitLines;

// The program's window and a few ways of using it.
std::vector<std::string> WithArguments(const std::string& exe, std::vector<std::string> arguments)
{
    // The executable's path goes in front, as argument zero of the new process.
    arguments.insert(arguments.begin(), exe);
    return arguments;
}

// Starts the program and works it through its X windows: controls are found by window name, text
// goes in by keyboard and comes back through the clipboard. Keyboard, pointer and clipboard belong
// to the whole display, so two of these on one display at the same time would disturb each other.
// Tests declare the InstalledCopy first, so that this object is destroyed before the folder it
// runs from.
class RunningProgram {
public:
    RunningProgram(const InstalledCopy& copy, std::vector<std::string> environment = {},
                   std::vector<std::string> arguments = {})
        : process_(WithArguments(copy.Exe(), std::move(arguments)),
                   {.environment = std::move(environment),
                    .output = testing_support::Stream::Inherited,
                    .errors = testing_support::Stream::Inherited})
    {
        // A slow start gets 20 seconds. After that the constructor throws, so a test body never
        // runs without a window.
        auto found = xtest::FindWindow("Form1", 20s);
        if (!found) throw std::runtime_error("the window \"Form1\" did not appear");
        form_ = *found;
        // The window can be found before the program has finished setting it up; the pause gives
        // it time to settle before the first click.
        std::this_thread::sleep_for(300ms);
    }

    xtest::Window Form() const { return form_; }
    xtest::Window Control(const std::string& name) const
    {
        // Searches inside the form, so a window of the same name elsewhere on the display is not
        // taken. The control is looked up afresh at each call.
        auto found = xtest::FindWindow(name, 5s, form_);
        if (!found) throw std::runtime_error("the control \"" + name + "\" is not there");
        return *found;
    }

    void Click(const std::string& control)
    {
        xtest::Rect r = xtest::Geometry(Control(control));
        // The point is relative to the control: one of 114 x 33 is clicked at (57, 16).
        xtest::ClickAt(Control(control), r.width / 2, r.height / 2);
        // Input is handled by the program in its own time; the pause lets it act before the next
        // step.
        std::this_thread::sleep_for(200ms);
    }

    void SetCount(const std::string& text)
    {
        // The click gives the box the keyboard focus, without which the keys would go elsewhere.
        Click("Edit1");
        xtest::Key("ctrl+a BackSpace");
        // An empty text leaves the box empty, as the old one has been deleted by now.
        if (!text.empty()) xtest::Type(text);
    }

    std::string Count()
    {
        // A marker goes in first: if the copying fails, the test sees these words and not the text
        // of an earlier copy.
        xtest::SetClipboard("(nothing copied)");
        Click("Edit1");
        xtest::Key("ctrl+a ctrl+c");
        std::this_thread::sleep_for(200ms);
        return xtest::Clipboard();
    }

    // Reads the whole log through the clipboard. An answer also shows that the program has handled
    // the events sent before, so some tests call this just to wait for it. It moves the keyboard
    // focus to the log and replaces the clipboard's contents.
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
        // The limit is looked at between readings, so the wait can overrun 60 seconds by a reading
        // and a pause. When time is up the short log is returned, and the caller's check of its
        // size reports the failure.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        auto log = Log();
        while (log.size() < lines && std::chrono::steady_clock::now() < deadline) {
            // Each reading clicks into the window and selects text, so they are spaced out to
            // leave the run time to go on.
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
        // Puts the pointer inside the box, halfway across and 10 pixels below its top edge. Where
        // no window manager hands out the keyboard focus, X can send keys to the window under the
        // pointer, and Ctrl+C must reach the box and not the form.
        xtest::Run("xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + 10));
        std::this_thread::sleep_for(200ms);
        xtest::Key("ctrl+c");
        std::this_thread::sleep_for(200ms);
        // Read while the box is still open, before Enter closes it.
        std::string message = xtest::Clipboard();
        xtest::Key("Return");
        // A box that stays open counts as a failure too, so a returned message means that it was
        // both shown and closed.
        if (!xtest::WaitGone(title, 5s)) return std::nullopt;
        return message;
    }

    // Asks the window to close, as a window manager would, and leaves the process to end by
    // itself. An empty result means it was still running after 10 seconds, so comparing with 0
    // checks both that it ended and how.
    std::optional<int> Close()
    {
        xtest::RequestClose(form_);
        return WaitForExit(10s);
    }

    // Exit code (-1 after a signal) once it has ended; nullopt while it runs on.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout)
    {
        auto ending = process_.WaitFor(timeout);
        if (!ending) return std::nullopt;
        return ending->exitCode;
    }

    // Loads the pictures and runs three passes.
    void LoadAndRun()
    {
        Click("Button1");
        SetCount("3");
        Click("Button2");
        // A head start for the run, not a guarantee that it is over: callers go on with LogWith,
        // which waits for the lines.
        std::this_thread::sleep_for(1s);
    }

private:
    testing_support::Program process_;
    xtest::Window form_ = 0;
};

// The parameter is the screen resolution in dots per inch that the program is told of.
class StartUp : public ::testing::TestWithParam<int> {};

TEST_P(StartUp, CentredWindowControlsInPlaceOneLogLineAndCleanExit)
{
    const int dpi = GetParam();
    // Scales a length given for 96 dpi, rounding to the nearest pixel by adding half of 96 before
    // the division. At 192 dpi 17 gives (3264 + 48) / 96 = 34.
    auto scale = [dpi](int v) { return (v * dpi + 48) / 96; };
    InstalledCopy copy(/*withPictures=*/false);
    // The process id in the name keeps test processes that run side by side from writing the same
    // file.
    fs::path resources = fs::temp_directory_path() / ("picswap-dpi-" + std::to_string(getpid()));
    {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the program starts.
        std::ofstream(resources) << "Xft.dpi: " << dpi << "\n";
    }
    // Xlib reads the resource file named by XENVIRONMENT, so the resolution changes for this one
    // program and not for the whole display.
    RunningProgram program(copy, {"XENVIRONMENT=" + resources.string()});

    auto [screenW, screenH] = xtest::ScreenSize();
    xtest::Rect form = xtest::Geometry(program.Form());
    EXPECT_EQ(form.width, scale(1178));
    EXPECT_EQ(form.height, scale(657));
    // A window larger than the screen would get a negative position; it is expected at the edge
    // instead. At 192 dpi the form is 2356 x 1314, more than many screens hold.
    EXPECT_EQ(form.x, std::max(0, (screenW - form.width) / 2));
    EXPECT_EQ(form.y, std::max(0, (screenH - form.height) / 2));
    // The icon set, smallest first: each image as its width, height and
    // 0xAARRGGBB pixels, some of them opaque.
    // It is set once the window has been painted, which a slow machine or a sanitized build delays.
    auto icon = xtest::Cardinals(program.Form(), "_NET_WM_ICON");
    for (auto end = std::chrono::steady_clock::now() + 10s; icon.empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        icon = xtest::Cardinals(program.Form(), "_NET_WM_ICON");
    }
    // The first image takes 2 + 16 * 16 = 258 values, indices 0 to 257, so the second one's width
    // and height are at 258 and 259. This size check must stay ahead of those accesses.
    ASSERT_GE(icon.size(), 2u + 16 * 16 + 2);
    EXPECT_EQ((std::vector<long>{icon[0], icon[1], icon[258], icon[259]}), (std::vector<long>{16, 16, 24, 24}));
    // Looks at the pixels of the first image alone. The cast keeps the low 32 bits, since a long
    // may be wider and carry the sign on, and the shift leaves the alpha byte.
    EXPECT_TRUE(std::any_of(icon.begin() + 2, icon.begin() + 258,
                            [](long argb) { return (static_cast<std::uint32_t>(argb) >> 24) == 0xff; }));
    EXPECT_EQ(xtest::WindowClass(program.Form()), "Pic_Swap") << "the desktop entry's StartupWMClass";

    // Places are relative to the form's top left corner, in pixels at 96 dpi.
    struct Expected {
        const char* name;
        int left, top, width, height;
    } controls[] = {
        {"Memo1", 8, 8, 305, 137},  {"Button2", 8, 304, 114, 33},   {"Button4", 8, 408, 114, 33},
        {"CheckBox1", 25, 160, 97, 17}, {"Button1", 8, 206, 114, 33}, {"Edit1", 8, 264, 114, 28},
    };
    for (const auto& c : controls) {
        xtest::Rect r = xtest::Geometry(program.Control(c.name));
        // Both rectangles are measured on the screen, so the form's corner is subtracted before
        // comparing with the table.
        EXPECT_EQ(r.x - form.x, scale(c.left)) << c.name;
        EXPECT_EQ(r.y - form.y, scale(c.top)) << c.name;
        EXPECT_EQ(r.width, scale(c.width)) << c.name;
        EXPECT_EQ(r.height, scale(c.height)) << c.name;
    }

    EXPECT_EQ(program.Log(), std::vector<std::string>{"ImageDir: " + copy.Folder() + "Images/"});
    EXPECT_EQ(program.Close(), 0);
    fs::remove(resources);
}

// One case at the resolution the figures are given for, one at exactly twice that.
INSTANTIATE_TEST_SUITE_P(Dpi, StartUp, ::testing::Values(96, 192));

// A close request comes while the program may be slow to answer: beside
// busy loops, one a core, the first request after the log was copied to
// the clipboard (the program then owns the selection and has answered
// xclip's request for it) ends the program, every one of 20 times. Run
// apart from the rest (CTest label "busy").
TEST(BusyMachine, TheFirstCloseRequestAfterTheLogWasCopiedEndsTheProgram)
{
    // A list builds each Program in place and does not move it when more are added.
    std::list<testing_support::Program> busyLoops;
    // hardware_concurrency may return 0 when the number is unknown; one loop is started even then.
    for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core)
        busyLoops.emplace_back(std::vector<std::string>{"sh", "-c", "while :; do :; done"});
    InstalledCopy copy(/*withPictures=*/false);
    for (int attempt = 1; attempt <= 20; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // A new process for each attempt, since what is tested is the first close request a
        // program gets.
        RunningProgram program(copy);
        // More than a check of the text: it makes the program the owner of the clipboard, the
        // state in which the close request has to arrive.
        ASSERT_EQ(program.Log(), std::vector<std::string>{"ImageDir: " + copy.Folder() + "Images/"});
        std::optional<int> ended = program.Close();
        if (!ended) {
            // Tells two failures apart: a program that ends at the second request had lost the
            // first, one that does not end is stuck or deaf to both.
            bool secondEnded = program.Close().has_value();
            FAIL() << "the first close request was lost; a second one " << (secondEnded ? "ended" : "did not end")
                   << " the program";
        }
        EXPECT_EQ(ended, 0);
    }
}

TEST(ErrorBox, TitledPicSwapShowsTheMessageAndTheProgramGoesOn)
{
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);

    program.Click("Button1");  // no Images folder
    EXPECT_EQ(program.TakeErrorBox("Pic_swap"),
              "Cannot open file \"" + copy.Folder() + "Images/1920_1280_1.jpg\". No such file or directory.");

    // The message expected below quotes 'abc' without the spaces typed around it.
    program.SetCount(" abc ");
    program.Click("Button2");
    EXPECT_EQ(program.TakeErrorBox("Pic_swap"), "'abc' is not a valid integer value.");

    program.Click("Button4");  // does nothing
    EXPECT_FALSE(xtest::FindWindow("Pic_swap", 500ms));
    // The failed load left no line. The separator comes from the run with the bad count, which
    // writes it before the count is turned down.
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
    // The folder line from the start, then three from the run: separator, end mark and time. The
    // size is asserted because the lines are read by index below.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "--------------");
    EXPECT_EQ(log[2], "끝.");
    // The time depends on the machine, so the test asks just for a number that is not negative.
    EXPECT_GE(rtl::StrToInt(log[3]), 0);
    EXPECT_FALSE(xtest::FindWindow("Pic_swap", 200ms));
    EXPECT_EQ(program.Close(), 0);
}

TEST(CommandLine, ImagesAndCountSetTheFolderAndTheCountBoxOfTheWindow)
{
    InstalledCopy copy(/*withPictures=*/true);
    fs::path pictures = fs::path(copy.Folder()) / "다른 사진";
    // With the usual Images folder gone, the pictures can be found through --images alone. The new
    // name has Hangul and a space, so it also has to come through the command line unharmed.
    fs::rename(fs::path(copy.Folder()) / "Images", pictures);
    RunningProgram program(copy, {}, {"--images", pictures.string(), "--count", "7"});

    // Read before any click on the buttons, so the 7 can have come from the command line alone.
    // The run below uses it as it stands.
    EXPECT_EQ(program.Count(), "7");
    program.Click("Button1");
    program.Click("Button2");
    std::this_thread::sleep_for(500ms);
    auto log = program.Log();
    ASSERT_EQ(log.size(), 4u);
    // The folder was passed without a '/' at its end; the program adds it.
    EXPECT_EQ(log[0], "ImageDir: " + pictures.string() + "/");
    EXPECT_EQ(log[2], "끝.");
    EXPECT_FALSE(xtest::FindWindow("Pic_swap", 200ms)) << "the pictures load from the folder named";
    EXPECT_EQ(program.Close(), 0);
}

// ---- real desktops: each case on an X server of its own, with no window
// manager and under openbox ----

std::string ForWindow(std::string command, xtest::Window window)
{
    // Replaces the first %w. A command without one, such as "set_desktop 1", comes back unchanged.
    if (auto at = command.find("%w"); at != std::string::npos) command.replace(at, 2, std::to_string(window));
    return command;
}

// Centred by its outer size, frame included, as far as the work area allows.
void ExpectOuterFrameCentredOnTheWorkArea(xtest::Window form)
{
    xtest::Rect client = xtest::Geometry(form);
    xtest::Frame frame = xtest::FrameExtents(form);
    // The frame's sides are added to the client area before centring. With a work area 1920 wide
    // at x = 0, a client of 1178 and sides of 1, the outer width is 1180, the frame starts at 370
    // and the client at 371.
    int outerWidth = client.width + frame.left + frame.right;
    int outerHeight = client.height + frame.top + frame.bottom;
    xtest::Rect area = xtest::WorkArea();
    // Where the frame is larger than the work area, half the difference is negative; the larger of
    // the two values then keeps the frame at the area's top left, with the title bar in reach.
    EXPECT_EQ(client.x - frame.left, std::max(area.x, area.x + (area.width - outerWidth) / 2));
    EXPECT_EQ(client.y - frame.top, std::max(area.y, area.y + (area.height - outerHeight) / 2));
}

class Desktop : public ::testing::TestWithParam<std::string> {  // the window manager; empty for none
protected:
    bool Managed() const { return !GetParam().empty(); }
    // A member of the fixture, so the X server is up before the test body starts the program and
    // stays until the body's own objects are gone.
    xtest::PrivateDisplay display_{GetParam()};
};

TEST_P(Desktop, OpensWithItsOuterFrameCentredOnTheWorkArea)
{
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    program.Log();  // the program has handled events: its placement is done
    // Makes sure there is a frame to measure. If its sides were read as zero, the check below
    // would be centring the bare client area.
    if (Managed()) {
        EXPECT_GT(xtest::FrameExtents(program.Form()).top, 0) << "a title bar";
    }
    ExpectOuterFrameCentredOnTheWorkArea(program.Form());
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
    // Aims half a title bar's height in from the frame's right edge, taking the button to be about
    // as wide as the bar is high. With a client from 371, 1178 wide, a right side of 1 and a top
    // of 20, x is 371 + 1178 + 1 - 10 - 1 = 1539.
    int x = client.x + client.width + frame.right - frame.top / 2 - 1;
    int y = client.y - frame.top / 2;
    xtest::Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    // Waits without sending a close request, so that nothing but the click can have ended the
    // program.
    EXPECT_EQ(program.WaitForExit(10s), 0);
}

// A parameterised test's name may not have an empty part, so the case without a window manager is
// called "none".
INSTANTIATE_TEST_SUITE_P(WindowManager, Desktop, ::testing::Values("", "openbox"),
                         [](const auto& info) { return info.param.empty() ? std::string("none") : info.param; });

// One way of taking the window out of sight and the matching way back. Both commands are run
// through xdotool, after %w has been filled in.
struct HideAndShow {
    const char* name;
    const char* windowManager;  // empty for none
    const char* hide;           // xdotool commands; %w is the program's window
    const char* show;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages, not the
// bytes of the struct.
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
    // An empty result is the good one here: the program was still running a whole second after its
    // window went out of sight.
    EXPECT_EQ(program.WaitForExit(1s), std::nullopt) << "the program ended while its window was hidden";
    xtest::Run(ForWindow(std::string("xdotool ") + way.show, program.Form()));
    std::this_thread::sleep_for(300ms);

    // The pictures are loaded and drawn after the window is back, so this shows that the restored
    // window still takes clicks and can be drawn to.
    program.LoadAndRun();
    auto log = program.LogWith(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "--------------");
    EXPECT_EQ(log[2], "끝.");
    EXPECT_GE(rtl::StrToInt(log[3]), 0);
    EXPECT_EQ(program.Close(), 0);
}

// The first way unmaps the window directly, with no window manager. The other two need openbox;
// the last moves the view to another desktop and leaves the window where it is, so it has no %w.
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
    // Loading and the count come before the resize, so that the run is the first step to meet the
    // huge window.
    program.Click("Button1");
    program.SetCount("1");
    // Wider than any pixmap the server makes (32767 at most).
    xtest::Run("xdotool windowsize --sync " + std::to_string(program.Form()) + " 40000 400");
    program.Click("Button2");
    // Asserted, as the box must have been closed before the rest of the test can click in the
    // window again.
    ASSERT_EQ(program.TakeErrorBox("Pic_swap"), "The display cannot hold a picture of 40000 x 400 pixels for drawing: "
                                                "BadAlloc (insufficient resources for operation)");

    // Back to the size the window has at 96 dpi, so the same program can run with the pictures it
    // has already loaded.
    xtest::Run("xdotool windowsize --sync " + std::to_string(program.Form()) + " 1178 657");
    program.Click("Button2");
    // Five lines: the folder, the failed run's separator, then the separator, end mark and time of
    // the run that worked.
    auto log = program.LogWith(5);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1], "--------------") << "the failed run";
    EXPECT_EQ(log[2], "--------------");
    EXPECT_EQ(log[3], "끝.");
    EXPECT_EQ(program.Close(), 0);
}

// Without an OpenGL driver a run by hand on the gl path fails before its
// clock, the error box saying why, and the program goes on.
TEST(ErrorBox, WithoutAnOpenGlDriverTheGlPathSaysWhy)
{
    InstalledCopy copy(/*withPictures=*/true);
    // The variable tells the GLVND loader which EGL vendor files to read. The one named does not
    // exist, so no driver is found even on a machine that has one.
    RunningProgram program(copy, {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json"}, {"--path", "gl"});
    program.Click("Button1");
    program.SetCount("1");
    program.Click("Button2");
    auto message = program.TakeErrorBox("Pic_swap");
    ASSERT_TRUE(message);
    // Just the start is compared, as the reason that follows can differ between systems.
    EXPECT_TRUE(message->starts_with("Pictures cannot be drawn through OpenGL: ")) << *message;
    // With the separator as the last line, neither an end mark nor a time was written for this
    // run.
    EXPECT_EQ(program.Log().back(), "--------------") << "the run ended before its clock";
    EXPECT_EQ(program.Close(), 0);
}

TEST(XError, ADeadWindowManagersCheckWindowIsNoHindranceAtStartUp)
{
    xtest::PrivateDisplay display;
    // Has to come before the program starts, as it is the start-up that must cope with what is
    // left on the display. An X error that nobody handles ends an Xlib program.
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
    // Starts a program of its own, brings up the box with `at` in place of each '@' and returns
    // the bounds of the message's dark pixels. Program and folder are gone when it returns, so two
    // calls on one display do not meet.
    static xtest::Rect MessageInk(char at)
    {
        // Takes the text by value and changes its own copy, so the parameter keeps its '@' for the
        // second call.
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
        // The box can be found before it is painted; measured too early, it would show no ink.
        std::this_thread::sleep_for(300ms);
        xtest::Rect r = xtest::Geometry(*box);
        // Right of the icon, above the button.
        xtest::Rect ink = xtest::DarkPixelBounds(*box, {56, 0, r.width - 56, r.height - 48});
        // Closes the box before the form is asked to close. The measuring is done by now.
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
    // Guards the comparisons below: without any ink in the reference there would be nothing to
    // compare with.
    ASSERT_GT(withO.width, 0);
    EXPECT_EQ(withAt.height, withO.height) << "as many lines";
    // The two characters differ in width, so a tenth either way is allowed: for 300 pixels with
    // 'O', 271 to 329 pass. A message cut off at the '@' would fall well short.
    EXPECT_GT(withAt.width, withO.width * 9 / 10);
    EXPECT_LT(withAt.width, withO.width * 11 / 10);
}

// Each case fails by design: "12@34 x" is no number for the run, and the copy has no Images folder
// to load from. The message quotes the text with the '@' in both.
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
    // The rename gives the path to a new file while the process keeps the old one. Linux then adds
    // " (deleted)" to what /proc/self/exe names, and the box's title must not show that.
    fs::rename(copy.Exe() + ".new", copy.Exe());
    program.Click("Button1");
    EXPECT_TRUE(program.TakeErrorBox("Pic_swap")) << "no box titled Pic_swap";
    EXPECT_EQ(program.Close(), 0);
}

// ---- what the window manager or the user asks for at start-up ----

// A window manager started with a rule for windows of class Pic_Swap, its
// configuration in a folder of the test's own.
class WindowManagerWithRule {
public:
    enum Kind { Openbox, Icewm };
    // Writes the configuration and then notes the command that uses it; PrivateDisplay is what the
    // tests hand it to. The form of `rule` depends on the manager: an option line such as
    // "startMinimized: 1" for icewm, an XML element for openbox.
    WindowManagerWithRule(Kind kind, const std::string& rule)
        : folder_(fs::temp_directory_path() / ("picswap-wm-" + std::to_string(getpid()) + "-" + std::to_string(count_++)))
    {
        fs::create_directories(folder_);
        if (kind == Icewm) {
            // For icewm the class name and the rule make one line, such as
            // "Pic_Swap.startMinimized: 1".
            std::ofstream(folder_ / "winoptions") << "Pic_Swap." << rule << "\n";
            manager_ = xtest::WindowManager({"icewm"}, {"ICEWM_PRIVCFG=" + folder_.string()});
            return;
        }
        // The usual configuration (its title-bar double-click among it) and the rule.
        std::ifstream usual("/etc/xdg/openbox/rc.xml");
        std::string config((std::istreambuf_iterator<char>(usual)), std::istreambuf_iterator<char>());
        auto at = config.find("<applications>");
        // Also reached when the file cannot be opened, since the text is then empty.
        if (at == std::string::npos) throw std::runtime_error("no <applications> in openbox's rc.xml");
        // 14 is the length of "<applications>", so the rule goes in right behind the opening tag,
        // inside the element.
        config.insert(at + 14, "<application class=\"Pic_Swap\">" + rule + "</application>");
        std::ofstream(folder_ / "rc.xml") << config;
        manager_ = xtest::WindowManager({"openbox", "--config-file", (folder_ / "rc.xml").string()}, {});
    }
    // The manager may need its configuration for as long as it runs, so tests declare this object
    // before the display, which is then destroyed first.
    ~WindowManagerWithRule() { fs::remove_all(folder_); }
    const xtest::WindowManager& Manager() const { return manager_; }

private:
    // Together with the process id this gives each object of a test process a folder of its own.
    static inline int count_ = 0;
    fs::path folder_;
    xtest::WindowManager manager_;
};

// Atoms are numbers given out by the X server, so the name is looked up at each call and not kept
// from one display to the next. A missing property, read as an empty list, has none.
bool Has(const std::vector<long>& atoms, const char* name)
{
    return std::find(atoms.begin(), atoms.end(), xtest::AtomNamed(name)) != atoms.end();
}

struct MinimisingRule {
    const char* name;
    WindowManagerWithRule::Kind kind;
    const char* rule;
};

void PrintTo(const MinimisingRule& rule, std::ostream* out) { *out << rule.name; }

class StartMinimised : public ::testing::TestWithParam<MinimisingRule> {};

TEST_P(StartMinimised, TheWindowStaysMinimisedAndWorksOnceRestored)
{
    WindowManagerWithRule manager(GetParam().kind, GetParam().rule);
    xtest::PrivateDisplay display(manager.Manager());
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    // Long enough for the window to come back by itself if it were going to; checked at once, the
    // state could still look right.
    std::this_thread::sleep_for(1s);
    auto state = xtest::Cardinals(program.Form(), "WM_STATE");
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state[0], 3) << "IconicState: the window came back by itself";

    // Restored the way a taskbar would do it; the log read afterwards shows that the window takes
    // clicks and keys again.
    xtest::Run(ForWindow("xdotool windowactivate --sync %w", program.Form()));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.Log(), std::vector<std::string>{"ImageDir: " + copy.Folder() + "Images/"});
    EXPECT_EQ(program.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, StartMinimised,
                         ::testing::Values(MinimisingRule{"openbox", WindowManagerWithRule::Openbox,
                                                          "<iconic>yes</iconic>"},
                                           MinimisingRule{"icewm", WindowManagerWithRule::Icewm, "startMinimized: 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartMaximised, RestoringFromTheTitleBarPutsTheOuterFrameAtTheCentreOfTheWorkArea)
{
    WindowManagerWithRule manager(WindowManagerWithRule::Openbox, "<maximized>yes</maximized>");
    xtest::PrivateDisplay display(manager.Manager());
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    std::this_thread::sleep_for(500ms);
    // Makes sure the rule took effect. Otherwise the double-click below would maximise the window
    // and not restore it.
    ASSERT_TRUE(Has(xtest::Cardinals(program.Form(), "_NET_WM_STATE"), "_NET_WM_STATE_MAXIMIZED_VERT"));

    xtest::Rect client = xtest::Geometry(program.Form());
    xtest::Frame frame = xtest::FrameExtents(program.Form());
    // A double-click on the middle of the title bar, 80 ms between the clicks. That this restores
    // the window comes from openbox's usual configuration, which the rule was added to.
    xtest::Run("xdotool mousemove " + std::to_string(client.x + client.width / 2) + " " +
               std::to_string(client.y - frame.top / 2) + " click --repeat 2 --delay 80 1");
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(Has(xtest::Cardinals(program.Form(), "_NET_WM_STATE"), "_NET_WM_STATE_MAXIMIZED_VERT"));

    // The place a window returns to was settled while it was maximised, so this shows that the
    // centring was not lost by starting that way.
    ExpectOuterFrameCentredOnTheWorkArea(program.Form());
    EXPECT_EQ(program.Close(), 0);
}

// ---- the error box as the window manager sees it ----

class ErrorBoxUnder : public ::testing::TestWithParam<std::string> {
protected:
    xtest::PrivateDisplay display_{GetParam()};
};

TEST_P(ErrorBoxUnder, IsAModalDialogOfTheMainWindowWithoutTaskbarEntryMinimiseOrMaximise)
{
    InstalledCopy copy(/*withPictures=*/false);
    RunningProgram program(copy);
    program.Click("Button1");
    auto box = xtest::FindWindow("Pic_swap", 10s);
    ASSERT_TRUE(box);
    std::this_thread::sleep_for(300ms);
    // The form's window id is the one value expected, which ties the box to this very window.
    EXPECT_EQ(xtest::Cardinals(*box, "WM_TRANSIENT_FOR"), std::vector<long>{static_cast<long>(program.Form())});
    EXPECT_EQ(xtest::Cardinals(*box, "_NET_WM_WINDOW_TYPE"),
              std::vector<long>{xtest::AtomNamed("_NET_WM_WINDOW_TYPE_DIALOG")});
    auto state = xtest::Cardinals(*box, "_NET_WM_STATE");
    EXPECT_TRUE(Has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(Has(state, "_NET_WM_STATE_MODAL"));
    auto motif = xtest::Cardinals(*box, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    // The first value holds flags, and its lowest bit says that the second value, the functions,
    // counts at all.
    EXPECT_EQ(motif[0] & 1, 1) << "functions given";
    // In the Motif hints the bit for all functions turns the others into exceptions, so it must be
    // off as well for the list to mean what it names.
    EXPECT_EQ(motif[1] & (1 | 8 | 16), 0) << "all, minimise or maximise among the functions";
    // What the window manager itself allows, as against the hints above, which the program asks
    // for.
    auto allowed = xtest::Cardinals(*box, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_FALSE(Has(allowed, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    EXPECT_FALSE(Has(allowed, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    // Comes after the properties have been read, since it closes the box.
    EXPECT_TRUE(program.TakeErrorBox("Pic_swap"));
    EXPECT_EQ(program.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, ErrorBoxUnder, ::testing::Values("openbox", "icewm"),
                         [](const auto& info) { return info.param; });

// Messages longer than the screen is wide: the box wraps them and its OK
// button, clicked with the mouse, closes it.
struct LongMessage {
    const char* name;
    bool longFolder;  // the program in a folder whose path is 261 characters long
    int countDigits;  // typed into the count box; 0: left alone
    const char* button;
};

void PrintTo(const LongMessage& message, std::ostream* out) { *out << message.name; }

class LongErrorMessage : public ::testing::TestWithParam<LongMessage> {};

std::string FolderNameForPathLength(size_t length)
{
    // A throwaway copy shows how long the path of a scratch folder is. This works as long as the
    // next one's path is of the same length, which the test checks before going on.
    InstalledCopy probe(/*withPictures=*/false, "x");
    size_t base = probe.Folder().size() - 2;  // the root's path and its '/'
    // Letters run from a to z and over again, and each hundredth character is a '/'. Folder names
    // so have at most 99 characters, below the usual limit of 255 for one name, while the path can
    // be longer. With a base of 30, a length of 261 takes 231 characters, with a '/' at indices 99
    // and 199.
    std::string name;
    while (base + name.size() < length) name += name.size() % 100 == 99 ? '/' : 'a' + static_cast<char>(name.size() % 26);
    return name;
}

TEST_P(LongErrorMessage, FitsTheWorkAreaAndItsOkButtonCloses)
{
    const LongMessage& message = GetParam();
    xtest::PrivateDisplay display("openbox");
    InstalledCopy copy(/*withPictures=*/false, message.longFolder ? FolderNameForPathLength(261) : "사진 벤치");
    if (message.longFolder) {
        // 261 characters and the '/' that Folder adds. Without this a scratch folder of another
        // length would quietly test another case.
        ASSERT_EQ(copy.Folder().size(), 262u) << "the folder's path and its '/'";
    }
    RunningProgram program(copy);
    // Digits alone, so it is the size of the number and not its form that makes the count invalid.
    if (message.countDigits) program.SetCount(std::string(message.countDigits, '7'));
    program.Click(message.button);
    auto box = xtest::FindWindow("Pic_swap", 10s);
    ASSERT_TRUE(box);
    std::this_thread::sleep_for(300ms);
    xtest::Rect client = xtest::Geometry(*box);
    xtest::Frame frame = xtest::FrameExtents(*box);
    xtest::Rect area = xtest::WorkArea();
    // All four sides are checked with the frame included, against the area left over by panels and
    // not the whole screen.
    EXPECT_GE(client.x - frame.left, area.x);
    EXPECT_GE(client.y - frame.top, area.y);
    EXPECT_LE(client.x + client.width + frame.right, area.x + area.width);
    EXPECT_LE(client.y + client.height + frame.bottom, area.y + area.height);

    // OK sits at the bottom right, 88 x 28 pixels, 16 from the edges.
    xtest::ClickAt(*box, client.width - 16 - 44, client.height - 16 - 14);
    // TakeErrorBox is not used here because it closes the box with Enter, which would hide a
    // button that the mouse cannot reach. The click lands in the middle of the button: 16 + 44
    // from the right edge and 16 + 14 from the bottom.
    EXPECT_TRUE(xtest::WaitGone("Pic_swap", 5s)) << "the OK button did not close the box";
    EXPECT_EQ(program.Close(), 0);
}

// A folder name of 261 characters makes the load fail with a long path in its message; 400 digits
// do the same for the run.
INSTANTIATE_TEST_SUITE_P(Messages, LongErrorMessage,
                         ::testing::Values(LongMessage{"folder_path_of_261_characters", true, 0, "Button1"},
                                           LongMessage{"count_of_400_digits", false, 400, "Button2"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
