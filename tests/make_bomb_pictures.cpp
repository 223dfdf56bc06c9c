// Writes small files that declare or inflate to enormous pictures, for the
// peak memory tests: each must be refused before it costs memory, or cost no
// more than its pixels. Then huge files of a few real bytes and gigabytes of
// zeros (sparse, costing no disk), each beside the plain picture it is
// measured against: loading one may cost no more than loading the other.
#include <cstdio>
#include <filesystem>

#include "decode_test_pictures.h"

using namespace decode_test;

namespace {

constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

// A picture the size of the samples the program shows.
TestPicture Photo()
{
    TestPicture picture{1920, 1280, {}};
    picture.pixels.reserve(1920 * 1280);
    for (int y = 0; y < 1280; ++y) {
        for (int x = 0; x < 1920; ++x)
            picture.pixels.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                      static_cast<std::uint8_t>((x + y) / 8), 255});
    }
    return picture;
}

Bytes Head(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

struct Padding {
    const char* name;
    std::uintmax_t size;  // zeros follow the file's bytes up to this size
};

const Padding kPaddings[] = {
    {"zeros_6GiB.jpg", 6 * kGiB},
    {"1920x1280_head_then_3GiB_zeros.jpg", 3 * kGiB},
    {"1920x1280_then_3GiB_zeros.png", 3 * kGiB},
    {"1920x1280_then_3GiB_zeros.bmp", 3 * kGiB},
};

std::vector<NamedPicture> Bombs()
{
    TestPicture gradient = GradientPicture();
    return std::vector<NamedPicture>{
        {"60000x60000.jpg", WithJpegSize(EncodeJpeg(gradient), 60000, 60000)},
        {"60000x60000.png", WithPngSize(EncodePng(gradient), 60000, 60000)},
        {"65536x32768.png", WithPngSize(EncodePng(gradient), 65536, 32768)},  // 2^31 pixels
        {"text_1GiB.png", WithCompressedText(EncodePng(gradient), std::size_t{1} << 30)},
        // Valid, and 8 MiB of pixels: they once took 64 bytes each, rows being padded to 64.
        {"1x2097152.png", EncodePng({1, 1 << 21, std::vector<Rgba>(1 << 21, Rgba{9, 99, 199, 255})})},
    };
}

std::vector<NamedPicture> BombsAndHugeFiles()
{
    std::vector<NamedPicture> pictures = Bombs();
    TestPicture photo = Photo();
    Bytes jpeg = EncodeJpeg(photo), png = EncodePng(photo), bmp = EncodeBmp(photo, BmpLayout::kBgr24BottomUp);
    pictures.push_back({"zeros_6GiB.jpg", {}});
    pictures.push_back({"1920x1280_head_then_3GiB_zeros.jpg", Head(jpeg, 2000)});
    pictures.push_back({"1920x1280_then_3GiB_zeros.png", png});
    pictures.push_back({"1920x1280_then_3GiB_zeros.bmp", bmp});
    pictures.push_back({"1920x1280.jpg", std::move(jpeg)});
    pictures.push_back({"1920x1280.png", std::move(png)});
    pictures.push_back({"1920x1280.bmp", std::move(bmp)});
    return pictures;
}

}  // namespace

int main(int argc, char** argv)
{
    if (int status = WritePicturesTool(argc, argv, BombsAndHugeFiles)) return status;
    try {
        for (const Padding& padding : kPaddings)
            std::filesystem::resize_file(std::filesystem::path(argv[1]) / padding.name, padding.size);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
