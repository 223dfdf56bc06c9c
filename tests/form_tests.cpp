// The main window in this process, on the test display: handlers are
// called directly, and the screen is read before and after the loop runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "Unit1.h"
#include "decode_test_pictures.h"
#include "rtl/sysutils.h"
#include "rtl/ticks.h"
#include "log_lines.h"
#include "x_support.h"

namespace {

using vcl::Application;

using testing_support::SplitLines;

// Hands back the newest lines of the log box, oldest first, or the whole log when it holds fewer
// than asked. Indexing the result therefore relies on enough lines being there: after a full run,
// LastLines(3) gives the dashes, the end mark and the elapsed time.
std::vector<std::string> LastLines(size_t count)
{
    auto lines = SplitLines(Form1->Memo1->Lines.Text());
    if (lines.size() < count) return lines;
    return {lines.end() - static_cast<long>(count), lines.end()};
}

// Rows are filled one at a time through Row(y), so nothing is assumed about how one row follows
// another in memory. The top byte is set here, so 0x0000ff is stored as 0xff0000ff.
std::shared_ptr<imaging::IWICBitmap> SolidPicture(int width, int height, std::uint32_t rgb)
{
    auto pixels = imaging::Bitmap::Create(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels.Row(y));
        std::fill(row, row + width, 0xff000000u | rgb);
    }
    return std::make_shared<imaging::IWICBitmap>(std::move(pixels));
}

// The top byte stays zero so that these values compare directly with what Pixel reads from the
// screen; SolidPicture adds it for the bitmap.
constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

// The tests share one Form1, built once for the suite, so log lines, slots, window size and
// buffering carry over from test to test. A test that changes the window's size or the buffering
// puts it back at its end, because other tests read pixels at fixed places. The helpers are static
// because SetUpTestSuite runs before a fixture object exists.
class FormTest : public ::testing::Test {
protected:
    // The order matters: the application is initialized before the form is created, and the form
    // is shown and settled before its window is looked up, as the lookup's result is dereferenced
    // unchecked.
    static void SetUpTestSuite()
    {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        Form1->Show();
        Settle();
        formWindow = *xtest::FindWindow("Form1");
    }

    // Lets the program handle what is waiting and repaint, then waits until
    // the server has carried out the program's drawing: the screen is read
    // through another connection, which the server may serve first.
    static void Settle()
    {
        // Handling one batch of events can cause further events or drawing, which the next round
        // picks up. The count is a fixed bound, so a program that keeps repainting cannot hang the
        // tests.
        for (int i = 0; i < 5; ++i) {
            xtest::Sync();
            Application->ProcessMessages();
            Form1->Canvas()->WaitForDrawing();
        }
    }

    // Resets just the count and the clock. A tick source installed by one test stays in place
    // until this runs for the next.
    void SetUp() override
    {
        Form1->Edit1->SetText("200");
        rtl::SetTickSource(nullptr);
    }

    // Three different colours show which slot was drawn last, and the 64 x 48 size, unlike the
    // form's, shows whether a slot has been rescaled. Tests that run the start handler to its end
    // need this first, since an empty slot makes it throw.
    static void LoadSolidPictures()
    {
        Jpg1->SetHandle(SolidPicture(64, 48, kRed));
        Jpg2->SetHandle(SolidPicture(64, 48, kGreen));
        Jpg3->SetHandle(SolidPicture(64, 48, kBlue));
    }

    // Takes design coordinates and scales them as the form does, so the same numbers hit the same
    // controls at another display scale.
    static unsigned long Pixel(int x, int y) { return xtest::PixelAt(formWindow, Form1->Scale(x), Form1->Scale(y)); }

    static inline xtest::Window formWindow = 0;
};

