// Writes small files that declare or inflate to enormous pictures, for the
// peak memory tests: each must be refused before it costs memory, or cost no
// more than its pixels.
#include "decode_test_pictures.h"

using namespace decode_test;

namespace {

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

}  // namespace

int main(int argc, char** argv) { return WritePicturesTool(argc, argv, Bombs); }
