// All X11 pixmap and copy code of the program's direct drawing.
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <string>

#include "rtl/sysutils.h"
#include "vcl/internal.h"
#include "vcl/wicimage.h"

namespace vcl {

namespace {

// True when the server stores pixels as our BGRX bytes do, so they can be
// sent as they are.
bool CheckVisualTakesBgrx()
{
    if (!fl_visual || fl_visual->c_class != TrueColor) return false;
    const Visual* v = fl_visual->visual;
    if (v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff) return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(fl_display, &count);
    bool thirtyTwoBits = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == fl_visual->depth) thirtyTwoBits = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return thirtyTwoBits;
}

// The answer for the display the program is connected to now.
bool VisualTakesBgrx()
{
    static const Display* checkedDisplay = nullptr;
    static bool takesBgrx = false;
    if (checkedDisplay != fl_display) {
        takesBgrx = CheckVisualTakesBgrx();
        checkedDisplay = fl_display;
    }
    return takesBgrx;
}

// A pixmap of the screen's depth; the server may refuse one that is too
// large (more than 32767 pixels a side, or more memory than it has).
Pixmap CreateScreenPixmap(int width, int height)
{
    XErrorTrap trap;
    Pixmap pixmap = XCreatePixmap(fl_display, RootWindow(fl_display, fl_screen), width, height, fl_visual->depth);
    std::string error = trap.Check();
    if (!error.empty()) {
        throw rtl::EOutOfResources("The display cannot hold a picture of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels for drawing: " + error);
    }
    return pixmap;
}

void PutBgrx(Pixmap target, GC gc, const imaging::Bitmap& pixels)
{
    XImage image{};
    image.width = pixels.Width();
    image.height = pixels.Height();
    image.format = ZPixmap;
    image.data = const_cast<char*>(reinterpret_cast<const char*>(pixels.Row(0)));
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = fl_visual->depth;
    image.bytes_per_line = static_cast<int>(pixels.Pitch());
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    XInitImage(&image);
    XPutImage(fl_display, target, gc, &image, 0, 0, 0, 0, image.width, image.height);
}

// Any other visual: let FLTK convert, one RGB row at a time.
void PutConverted(Pixmap target, const imaging::Bitmap& pixels)
{
    auto convertRow = [](void* data, int x, int y, int w, uchar* out) {
        auto* bitmap = static_cast<const imaging::Bitmap*>(data);
        const std::uint8_t* in = bitmap->Row(y) + x * 4;
        for (int i = 0; i < w; ++i, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    };
    fl_begin_offscreen(target);
    fl_draw_image(convertRow, const_cast<imaging::Bitmap*>(&pixels), 0, 0, pixels.Width(), pixels.Height(), 3);
    fl_end_offscreen();
}

}  // namespace

ScreenPicture::ScreenPicture(const imaging::Bitmap& pixels) : width_(pixels.Width()), height_(pixels.Height())
{
    fl_open_display();
    pixmap_ = CreateScreenPixmap(width_, height_);
    XGCValues values{};
    values.graphics_exposures = False;  // no NoExpose event per copy
    GC gc = XCreateGC(fl_display, pixmap_, GCGraphicsExposures, &values);
    gc_ = gc;
    if (VisualTakesBgrx())
        PutBgrx(pixmap_, gc, pixels);
    else
        PutConverted(pixmap_, pixels);
}

ScreenPicture::~ScreenPicture()
{
    XFreeGC(fl_display, static_cast<GC>(gc_));
    XFreePixmap(fl_display, pixmap_);
}

void ScreenPicture::CopyTo(const Fl_Window& window, int x, int y) const
{
    // Copies onto the window itself: the server clips at its edges and keeps
    // child windows (the controls) in front.
    XCopyArea(fl_display, pixmap_, fl_xid(&window), static_cast<GC>(gc_), 0, 0, width_, height_, x, y);
}

void TCanvas::Draw(int X, int Y, TWICImage& picture)
{
    FormWindow* window = form_.Internals().window;
    if (picture.Empty() || !window->shown()) return;
    picture.ScreenCopy()->CopyTo(*window, X, Y);
}

void TCanvas::WaitForDrawing()
{
    if (fl_display) XSync(fl_display, False);
}

}  // namespace vcl
