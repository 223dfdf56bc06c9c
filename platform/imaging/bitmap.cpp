#include "imaging/bitmap.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "rtl/sysutils.h"

namespace imaging {

void CheckPictureSize(std::int64_t width, std::int64_t height)
{
    bool ok = width > 0 && height > 0 && width <= kMaxPicturePixels && height <= kMaxPicturePixels &&
              width * height <= kMaxPicturePixels;
    if (!ok) {
        throw rtl::EOutOfResources("Picture size " + std::to_string(width) + " x " + std::to_string(height) +
                                   " is not supported (at most " + std::to_string(kMaxPicturePixels) +
                                   " pixels)");
    }
}

namespace {

// Rows start on 64-byte boundaries so vector loads of a row never split a cache line at its start.
constexpr std::size_t kAlign = 64;
// ... but only rows this long or longer are padded to one: padding narrow rows
// would multiply their size (a picture one pixel wide would take 64 bytes a
// pixel, 16 GiB at the pixel limit). At this length it adds at most 6 %.
constexpr std::size_t kAlignedRowBytes = 16 * kAlign;
// Each buffer starts with its capacity, one alignment unit before the first row.
constexpr std::size_t kHeaderBytes = kAlign;
// Buffers this large are mapped from the system and unmapped when freed, so
// that freeing a picture gives its memory back at once; through malloc it
// could stay in the heap for good.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

std::uint8_t* Allocate(std::size_t capacity)
{
    std::size_t total = kHeaderBytes + capacity;
    void* memory = nullptr;
    if (total >= kMappedBytes) {
        memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
    } else {
        memory = std::aligned_alloc(kAlign, total);  // takes whole alignment units, as `total` is
        if (!memory) return nullptr;
    }
    auto* bytes = static_cast<std::uint8_t*>(memory);
    std::memcpy(bytes, &capacity, sizeof capacity);
    return bytes + kHeaderBytes;
}

std::size_t Capacity(const std::uint8_t* pixels)
{
    std::size_t capacity = 0;
    std::memcpy(&capacity, pixels - kHeaderBytes, sizeof capacity);
    return capacity;
}

void Release(std::uint8_t* pixels)
{
    std::size_t total = kHeaderBytes + Capacity(pixels);
    if (total >= kMappedBytes)
        munmap(pixels - kHeaderBytes, total);
    else
        std::free(pixels - kHeaderBytes);
}

// First touch of fresh memory costs a page fault every 4 KiB: 25-36 ms for a
// 1920 x 1280 picture on our VMs, more than decoding it. A slot loads its new
// picture into a fresh bitmap while the old one still lives, then frees the
// old one, which the next slot's load takes: so a repeated load of any number
// of slots reuses one buffer, and the pool keeps that one and no more. A
// request it cannot serve frees it too: the pictures have changed size, and
// the buffer would only add to the peak.
class BufferPool {
public:
    // The first row of a buffer of at least `bytes`; nullptr when out of memory.
    std::uint8_t* Take(std::size_t bytes)
    {
        std::uint8_t* kept = nullptr;
        {
            std::lock_guard lock(mutex_);
            std::swap(kept, kept_);
        }
        // At most twice the size: a huge buffer is not worth tying up for a thumbnail.
        if (kept && Capacity(kept) >= bytes && Capacity(kept) / 2 <= bytes) return kept;
        if (kept) Release(kept);
        return Allocate((bytes + kAlign - 1) / kAlign * kAlign);
    }

    void Give(std::uint8_t* pixels)
    {
        {
            std::lock_guard lock(mutex_);
            std::swap(pixels, kept_);  // the most recently freed is the likeliest to be still in the caches
        }
        if (pixels) Release(pixels);
    }

private:
    std::mutex mutex_;
    std::uint8_t* kept_ = nullptr;
};

// Never destroyed, so bitmaps that outlive main can still give their buffers back.
BufferPool& Pool()
{
    static auto* pool = new BufferPool;
    return *pool;
}

}  // namespace

void Bitmap::FreeDeleter::operator()(std::uint8_t* p) const { Pool().Give(p); }

Bitmap Bitmap::Create(int width, int height)
{
    CheckPictureSize(width, height);
    std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    std::size_t pitch = rowBytes >= kAlignedRowBytes ? (rowBytes + kAlign - 1) / kAlign * kAlign : rowBytes;
    std::size_t total = pitch * static_cast<std::size_t>(height);  // bounded through CheckPictureSize
    std::uint8_t* memory = Pool().Take(total);
    if (!memory) throw rtl::EOutOfResources("Out of memory for a " + std::to_string(width) + " x " +
                                            std::to_string(height) + " picture");
    Bitmap bitmap;
    bitmap.width_ = width;
    bitmap.height_ = height;
    bitmap.pitch_ = pitch;
    bitmap.pixels_.reset(memory);
    return bitmap;
}

}  // namespace imaging
