// The wayland path: pictures in wl_shm buffers committed to the session's
// native toplevel.
#include "vcl/wayland.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "rtl/sysutils.h"
#include "vcl/display_facts.h"
#include "vcl/wayland_session.h"

namespace vcl {

namespace {

// A memory file the compositor maps too.
class SharedFile {
public:
    explicit SharedFile(std::size_t bytes) : bytes_(bytes)
    {
        fd_ = memfd_create("picswap-picture", MFD_CLOEXEC);
        // Both failures end in Fail(), which closes whatever was opened. The destructor does not
        // run for an object whose constructor throws.
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(bytes)) != 0) Fail();
        // MAP_SHARED makes what is written through data_ visible to the compositor's own mapping
        // of the file; a private mapping would keep the pixels in this process.
        data_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (data_ == MAP_FAILED) Fail();
    }
    ~SharedFile() { Release(); }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    int Fd() const { return fd_; }
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(data_); }

private:
    void Release()
    {
        // The unmapped state is MAP_FAILED, not null, so the test is against that. Resetting both
        // members makes a second call harmless.
        if (data_ != MAP_FAILED) munmap(data_, bytes_);
        if (fd_ >= 0) close(fd_);
        data_ = MAP_FAILED;
        fd_ = -1;
    }
    [[noreturn]] void Fail()
    {
        // Read before Release(), whose munmap and close may overwrite errno.
        const int error = errno;
        Release();
        throw rtl::EOutOfResources("No shared memory for a picture of the wayland path: " +
                                   std::string(std::strerror(error)));
    }

    std::size_t bytes_;
    int fd_ = -1;
    void* data_ = MAP_FAILED;
};

}  // namespace

using wayland::Session;

struct WaylandPicture::Buffer {
    // Declared first, so destroyed last: the destructor body destroys the wl_buffer while the
    // connection is still held, then the file is unmapped, then the session is let go.
    std::shared_ptr<Session> session;
    std::unique_ptr<SharedFile> file;
    wl_buffer* buffer = nullptr;

    // Attaches the buffer to the toplevel, damages it whole and commits.
    void Commit() const;
    ~Buffer()
    {
        if (buffer) wl_buffer_destroy(buffer);
    }
};

WaylandPicture::WaylandPicture(const imaging::Bitmap& pixels, int width, int height, const std::string& title)
    : buffer_(std::make_unique<Buffer>())
{
    buffer_->session = Session::Shared();
    Session& session = *buffer_->session;
    // The part the X11 window shows of a picture drawn at its top-left corner.
    width = std::max(1, width);
    height = std::max(1, height);
    const int stride = width * imaging::Bitmap::kBytesPerPixel;
    buffer_->file = std::make_unique<SharedFile>(std::size_t(stride) * height);
    std::uint8_t* rows = buffer_->file->Data();
    std::memset(rows, 0, std::size_t(stride) * height);
    // Rows are cut or padded to the toplevel's width. At 4 bytes a pixel and a width of 200, a
    // picture 300 wide gives 800 bytes a row, one 100 wide gives 400 and the zeroed rest stays
    // black.
    const auto shownBytes = std::size_t(std::min(width, pixels.Width())) * imaging::Bitmap::kBytesPerPixel;
    for (int y = 0; y < std::min(height, pixels.Height()); ++y)
        std::memcpy(rows + std::size_t(y) * stride, pixels.Row(y), shownBytes);
    // XRGB8888 is BGRX in memory, as the pictures are.
    wl_shm_pool* pool = wl_shm_create_pool(session.Shm(), buffer_->file->Fd(), stride * height);
    buffer_->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The pool's memory lives on in the compositor until the buffers made from it are gone, so the
    // pool is not kept.
    wl_shm_pool_destroy(pool);
    if (session.EnsureToplevel(width, height, title)) session.ShowOutsideRuns([this] { buffer_->Commit(); });
}

// Defaulted here, where Buffer is complete, as unique_ptr needs to delete it.
WaylandPicture::~WaylandPicture() = default;

void WaylandPicture::Buffer::Commit() const
{
    wl_surface* surface = session->Surface();
    wl_surface_attach(surface, buffer, 0, 0);
    // Buffer damage came with wl_compositor version 4; before, the surface's
    // coordinates are the buffer's, which is at scale 1.
    if (wl_surface_get_version(surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(surface, 0, 0, INT32_MAX, INT32_MAX);
    else
        wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
    // Attach and damage are only pending state until this request applies them together.
    wl_surface_commit(surface);
}

void WaylandPicture::Show(bool vsync) const
{
    // The session gets the commit as a callback, so that it can do its waiting and feedback
    // request around it.
    buffer_->session->Commit([this] { buffer_->Commit(); }, vsync);
}

void AwaitWaylandPresentations()
{
    // Without a connected session there is nothing to wait for, and none is opened.
    if (auto session = Session::IfConnected()) session->AwaitPresentations();
}

TPresentationRecord LastWaylandRun()
{
    auto session = Session::IfConnected();
    return session ? session->LastRun() : TPresentationRecord{};
}

TWindowVisibility LastWaylandRunVisibility()
{
    auto session = Session::IfConnected();
    return session ? session->LastRunVisibility() : TWindowVisibility::Full;
}

std::optional<CompositorFacts> ReadCompositorFacts() { return Session::LastFacts(); }

}  // namespace vcl
