#include "imaging/bitmap.h"

#include <cstdlib>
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

void Bitmap::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

Bitmap Bitmap::Create(int width, int height)
{
    CheckPictureSize(width, height);
    // Rows start on 64-byte boundaries so vector loads of a row never split a cache line at its start.
    constexpr std::size_t kAlign = 64;
    std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    std::size_t pitch = (rowBytes + kAlign - 1) / kAlign * kAlign;
    std::size_t total = pitch * static_cast<std::size_t>(height);  // bounded by CheckPictureSize
    auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, total));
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
