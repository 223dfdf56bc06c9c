// Build tool: draws the application icon set once, as PNGs in hicolor
// layout, <out-dir>/<size>x<size>/apps/<icon-name>.png, and as a C++ source
// that defines app::AppIconSet() with the same pixels for the program.
#include "app_icon.h"

#include <png.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// libpng's simplified API: no setjmp, straight RGBA in, one call per file.
void WritePng(const app::IconImage& icon, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> rgba = app::ToRgbaBytes(icon);
    // libpng refuses the call unless version is set, and the other fields must start zeroed.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(icon.size);
    image.height = static_cast<png_uint_32>(icon.size);
    image.format = PNG_FORMAT_RGBA;
    // The zeros mean no conversion to 8 bits, as the bytes already are, and a row stride worked
    // out from the width, as rows are packed without padding.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
    const std::string message = image.message;
    png_image_free(&image);
    if (!ok) throw std::runtime_error(path.string() + ": " + message);
}

void WriteIconSet(const std::vector<app::IconImage>& set, const std::filesystem::path& outDir,
                  const std::string& iconName) {
    for (const app::IconImage& icon : set) {
        const std::string size = std::to_string(icon.size);
        // Size 16 gives <out-dir>/16x16/apps.
        const std::filesystem::path dir = outDir / (size + "x" + size) / "apps";
        std::filesystem::create_directories(dir);
        WritePng(icon, dir / (iconName + ".png"));
    }
}

void WriteSource(const std::vector<app::IconImage>& set, const std::filesystem::path& path) {
    std::ofstream out(path);
    out << "// Made by make_icons at build time: the application icon set, drawn.\n"
           "#include \"app_icon.h\"\n\n#include <iterator>\n\nnamespace app {\nnamespace {\n";
    for (const app::IconImage& icon : set) {
        // The size names the array, so a size listed twice in the set would define the same array
        // twice and the made source would not compile.
        out << "\nconst std::uint32_t kIcon" << icon.size << "[] = {";
        // Ten characters of number, a comma and the terminating null take 12 of the 16 bytes.
        char hex[16];
        for (std::size_t i = 0; i < icon.argb.size(); ++i) {
            std::snprintf(hex, sizeof hex, "0x%08x,", static_cast<unsigned>(icon.argb[i]));
            // Eight values to a line: indexes 0, 8, 16 start a new one.
            out << (i % 8 ? " " : "\n    ") << hex;
        }
        out << "\n};\n";
    }
    out << "\n}  // namespace\n\nstd::vector<IconImage> AppIconSet() {\n    return {\n";
    // Pointers do not convert to pixel values, so the inner braces pick the vector's range
    // constructor, which copies the array.
    for (const app::IconImage& icon : set)
        out << "        {" << icon.size << ", {std::begin(kIcon" << icon.size << "), std::end(kIcon" << icon.size
            << ")}},\n";
    out << "    };\n}\n\n}  // namespace app\n";
    // A failed open or an earlier failed write leaves the stream in error, so this one check
    // catches those too.
    if (!out.flush()) throw std::runtime_error(path.string() + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <out-dir> <icon-name> <source-file>\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<app::IconImage> set = app::DrawAppIconSet();
        // The source comes last: if a PNG fails, the exception leaves it unwritten.
        WriteIconSet(set, argv[1], argv[2]);
        WriteSource(set, argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_icons: %s\n", e.what());
        return 1;
    }
    return 0;
}
