// Memory bitmaps: rows padded for vector loads only where that costs little,
// so a picture takes about four bytes a pixel whatever its shape.
#include <gtest/gtest.h>

#include "imaging/bitmap.h"

namespace {

TEST(Bitmap, RowsCostAboutFourBytesAPixelWhateverTheShape)
{
    const int widths[] = {1, 2, 15, 37, 255, 256, 257, 1178, 1920, 65535};
    for (int width : widths) {
        std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        std::size_t pitch = imaging::Bitmap::Create(width, 3).Pitch();
        EXPECT_GE(pitch, rowBytes) << width;
        EXPECT_LE(pitch, rowBytes + rowBytes / 16) << width;  // a picture one pixel wide once took 64 bytes a pixel
        if (rowBytes >= 1024) {
            EXPECT_EQ(pitch % 64, 0u) << width;  // wide rows start on cache lines
        }
    }
}

}  // namespace
