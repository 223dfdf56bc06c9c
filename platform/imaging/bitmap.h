// A 32-bit BGRX picture in memory (blue, green, red, then alpha or padding),
// rows `Pitch()` bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imaging {

// Pictures above this many pixels (1 GiB of BGRX) are refused before any
// allocation, so a small file that declares a huge size cannot exhaust memory.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

// Raises rtl::EOutOfResources naming the size when width x height is not a
// picture we accept (not positive, or above kMaxPicturePixels).
void CheckPictureSize(std::int64_t width, std::int64_t height);

// Non-owning views of pixel rows, for code that reads or writes pixels
// without caring who owns them.
struct ConstPixelView {
    const std::uint8_t* data = nullptr;
    std::size_t pitch = 0;
    int width = 0;
    int height = 0;
    const std::uint8_t* Row(int y) const { return data + static_cast<std::size_t>(y) * pitch; }
};

struct PixelView {
    std::uint8_t* data = nullptr;
    std::size_t pitch = 0;
    int width = 0;
    int height = 0;
    std::uint8_t* Row(int y) const { return data + static_cast<std::size_t>(y) * pitch; }
    operator ConstPixelView() const { return {data, pitch, width, height}; }
};

class Bitmap {
public:
    static constexpr int kBytesPerPixel = 4;

    Bitmap() = default;  // empty, 0 x 0

    // Checks the size with CheckPictureSize before allocating; pixel values
    // are unspecified until written.
    static Bitmap Create(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    std::size_t Pitch() const { return pitch_; }
    bool Empty() const { return !pixels_; }

    std::uint8_t* Row(int y) { return pixels_.get() + static_cast<std::size_t>(y) * pitch_; }
    const std::uint8_t* Row(int y) const { return pixels_.get() + static_cast<std::size_t>(y) * pitch_; }
    PixelView View() { return {pixels_.get(), pitch_, width_, height_}; }
    ConstPixelView View() const { return {pixels_.get(), pitch_, width_, height_}; }

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const;
    };
    int width_ = 0;
    int height_ = 0;
    std::size_t pitch_ = 0;
    std::unique_ptr<std::uint8_t[], FreeDeleter> pixels_;
};

}  // namespace imaging
