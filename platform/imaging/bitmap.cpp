#include "imaging/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

// First touch of fresh memory costs a page fault every 4 KiB: 25-36 ms for a
// 1920 x 1280 picture on our VMs, more than decoding it. Pictures keep being
// replaced by pictures of about the same size, so the last few freed buffers
// are kept and handed out again instead.
class BufferPool {
public:
    // The first row of a buffer of at least `bytes`; nullptr when out of memory.
    std::uint8_t* Take(std::size_t bytes)
    {
        {
            std::lock_guard lock(mutex_);
            auto best = free_.end();
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                std::size_t capacity = Capacity(*it);
                // At most twice the size: a huge buffer is not worth tying up for a thumbnail. Among equals the
                // most recently freed, the likeliest to be still in the caches.
                if (capacity >= bytes && capacity / 2 <= bytes &&
                    (best == free_.end() || capacity <= Capacity(*best))) {
                    best = it;
                }
            }
            if (best != free_.end()) {
                std::uint8_t* pixels = *best;
                freeBytes_ -= Capacity(pixels);
                free_.erase(best);
                return pixels;
            }
        }
        std::size_t capacity = (bytes + kAlign - 1) / kAlign * kAlign;  // aligned_alloc takes whole alignment units
        auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, kHeaderBytes + capacity));
        if (!memory) return nullptr;
        std::memcpy(memory, &capacity, sizeof capacity);
        return memory + kHeaderBytes;
    }

    void Give(std::uint8_t* pixels)
    {
        if (Capacity(pixels) > kMaxBytes) {  // would only push every other buffer out
            std::free(pixels - kHeaderBytes);
            return;
        }
        std::vector<std::uint8_t*> evicted;
        {
            std::lock_guard lock(mutex_);
            free_.push_back(pixels);
            freeBytes_ += Capacity(pixels);
            while (free_.size() > kMaxBuffers || freeBytes_ > kMaxBytes) {  // the oldest go first
                freeBytes_ -= Capacity(free_.front());
                evicted.push_back(free_.front());
                free_.erase(free_.begin());
            }
        }
        for (std::uint8_t* buffer : evicted) std::free(buffer - kHeaderBytes);
    }

private:
    static constexpr std::size_t kMaxBuffers = 4;
    static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

    static std::size_t Capacity(const std::uint8_t* pixels)
    {
        std::size_t capacity = 0;
        std::memcpy(&capacity, pixels - kHeaderBytes, sizeof capacity);
        return capacity;
    }

    std::mutex mutex_;
    std::vector<std::uint8_t*> free_;
    std::size_t freeBytes_ = 0;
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
