// The timed run as the program does it (Button2Click, count 200, on the
// sample pictures) against two bare Xlib loops, each drawing 600 copies onto
// the window and waiting with XSync:
// - run_vs_xlib: the loop obeys the program's rules, three pixmaps made and
//   uploaded at their first draw;
// - run_vs_floor: the loop copies from three pixmaps made before its clock,
//   the least 600 draws can cost. Measured on the fresh server and again
//   after 50 more runs, once its memory has been through many pictures, and
//   then at three window sizes, to show how the cost grows with the pixels
//   (run_vs_floor_<w>x<h>, the window's outer size). The largest needs a
//   screen of 1920 x 1080 or more;
// - path_<name>_vs_floor: the run by each draw path (--path) against the
//   same floor: copy, put, shm, present (each draw waits for a refresh of
//   its own: the display's refresh rate sets it, fewer rounds) and
//   present_async.
// All draw onto the same window through the same connection, in interleaved
// rounds.
//
// Needs a display: tools/with-xvfb.sh build/bench/run_bench [Images folder]
#include "Unit1.h"
#include "rtl/statistics.h"
#include "rtl/sysutils.h"
#include "rtl/ticks.h"

// After the program's headers: Xlib defines macros such as Button1.
#include <FL/x.H>  // fl_display: the program's own connection
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCount = 200;
constexpr int kRounds = 21;
constexpr int kEarlierRuns = 50;

// The handler logs EndTime - StartTime; with this clock that is microseconds.
std::uint32_t Microseconds()
{
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(now.count());
}

double ProgramRunMs()
{
    vcl::Application->ProcessMessages();
    Form1->Button2Click(nullptr);
    std::string text = Form1->Memo1->Lines.Text();
    text.pop_back();
    double micros = std::stod(text.substr(text.rfind('\n') + 1));
    Form1->Memo1->Lines.Clear();
    vcl::Application->ProcessMessages();  // the repaint after the run, outside both timings
    Form1->Canvas()->WaitForDrawing();
    return micros / 1000.0;
}

GC CopyGc(Display* display, Window window)
{
    XGCValues values{};
    values.graphics_exposures = False;
    return XCreateGC(display, window, GCGraphicsExposures, &values);
}

Pixmap UploadedPixmap(Display* display, Window window, GC gc, const imaging::Bitmap& picture)
{
    int depth = DefaultDepth(display, DefaultScreen(display));
    Pixmap pixmap = XCreatePixmap(display, window, picture.Width(), picture.Height(), depth);
    XImage image{};
    image.width = picture.Width();
    image.height = picture.Height();
    image.format = ZPixmap;
    image.data = const_cast<char*>(reinterpret_cast<const char*>(picture.Row(0)));
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = depth;
    image.bytes_per_line = static_cast<int>(picture.Pitch());
    image.bits_per_pixel = 32;
    XInitImage(&image);
    XPutImage(display, pixmap, gc, &image, 0, 0, 0, 0, picture.Width(), picture.Height());
    return pixmap;
}

double XlibLoopMs(Display* display, Window window, const std::vector<const imaging::Bitmap*>& pictures)
{
    auto start = Clock::now();
    std::vector<Pixmap> pixmaps(pictures.size(), 0);
    GC gc = CopyGc(display, window);
    for (int pass = 0; pass < kCount; ++pass) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            const imaging::Bitmap& picture = *pictures[i];
            if (!pixmaps[i]) pixmaps[i] = UploadedPixmap(display, window, gc, picture);
            XCopyArea(display, pixmaps[i], window, gc, 0, 0, picture.Width(), picture.Height(), 0, 0);
        }
    }
    XSync(display, False);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (Pixmap pixmap : pixmaps) XFreePixmap(display, pixmap);
    XFreeGC(display, gc);
    return ms;
}

// The floor: the same copies from pixmaps that are ready before the clock starts.
class FloorLoop {
public:
    FloorLoop(Display* display, Window window, const std::vector<const imaging::Bitmap*>& pictures)
        : display_(display), window_(window), gc_(CopyGc(display, window))
    {
        for (const imaging::Bitmap* picture : pictures) {
            pixmaps_.push_back(UploadedPixmap(display, window, gc_, *picture));
            sizes_.push_back({picture->Width(), picture->Height()});
        }
        XSync(display, False);
    }
    ~FloorLoop()
    {
        for (Pixmap pixmap : pixmaps_) XFreePixmap(display_, pixmap);
        XFreeGC(display_, gc_);
    }
    FloorLoop(const FloorLoop&) = delete;
    FloorLoop& operator=(const FloorLoop&) = delete;

    double Ms() const
    {
        auto start = Clock::now();
        for (int pass = 0; pass < kCount; ++pass) {
            for (size_t i = 0; i < pixmaps_.size(); ++i)
                XCopyArea(display_, pixmaps_[i], window_, gc_, 0, 0, sizes_[i].first, sizes_[i].second, 0, 0);
        }
        XSync(display_, False);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

private:
    Display* display_;
    Window window_;
    GC gc_;
    std::vector<Pixmap> pixmaps_;
    std::vector<std::pair<int, int>> sizes_;
};

// Moves the form's window to the screen's corner at this outer size (no
// window manager: the client area) and waits until the form knows it.
void ResizeForm(Display* display, Window window, int width, int height)
{
    XMoveResizeWindow(display, window, 0, 0, width, height);
    XSync(display, False);
    for (int i = 0; i < 1000 && (Form1->Width() != width || Form1->Height() != height); ++i)
        vcl::Application->ProcessMessages();
    vcl::Application->ProcessMessages();
    Form1->Canvas()->WaitForDrawing();
}

}  // namespace