// Checks the state SetUpTestSuite leaves, so it has to run before the tests that fill the slots or
// move the focus; gtest's default order, that of definition, gives this.
TEST_F(FormTest, StartsWithOneLogLineFocusOnTheLogAndEmptySlots)
{
    std::string exeDir = rtl::ExtractFilePath(Application->ExeName());
    EXPECT_EQ(CurDir, exeDir);
    EXPECT_EQ(ImageDir, exeDir + "Images/");
    // An ASSERT, because the lines below dereference the three slots.
    ASSERT_TRUE(Jpg1 && Jpg2 && Jpg3);
    EXPECT_TRUE(Jpg1->Empty() && Jpg2->Empty() && Jpg3->Empty());
    EXPECT_FALSE(Form1->CheckBox1->Checked());
    EXPECT_FALSE(Form1->DoubleBuffered());
    EXPECT_EQ(Form1->ClientWidth(), Form1->Scale(1178));
    EXPECT_EQ(Form1->ClientHeight(), Form1->Scale(657));
    EXPECT_TRUE(Form1->Memo1->Focused());
    EXPECT_EQ(vcl::TWICImage::ImagingFactory(), Jpg1->ImagingFactory());
    // Only the start-up line: the other tests append after it.
    EXPECT_EQ(SplitLines(Form1->Memo1->Lines.Text()).front(), "ImageDir: " + ImageDir);
}

TEST_F(FormTest, TabVisitsTheControlsInTabOrder)
{
    Form1->Memo1->SetFocus();
    Settle();
    xtest::Run("xdotool mousemove --window " + std::to_string(formWindow) + " 700 400");
    // Starting from the log box, six presses visit the other five controls and come back to it, so
    // the wrap from last to first is covered too.
    std::vector<vcl::TControl*> expected = {Form1->Button2, Form1->Button4, Form1->CheckBox1, Form1->Button1,
                                            Form1->Edit1, Form1->Memo1};
    for (vcl::TControl* control : expected) {
        xtest::Key("Tab");
        Settle();
        EXPECT_TRUE(control->Focused()) << "expected focus on " << control->Name();
    }
}

// What a key does on a focused control: a push button is clicked by Enter
// as by Space; in the count box and the log box Enter clicks nothing.
struct KeyOnControl {
    vcl::TControl* (*control)();
    const char* key;  // xdotool's name
    bool runs;        // the start button's click: a run logs three lines
};

vcl::TControl* StartButton() { return Form1->Button2; }
vcl::TControl* CountBox() { return Form1->Edit1; }

TEST_F(FormTest, EnterAndSpaceClickAFocusedPushButtonOnly)
{
    // Filled slots let a click run to its end and log three lines; with an empty one the run would
    // stop after the dashes.
    LoadSolidPictures();
    const KeyOnControl cases[] = {
        {StartButton, "Return", true},
        {StartButton, "KP_Enter", true},
        {StartButton, "space", true},
        {CountBox, "Return", false},
    };
    for (const auto& c : cases) {
        vcl::TControl* control = c.control();
        // One pass keeps each run short. The text is set again for every case, so a key typed into
        // the count box cannot affect a later one.
        Form1->Edit1->SetText("1");
        control->SetFocus();
        Settle();
        // Counted after the focus has moved and settled, so the difference comes from the key
        // alone.
        size_t before = SplitLines(Form1->Memo1->Lines.Text()).size();
        xtest::Key(c.key);
        Settle();
        EXPECT_EQ(SplitLines(Form1->Memo1->Lines.Text()).size(), before + (c.runs ? 3 : 0))
            << c.key << " on " << control->Name();
        if (c.runs) {
            EXPECT_TRUE(control->Focused()) << c.key << " on " << control->Name() << " moved the focus";
        }
    }
}

