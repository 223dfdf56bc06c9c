// Build tool: writes the application icon set as PNGs in hicolor layout,
// <out-dir>/<size>x<size>/apps/<icon-name>.png.
#include "app_icon.h"

#include <png.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// libpng's simplified API: no setjmp, straight RGBA in, one call per file.
void WritePng(const app::IconImage& icon, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> rgba = app::ToRgbaBytes(icon);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(icon.size);
    image.height = static_cast<png_uint_32>(icon.size);
    image.format = PNG_FORMAT_RGBA;
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
    const std::string message = image.message;
    png_image_free(&image);
    if (!ok) throw std::runtime_error(path.string() + ": " + message);
}

void WriteIconSet(const std::filesystem::path& outDir, const std::string& iconName) {
    for (const app::IconImage& icon : app::AppIconSet()) {
        const std::string size = std::to_string(icon.size);
        const std::filesystem::path dir = outDir / (size + "x" + size) / "apps";
        std::filesystem::create_directories(dir);
        WritePng(icon, dir / (iconName + ".png"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <out-dir> <icon-name>\n", argv[0]);
        return 2;
    }
    try {
        WriteIconSet(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_icons: %s\n", e.what());
        return 1;
    }
    return 0;
}
