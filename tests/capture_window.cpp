// capture_window <window name> <file.png>: writes what the screen shows of
// the window as a PNG, for the README's picture (tools/screenshot.sh).
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "decode_test_pictures.h"
#include "x_support.h"

namespace {

// A level of `bits` bits spread over 0..255.
std::uint8_t Widen(std::uint32_t level, int bits) { return static_cast<std::uint8_t>(level * 255 / ((1u << bits) - 1)); }

// Throws when no window of that name turns up; main catches it and turns it into exit status 1.
// The whole window is read, from its own corner at 0, 0.
decode_test::TestPicture Capture(const std::string& name)
{
    auto window = xtest::FindWindow(name, std::chrono::seconds(5));
    if (!window) throw std::runtime_error("no window named " + name);
    xtest::Rect size = xtest::Geometry(*window);
    auto shot = xtest::ReadWindow(*window, {0, 0, size.width, size.height});
    auto bits = xtest::VisualChannelBits(*window);
    decode_test::TestPicture picture{size.width, size.height, {}};
    for (std::uint32_t levels : shot.levels) {
        // Each word packs red in bits 20 to 29, green in 10 to 19 and blue in 0 to 9. Widen then
        // scales by the visual's own depth: at 10 bits 1023 becomes 255, at 8 bits a level stays
        // as it is.
        picture.pixels.push_back({Widen(levels >> 20 & 0x3ff, bits.red), Widen(levels >> 10 & 0x3ff, bits.green),
                                  Widen(levels & 0x3ff, bits.blue)});
    }
    return picture;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: capture_window <window name> <file.png>\n");
        return 2;
    }
    try {
        auto png = decode_test::EncodePng(Capture(argv[1]));
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // Flushing here brings a failed open or a full disk to light while it can still be
        // reported; the stream's destructor would swallow it.
        if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "capture_window: %s\n", error.what());
        return 1;
    }
    return 0;
}