// The log box's scroll bar is drawn at its right edge whether the text fits
// or not; its arrows are drawn greyed out while there is nothing to scroll.
TEST_F(FormTest, TheLogShowsItsScrollBarAlwaysActiveOnlyWhenTheTextOverflows)
{
    xtest::Window memo = *xtest::FindWindow("Memo1");
    xtest::Rect box = xtest::Geometry(memo);
    auto show = [&](int lines) {
        Form1->Memo1->Lines.Clear();
        for (int i = 0; i < lines; ++i) Form1->Memo1->Lines.Add("line " + std::to_string(i));
        Settle();
    };
    // Finds the darkest low byte in a 12 x 12 square at the top right corner, columns width-14 to
    // width-3 and rows 2 to 13. A greyed arrow gives a higher number than an active one.
    auto darkestOfUpArrow = [&] {
        int darkest = 255;
        for (int y = 2; y < 14; ++y)
            for (int x = box.width - 14; x < box.width - 2; ++x)
                darkest = std::min(darkest, static_cast<int>(xtest::PixelAt(memo, x, y) & 0xff));
        return darkest;
    };
    show(1);
    // Taken near the bottom at half width, where a single short line leaves no ink.
    unsigned long background = xtest::PixelAt(memo, box.width / 2, box.height - 10);
    EXPECT_NE(xtest::PixelAt(memo, box.width - 8, box.height / 2), background) << "no scroll bar while the text fits";
    int fitting = darkestOfUpArrow();
    show(40);
    EXPECT_NE(xtest::PixelAt(memo, box.width - 8, box.height / 2), background);
    // The margin of 64 levels keeps a slight shading difference from passing as active: if the
    // fitting arrow's darkest level were 160, the overflowing one would have to be below 96.
    EXPECT_LT(darkestOfUpArrow(), fitting - 64) << "the scroll bar looks as active when the text fits";
    Form1->Memo1->Lines.Clear();
    Form1->Memo1->Lines.Add("ImageDir: " + ImageDir);
    Settle();
}