int main(int argc, char** argv)
{
    using vcl::Application;
    try {
        Application->Initialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_bench: %s; run it under tools/with-xvfb.sh\n", e.what());
        return 1;
    }
    Application->CreateForm(Form1);
    Form1->Show();
    for (int i = 0; i < 10; ++i) Application->ProcessMessages();
    ImageDir = std::string(argc > 1 ? argv[1] : PICSWAP_SAMPLES) + "/";
    Form1->Button1Click(nullptr);
    Form1->Edit1->SetText(std::to_string(kCount));
    rtl::SetTickSource(Microseconds);

    // The reference shares the program's connection: a second client is
    // scheduled differently by the server, which skews the comparison.
    Display* display = fl_display;
    Window window = 0;
    {
        // The form's window is the only child of the root named "Form1".
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, root, &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && !window; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (std::string(name) == "Form1") window = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    ProgramRunMs();  // warm-up; also leaves the slots at the window's size
    std::vector<const imaging::Bitmap*> pictures = {&Jpg1->Handle()->Pixels(), &Jpg2->Handle()->Pixels(),
                                                    &Jpg3->Handle()->Pixels()};
    // Identical pixels for the reference: the slots are rescaled to the same size on every run.
    std::vector<std::shared_ptr<imaging::IWICBitmap>> keep = {Jpg1->Handle(), Jpg2->Handle(), Jpg3->Handle()};

    std::printf("picture %dx%d, %d draws per run, %d rounds\n", Jpg1->Width(), Jpg1->Height(), 3 * kCount, kRounds);
    auto againstFloor = [&](const std::string& name, int rounds = kRounds) {
        // The slots' pictures as the last run left them: the window's size now.
        std::vector<const imaging::Bitmap*> now = {&Jpg1->Handle()->Pixels(), &Jpg2->Handle()->Pixels(),
                                                   &Jpg3->Handle()->Pixels()};
        FloorLoop floorLoop(display, window, now);
        std::vector<double> program, reference, ratios;
        for (int round = 0; round < rounds; ++round) {
            reference.push_back(floorLoop.Ms());
            program.push_back(ProgramRunMs());
            ratios.push_back(program.back() / reference.back());
        }
        double p = rtl::Median(program), r = rtl::Median(reference);
        std::sort(program.begin(), program.end());
        std::sort(reference.begin(), reference.end());
        std::printf("Button2Click timed part: median %.2f ms (%.2f to %.2f); floor loop: median %.2f ms (%.2f to %.2f)\n",
                    p, program.front(), program.back(), r, reference.front(), reference.back());
        // Each round's pair ran moments apart, under the same load from
        // elsewhere: the median of their ratios is steadier than the ratio
        // of the medians, printed beside it.
        std::printf("ratio of the medians %.3f\n", p / r);
        std::printf("RATIO %s %.3f\n", name.c_str(), rtl::Median(ratios));
    };
    againstFloor("run_vs_floor");

    const struct {
        const char* name;
        vcl::TDrawPath path;
        bool vsync;
        int rounds;
    } paths[] = {
        {"copy", vcl::TDrawPath::Copy, true, kRounds},
        {"put", vcl::TDrawPath::Put, true, kRounds},
        {"shm", vcl::TDrawPath::SharedMemory, true, kRounds},
        {"present", vcl::TDrawPath::Present, true, 3},
        {"present_async", vcl::TDrawPath::Present, false, kRounds},
    };
    for (const auto& path : paths) {
        Application->DrawPath = path.path;
        Application->PresentVsync = path.vsync;
        std::printf("path %s:\n", path.name);
        try {
            ProgramRunMs();  // the slots take their storage for the path
            againstFloor(std::string("path_") + path.name + "_vs_floor", path.rounds);
        } catch (const rtl::Exception& error) {
            std::printf("left out: %s\n", error.what());
        }
    }
    Application->DrawPath = vcl::TDrawPath::Copy;
    ProgramRunMs();

    std::vector<double> program, reference;
    for (int round = 0; round < kRounds; ++round) {
        reference.push_back(XlibLoopMs(display, window, pictures));
        program.push_back(ProgramRunMs());
    }
    double p = rtl::Median(program), r = rtl::Median(reference);
    std::printf("Button2Click timed part: median %.2f ms\n", p);
    std::printf("bare Xlib loop:          median %.2f ms\n", r);
    std::printf("RATIO run_vs_xlib %.3f\n", p / r);

    for (int run = 0; run < kEarlierRuns; ++run) ProgramRunMs();
    std::printf("after %d more runs:\n", kEarlierRuns);
    againstFloor("run_vs_floor_after_50_runs");

    const std::pair<int, int> sizes[] = {{400, 300}, {1178, 657}, {1900, 1000}};
    Screen* screen = DefaultScreenOfDisplay(display);
    for (auto [width, height] : sizes) {
        if (width > WidthOfScreen(screen) || height > HeightOfScreen(screen)) {
            std::printf("%dx%d: larger than the screen, left out\n", width, height);
            continue;
        }
        ResizeForm(display, window, width, height);
        ProgramRunMs();  // the slots take the new size; its storage is made here
        double megapixels = width * height / 1e6;
        std::printf("window %dx%d (%.2f megapixels):\n", Form1->Width(), Form1->Height(), megapixels);
        againstFloor("run_vs_floor_" + std::to_string(width) + "x" + std::to_string(height));
    }
    return 0;
}
