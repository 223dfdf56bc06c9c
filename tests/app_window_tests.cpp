// The real executable, driven from outside as a user would: copied into a
// folder of its own, started on the test display, clicked and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "rtl/sysutils.h"
#include "log_lines.h"
#include "x_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A copy of Pic_Swap in a fresh folder whose name has Hangul and a space.
class InstalledCopy {
public:
    explicit InstalledCopy(bool withPictures)
    {
        root_ = fs::temp_directory_path() / ("picswap-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        folder_ = root_ / "사진 벤치";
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
class RunningProgram {
public:
    RunningProgram(const InstalledCopy& copy, std::vector<std::string> environment = {},
                   std::vector<std::string> arguments = {})
        : process_(copy.Exe(), environment, arguments)
    {
        auto found = xtest::FindWindow("Form1", 20s);
        if (!found) throw std::runtime_error("the window \"Form1\" did not appear");
        form_ = *found;
        std::this_thread::sleep_for(300ms);
    }

    xtest::Window Form() const { return form_; }
    xtest::Window Control(const std::string& name) const { return *xtest::FindWindow(name, 5s, form_); }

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

}  // namespace