// One vertical scroll bar, the log box's own, at every line count: read
// back whole, each row's first mark right of the short lines' ends is the
// left edge of the same bar, which a second bar beside it would move; and
// while the lines fit, the first one is shown where it was.
TEST_F(FormTest, TheLogHasOneScrollBarAtEveryLineCountAndShowsItsFirstLineWhileThereIsRoom)
{
    xtest::Window memo = *xtest::FindWindow("Memo1");
    xtest::Rect box = xtest::Geometry(memo);
    auto show = [&](int lines) {
        Form1->Memo1->Lines.Clear();
        for (int i = 0; i < lines; ++i) Form1->Memo1->Lines.Add(std::to_string(i) + " line");
        Settle();
        return xtest::ReadWindow(memo, {0, 0, box.width, box.height});
    };
    // The whole window is read from its corner, so levels holds rows of box.width pixels: with a
    // width of 300, pixel (5, 2) is entry 605.
    auto at = [&](const xtest::Screenshot& shot, int x, int y) { return shot.levels[y * box.width + x]; };
    const xtest::Screenshot one = show(1);
    const std::uint32_t background = at(one, box.width / 2, box.height / 2);
    // Walks right from the middle of each row to the first pixel unlike the background, skipping
    // four rows at top and bottom for the frame. A row without such a pixel yields box.width, so a
    // missing bar also makes the lists differ.
    auto barEdges = [&](const xtest::Screenshot& shot) {
        std::vector<int> edges;
        for (int y = 4; y < box.height - 4; ++y) {
            int x = box.width / 2;
            while (x < box.width && at(shot, x, y) == background) ++x;
            edges.push_back(x);
        }
        return edges;
    };
    // Where lines end, from the ink of two and three (the cursor stands on the
    // last, taller than the text), and "0 l", the first line's left half,
    // away from the cursor at its end.
    const xtest::Rect inside{3, 3, box.width / 2 - 3, box.height - 6};  // within the sunken frame
    show(2);
    const xtest::Rect twoInk = xtest::DarkPixelBounds(memo, inside);
    show(3);
    const xtest::Rect threeInk = xtest::DarkPixelBounds(memo, inside);
    // Both inks start at the same top, so the third line adds exactly one line height: 30 and 46
    // pixels would give a pitch of 16.
    const int pitch = threeInk.height - twoInk.height;
    ASSERT_GT(pitch, 0);
    // Extends the measured bottom of two lines by one pitch per further line and compares it with
    // the frame's inner edge. With ink from 5, 30 high, and a pitch of 16, seven lines end at 115
    // and eight at 131, so a box 120 high, with its limit at 117, holds seven.
    auto fits = [&](int lines) { return twoInk.y + twoInk.height + (lines - 2) * pitch <= box.height - 3; };
    // These two make sure the loop below meets both a fitting and an overflowing log. Eight lines
    // may fall on either side, and fits decides what is expected there.
    ASSERT_TRUE(fits(7));
    ASSERT_FALSE(fits(40));
    // Three lines are still on screen here, so the area stops half a pitch below the first line's
    // top to keep the second line's ink out.
    const xtest::Rect firstLineInk = xtest::DarkPixelBounds(memo, {3, 3, box.width / 2 - 3, twoInk.y + pitch / 2 - 3});
    const xtest::Rect firstLine{0, 0, firstLineInk.x + firstLineInk.width / 2, twoInk.y + pitch / 2};
    auto darkestOfUpArrow = [&](const xtest::Screenshot& shot) {
        std::uint32_t darkest = 255;
        for (int y = 2; y < 14; ++y)
            for (int x = box.width - 14; x < box.width - 2; ++x) darkest = std::min(darkest, at(shot, x, y) & 0xff);
        return static_cast<int>(darkest);
    };
    for (int lines : {1, 7, 8, 40}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        xtest::Screenshot shot = show(lines);
        EXPECT_EQ(barEdges(shot), barEdges(one)) << "another scroll bar, or the bar moved";
        // An equality of two conditions, so it fails both when the bar stays grey on overflow and
        // when it turns active while the lines fit.
        EXPECT_EQ(darkestOfUpArrow(shot) < darkestOfUpArrow(one) - 64, !fits(lines)) << "the bar active on overflow";
        bool firstLineShown = true;
        for (int y = firstLine.y; y < firstLine.height; ++y)
            for (int x = firstLine.x; x < firstLine.width; ++x) firstLineShown &= at(shot, x, y) == at(one, x, y);
        EXPECT_EQ(firstLineShown, fits(lines)) << "the first line's pixels";
    }
    Form1->Memo1->Lines.Clear();
    Form1->Memo1->Lines.Add("ImageDir: " + ImageDir);
    Settle();
}

// A pass that paints the log box's window whole leaves it finished, its
// scroll bar following the text: so is the window's first paint at start-up.
TEST_F(FormTest, AWholePaintOfTheLogDrawsItsScrollBarFinishedInTheSamePass)
{
    xtest::Window memo = *xtest::FindWindow("Memo1");
    xtest::Rect box = xtest::Geometry(memo);
    xtest::Rect bar{box.width - Form1->Scale(20), 0, Form1->Scale(20), box.height};
    // The bar is first painted for an empty log. The 40 lines then go in without settling, so the
    // change of text and the whole repaint wait for the same pass.
    Form1->Memo1->Lines.Clear();
    Settle();
    for (int i = 0; i < 40; ++i) Form1->Memo1->Lines.Add("line " + std::to_string(i));
    bool doubleBuffered = Form1->DoubleBuffered();
    Form1->SetDoubleBuffered(!doubleBuffered);  // repaints every control's window whole

    // Not Settle, whose further rounds would hide a bar that is finished a pass late.
    Application->ProcessMessages();  // one pass of painting
    Form1->Canvas()->WaitForDrawing();
    xtest::Sync();
    auto afterOnePass = xtest::ReadWindow(memo, bar).levels;
    Settle();
    EXPECT_EQ(afterOnePass, xtest::ReadWindow(memo, bar).levels) << "the scroll bar changed after the pass";

    Form1->SetDoubleBuffered(doubleBuffered);
    Form1->Memo1->Lines.Clear();
    Form1->Memo1->Lines.Add("ImageDir: " + ImageDir);
    Settle();
}

