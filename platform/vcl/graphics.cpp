// All X11 pixmap and copy code of the program's direct drawing.
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "rtl/sysutils.h"
#include "vcl/gl.h"
#include "vcl/internal.h"
#include "vcl/wayland.h"
#include "vcl/wayland_gl.h"
#include "vcl/wicimage.h"

namespace vcl {

namespace {

// How many bits the server stores a pixel of this depth in.
int BitsPerPixelAtDepth(int depth)
{
    int count = 0, bits = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(fl_display, &count);
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    if (formats) XFree(formats);
    return bits;
}

// True when the server stores pixels as our BGRX bytes do, so they can be
// sent as they are.
bool CheckVisualTakesBgrx()
{
    if (!fl_visual || fl_visual->c_class != TrueColor) return false;
    if (ImageByteOrder(fl_display) != LSBFirst) return false;  // shared memory is read as it lies
    const Visual* v = fl_visual->visual;
    if (v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff) return false;
    return BitsPerPixelAtDepth(fl_visual->depth) == 32;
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

// A new pixmap, filled once: fresh server memory costs a page fault every
// 4 KiB at its first touch, which belongs before a run's clock, not in the
// picture's first draw. The server may refuse a pixmap that is too large
// (more than 32767 pixels a side, or more memory than it has).
Pixmap CreateScreenPixmap(int width, int height, int depth)
{
    XErrorTrap trap;
    Pixmap pixmap = XCreatePixmap(fl_display, RootWindow(fl_display, fl_screen), width, height, depth);
    GC gc = XCreateGC(fl_display, pixmap, 0, nullptr);
    XFillRectangle(fl_display, pixmap, gc, 0, 0, width, height);
    XFreeGC(fl_display, gc);
    std::string error = trap.Check();  // also waits for the fill
    if (!error.empty()) {
        throw rtl::EOutOfResources("The display cannot hold a picture of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels for drawing: " + error);
    }
    return pixmap;
}

// Server memory for pictures. Touching fresh pixmap memory costs about 13 ms
// a full-window picture on our VMs, a third of a whole run: new pixmaps are
// filled when they are made, at a run's rescaling. A run replaces each
// slot's picture with one of the same size, so freed pixmaps are kept for
// the next pictures of their size and depth. Only the storage is kept:
// every picture is uploaded into it anew.
class PixmapStore {
public:
    // A pixmap of this size and depth on the display: a kept one, or else a
    // new one, made here and nowhere else. Kept pixmaps of other sizes are
    // freed then: the pictures have changed size and they would only take up
    // server memory.
    Pixmap Take(int width, int height, int depth)
    {
        auto fits = [&](const Spare& spare) {
            return spare.width == width && spare.height == height && spare.depth == depth;
        };
        auto found = std::find_if(spares_.begin(), spares_.end(), fits);
        if (found != spares_.end()) {
            Pixmap pixmap = found->pixmap;
            spares_.erase(found);
            return pixmap;
        }
        for (const Spare& spare : spares_) XFreePixmap(fl_display, spare.pixmap);
        spares_.clear();
        return CreateScreenPixmap(width, height, depth);
    }

    // Keeps the pixmap for a later picture; the oldest kept one goes when
    // there are more than a run's worth.
    void Give(Pixmap pixmap, int width, int height, int depth)
    {
        spares_.push_back({pixmap, width, height, depth});
        if (spares_.size() > kMaxSpares) {
            XFreePixmap(fl_display, spares_.front().pixmap);
            spares_.erase(spares_.begin());
        }
    }

private:
    struct Spare {
        Pixmap pixmap;
        int width, height, depth;
    };
    static constexpr std::size_t kMaxSpares = 3;  // a run draws three pictures
    std::vector<Spare> spares_;
};

// Never destroyed: pictures that outlive main still give their pixmaps back.
PixmapStore& Pixmaps()
{
    static auto* store = new PixmapStore;
    return *store;
}

// An image of whole rows, padding included: XShmPutImage sends the image's
// width to the server as the row length of the shared segment and never its
// bytes_per_line, so the width must be the pitch in pixels for the server to
// find each row. Callers send only the picture's width.
XImage BgrxImage(std::size_t pitch, int height, char* data)
{
    XImage image{};
    image.width = static_cast<int>(pitch / imaging::Bitmap::kBytesPerPixel);
    image.height = height;
    image.format = ZPixmap;
    image.data = data;
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = fl_visual->depth;
    image.bytes_per_line = static_cast<int>(pitch);
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    XInitImage(&image);
    return image;
}

XImage BgrxImage(const imaging::Bitmap& pixels, char* data)
{
    return BgrxImage(pixels.Pitch(), pixels.Height(), data);
}

// Why the display cannot read memory we share with it; empty when it can.
std::string SharedMemoryRefusal()
{
    if (!XShmQueryExtension(fl_display)) return "the X server has no MIT-SHM extension";
    if (DisplayIsRemote())
        return "the display is reached over the network, where the server cannot see this program's memory";
    return {};
}

// A server that runs as another user (Xwayland started by a compositor that
// runs as nobody, the session's programs as root) maps our segments as that
// user. A segment is handed to it, the one user that must read it: we keep
// our own rights as its maker, and nobody else gains any.
void HandToServer(int shmid)
{
    ucred server{};
    socklen_t length = sizeof server;
    // Only a local socket tells who listens on it (pid 0 otherwise).
    if (getsockopt(ConnectionNumber(fl_display), SOL_SOCKET, SO_PEERCRED, &server, &length) != 0 || server.pid <= 0 ||
        server.uid == geteuid())
        return;
    shmid_ds segment{};
    if (shmctl(shmid, IPC_STAT, &segment) != 0) return;
    segment.shm_perm.uid = server.uid;
    shmctl(shmid, IPC_SET, &segment);
}

// A System V segment mapped by both sides; unattached when the system or
// the server refuses it.
class ShmSegment {
public:
    explicit ShmSegment(std::size_t bytes)
    {
        const std::string segment = "a shared segment of " + std::to_string(bytes) + " bytes ";
        info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            whyNot_ = segment + "could not be made: " + std::strerror(errno);
            return;
        }
        HandToServer(info_.shmid);
        void* address = shmat(info_.shmid, nullptr, 0);
        int attachError = errno;
        shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides have let go, even after a crash
        if (address == reinterpret_cast<void*>(-1)) {
            whyNot_ = segment + "could not be mapped: " + std::strerror(attachError);
            return;
        }
        info_.shmaddr = static_cast<char*>(address);
        info_.readOnly = True;
        // The server refuses with an error when it cannot map the segment
        // after all, for instance across containers.
        XErrorTrap trap;
        XShmAttach(fl_display, &info_);
        if (std::string error = trap.Check(); !error.empty())
            whyNot_ = "the X server could not attach " + segment + "(" + error + ")";
        else
            display_ = fl_display;
    }
    ~ShmSegment()
    {
        if (display_ == fl_display && display_) XShmDetach(display_, &info_);  // a lost display has let go already
        if (info_.shmaddr) shmdt(info_.shmaddr);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    bool Attached() const { return display_ != nullptr; }
    // Why it is not attached; empty when it is.
    const std::string& WhyNot() const { return whyNot_; }
    char* Data() const { return info_.shmaddr; }
    // For XImage::obdata, which XShmPutImage reads the segment from.
    char* Info() { return reinterpret_cast<char*>(&info_); }

private:
    XShmSegmentInfo info_{};
    Display* display_ = nullptr;  // set once the server has attached it
    std::string whyNot_;
};

// Uploads through memory shared with the server (MIT-SHM) where it can: the
// server copies the rows straight out of our memory instead of reading them
// through the socket, 3 ms instead of 10 for three full-window pictures. Each
// picture is copied into the one segment at its upload, which is timed like
// any upload; the segment itself is kept and grows to the largest picture.
class SharedUpload {
public:
    // Makes the segment ready for pictures of this size before any clock:
    // attached, and every page touched once on both sides, by writing it
    // here and by the server reading it into `scratch` (storage about to be
    // overwritten by a picture anyway). Nothing is done when the segment is
    // big enough already or shared memory cannot be used.
    void Prepare(Pixmap scratch, GC gc, int width, int height, std::size_t pitch)
    {
        std::size_t bytes = pitch * static_cast<std::size_t>(height);
        if (bytes <= capacity_ && display_ == fl_display) return;
        if (!Reserve(bytes)) return;
        AwaitServerRead();
        std::memset(segment_->Data(), 0, capacity_);
        XImage image = BgrxImage(pitch, height, segment_->Data());
        image.obdata = segment_->Info();
        XShmPutImage(fl_display, scratch, gc, &image, 0, 0, 0, 0, width, height, False);
        XSync(fl_display, False);
    }

    // Why the last Put could not use shared memory; empty when it did.
    const std::string& WhyNot() const { return whyNot_; }

    // False when shared memory cannot be used here: the caller sends the pixels.
    bool Put(Pixmap target, GC gc, const imaging::Bitmap& pixels)
    {
        std::size_t bytes = pixels.Pitch() * static_cast<std::size_t>(pixels.Height());
        if (!Reserve(bytes)) return false;
        whyNot_.clear();
        AwaitServerRead();
        std::memcpy(segment_->Data(), pixels.Row(0), bytes);
        XImage image = BgrxImage(pixels, segment_->Data());
        image.obdata = segment_->Info();
        XShmPutImage(fl_display, target, gc, &image, 0, 0, 0, 0, pixels.Width(), pixels.Height(), False);
        lastPut_ = NextRequest(fl_display) - 1;
        return true;
    }

private:
    // The next picture may overwrite the segment once the server has read
    // it. The wait comes only then, not after each put: the last picture's
    // put is covered by the run's own wait, and a run's first put by the
    // previous run's.
    void AwaitServerRead()
    {
        if (LastKnownRequestProcessed(fl_display) < lastPut_) XSync(fl_display, False);
    }

    bool Reserve(std::size_t bytes)
    {
        if (display_ != fl_display) {
            display_ = fl_display;
            whyNot_ = SharedMemoryRefusal();
            usable_ = whyNot_.empty();
            segment_.reset();
            capacity_ = 0;
            refusedBytes_ = 0;
            lastPut_ = 0;
        }
        if (!usable_) return false;
        if (bytes <= capacity_) return true;
        // A segment refused at one size (a system limit, say) is asked for
        // again only at another: the pictures are sent plainly meanwhile.
        if (bytes == refusedBytes_) {
            whyNot_ = refusal_;
            return false;
        }
        segment_.reset();
        capacity_ = 0;
        auto segment = std::make_unique<ShmSegment>(bytes);
        if (!segment->Attached()) {
            refusedBytes_ = bytes;
            whyNot_ = refusal_ = segment->WhyNot();
            return false;
        }
        segment_ = std::move(segment);
        capacity_ = bytes;
        return true;
    }

    Display* display_ = nullptr;
    bool usable_ = false;           // the display can map our memory at all
    std::size_t refusedBytes_ = 0;  // the size of the last segment that could not be attached
    std::string refusal_;           // and why
    std::unique_ptr<ShmSegment> segment_;
    std::size_t capacity_ = 0;   // 0 while no segment is attached
    unsigned long lastPut_ = 0;  // the request number of the last put from the segment
    std::string whyNot_;
};

SharedUpload& SharedSegment()
{
    static SharedUpload shared;
    return shared;
}

UploadPath PutBgrx(Pixmap target, GC gc, const imaging::Bitmap& pixels)
{
    if (SharedSegment().Put(target, gc, pixels)) return UploadPath::SharedMemory;
    XImage image = BgrxImage(pixels, const_cast<char*>(reinterpret_cast<const char*>(pixels.Row(0))));
    XPutImage(fl_display, target, gc, &image, 0, 0, 0, 0, pixels.Width(), pixels.Height());
    return UploadPath::Plain;
}

// One colour channel of a true-colour visual: where its bits lie in a pixel.
class ChannelBits {
public:
    explicit ChannelBits(unsigned long mask) : mask_(mask)
    {
        while (mask && !(mask & 1)) mask >>= 1, ++shift_;
        max_ = mask;
    }
    // An 8-bit level, rounded to the nearest level the channel has: no
    // dithering, so that every pixel shows its own colour as closely as the
    // visual allows.
    unsigned long From(std::uint8_t level) const { return ((level * max_ + 127) / 255) << shift_ & mask_; }

private:
    unsigned long mask_;
    int shift_ = 0;
    unsigned long max_ = 0;
};

// A true-colour visual with another layout (16 bits, say): each pixel is
// put together from the visual's masks, and Xlib stores it in the server's
// format. The image's width is its rows' whole length in pixels, as
// XShmPutImage wants it (see BgrxImage); nullptr data: only its layout.
XImage TrueColourImage(int width, int height, char* data)
{
    const Visual& visual = *fl_visual->visual;
    XImage image{};
    image.height = height;
    image.format = ZPixmap;
    image.byte_order = ImageByteOrder(fl_display);
    image.bitmap_unit = BitmapUnit(fl_display);
    image.bitmap_bit_order = BitmapBitOrder(fl_display);
    image.bitmap_pad = 32;
    image.depth = fl_visual->depth;
    image.bits_per_pixel = BitsPerPixelAtDepth(fl_visual->depth);
    image.red_mask = visual.red_mask;
    image.green_mask = visual.green_mask;
    image.blue_mask = visual.blue_mask;
    image.bytes_per_line = (width * image.bits_per_pixel + 31) / 32 * 4;
    image.width = image.bytes_per_line * 8 / image.bits_per_pixel;
    image.data = data;
    XInitImage(&image);
    return image;
}

std::size_t ImageBytes(const XImage& image)
{
    return static_cast<std::size_t>(image.bytes_per_line) * static_cast<std::size_t>(image.height);
}

void ConvertTrueColour(const imaging::Bitmap& pixels, XImage& image)
{
    const Visual& visual = *fl_visual->visual;
    const ChannelBits red(visual.red_mask), green(visual.green_mask), blue(visual.blue_mask);
    for (int y = 0; y < pixels.Height(); ++y) {
        const std::uint8_t* in = pixels.Row(y);
        for (int x = 0; x < pixels.Width(); ++x, in += imaging::Bitmap::kBytesPerPixel)
            XPutPixel(&image, x, y, red.From(in[2]) | green.From(in[1]) | blue.From(in[0]));
    }
}

void PutTrueColour(Pixmap target, GC gc, const imaging::Bitmap& pixels)
{
    XImage image = TrueColourImage(pixels.Width(), pixels.Height(), nullptr);
    std::vector<char> data(ImageBytes(image));
    image.data = data.data();
    ConvertTrueColour(pixels, image);
    XPutImage(fl_display, target, gc, &image, 0, 0, 0, 0, pixels.Width(), pixels.Height());
}

// Any other visual (colour maps): FLTK knows how to get close.
void PutThroughFltk(Pixmap target, const imaging::Bitmap& pixels)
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

UploadPath PutConverted(Pixmap target, GC gc, const imaging::Bitmap& pixels)
{
    if (fl_visual->c_class == TrueColor)
        PutTrueColour(target, gc, pixels);
    else
        PutThroughFltk(target, pixels);
    return UploadPath::Converted;
}

}  // namespace

const char* UploadPathName(UploadPath path)
{
    switch (path) {
    case UploadPath::SharedMemory: return "shared memory";
    case UploadPath::Plain: return "plain";
    case UploadPath::Converted: return "converted";
    case UploadPath::Texture: return "texture";
    }
    return "?";
}

// A picture's pixels on our side, in the server's layout: the bitmap's own
// rows where the server takes them as they are (no image here), a converted
// copy, or a shared segment.
struct ClientPixels {
    XImage image{};
    std::vector<char> converted;
    std::unique_ptr<ShmSegment> segment;
};

namespace {

std::unique_ptr<ClientPixels> PixelsToPut(const imaging::Bitmap& pixels)
{
    auto client = std::make_unique<ClientPixels>();
    if (VisualTakesBgrx()) return client;
    if (fl_visual->c_class != TrueColor)
        throw rtl::Exception("Pictures cannot be drawn by sending their pixels: the display has no true-colour visual");
    client->image = TrueColourImage(pixels.Width(), pixels.Height(), nullptr);
    client->converted.resize(ImageBytes(client->image));
    client->image.data = client->converted.data();
    ConvertTrueColour(pixels, client->image);
    return client;
}

// The picture in a segment of its own, which every draw sends from.
std::unique_ptr<ClientPixels> PixelsInSharedMemory(const imaging::Bitmap& pixels)
{
    const std::string failed = "Pictures cannot be drawn through shared memory: ";
    if (std::string refusal = SharedMemoryRefusal(); !refusal.empty()) throw rtl::Exception(failed + refusal);
    if (fl_visual->c_class != TrueColor) throw rtl::Exception(failed + "the display has no true-colour visual");
    auto client = std::make_unique<ClientPixels>();
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.Width()) * imaging::Bitmap::kBytesPerPixel;
    client->image = VisualTakesBgrx() ? BgrxImage(rowBytes, pixels.Height(), nullptr)
                                      : TrueColourImage(pixels.Width(), pixels.Height(), nullptr);
    client->segment = std::make_unique<ShmSegment>(ImageBytes(client->image));
    if (!client->segment->Attached()) throw rtl::Exception(failed + client->segment->WhyNot());
    client->image.data = client->segment->Data();
    client->image.obdata = client->segment->Info();
    if (!VisualTakesBgrx())
        ConvertTrueColour(pixels, client->image);
    else
        for (int y = 0; y < pixels.Height(); ++y)
            std::memcpy(client->image.data + y * rowBytes, pixels.Row(y), rowBytes);
    return client;
}

}  // namespace

std::unique_ptr<ScreenPicture> ScreenPicture::Reserve(const imaging::Bitmap& pixels)
{
    return fl_display ? std::make_unique<ScreenPicture>(pixels) : nullptr;
}

ScreenPicture::ScreenPicture(const imaging::Bitmap& pixels)
    : path_(Application->DrawPath), width_(pixels.Width()), height_(pixels.Height())
{
    fl_open_display();
    if (path_ == TDrawPath::Wayland || path_ == TDrawPath::WaylandGl) {
        // What the window's client area shows of it, on a toplevel of the window's size and title.
        const TForm& form = *Application->MainForm();
        const char* title = form.Internals().window->label();
        if (path_ == TDrawPath::Wayland)
            wayland_ = std::make_unique<WaylandPicture>(pixels, form.ClientWidth(), form.ClientHeight(), title);
        else
            waylandGl_ = std::make_unique<WaylandGlPicture>(pixels, form.ClientWidth(), form.ClientHeight(), title);
        return;
    }
    if (path_ == TDrawPath::Gl) {
        FormWindow& window = *Application->MainForm()->Internals().window;
        gl_ = std::make_unique<GlPicture>(pixels, window.shown() ? fl_xid(&window) : 0);
        return;
    }
    if (path_ == TDrawPath::Present) Presentations::CheckAvailable();
    if (path_ == TDrawPath::Put) client_ = PixelsToPut(pixels);
    if (path_ == TDrawPath::SharedMemory) client_ = PixelsInSharedMemory(pixels);
    // The server-side copy's storage. The paths without one borrow it only
    // to make their GC, of the window's depth, and for shared memory to have
    // the server read the segment once.
    pixmap_ = Pixmaps().Take(width_, height_, fl_visual->depth);
    XGCValues values{};
    values.graphics_exposures = False;  // no NoExpose event per copy
    gc_ = XCreateGC(fl_display, pixmap_, GCGraphicsExposures, &values);
    if (client_ && client_->segment) {
        // The server's first read of a segment maps its pages: here, not in the first draw.
        XShmPutImage(fl_display, pixmap_, static_cast<GC>(gc_), &client_->image, 0, 0, 0, 0, width_, height_, False);
        XSync(fl_display, False);
    }
    if (client_) {
        Pixmaps().Give(pixmap_, width_, height_, fl_visual->depth);
        pixmap_ = 0;
    } else if (VisualTakesBgrx()) {
        SharedSegment().Prepare(pixmap_, static_cast<GC>(gc_), width_, height_, pixels.Pitch());
    }
}

namespace {

SharedMemoryUse& LatestUpload()
{
    static SharedMemoryUse latest{false, "no picture has been uploaded"};
    return latest;
}

// Whether pictures reach the server through shared memory, and why not. The
// put path's pictures are sent plainly by choice: they say nothing about
// the display.
void NoteSharedMemoryUse(TDrawPath path, UploadPath upload)
{
    switch (upload) {
    case UploadPath::SharedMemory: LatestUpload() = {true, ""}; break;
    case UploadPath::Plain:
        if (path != TDrawPath::Put) LatestUpload() = {false, SharedSegment().WhyNot()};
        break;
    case UploadPath::Converted:
        if (path != TDrawPath::Put)
            LatestUpload() = {false, "the display's pixel layout is not 32-bit BGRX: pictures are converted first"};
        break;
    case UploadPath::Texture: break;  // the driver's way, not the program's
    }
}

}  // namespace

void ScreenPicture::Upload(const imaging::Bitmap& pixels)
{
    if (wayland_) {
        upload_ = UploadPath::SharedMemory;  // the compositor's, made with the picture
        return;
    }
    if (gl_ || waylandGl_) {
        if (gl_) gl_->Upload(pixels);
        else waylandGl_->Upload(pixels);
        upload_ = UploadPath::Texture;
        return;
    }
    if (client_)
        upload_ = client_->segment      ? UploadPath::SharedMemory
                  : client_->image.data ? UploadPath::Converted
                                        : UploadPath::Plain;
    else
        upload_ = VisualTakesBgrx() ? PutBgrx(pixmap_, static_cast<GC>(gc_), pixels)
                                    : PutConverted(pixmap_, static_cast<GC>(gc_), pixels);
    NoteSharedMemoryUse(path_, *upload_);
}

SharedMemoryUse LatestSharedMemoryUse() { return LatestUpload(); }

std::string WhySharedMemoryIsNotOffered() { return SharedMemoryRefusal(); }

ScreenPicture::~ScreenPicture()
{
    if (gc_) XFreeGC(fl_display, static_cast<GC>(gc_));
    if (pixmap_) Pixmaps().Give(pixmap_, width_, height_, fl_visual->depth);
}

void ScreenPicture::DrawTo(FormWindow& window, int x, int y, const imaging::Bitmap& pixels) const
{
    // Onto the window itself: the server clips at its edges and keeps child
    // windows (the controls) in front.
    const Window target = fl_xid(&window);
    const auto gc = static_cast<GC>(gc_);
    switch (path_) {
    case TDrawPath::Copy: XCopyArea(fl_display, pixmap_, target, gc, 0, 0, width_, height_, x, y); break;
    case TDrawPath::Present: window.Presenter().Present(pixmap_, x, y); break;
    case TDrawPath::Wayland: wayland_->Show(Application->PresentVsync); break;
    case TDrawPath::Gl: gl_->Draw(target, window.h(), x, y, Application->PresentVsync); break;
    case TDrawPath::WaylandGl: waylandGl_->Show(x, y, Application->PresentVsync); break;
    case TDrawPath::SharedMemory:
        XShmPutImage(fl_display, target, gc, &client_->image, 0, 0, x, y, width_, height_, False);
        break;
    case TDrawPath::Put: {
        XImage image = client_->image.data
                           ? client_->image
                           : BgrxImage(pixels, const_cast<char*>(reinterpret_cast<const char*>(pixels.Row(0))));
        XPutImage(fl_display, target, gc, &image, 0, 0, x, y, width_, height_);
        break;
    }
    }
}

void TCanvas::Draw(int X, int Y, TWICImage& picture)
{
    FormWindow* window = form_.Internals().window;
    if (picture.Empty() || !window->shown()) return;
    picture.ScreenCopy()->DrawTo(*window, X, Y, picture.Handle()->Pixels());
}

void TCanvas::WaitForDrawing()
{
    if (!fl_display) return;
    if (auto* presentations = form_.Internals().window->PresenterIfAny()) presentations->AwaitCompletion();
    // The toplevel's drawing done first: its last swap is then surely on its way.
    AwaitWaylandGlDrawing();
    AwaitWaylandPresentations();
    AwaitGlDrawing();
    XSync(fl_display, False);
}

TPresentationRecord TCanvas::LastRunPresentations() const
{
    if (Application->DrawPath == TDrawPath::Wayland || Application->DrawPath == TDrawPath::WaylandGl)
        return LastWaylandRun();
    auto* presentations = form_.Internals().window->PresenterIfAny();
    return presentations ? presentations->LastRun() : TPresentationRecord{};
}

}  // namespace vcl