TEST_F(FormTest, RunDrawsThePicturesThenTheRepaintRestoresTheWindow)
{
    LoadSolidPictures();
    Settle();
    // Three reference points taken before the run: bare client area, log box and button.
    unsigned long background = Pixel(1150, 640);
    unsigned long memo = Pixel(100, 60);
    unsigned long button = Pixel(60, 320);
    Form1->Edit1->SetText("3");

    // Calling the handler directly keeps the message loop from running, so the drawn picture is
    // still on the screen for the reads below.
    Form1->Button2Click(nullptr);

    // Before the loop runs again: the third picture covers the client area,
    // stretched to the outer size, except where the controls are.
    EXPECT_EQ(Pixel(700, 300), kBlue);
    EXPECT_EQ(Pixel(1150, 640), kBlue);
    EXPECT_EQ(Pixel(100, 60), memo);
    EXPECT_EQ(Pixel(60, 320), button);
    EXPECT_EQ(Jpg1->Width(), Form1->Width());
    EXPECT_EQ(Jpg3->Height(), Form1->Height());
    auto log = LastLines(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "--------------");
    EXPECT_EQ(log[1], "끝.");
    // The elapsed time depends on the machine, so it need only be a number, which StrToInt checks
    // by throwing otherwise, and not negative.
    EXPECT_GE(rtl::StrToInt(log[2]), 0);

    Settle();
    EXPECT_EQ(Pixel(700, 300), background);
    EXPECT_EQ(Pixel(1150, 640), background);
    EXPECT_EQ(Pixel(100, 60), memo);
}

TEST_F(FormTest, DoubleBufferingFlipsAndRunsLogTheSameInBothModes)
{
    LoadSolidPictures();
    Settle();
    unsigned long background = Pixel(1150, 640);
    Form1->Edit1->SetText("2");
    // The form starts unbuffered, so the first flip turns buffering on and the second leaves the
    // form as it was found.
    for (bool buffered : {true, false}) {
        Form1->CheckBox1Click(nullptr);
        EXPECT_EQ(Form1->DoubleBuffered(), buffered);
        Settle();
        EXPECT_EQ(Pixel(1150, 640), background);
        Form1->Button2Click(nullptr);
        EXPECT_EQ(Pixel(700, 300), kBlue);
        EXPECT_EQ(LastLines(3)[1], "끝.");
        Settle();
        EXPECT_EQ(Pixel(700, 300), background) << (buffered ? "double-buffered" : "direct");
    }
}

TEST_F(FormTest, ClickingTheCheckBoxMarksItAndFlipsBuffering)
{
    xtest::Window box = *xtest::FindWindow("CheckBox1");
    // Holds the buffering but is compared with the check mark as well, so the two must agree when
    // the test starts. The second click restores both.
    bool before = Form1->DoubleBuffered();
    xtest::ClickAt(box, Form1->Scale(8), Form1->Scale(8));
    Settle();
    EXPECT_EQ(Form1->CheckBox1->Checked(), !before);
    EXPECT_EQ(Form1->DoubleBuffered(), !before);
    xtest::ClickAt(box, Form1->Scale(8), Form1->Scale(8));
    Settle();
    EXPECT_EQ(Form1->CheckBox1->Checked(), before);
    EXPECT_EQ(Form1->DoubleBuffered(), before);
}

TEST_F(FormTest, CountsThatAreNoPassOrNoNumber)
{
    LoadSolidPictures();
    // None of these asks for a pass: $ marks hexadecimal, so " -$C8 " is -200 with blanks around
    // it, and $FFFFFFFF fills 32 bits and reads as -1.
    for (const char* count : {"0", "-5", " -$C8 ", "$FFFFFFFF"}) {
        Form1->Edit1->SetText(count);
        Form1->Button2Click(nullptr);
        EXPECT_EQ(LastLines(3)[1], "끝.") << count;
        EXPECT_EQ(Jpg2->Width(), Form1->Width()) << "rescaled even without a pass";
    }
    // Not a number, empty, and one more than 2147483647, the largest signed 32-bit value. The
    // checks below fix the order in the handler: dashes are logged, then the count is converted,
    // then the slots are rescaled.
    for (const char* count : {"abc", "", "2147483648"}) {
        // A width of 10 matches neither the form nor the usual 64, so a rescaling by this run
        // would show.
        Jpg1->SetHandle(SolidPicture(10, 10, kRed));
        Form1->Edit1->SetText(count);
        size_t before = SplitLines(Form1->Memo1->Lines.Text()).size();
        try {
            Form1->Button2Click(nullptr);
            ADD_FAILURE() << "accepted " << count;
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + rtl::Trim(count) + "' is not a valid integer value");
        }
        EXPECT_EQ(SplitLines(Form1->Memo1->Lines.Text()).size(), before + 1);
        EXPECT_EQ(LastLines(1)[0], "--------------");
        EXPECT_EQ(Jpg1->Width(), 10) << "no slot changes";
    }
}

TEST_F(FormTest, EmptySlotEndsTheRunBeforeTimingAndKeepsEarlierSlots)
{
    LoadSolidPictures();
    // Emptying the middle slot shows that slots are rescaled one by one: the first is done, the
    // second throws, the third keeps its 64 pixels.
    Jpg2->SetHandle(nullptr);
    Form1->Edit1->SetText("1");
    EXPECT_THROW(Form1->Button2Click(nullptr), rtl::EInvalidGraphic);
    EXPECT_EQ(LastLines(1)[0], "--------------");
    EXPECT_EQ(Jpg1->Width(), Form1->Width()) << "already rescaled";
    EXPECT_TRUE(Jpg2->Empty());
    EXPECT_EQ(Jpg3->Width(), 64) << "not reached";
}

TEST_F(FormTest, LoadingStopsAtTheFirstMissingFileAndRepeatsIdentically)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs running at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("picswap-load-" + std::to_string(getpid()));
    fs::create_directories(folder);
    ImageDir = folder.string() + "/";
    auto write = [&](const char* name, const decode_test::Bytes& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before a handler opens it.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    auto picture = decode_test::GradientPicture();
    write("1920_1280_1.jpg", decode_test::EncodeJpeg(picture));
    LoadSolidPictures();
    size_t logLines = SplitLines(Form1->Memo1->Lines.Text()).size();

    try {
        Form1->Button1Click(nullptr);
        ADD_FAILURE() << "loaded without the second file";
    } catch (const rtl::EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + ImageDir + "1920_1280_2.jpg\". No such file or directory");
    }
    // The first slot has the new picture although the load failed, so a failure does not undo the
    // slots before it.
    EXPECT_EQ(Jpg1->Width(), picture.width);
    EXPECT_EQ(Jpg2->Width(), 64) << "the failing slot is unchanged";
    EXPECT_EQ(Jpg3->Width(), 64) << "later slots are not touched";

    write("1920_1280_2.jpg", decode_test::EncodePng(picture));  // any format under the expected name
    write("1920_1280_3.jpg", decode_test::EncodeGif(picture));
    Form1->Button1Click(nullptr);
    auto once = Jpg3->Handle();
    Form1->Button1Click(nullptr);
    for (auto* slot : {Jpg1.get(), Jpg2.get(), Jpg3.get()}) {
        EXPECT_EQ(slot->Width(), picture.width);
        EXPECT_EQ(slot->Height(), picture.height);
    }
    auto twice = Jpg3->Handle();
    // Compares the first row only, at four bytes a pixel.
    EXPECT_EQ(std::memcmp(once->Pixels().Row(0), twice->Pixels().Row(0), picture.width * 4), 0);
    EXPECT_EQ(SplitLines(Form1->Memo1->Lines.Text()).size(), logLines) << "loading logs nothing";
    fs::remove_all(folder);
}

TEST_F(FormTest, ElapsedTimeSurvivesTheTickCounterWrapping)
{
    LoadSolidPictures();
    // Static, so the lambda can use it without a capture. It is set to zero separately because a
    // static's initializer runs once, and a repeated test would otherwise miss the first reading.
    static int reads = 0;
    reads = 0;
    // The first reading is 16 ticks before the wrap and later ones are 16 after it. Unsigned
    // subtraction gives 0x10 - 0xFFFFFFF0 = 0x20, the 32 expected in the log.
    rtl::SetTickSource([]() -> std::uint32_t { return reads++ == 0 ? 0xFFFFFFF0u : 0x00000010u; });
    Form1->Edit1->SetText("1");
    Form1->Button2Click(nullptr);
    EXPECT_EQ(LastLines(1)[0], "32");
}

TEST_F(FormTest, ResizingBetweenRunsRescalesToTheNewOuterSize)
{
    LoadSolidPictures();
    Form1->Edit1->SetText("1");
    Form1->Button2Click(nullptr);
    // A second run at the same size starts from slots already rescaled and must leave them at that
    // size.
    Form1->Button2Click(nullptr);
    EXPECT_EQ(Jpg1->Width(), Form1->Width());
    xtest::Run("xdotool windowsize " + std::to_string(formWindow) + " 900 500");
    Settle();
    ASSERT_EQ(Form1->ClientWidth(), 900);
    Form1->Button2Click(nullptr);
    EXPECT_EQ(Jpg1->Width(), Form1->Width());
    EXPECT_EQ(Jpg1->Height(), Form1->Height());
    // Puts the shared window back to its design size, on which the pixel positions in other tests
    // depend.
    xtest::Run("xdotool windowsize " + std::to_string(formWindow) + " " + std::to_string(Form1->Scale(1178)) + " " +
               std::to_string(Form1->Scale(657)));
    Settle();
}

TEST_F(FormTest, AWindowWiderThanAnyPixmapFailsTheRunWithOutOfResourcesAndTheNextRunWorks)
{
    LoadSolidPictures();
    Form1->Edit1->SetText("1");
    // The X.Org server refuses pixmaps with a side above 32767 but lets a window be wider, so the
    // resize succeeds and the drawing cannot.
    xtest::Run("xdotool windowsize --sync " + std::to_string(formWindow) + " 40000 400");
    Settle();
    ASSERT_EQ(Form1->ClientWidth(), 40000);
    try {
        Form1->Button2Click(nullptr);
        ADD_FAILURE() << "drew a picture 40000 pixels wide";
    } catch (const rtl::EOutOfResources& e) {
        EXPECT_EQ(e.Message(), "The display cannot hold a picture of 40000 x 400 pixels for drawing: "
                               "BadAlloc (insufficient resources for operation)");
    }
    EXPECT_EQ(LastLines(1)[0], "--------------");
    // Found out at the first slot's rescaling, before the clock: nothing drawn, no slot changed.
    for (auto* slot : {Jpg1.get(), Jpg2.get(), Jpg3.get()}) {
        EXPECT_EQ(slot->Width(), 64);
        EXPECT_EQ(slot->Height(), 48);
    }
    xtest::Run("xdotool windowsize --sync " + std::to_string(formWindow) + " " + std::to_string(Form1->Scale(1178)) +
               " " + std::to_string(Form1->Scale(657)));
    Settle();
    // The slots are not loaded again, so this run shows that the failed one left them usable. The
    // end mark is second from last, before the elapsed time.
    Form1->Button2Click(nullptr);
    EXPECT_EQ(LastLines(2)[0], "끝.");
}

}  // namespace
